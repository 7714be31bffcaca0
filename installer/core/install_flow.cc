// The steps of an installation.
#include "installer/core/install_flow.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalogue/core/settings.h"
#include "catalogue/core/settings_defaults.h"
#include "installer/core/installation_list.h"
#include "installer/core/target_directory.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/text/cp932.h"

namespace kor::installer {
namespace {

namespace fs = std::filesystem;

// The list file is read from the medium, copied into the installation directory and read again
// from there.
constexpr const char* kListName = "INST.INF";
constexpr const char* kQuestionTitle = "インストール";
constexpr const char* kMessageTitle = "INSTALL";
// LODEPATH ending in this suffix marks an earlier installation. OptionalPart strips the same
// number of bytes to get the base directory passed to the Windows installer.
constexpr const char* kInstalledSuffix = "/LODEDATA";

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A directory may open as a stream on Linux, so the regular-file test rejects it.
  if (!in.is_open() || !fs::is_regular_file(path)) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A list's file name stays inside the installation directory.
bool SafeFileName(const std::string& name) {
  // Refuses empty names, absolute names and any ".." component. "BIN/../../x" is refused, while
  // "a..b" passes because only whole components are compared.
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

// Copies a file whole or not at all, with its modes (a program stays a
// program): the file layer writes beside the destination and renames.
bool CopyWhole(const std::string& from, const std::string& to) {
  std::error_code error;
  if (!fs::is_regular_file(from, error)) return false;
  fs::create_directories(fs::path(to).parent_path(), error);
  // Both names are converted to CP932 before FileCopy. A name that cannot be converted fails the
  // copy.
  const platform::TextConversion source = platform::Utf8ToCp932(from);
  const platform::TextConversion target = platform::Utf8ToCp932(to);
  return source.ok && target.ok && platform::FileCopy(source.text.c_str(), target.text.c_str()) == 0;
}

// Holds references to the UI and the setup, so it must not outlive them. RunInstallation uses it
// only as a temporary.
class Installation {
 public:
  Installation(InstallerUi& ui, const InstallSetup& setup) : ui_(ui), setup_(setup) {}
  int Run();

 private:
  int Full();
  bool ChooseDirectory(const std::string& productName);
  int Copy();
  bool CopyFile(const std::string& name, bool required);
  int OptionalPart(int result);

  InstallerUi& ui_;
  const InstallSetup& setup_;
  std::string directory_;  // the installation directory
};

int Installation::Run() {
  char lodePath[200] = {};
  std::size_t size = sizeof lodePath;
  setup_.profile.QueryData(catalogue::kSettingsApplication, "LODEPATH", lodePath, &size);
  // The stored block may fill all 200 bytes with no terminator, so the last byte is forced to
  // zero. If QueryData finds nothing, the buffer stays empty and Run goes straight to Full.
  lodePath[sizeof lodePath - 1] = '\0';
  const platform::TextConversion readable = platform::Cp932ToUtf8(lodePath);
  // A path that is not valid CP932 is used as the raw bytes.
  const std::string earlier = readable.ok ? readable.text : std::string(lodePath);
  const std::string suffix = kInstalledSuffix;
  int result = kInstalled;
  // The size test requires at least one byte before the 9-byte suffix, so compare never starts
  // before the string.
  if (earlier.size() >= 10 && earlier.compare(earlier.size() - suffix.size(), suffix.size(), suffix) == 0) {
    directory_ = earlier;
    const Answer answer = ui_.Ask(
        kQuestionTitle,
        "[OS/2 WARP ぱるみ] は、既にインストールされています。\n情報ルカモの上書きを行うなら｢はい｣\n"
        "情報ルカモを上書きしないなら｢いいえ｣\nインストールを中止するためには｢取消｣を選択して下さい。",
        {Answer::kYes, Answer::kNo, Answer::kCancel});
    // Yes reinstalls everything after a confirmation. No skips the copying and offers only the
    // optional part with kInstalled. Cancel stops.
    if (answer == Answer::kYes) {
      result = ui_.Ask(kQuestionTitle,
                       "[OS/2 WARP ぱるみ]のフォルダーが既に登録されている時は\nフォルダーを削除してから｢了解｣を選択して下さい。",
                       {Answer::kOk, Answer::kCancel}) == Answer::kOk
                   ? Full()
                   : kCancelled;
    } else if (answer == Answer::kNo) {
      result = ui_.Ask(kQuestionTitle, "ﾄﾞﾗｲﾌﾞ " + setup_.sourceDirectory + " にNo2ディスケットを入れて下さい。",
                       {Answer::kOk, Answer::kCancel}) == Answer::kOk
                   ? OptionalPart(kInstalled)
                   : kCancelled;
    } else {
      result = kCancelled;
    }
  } else {
    result = Full();
  }
  if (result == kInstalled) ui_.Show(kMessageTitle, InstallerMessage(107));
  if (result == kCancelled) ui_.Show(kMessageTitle, InstallerMessage(108));
  // kWindowsInstallerStarted shows no final message, because the Windows installer carries on.
  if (result != kInstalled && result != kCancelled && result != kWindowsInstallerStarted) {
    ui_.Show(kMessageTitle, InstallerMessage(109));
  }
  return result;
}

int Installation::Full() {
  const std::string source = setup_.sourceDirectory + "/" + kListName;
  // A list that cannot be read is parsed as empty text.
  const InstallationList header = ReadInstallationList(ReadFile(source).value_or(std::string()));
  directory_ = setup_.homeDirectory + "/" + header.defaultDirectory;
  if (!ChooseDirectory(header.productName)) return kCancelled;
  // The result of this copy is not checked here. If the list did not arrive, Copy reports
  // kListMissing when it reads it back.
  CopyWhole(source, directory_ + "/" + kListName);
  const int result = Copy();
  if (result != kInstalled) return result;
  if (const std::optional<std::string> list = ReadFile(directory_ + "/" + kListName)) {
    // Desktop entries are made only after a complete copy, from the copy in the installation
    // directory. The list of written files is not used.
    CreateDesktopEntries(ObjectRecords(ReadInstallationList(*list)), directory_, setup_.places);
  }
  return OptionalPart(result);
}

bool Installation::ChooseDirectory(const std::string& productName) {
  std::string shown = directory_;
  for (;;) {
    const std::optional<std::string> typed = ui_.AskDirectory(productName, shown);
    if (!typed) return false;
    // Keeps the last text typed, so the dialog shows it again after an error.
    shown = *typed;
    const TargetCheck check = CheckTargetDirectory(*typed);
    if (check.status == TargetCheck::kNotAbsolute) {
      ui_.Show(kMessageTitle, InstallerMessage(104));
      continue;
    }
    if (check.status == TargetCheck::kBadPart) {
      ui_.Show(kMessageTitle, InstallerMessage(103));
      continue;
    }
    if (check.status == TargetCheck::kTooLong) {
      ui_.Show(kMessageTitle, InstallerMessage(103) + "\n（" + std::to_string(kLongestInstallationDirectory) +
                                  "バイトまで）");
      continue;
    }
    std::error_code error;
    if (!fs::is_directory(check.directory, error)) {
      // No returns to the directory dialog instead of cancelling.
      if (ui_.Ask(kMessageTitle, InstallerMessage(105), {Answer::kYes, Answer::kNo}) != Answer::kYes) continue;
      fs::create_directories(check.directory, error);
      if (error || !fs::is_directory(check.directory)) {
        ui_.Show(kMessageTitle, InstallerMessage(104));
        continue;
      }
    }
    // The checked form of the directory is kept, not the typed text.
    directory_ = check.directory;
    return true;
  }
}

int Installation::Copy() {
  if (!ui_.ConfirmCopy()) return kCancelled;
  const std::optional<std::string> text = ReadFile(directory_ + "/" + kListName);
  if (!text) return kListMissing;
  const InstallationList list = ReadInstallationList(*text);
  if (const std::optional<std::string> problem = ListProblem(list)) {
    ui_.Show(kMessageTitle, *problem);
    return kListRefused;
  }
  // The media count is dereferenced only after ListProblem returned no problem.
  const long media = *list.mediaCount;
  long medium = 0, filesOnMedium = 1, file = 0;
  std::string shown;
  for (const ListRecord& record : list.records) {
    // Cancel is polled before each record, and only a confirmed はい stops the copy.
    if (ui_.CancelPressed() &&
        ui_.Ask(kMessageTitle, InstallerMessage(106), {Answer::kYes, Answer::kNo}) == Answer::kYes) {
      return kCancelled;
    }
    if (record.letter == 'E') return kInstalled;
    // An S record starts a medium, and its value is that medium's file count. Progress is shown
    // before medium is incremented, so the files that follow use medium - 1 as their index,
    // clamped to 0 for files before any S. Example: with 2 media, the first S shows
    // ProgressAtMedium(2, 0), and its files report ProgressAfterFile(2, 0, file, count).
    if (record.letter == 'S') {
      filesOnMedium = std::strtol(record.value.c_str(), nullptr, 10);
      file = 0;
      ui_.ShowProgress(ProgressAtMedium(media, medium));
      ++medium;
    } else if (record.letter == 'F' || record.letter == 'W') {
      // A W record copies nothing. It shows the last F name and advances the progress.
      if (record.letter == 'F') shown = record.value;
      ui_.ShowFile(shown);
      // Subtype 'U' marks a file as optional, so failing to copy it does not stop the
      // installation.
      if (record.letter == 'F' && !CopyFile(record.value, record.subtype != 'U')) return kCancelled;
      ++file;
      const unsigned progress = ProgressAfterFile(media, medium - 1 < 0 ? 0 : medium - 1, file, filesOnMedium);
      // Values above 100 are not shown.
      if (progress <= 100) ui_.ShowProgress(progress);
    }
  }
  return kInstalled;
}

// Copies one file of the list; a file that cannot be read asks for the
// medium again. False when a required file could not be copied.
bool Installation::CopyFile(const std::string& name, bool required) {
  // A name outside the directory is reported and skipped. This fails the installation only when
  // the file is required.
  if (!SafeFileName(name)) {
    ui_.Show(kMessageTitle, "インストールリストのファイル名「" + name + "」はインストール先の外を指しています。");
    return !required;
  }
  // Retries until the copy succeeds or the user cancels the medium prompt.
  while (!CopyWhole(setup_.sourceDirectory + "/" + name, directory_ + "/" + name)) {
    if (ui_.Ask(kQuestionTitle,
                "ﾄﾞﾗｲﾌﾞ " + setup_.sourceDirectory + " にNo2ディスケットを入れて下さい。\n（" + name + " を読めません）",
                {Answer::kOk, Answer::kCancel}) != Answer::kOk) {
      return !required;
    }
  }
  return true;
}

int Installation::OptionalPart(int result) {
  if (ui_.Ask(kQuestionTitle, "Ｍｙアプリ作成機能をインストールしますか？", {Answer::kYes, Answer::kNo}) == Answer::kYes &&
      ui_.Ask(kQuestionTitle, "Ｍｙアプリ作成機能には、WINDOWSまたはWIN-OS/2が必要です。\nインストールを続けますか。",
              {Answer::kYes, Answer::kNo}) == Answer::kYes) {
    // Both answers must be Yes. In that case HARDLOAD is written as 0 before Wine is started;
    // otherwise HARDLOAD is 1.
    WriteInstalledSettings(setup_.profile, 0, directory_);
    // Its Windows installer runs through Wine, told the base directory.
    const std::string base = directory_.substr(0, directory_.size() - std::string(kInstalledSuffix).size());
    if (platform::StartDetachedProgram("wine", {setup_.sourceDirectory + "/WIN/INST.EXE", "/F" + base},
                                       setup_.sourceDirectory) != 0) {
      ui_.Show(kMessageTitle, "Ｍｙアプリ作成機能のインストーラを起動できませんでした（Wine が必要です）。");
      // If Wine does not start, the earlier result is returned, so Run still shows the message for
      // that result.
      return result;
    }
    return kWindowsInstallerStarted;
  }
  WriteInstalledSettings(setup_.profile, 1, directory_);
  return result;
}

}  // namespace

std::string InstallerMessage(int id) {
  switch (id) {
    case 103: return "ディレクトリ指定に誤りがあります。";
    case 104: return "ディレクトリを作成できませんでした。";
    case 105: return "指定されたディレクトリは存在しません。新規に作成しますか？";
    case 106: return "インストールを中止しますか？";
    case 107: return "インストールを終了しました。";
    case 108: return "インストールを中止しました。";
    case 109: return "インストールに失敗しました。";
    // Unknown numbers give an empty string.
    default: return {};
  }
}

void WriteInstalledSettings(const platform::ProfileFile& profile, std::uint32_t hardLoad,
                            const std::string& installationDirectory) {
  // The whole record is rewritten from the defaults, replacing any earlier settings.
  catalogue::SettingsRecord settings;
  catalogue::SetSettingText(settings.webPath, catalogue::kDefaultWebPath);
  catalogue::SetSettingText(settings.webName, catalogue::kDefaultWebName);
  catalogue::SetSettingText(settings.webPara, catalogue::kDefaultWebPara);
  catalogue::SetSettingText(settings.velmorPath, catalogue::kDefaultVelmorPath);
  catalogue::SetSettingText(settings.velmorName, catalogue::kDefaultVelmorName);
  // Spreads the default colour over four bytes, low byte first: 0x00112233 gives 0x33, 0x22, 0x11,
  // 0x00.
  for (int i = 0; i < 4; ++i) settings.colors[i] = static_cast<unsigned char>(catalogue::kDefaultFirstColor >> (8 * i));
  settings.velmorLoad = 0;
  settings.hardLoad = hardLoad;
  catalogue::WriteSettings(profile, settings);
  // LODEPATH is kept in the profile's code page, the whole 200-byte block.
  const platform::TextConversion stored = platform::Utf8ToCp932(installationDirectory);
  const std::string& text = stored.ok ? stored.text : installationDirectory;
  char block[sizeof settings.lodePath] = {};
  // At most sizeof block - 1 bytes are copied into the zero-filled block, so it stays terminated.
  // A longer path is cut off.
  std::copy_n(text.begin(), std::min(text.size(), sizeof block - 1), block);
  profile.WriteData(catalogue::kSettingsApplication, "LODEPATH", block, sizeof block);
}

// The temporary Installation lives only for this call, within the lifetime of ui and setup.
int RunInstallation(InstallerUi& ui, const InstallSetup& setup) { return Installation(ui, setup).Run(); }

}  // namespace kor::installer
