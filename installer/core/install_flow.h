// The installation, step by step: an earlier installation found through the
// profile, the installation directory, copying the files of the list with
// progress and cancel, the desktop entries, the profile keys and the
// optional Windows installer. What is asked and shown goes through
// InstallerUi, which the window or the unattended mode answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "installer/core/desktop_entries.h"
#include "platform/profile/profile.h"

namespace kor::installer {

enum class Answer { kOk, kCancel, kYes, kNo };

// Step results.
inline constexpr int kInstalled = 100;
inline constexpr int kCancelled = 101;
inline constexpr int kWindowsInstallerStarted = 102;
inline constexpr int kListMissing = 903;
inline constexpr int kListRefused = 904;

class InstallerUi {
 public:
  virtual ~InstallerUi() = default;
  // A question with the buttons given (the first is the default, except
  // where the text says otherwise).
  virtual Answer Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons) = 0;
  virtual void Show(const std::string& title, const std::string& text) = 0;
  // The directory dialog: the text typed, or nothing for 中止.
  virtual std::optional<std::string> AskDirectory(const std::string& productName, const std::string& shown) = 0;
  // The copy dialog before copying: true for インストール開始, false when the
  // user cancelled (after answering the cancel question with はい).
  virtual bool ConfirmCopy() = 0;
  // The file being copied and, after it, the progress in percent.
  virtual void ShowFile(const std::string& file) = 0;
  virtual void ShowProgress(unsigned percent) = 0;
  // Whether 中止 was pressed since the last call (the window handles its
  // events here).
  virtual bool CancelPressed() = 0;
};

struct InstallSetup {
  std::string sourceDirectory;  // the installation medium: INST.INF and the files
  std::string homeDirectory;    // the default directory of the list lies below it
  platform::ProfileFile profile{""};
  DesktopPlaces places;
};

// The messages of the installer, by number.
std::string InstallerMessage(int id);

// Runs the installation and shows its final message; returns its result.
int RunInstallation(InstallerUi& ui, const InstallSetup& setup);

// Writes the catalogue program's keys for an installation (every key, with
// the defaults, HARDLOAD and LODEPATH).
void WriteInstalledSettings(const platform::ProfileFile& profile, std::uint32_t hardLoad,
                            const std::string& installationDirectory);

}  // namespace kor::installer
