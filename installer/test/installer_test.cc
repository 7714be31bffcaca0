// The installer without its window: the installation list and its line
// rules, progress figures, directory checks, desktop entries, profile keys,
// and whole unattended installations from the medium this build made, the
// first of them started afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "catalogue/core/settings.h"
#include "installer/core/desktop_entries.h"
#include "installer/core/install_flow.h"
#include "installer/core/installation_list.h"
#include "installer/core/target_directory.h"
#include "installer/core/unattended.h"
#include "platform/files/test_support.h"

namespace kor::installer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using platform::testing::ReadWholeFile;
using platform::testing::ScratchDirectory;
using platform::testing::WriteWholeFile;

// Renders records as letter, subtype, '=', value and ';' so a whole list compares as one string,
// e.g. FR with value A gives 'FR=A;'.
std::string Describe(const std::vector<ListRecord>& records) {
  std::string text;
  for (const ListRecord& record : records) {
    text += record.letter;
    if (record.subtype != 0) text += record.subtype;
    text += "=" + record.value + ";";
  }
  return text;
}

struct ListCase {
  const char* name;
  const char* text;
  const char* copy;     // records up to E
  const char* objects;  // records after E
};

class ListReading : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListReading, FollowsTheLineRules) {
  const InstallationList list = ReadInstallationList(GetParam().text);
  EXPECT_EQ(Describe(CopyRecords(list)), GetParam().copy);
  EXPECT_EQ(Describe(ObjectRecords(list)), GetParam().objects);
}

// Each case is named by its name field; e.g. in RestOfLineAfterBlank two blanks are skipped, the
// tab ends the value A, and W reads with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListReading,
    ::testing::Values(
        ListCase{"Plain", "U Prod\nN 1\nS 2\nFR A\nFU B\nE\nMF Fold\nMI T,%F/A\n", "U=Prod;N=1;S=2;FR=A;FU=B;",
                 "MF=Fold;MI=T,%F/A;"},
        ListCase{"CommentsAndOtherLines", "; note\n# note\nX ignored\nS 1\nfr lower\nE\n", "S=1;FR=lower;", ""},
        ListCase{"CrLfEndsValues", "S 1\r\nFR A\r\nE\r\nMF F\r\n", "S=1;FR=A;", "MF=F;"},
        ListCase{"EmptyLinesSkipOnlyThemselves", "S 1\n\nFR A\n\r\nFR B\nE\n", "S=1;FR=A;FR=B;", ""},
        ListCase{"RestOfLineAfterBlank", "FR  A\tcomment here\nW\n", "FR=A;W=;", ""},
        ListCase{"NoEndMeansNoObjects", "S 1\nFR A\nMF F\n", "S=1;FR=A;MF=F;", ""},
        ListCase{"OnlyFirstEndCounts", "E\nMF F\nE\nMI T,x\n", "", "MF=F;E=;MI=T,x;"}),
    [](const auto& info) { return std::string(info.param.name); });

// mediaCount is compared with 2 through std::optional's comparison with a plain value.
TEST(ListReading, HeaderAndRefusals) {
  const InstallationList list = ReadInstallationList("U ぱるみ\nN 2\nDF PALUMI\nS 3\nFR A\n");
  EXPECT_EQ(list.productName, "ぱるみ");
  EXPECT_EQ(list.defaultDirectory, "PALUMI");
  EXPECT_EQ(list.mediaCount, 2);
  EXPECT_FALSE(ListProblem(list));
  // Each refusal is recognized by a fragment of its message; the S message quotes the value as
  // read.
  EXPECT_THAT(*ListProblem(ReadInstallationList("S 1\nFR A\nE\n")), HasSubstr("（N）"));
  EXPECT_THAT(*ListProblem(ReadInstallationList("N 0\nS 1\nE\n")), HasSubstr("1 未満"));
  EXPECT_THAT(*ListProblem(ReadInstallationList("N 1\nS 0\nE\n")), HasSubstr("S 0"));
  EXPECT_FALSE(ListProblem(ReadInstallationList("N 1\nS 1\nE\nS 0\n")));  // after E nothing is copied
}

TEST(Progress, FiguresOfTwoMediaOfTenFiles) {
  EXPECT_EQ(ProgressAtMedium(2, 0), 0u);
  // 2 media, medium 0, file 3 of 10: (100/2)*3/10 = 15; medium 1, file 1: 50*1/10 + 50 = 55.
  EXPECT_EQ(ProgressAfterFile(2, 0, 3, 10), 15u);
  EXPECT_EQ(ProgressAtMedium(2, 1), 50u);
  EXPECT_EQ(ProgressAfterFile(2, 1, 1, 10), 55u);
  EXPECT_EQ(ProgressAfterFile(2, 1, 10, 10), 100u);
  EXPECT_EQ(ProgressAfterFile(3, 2, 7, 7), 99u);  // integer figures, as shown
}

TEST(TargetDirectory, Checks) {
  struct Case {
    const char* typed;
    TargetCheck::Status status;
    const char* directory;
  };
  // '/opt/apps/' gets no second slash, '/opt//apps' has an empty part, and the empty string counts
  // as not absolute.
  const Case cases[] = {
      {"/opt/apps", TargetCheck::kOk, "/opt/apps/LODEDATA"},
      {"/opt/apps/", TargetCheck::kOk, "/opt/apps/LODEDATA"},
      {"/home/u/情報 ルカモ", TargetCheck::kOk, "/home/u/情報 ルカモ/LODEDATA"},
      {"opt/apps", TargetCheck::kNotAbsolute, ""},
      {"", TargetCheck::kNotAbsolute, ""},
      {"/opt//apps", TargetCheck::kBadPart, ""},
      {"/opt/../etc", TargetCheck::kBadPart, ""},
      {"/opt/./x", TargetCheck::kBadPart, ""},
  };
  for (const Case& c : cases) {
    const TargetCheck check = CheckTargetDirectory(c.typed);
    EXPECT_EQ(check.status, c.status) << c.typed;
    EXPECT_EQ(check.directory, c.directory) << c.typed;
  }
  // A single 256-byte part is over the 255-byte limit for one name.
  EXPECT_EQ(CheckTargetDirectory("/" + std::string(256, 'a')).status, TargetCheck::kBadPart);
  // '/' plus 189 bytes plus '/LODEDATA' is 199 bytes, the longest allowed; one byte more gives
  // kTooLong.
  EXPECT_EQ(CheckTargetDirectory("/" + std::string(189, 'a')).status, TargetCheck::kOk);
  EXPECT_EQ(CheckTargetDirectory("/" + std::string(190, 'a')).status, TargetCheck::kTooLong);
}

TEST(DesktopEntries, FolderThenProgramsInIt) {
  ScratchDirectory scratch;
  const DesktopPlaces places{scratch / "data", scratch / "config"};
  const std::string directory = "/opt/my apps/100% $HOME/LODEDATA";
  // The list mixes lines the test expects to yield nothing (an MI before any MF, one without a
  // comma, one with an empty name) with two programs, one written with %f.
  const InstallationList list = ReadInstallationList(
      "E\nMI Early,%F/X\nMF ぱるみ\nMI NoComma\nMI ,x\nMI 情報ルカモ,%F/LODEMAIN\nMI Tool,%f/bin/tool\nP x\n");
  const std::vector<std::string> written = CreateDesktopEntries(ObjectRecords(list), directory, places);
  ASSERT_EQ(written.size(), 4u);  // the folder's two files and two programs
  const std::string entry = ReadWholeFile(written[2]);
  EXPECT_THAT(entry, HasSubstr("Name=情報ルカモ\n"));
  // The expected Exec line doubles '%' and escapes '$' with backslashes, while Path keeps the
  // directory exactly as given.
  EXPECT_THAT(entry, HasSubstr("Exec=\"/opt/my apps/100%% \\\\$HOME/LODEDATA/LODEMAIN\"\n"));
  EXPECT_THAT(entry, HasSubstr("Path=/opt/my apps/100% $HOME/LODEDATA\n"));
  EXPECT_THAT(ReadWholeFile(written[3]), HasSubstr("bin/tool\""));
  EXPECT_THAT(ReadWholeFile(written[0]), HasSubstr("Name=ぱるみ"));

  // A folder left by an earlier installation is kept, and no program goes into it.
  EXPECT_TRUE(CreateDesktopEntries(ObjectRecords(list), directory, places).empty());
  // %F and %f are expected to become the directory and %% a single %, while %x stays as it is.
  EXPECT_EQ(ExpandProgram("%F/a%x%%f", "/d"), "/d/a%x%/d");
}

TEST(ProfileKeys, EveryKeyWithHardLoadAndTheInstallationDirectory) {
  ScratchDirectory scratch;
  const platform::ProfileFile profile(scratch / "user.ini");
  // Hard load 1 and the directory are written, then read back through the catalogue's own settings
  // reader; the sizes below are the stored byte sizes of two keys.
  WriteInstalledSettings(profile, 1, "/opt/x/LODEDATA");
  catalogue::SettingsRecord settings;
  catalogue::ReadSettings(profile, settings);
  EXPECT_EQ(settings.hardLoad, 1u);
  EXPECT_EQ(settings.velmorLoad, 0u);
  EXPECT_STREQ(settings.webName, "x-www-browser");
  EXPECT_STREQ(settings.lodePath, "/opt/x/LODEDATA");
  std::size_t size = 0;
  ASSERT_EQ(profile.QuerySize(catalogue::kSettingsApplication, "LODEPATH", &size), platform::ProfileStatus::kOk);
  EXPECT_EQ(size, 200u);
  ASSERT_EQ(profile.QuerySize(catalogue::kSettingsApplication, "COLORS", &size), platform::ProfileStatus::kOk);
  EXPECT_EQ(size, 80u);
}

// Installations from a copy of this build's installation medium, into a
// scratch home with its own profile and desktop places.
class Unattended : public ::testing::Test {
 protected:
  Unattended() {
    const char* medium = std::getenv("KOR_INSTALLATION_MEDIUM");
    EXPECT_NE(medium, nullptr);
    // Each test works on its own copy of the medium so it can delete or rewrite files without
    // touching the built one; without the variable a failure is recorded and nothing is copied.
    if (medium != nullptr) fs::copy(medium, source(), fs::copy_options::recursive);
    setup.sourceDirectory = source();
    setup.homeDirectory = scratch / "home";
    setup.profile = platform::ProfileFile(scratch / "user.ini");
    setup.places = DesktopPlaces{scratch / "data", scratch / "config"};
  }
  std::string source() const { return scratch / "medium"; }
  int Install(UnattendedAnswers answers) {
    // The output file is closed before it is read so everything written is there; output is kept
    // for the failure messages and substring checks.
    std::FILE* out = std::fopen((scratch / "out").c_str(), "w");
    UnattendedUi ui(std::move(answers), out);
    const int result = RunInstallation(ui, setup);
    std::fclose(out);
    output = ReadWholeFile(scratch / "out");
    return result;
  }

  ScratchDirectory scratch;
  InstallSetup setup;
  std::string output;
};

TEST_F(Unattended, InstallsEverythingAndTheInstalledProgramStarts) {
  // The answers are the base directory, overwrite for an earlier installation, and no optional
  // feature.
  ASSERT_EQ(Install({scratch / "target", Answer::kYes, false}), kInstalled) << output;
  const std::string installed = scratch / "target/LODEDATA";
  for (const char* file : {"INST.INF", "LODEMAIN", "KORSQL.so", "KORBTRVD.so", "WWW.ZBD", "README.TXT"}) {
    EXPECT_TRUE(fs::exists(installed + "/" + file)) << file;
  }
  EXPECT_THAT(output, HasSubstr("100 % 終了"));
  EXPECT_THAT(output, HasSubstr("インストールを終了しました。"));
  catalogue::SettingsRecord settings;
  catalogue::ReadSettings(setup.profile, settings);
  EXPECT_EQ(std::string(settings.lodePath), installed);
  EXPECT_EQ(settings.hardLoad, 1u);
  int entries = 0;
  // Exactly one desktop entry in the scratch applications directory is expected to name the
  // installed directory in its Path line.
  for (const auto& file : fs::directory_iterator(scratch / "data/applications")) {
    entries += ReadWholeFile(file.path()).find("Path=" + installed) != std::string::npos;
  }
  EXPECT_EQ(entries, 1);

  // The installed program opens the installed catalogue, on its own files.
  const std::string command = "cd '" + installed + "' && env -u LODEMAIN_PROGRAM_DIR -u KOR_MODULE_PATH " +
                              "QT_QPA_PLATFORM=offscreen KOR_USER_PROFILE='" + (scratch / "user.ini") +
                              "' timeout 60 ./LODEMAIN --screenshot '" + (scratch / "window.png") + "' > '" +
                              (scratch / "run.out") + "' 2>&1";
  const int status = std::system(command.c_str());
  // The run passes only with exit status 0, no 'LODEMAIN: 表' in its output and a screenshot over
  // 10000 bytes.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(scratch / "run.out");
  EXPECT_THAT(ReadWholeFile(scratch / "run.out"), Not(HasSubstr("LODEMAIN: 表")));
  EXPECT_GT(fs::file_size(scratch / "window.png"), 10000u);
}

TEST_F(Unattended, AMissingRequiredFileCancelsAndAnOptionalOneIsSkipped) {
  fs::remove(source() + "/README.TXT");
  ASSERT_EQ(Install({scratch / "target", Answer::kYes, false}), kInstalled) << output;
  fs::remove(source() + "/WWW.ZBS");
  fs::remove_all(scratch / "data");
  ASSERT_EQ(Install({scratch / "other", Answer::kYes, false}), kCancelled) << output;
  EXPECT_THAT(output, HasSubstr("WWW.ZBS を読めません"));
  EXPECT_THAT(output, HasSubstr("インストールを中止しました。"));
}

TEST_F(Unattended, AnEarlierInstallationKeptGoesStraightToTheOptionalPart) {
  ASSERT_EQ(Install({scratch / "target", Answer::kYes, false}), kInstalled) << output;
  // LODEMAIN is removed so the next step can show that keeping the earlier installation copies
  // nothing.
  fs::remove(scratch / "target/LODEDATA/LODEMAIN");
  // Answering No over the earlier installation still ends as installed, creates no new directory
  // and leaves the profile's path at the first target.
  ASSERT_EQ(Install({scratch / "elsewhere", Answer::kNo, false}), kInstalled) << output;
  EXPECT_THAT(output, HasSubstr("既にインストールされています"));
  EXPECT_FALSE(fs::exists(scratch / "target/LODEDATA/LODEMAIN"));  // nothing copied
  EXPECT_FALSE(fs::exists(scratch / "elsewhere"));
  catalogue::SettingsRecord settings;
  catalogue::ReadSettings(setup.profile, settings);
  EXPECT_EQ(std::string(settings.lodePath), scratch / "target/LODEDATA");
  // Answering Cancel to the same question ends the run as cancelled.
  ASSERT_EQ(Install({scratch / "elsewhere", Answer::kCancel, false}), kCancelled);
}

TEST_F(Unattended, ABadDirectoryOrListIsRefusedBeforeCopying) {
  // A relative target is refused with the directory message before anything is copied.
  ASSERT_EQ(Install({"relative/dir", Answer::kYes, false}), kCancelled);
  EXPECT_THAT(output, HasSubstr("ディレクトリを作成できませんでした。"));
  // N 0 makes ListProblem refuse the list, so the run ends with kListRefused and LODEMAIN is never
  // copied.
  WriteWholeFile(source() + "/INST.INF", "U X\nN 0\nDF X\nS 1\nFR LODEMAIN\nE\n");
  ASSERT_EQ(Install({scratch / "target", Answer::kYes, false}), kListRefused);
  EXPECT_THAT(output, HasSubstr("インストールに失敗しました。"));
  EXPECT_FALSE(fs::exists(scratch / "target/LODEDATA/LODEMAIN"));
}

TEST_F(Unattended, FilesOutsideTheInstallationDirectoryAreRefused) {
  // One name climbs out with '..' and one is absolute; the run is expected to cancel with a
  // message and leave nothing beside the target.
  WriteWholeFile(source() + "/INST.INF", "N 1\nS 2\nFR ../escaped\nFU /etc/passwd\nE\n");
  WriteWholeFile(scratch / "escaped", "x");
  ASSERT_EQ(Install({scratch / "target", Answer::kYes, false}), kCancelled) << output;
  EXPECT_THAT(output, HasSubstr("インストール先の外"));
  EXPECT_FALSE(fs::exists(scratch / "target/escaped"));
}

}  // namespace
}  // namespace kor::installer
