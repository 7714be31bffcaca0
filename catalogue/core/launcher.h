// Launching connections: the connect command, URLs handed to a browser, the
// start of hard-disk entries through Wine, and driven connections, in which
// a connection script run tick by tick (every second) waits for the other
// program's windows and types into them. Other programs are reached only
// through the platform layer's Desktop.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/core/info_store.h"
#include "catalogue/core/settings.h"
#include "platform/desktop/desktop.h"
#include "platform/profile/profile.h"

namespace kor::catalogue {

enum class LaunchKind { kInternet, kVelmor };

// The questions and messages of a launch; the window shows them modally.
class LaunchPrompts {
 public:
  virtual ~LaunchPrompts() = default;
  // OK (true) or Cancel; with the error icon.
  virtual bool AskOkCancel(const std::string& title, const std::string& text) = 0;
  // はい (true) or いいえ.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
  // The directory dialog: the directory typed (UTF-8), or nothing for 取消.
  virtual std::optional<std::string> AskDirectory(const std::string& initial) = 0;
};

// Window titles and names of the programs a launch drives.
struct LaunchTargets {
  static constexpr const char* kBrowserTitle = "TAV NetRambler";
  static constexpr const char* kDialupTitle = "TAV Internet Dialer";
  static constexpr const char* kVelmorTitle = "Wombly for OS/2";
  static constexpr const char* kSessionStatusTitle = "セッション状況";
  static constexpr const char* kHardDiskProgram = "ZERAZOZI.EXE";
  static constexpr const char* kWindowsRunner = "wine";
};

class Launcher {
 public:
  Launcher(platform::Desktop& desktop, LaunchPrompts& prompts, SettingsRecord& settings,
           const platform::ProfileFile& profile, std::string programDirectory);

  // Connects the selected entry of the tab: counts the access, starts what
  // its kind asks for, and under the access-count order moves it up.
  // Returns whether the tab's list changed. Does nothing during a launch.
  bool ConnectSelected(Catalogue& catalogue, int tabIndex);

  // Shows a URL (UTF-8) in the running browser, else with the desktop's URL
  // opener, else by a driven connection that starts the browser program.
  void SendUrlToBrowser(const std::string& url);
  // The URL the running browser shows: 0 read (into url), 1 no browser,
  // 2 the browser cannot be reached, 3 the browser has no page window.
  int QueryBrowserUrl(std::string& url);
  // Starts the Windows program of a hard-disk entry through Wine; false
  // (after the message) when it could not be started.
  bool StartHardDiskEntry(const std::string& program, const std::string& content, const std::string& directory);
  // Prepares and starts a driven connection for content (UTF-8).
  void StartConnection(const std::string& content, LaunchKind kind);

  // Runs a script of the caller's own (all of it commands, none literal)
  // against the program whose window title begins with applicationTitle, as
  // a driven connection would once its program is started.
  void RunScript(const std::string& script, const std::string& applicationTitle);

  // One tick of the connection script; the window's one-second timer calls it.
  void Tick();
  // Whether a launch is under way (the connect command is off meanwhile).
  bool running() const { return running_; }
  // Called with true when a launch starts and false when it ends.
  std::function<void(bool running)> onRunningChanged;

  // What the script has reached, for tests and traces.
  const std::string& script() const { return script_; }
  std::size_t position() const { return position_; }
  int waitState() const { return state_; }
  int tickCount() const { return tickCount_; }
  platform::WindowHandle targetWindow() const { return target_; }

 private:
  // Program, arguments and window of a driven connection.
  struct Program {
    std::string path;  // UTF-8
    std::vector<std::string> arguments;
  };

  // Probes of other programs' windows.
  platform::WindowHandle FindTopWindowByTitle(const std::string& title);
  bool DialupPresent();
  std::optional<std::string> SessionStatus();
  bool VelmorLineConnected();
  bool VelmorSessionOperable();
  void CloseVelmorClient();
  void CloseBrowserAndDialup();
  platform::WindowHandle BrowserUrlField(platform::WindowHandle pageWindow);

  void ResetLaunch(LaunchKind kind);
  bool AllowedUrl(const std::string& url, std::string& problem) const;
  void SetRunning(bool running);
  void CloseLauncher();
  bool StartSession();
  bool AskForDirectory();

  // The connection script.
  void Append(const std::string& text, bool literal);
  bool CommandAt(std::size_t position) const;
  bool AtEnd() const { return position_ >= script_.size(); }
  void EmptyScript();
  void ScanLabels();
  void FindApplicationWindow();
  void CountTick();
  bool EvaluateWait(platform::WindowHandle& target);
  bool Execute(platform::WindowHandle current);  // true: the tick ends
  std::string QuotedText();
  long NumberAt();
  void TypeText(platform::WindowHandle window, std::size_t end);
  void EndScriptAt(std::size_t position);

  platform::Desktop& desktop_;
  LaunchPrompts& prompts_;
  SettingsRecord& settings_;
  const platform::ProfileFile profile_;
  std::string programDirectory_;

  bool running_ = false;
  bool inTick_ = false;
  bool closeRequested_ = false;
  LaunchKind kind_ = LaunchKind::kInternet;
  Program program_;
  std::string applicationTitle_;
  bool directoryChanged_ = false;

  std::string script_;          // UTF-8
  std::vector<bool> literal_;   // bytes of entry content: never commands
  std::size_t position_ = 0;
  int state_ = 0;
  long waitCount_ = 0;
  int tickCount_ = 0;
  int tickLimit_ = 100;
  int conditionFlag_ = 0;
  bool unmet_ = false;
  bool disconnectionPending_ = false;
  bool found_ = false;
  std::size_t lastLength_ = 0;
  std::string captured_;
  platform::WindowHandle target_ = platform::kNoWindow;
  platform::WindowHandle application_ = platform::kNoWindow;
  std::array<long, 10> labels_{};
  std::string pendingUrl_;  // handed over by the script, shown after its tick
};

}  // namespace kor::catalogue
