// The connect command and the start of connections: URLs to the browser or
// the desktop's URL opener, hard-disk entries through Wine, and the
// preparation of driven connections with their line checks and the retry
// through the directory dialog.
#include "catalogue/core/launcher.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/core/lists.h"
#include "catalogue/core/program.h"
#include "catalogue/core/text.h"

namespace kor::catalogue {
namespace {

// The child id of the inner window, which the close helpers close before its frame.
constexpr int kClientWindowId = 0x8008;  // the frame's client window
// Ids of the status frame and of its text line inside the session status window.
constexpr int kSessionStatusFrame = 3155;
constexpr int kSessionStatusText = 3156;
constexpr const char* kLinkTitle = "ルカモ－リンク";
constexpr const char* kLineCheckTitle = "ルカモ．リンク";

// A prefix longer than the text never matches, so a short window title is not taken for a longer
// one.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string Bracketed(const std::string& text) { return "［" + text + "］"; }

// Splits on whitespace and drops empty words: "-a  -b" gives two arguments. Quotes are not treated
// specially.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// An empty directory gives the name alone, and a trailing slash is not doubled: "/opt/" and "x"
// give "/opt/x".
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The Velmor script: dial unless connected, wait until the session can be
// used, wait for an answer window, then type the content into it.
constexpr const char* kVelmorScript =
    "$?$/\"\"$[$>1$|$*2$/\"\"$<1$1$_$?${\"応答\"$[$>2$?${\"応答\"$[$>2$?${\"応答\"$[$>2$?${\"応答\"$[$>2$>1$<2$#";

}  // namespace

Launcher::Launcher(platform::Desktop& desktop, LaunchPrompts& prompts, SettingsRecord& settings,
                   const platform::ProfileFile& profile, std::string programDirectory)
    : desktop_(desktop),
      prompts_(prompts),
      settings_(settings),
      profile_(profile),
      programDirectory_(std::move(programDirectory)) {
  labels_.fill(-1);
}

// The first top-level window, in TopLevelWindows order, whose title starts with title; kNoWindow
// when there is none.
platform::WindowHandle Launcher::FindTopWindowByTitle(const std::string& title) {
  for (const platform::WindowHandle window : desktop_.TopLevelWindows()) {
    if (StartsWith(desktop_.WindowText(window), title)) return window;
  }
  return platform::kNoWindow;
}

bool Launcher::DialupPresent() {
  const platform::WindowHandle dialer = FindTopWindowByTitle(LaunchTargets::kDialupTitle);
  if (dialer == platform::kNoWindow) return false;
  // Finding the dialer also brings it forward, restored first if it is minimized.
  if (desktop_.IsMinimized(dialer)) desktop_.Restore(dialer);
  desktop_.Activate(dialer);
  return true;
}

// The text of the session status window's status line; nothing when there
// is no such window.
std::optional<std::string> Launcher::SessionStatus() {
  const platform::WindowHandle status = FindTopWindowByTitle(LaunchTargets::kSessionStatusTitle);
  if (status == platform::kNoWindow) return std::nullopt;
  const platform::WindowHandle frame = desktop_.ChildById(status, kSessionStatusFrame);
  const platform::WindowHandle line = frame == platform::kNoWindow ? platform::kNoWindow
                                                                   : desktop_.ChildById(frame, kSessionStatusText);
  // A status window with no frame or no line gives an empty string rather than nothing. The
  // connected check then reads it as connected, and the operable check as not operable.
  return line == platform::kNoWindow ? std::string() : desktop_.WindowText(line);
}

bool Launcher::VelmorLineConnected() {
  const std::optional<std::string> status = SessionStatus();
  return status && !StartsWith(*status, "切断状態");
}

bool Launcher::VelmorSessionOperable() {
  const std::optional<std::string> status = SessionStatus();
  return status && StartsWith(*status, "操作可能");
}

void Launcher::CloseVelmorClient() {
  // Acts only while the line reads as connected: the inner client window is closed first, then the
  // frame.
  if (!VelmorLineConnected()) return;
  const platform::WindowHandle client = FindTopWindowByTitle(LaunchTargets::kVelmorTitle);
  if (client == platform::kNoWindow) return;
  if (const platform::WindowHandle inner = desktop_.ChildById(client, kClientWindowId); inner != platform::kNoWindow) {
    desktop_.Close(inner);
  }
  desktop_.Close(client);
}

void Launcher::CloseBrowserAndDialup() {
  if (const platform::WindowHandle browser = FindTopWindowByTitle(LaunchTargets::kBrowserTitle);
      browser != platform::kNoWindow) {
    // The browser's inner window is closed instead of its frame when it has one.
    const platform::WindowHandle inner = desktop_.ChildById(browser, kClientWindowId);
    desktop_.Close(inner != platform::kNoWindow ? inner : browser);
  }
  if (const platform::WindowHandle dialer = FindTopWindowByTitle(LaunchTargets::kDialupTitle);
      dialer != platform::kNoWindow) {
    if (desktop_.IsMinimized(dialer)) desktop_.Restore(dialer);
    desktop_.Activate(dialer);
    if (const platform::WindowHandle inner = desktop_.ChildById(dialer, kClientWindowId); inner != platform::kNoWindow) {
      desktop_.Close(inner);
    }
    desktop_.Close(dialer);
  }
}

platform::WindowHandle Launcher::BrowserUrlField(platform::WindowHandle pageWindow) {
  // The URL field is the "#6" child of the page's "#1" child; kNoWindow when either is missing.
  const platform::WindowHandle frame = desktop_.ChildByClass(pageWindow, "#1");
  return frame == platform::kNoWindow ? platform::kNoWindow : desktop_.ChildByClass(frame, "#6");
}

// Only addresses a browser shows as pages are handed to it: web and FTP
// addresses, and files inside the catalogue's own directory.
bool Launcher::AllowedUrl(const std::string& url, std::string& problem) const {
  std::string scheme;
  const std::size_t colon = url.find(':');
  if (colon != std::string::npos) {
    for (std::size_t i = 0; i < colon; ++i) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  }
  // Built with length 4, so an embedded NUL is searched for too. Any NUL, tab, CR, LF or space
  // refuses the URL.
  const bool controlFree = url.find_first_of(std::string("\0\t\r\n", 4)) == std::string::npos && url.find(' ') == std::string::npos;
  if (controlFree && (scheme == "http" || scheme == "https" || scheme == "ftp") && url.compare(colon, 3, "://") == 0 &&
      url.size() > colon + 3) {
    return true;
  }
  if (controlFree && scheme == "file" && url.compare(colon, 3, "://") == 0 && !programDirectory_.empty()) {
    const std::filesystem::path file = std::filesystem::path(url.substr(colon + 3)).lexically_normal();
    const std::filesystem::path root = std::filesystem::path(programDirectory_).lexically_normal();
    const auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (rootEnd == root.end() && file.is_absolute()) return true;
  }
  problem = "接続内容「" + url + "」はインターネットのアドレス（http、https、ftp）ではないので、表示できません。";
  return false;
}

void Launcher::SetRunning(bool running) {
  // Only a real change reaches onRunningChanged, so repeated calls with the same value notify
  // once.
  if (running_ == running) return;
  running_ = running;
  if (onRunningChanged) onRunningChanged(running);
}

bool Launcher::ConnectSelected(Catalogue& catalogue, int tabIndex) {
  // Returns false without counting while a launch runs, or when the tab or its selection is out of
  // range.
  if (running_ || tabIndex < 0 || static_cast<std::size_t>(tabIndex) >= catalogue.tabs().size()) return false;
  TabList& tab = catalogue.tabs()[tabIndex];
  if (tab.selected < 0 || static_cast<std::size_t>(tab.selected) >= tab.entries.size()) return false;
  InfoEntry& entry = *tab.entries[tab.selected];
  // The count is raised before launching, whatever the kind. A kind other than "1", "2" or "3"
  // starts nothing.
  catalogue.CountAccess(entry);
  const std::string content = ToDisplay(entry[kContent]);
  const std::string kind = entry[kKind];
  if (kind == "1") {
    SendUrlToBrowser(content);
  } else if (kind == "2") {
    StartConnection(content, LaunchKind::kVelmor);
  } else if (kind == "3") {
    // Hard-disk entries start in the directory above the program directory.
    StartHardDiskEntry(LaunchTargets::kHardDiskProgram, content, ParentDirectory(programDirectory_));
  }
  // True only when the list is in access-count order and MoveUpByAccessCount reports that it moved
  // the entry.
  return settings_.sortOrder == static_cast<std::uint32_t>(kAccessCountOrder) &&
         MoveUpByAccessCount(catalogue, tabIndex);
}

void Launcher::SendUrlToBrowser(const std::string& url) {
  std::string problem;
  // A refused URL is only reported. With no browser window the desktop's opener is tried, and only
  // if it fails is the browser started as a driven connection.
  if (!AllowedUrl(url, problem)) {
    prompts_.ShowMessage("接続", problem);
    return;
  }
  const platform::WindowHandle browser = FindTopWindowByTitle(LaunchTargets::kBrowserTitle);
  if (browser == platform::kNoWindow) {
    if (!desktop_.OpenUrl(url)) StartConnection(url, LaunchKind::kInternet);
    return;
  }
  desktop_.Activate(browser);
  const platform::WindowHandle page = desktop_.ChildByClass(browser, "Net_Rambler");
  // A browser without the expected page or URL field is left activated and nothing is sent to it.
  if (page == platform::kNoWindow) return;
  const platform::WindowHandle field = BrowserUrlField(page);
  if (field == platform::kNoWindow) return;
  if (!desktop_.IsEnabled(field)) {
    prompts_.ShowMessage("接続", "TAV NetRamblerは、現在動作中です｡\n動作を停止してから、接続してください｡");
    return;
  }
  const platform::WindowHandle viewer = desktop_.ChildByClass(page, "HTMLViewer");
  if (viewer != platform::kNoWindow) desktop_.SendUrlToViewer(viewer, url);
}

// Returns 1 with no browser window and 3 with no page, else 0. With no URL field the URL stays
// empty and 0 is still returned.
int Launcher::QueryBrowserUrl(std::string& url) {
  url.clear();
  const platform::WindowHandle browser = FindTopWindowByTitle(LaunchTargets::kBrowserTitle);
  if (browser == platform::kNoWindow) return 1;
  desktop_.Activate(browser);
  const platform::WindowHandle page = desktop_.ChildByClass(browser, "Net_Rambler");
  if (page == platform::kNoWindow) return 3;
  if (const platform::WindowHandle field = BrowserUrlField(page); field != platform::kNoWindow) {
    url = desktop_.WindowText(field);
    // At most 499 characters, never cutting one in two.
    std::size_t characters = 0, end = 0;
    // Counts UTF-8 characters by skipping continuation bytes, so a longer text is cut after its
    // 499th whole character.
    while (end < url.size() && characters < 499) {
      ++characters;
      ++end;
      while (end < url.size() && (static_cast<unsigned char>(url[end]) & 0xC0) == 0x80) ++end;
    }
    url.resize(end);
  }
  return 0;
}

bool Launcher::StartHardDiskEntry(const std::string& program, const std::string& content, const std::string& directory) {
  // The content names a directory below the program's that holds a data set
  // of the same name; the Windows program takes its Windows path.
  const std::vector<std::string> arguments = {JoinPath(directory, program), content + "\\" + content + ".ECD"};
  // Any nonzero start result is reported to the user and gives false.
  if (desktop_.StartProgram(LaunchTargets::kWindowsRunner, arguments, directory) != 0) {
    prompts_.ShowMessage("情報ルカモ", "HARDDISK情報に接続できません");
    return false;
  }
  return true;
}

void Launcher::ResetLaunch(LaunchKind kind) {
  // One launch at a time: a finished one still waiting to close goes first.
  if (running_) CloseLauncher();
  // Every counter and flag returns to its start value, with tickLimit_ at 100. The launch is
  // marked running from here until CloseLauncher.
  position_ = 0;
  state_ = 0;
  waitCount_ = 0;
  tickCount_ = 0;
  tickLimit_ = 100;
  conditionFlag_ = 0;
  unmet_ = false;
  disconnectionPending_ = false;
  found_ = false;
  closeRequested_ = false;
  directoryChanged_ = false;
  lastLength_ = 0;
  target_ = application_ = platform::kNoWindow;
  kind_ = kind;
  SetRunning(true);
  labels_.fill(-1);
  script_.clear();
  literal_.clear();
}

void Launcher::RunScript(const std::string& script, const std::string& applicationTitle) {
  // Unlike StartConnection, this reads no settings, checks no line and starts no program; it only
  // looks for the window.
  ResetLaunch(LaunchKind::kInternet);
  applicationTitle_ = applicationTitle;
  Append(script, false);
  ScanLabels();
  FindApplicationWindow();
}

void Launcher::StartConnection(const std::string& content, LaunchKind kind) {
  ResetLaunch(kind);
  // Settings are read again from the profile, so paths changed elsewhere are used.
  ReadSettings(profile_, settings_);

  const std::string webProgram = JoinPath(ToDisplay(settings_.webPath), ToDisplay(settings_.webName));
  const std::string velmorProgram = JoinPath(ToDisplay(settings_.velmorPath), ToDisplay(settings_.velmorName));
  if (kind == LaunchKind::kInternet) {
    program_ = {webProgram, Words(ToDisplay(settings_.webPara))};
    applicationTitle_ = LaunchTargets::kBrowserTitle;
    Append("$*2$*11111", false);
    Append(content, true);
  } else {
    // With velmorLoad 0 the Velmor program starts alone; otherwise the web program starts with the
    // Velmor program's path as its argument.
    program_ = settings_.velmorLoad == 0 ? Program{velmorProgram, {}} : Program{webProgram, {velmorProgram}};
    applicationTitle_ = LaunchTargets::kVelmorTitle;
    Append(kVelmorScript, false);
    Append(content, true);
    Append("$%$+", false);
  }
  ScanLabels();

  // Line checks happen only with velmorLoad 0. Starting Velmor while the dialer is present, or the
  // internet while a Velmor line is connected, asks to cut the other line. OK closes it and leaves
  // a disconnection pending; Cancel empties the script.
  if (settings_.velmorLoad == 0) {
    if (kind == LaunchKind::kVelmor && DialupPresent()) {
      if (prompts_.AskOkCancel(kLineCheckTitle,
                               "ベルモルと接続するために、\nインターネットの電話回線と\n[TAV NetRambler]を\n遮断しますか。")) {
        CloseBrowserAndDialup();
        disconnectionPending_ = true;
      } else {
        EmptyScript();
      }
    } else if (kind == LaunchKind::kInternet && VelmorLineConnected()) {
      if (prompts_.AskOkCancel(kLineCheckTitle, "インターネットと接続するために、ベルモルの\n電話回線を遮断しますか。")) {
        CloseVelmorClient();
        disconnectionPending_ = true;
      } else {
        EmptyScript();
      }
    }
  }
  // The program starts only when the script survived, no disconnection is pending and its window
  // is not found. A failed start empties the script.
  if (!script_.empty() && !disconnectionPending_) {
    FindApplicationWindow();
    if (!found_ && !StartSession()) EmptyScript();
  }
  FindApplicationWindow();
}

// Starts the program of the driven connection; when it is missing, the user
// may name its directory once. False when the user gives up.
bool Launcher::StartSession() {
  // Zero means started. On failure the user may name a directory; once AskForDirectory accepts
  // one, the program is started from the new path and true is returned.
  if (desktop_.StartProgram(program_.path, program_.arguments, std::string()) == 0) return true;
  if (prompts_.AskOkCancel(kLinkTitle, Bracketed(program_.path) + "が見つかりません\nディレクトリ名を入力して下さい。") &&
      AskForDirectory()) {
    desktop_.StartProgram(program_.path, program_.arguments, std::string());
    return true;
  }
  prompts_.ShowMessage(kLinkTitle, Bracketed(applicationTitle_) + "との接続を中止します。");
  return false;
}

bool Launcher::AskForDirectory() {
  const std::size_t slash = program_.path.rfind('/');
  // The first directory offered is that of the current program path, or empty when the path has no
  // slash.
  std::string shown = slash == std::string::npos ? std::string() : program_.path.substr(0, slash);
  for (;;) {
    const std::optional<std::string> directory = prompts_.AskDirectory(shown);
    if (!directory) return false;
    shown = *directory;
    // Settings are reread each round, so the program name joined to the directory is the one
    // currently stored.
    ReadSettings(profile_, settings_);
    const bool velmor = kind_ == LaunchKind::kVelmor;
    const std::string path = JoinPath(*directory, ToDisplay(velmor ? settings_.velmorName : settings_.webName));
    const std::optional<std::string> directory932 = TypedToCp932(*directory);
    char* field = velmor ? settings_.velmorPath : settings_.webPath;
    // A directory that code page 932 cannot hold, or that is too long for the settings field with
    // its NUL, is refused and asked for again.
    if (!directory932 || directory932->size() >= sizeof settings_.webPath) {
      prompts_.ShowMessage(kLinkTitle, "ディレクトリ名「" + *directory + "」は記録できません（199バイトまで）。");
      continue;
    }
    std::ifstream file(path, std::ios::binary);
    // The file must open and be a regular file. Only then is the directory stored and program_
    // pointed at it.
    if (!file.is_open() || !std::filesystem::is_regular_file(path)) {
      prompts_.ShowMessage(kLinkTitle, Bracketed(path) + "が見つかりません\nディレクトリ名を入力しなおして下さい。");
      continue;
    }
    // The field is zeroed before copying, so no bytes of a longer earlier path remain.
    std::fill(field, field + sizeof settings_.webPath, '\0');
    std::copy(directory932->begin(), directory932->end(), field);
    WriteSettings(profile_, settings_);
    directoryChanged_ = true;
    program_.path = path;
    return true;
  }
}

void Launcher::CloseLauncher() {
  // Settings are read back from the profile before the launch is marked finished.
  ReadSettings(profile_, settings_);
  closeRequested_ = false;
  SetRunning(false);
}

}  // namespace kor::catalogue
