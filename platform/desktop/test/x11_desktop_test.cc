// The X11 desktop on a private Xvfb, with a small EWMH window manager and
// without one: test windows of our own are listed, read, activated,
// minimized, typed into and closed; programs and the URL opener are started.
#include "platform/desktop/x11_desktop.h"

// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until the condition holds or the time is up.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteScript(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A process of the test's own. It is killed with the test process, should
// that die before its teardown.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
        int outputFd, const fs::path& errorLog, int keepFd = -1) {
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(outputFd >= 0 ? outputFd : devNull, STDOUT_FILENO);
    int log = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(log >= 0 ? log : devNull, STDERR_FILENO);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) close(fd);
    }
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { Stop(); }

  pid_t pid() const { return pid_; }

  // Whether it has ended (reaping it).
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!Eventually([this] { return Ended(); }, 2s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// A line written by a child to a pipe, waited for a bounded time.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = Clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return {};
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// A private X server, with a window manager or without.
class Session {
 public:
  // nullptr with the reason in *problem; *missing tells that a program is
  // not installed rather than that it failed.
  static std::unique_ptr<Session> Start(bool withManager, std::string* problem, bool* missing) {
    *missing = false;
    for (const char* program : {"Xvfb", withManager ? "openbox" : "Xvfb"}) {
      if (!OnPath(program)) {
        *problem = std::string(program) + " is not installed";
        *missing = true;
        return nullptr;
      }
    }
    auto session = std::unique_ptr<Session>(new Session);
    session->dir_ = fs::temp_directory_path() / ("kor-x11-desktop-" + std::to_string(getpid()) +
                                                 (withManager ? "-wm" : "-plain"));
    fs::remove_all(session->dir_);
    fs::create_directories(session->dir_);

    // The server picks a free display number and tells it through the pipe.
    int fds[2];
    if (pipe(fds) != 0) {
      *problem = "no pipe";
      return nullptr;
    }
    session->xvfb_ = Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                            "1024x768x24", "-nolisten", "tcp", "-noreset"},
                           {}, -1, session->dir_ / "xvfb.log", fds[1]);
    close(fds[1]);
    std::string number = ReadLine(fds[0], 10s);
    close(fds[0]);
    if (number.empty()) {
      *problem = "Xvfb did not start: " + ReadFile(session->dir_ / "xvfb.log");
      return nullptr;
    }
    session->display_ = ":" + number;
    session->probe_ = XOpenDisplay(session->display_.c_str());
    if (session->probe_ == nullptr) {
      *problem = "cannot connect to Xvfb on " + session->display_;
      return nullptr;
    }
    if (!withManager) return session;

    fs::path config = session->dir_ / "rc.xml";
    std::ofstream(config) << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
)";
    // Openbox runs its start-up command once it manages windows.
    fs::path ready = session->dir_ / "ready";
    session->manager_ = Child({"openbox", "--sm-disable", "--config-file", config.string(),
                               "--startup", "touch '" + ready.string() + "'"},
                              {"DISPLAY=" + session->display_, "HOME=" + session->dir_.string(),
                               "XDG_CONFIG_HOME=" + session->dir_.string()},
                              -1, session->dir_ / "openbox.log");
    if (!Eventually([&] { return fs::exists(ready); }, 30s)) {
      *problem = "the window manager did not start: " + ReadFile(session->dir_ / "openbox.log");
      return nullptr;
    }
    return session;
  }

  ~Session() {
    manager_.Stop();
    if (probe_ != nullptr) XCloseDisplay(probe_);
    xvfb_.Stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const std::string& display() const { return display_; }
  Display* probe() const { return probe_; }
  const fs::path& dir() const { return dir_; }

 private:
  Session() = default;

  fs::path dir_;
  std::string display_;
  Display* probe_ = nullptr;
  Child xvfb_;
  Child manager_;
};

// One of the test's windows: the helper program, and the characters it received.
struct TestWindow {
  Child process;
  WindowHandle id = kNoWindow;
  fs::path log;

  std::string Typed() const { return ReadFile(log); }
};

class X11DesktopFixture : public ::testing::Test {
 protected:
  static void StartSession(bool withManager) {
    session_ = Session::Start(withManager, &problem_, &missing_);
  }
  static void StopSession() { session_.reset(); }

  void SetUp() override {
    if (session_ == nullptr) {
      if (missing_) GTEST_SKIP() << problem_;
      FAIL() << problem_;
    }
    helper_ = std::getenv("KOR_DESKTOP_TEST_WINDOW");
    ASSERT_NE(helper_, nullptr) << "KOR_DESKTOP_TEST_WINDOW names the test window program";
    desktop_ = X11Desktop::Open(session_->display());
    ASSERT_NE(desktop_, nullptr);
  }

  void TearDown() override {
    desktop_.reset();
    windows_.clear();
    if (HasFailure() && session_ != nullptr) {
      for (const char* log : {"window.log", "openbox.log", "xvfb.log"}) {
        std::cout << log << ":\n" << ReadFile(session_->dir() / log);
      }
    }
  }

  // Opens a test window and waits until it is shown.
  TestWindow& OpenWindow(const std::string& title, bool legacyTitle = false) {
    auto window = std::make_unique<TestWindow>();
    window->log = session_->dir() / ("typed-" + std::to_string(windows_.size()));
    fs::remove(window->log);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<std::string> argv{helper_, title, window->log.string()};
    if (legacyTitle) argv.push_back("--legacy-title");
    window->process =
        Child(argv, {"DISPLAY=" + session_->display()}, fds[1], session_->dir() / "window.log");
    close(fds[1]);
    std::string id = ReadLine(fds[0], 10s);
    close(fds[0]);
    EXPECT_FALSE(id.empty()) << "the test window did not show: "
                             << ReadFile(session_->dir() / "window.log");
    window->id = id.empty() ? kNoWindow : std::stoul(id);
    windows_.push_back(std::move(window));
    return *windows_.back();
  }

  bool Listed(WindowHandle window) {
    auto list = desktop_->TopLevelWindows();
    return std::find(list.begin(), list.end(), window) != list.end();
  }

  bool OnTop(WindowHandle window) {
    auto list = desktop_->TopLevelWindows();
    return !list.empty() && list.front() == window;
  }

  void Type(WindowHandle window, std::u32string_view text) {
    for (char32_t c : text) desktop_->PostKey(window, Key::kCharacter, c);
  }

  static inline std::unique_ptr<Session> session_;
  static inline std::string problem_;
  static inline bool missing_ = false;
  const char* helper_ = nullptr;
  std::unique_ptr<X11Desktop> desktop_;
  std::vector<std::unique_ptr<TestWindow>> windows_;
};

class X11DesktopTest : public X11DesktopFixture {
 protected:
  static void SetUpTestSuite() { StartSession(true); }
  static void TearDownTestSuite() { StopSession(); }
};

TEST_F(X11DesktopTest, ListsWindowsTopFirstAndActivatesThem) {
  TestWindow& first = OpenWindow("kor first");
  TestWindow& second = OpenWindow("kor second");
  ASSERT_TRUE(Eventually([&] { return Listed(first.id) && Listed(second.id); }));
  EXPECT_TRUE(desktop_->IsEnabled(first.id));

  for (WindowHandle window : {first.id, second.id, first.id}) {
    desktop_->Activate(window);
    EXPECT_TRUE(Eventually([&] { return desktop_->ActiveWindow() == window && OnTop(window); }))
        << "window " << window << " was not activated and raised";
    EXPECT_EQ(desktop_->FocusWindow(), window);
  }
  auto list = desktop_->TopLevelWindows();
  auto position = [&](WindowHandle window) {
    return std::find(list.begin(), list.end(), window) - list.begin();
  };
  EXPECT_LT(position(first.id), position(second.id));
}

TEST_F(X11DesktopTest, ReadsTitlesInEveryEncoding) {
  struct Case {
    std::string title;
    bool legacyTitle;  // WM_NAME alone, in COMPOUND_TEXT or Latin-1
  };
  const Case cases[] = {
      {"日本語のタイトル", false},
      {"日本語のタイトル (WM_NAME)", true},
      {"Café crème", true},
  };
  for (const Case& c : cases) {
    TestWindow& window = OpenWindow(c.title, c.legacyTitle);
    EXPECT_TRUE(Eventually([&] { return desktop_->WindowText(window.id) == c.title; }, 2s))
        << "expected \"" << c.title << "\", read \"" << desktop_->WindowText(window.id) << "\"";
  }
}

TEST_F(X11DesktopTest, RestoresMinimizedWindow) {
  TestWindow& window = OpenWindow("kor minimized");
  OpenWindow("kor other");
  ASSERT_TRUE(Eventually([&] { return Listed(window.id); }));
  EXPECT_FALSE(desktop_->IsMinimized(window.id));

  Display* probe = session_->probe();
  XIconifyWindow(probe, window.id, DefaultScreen(probe));
  XFlush(probe);
  ASSERT_TRUE(Eventually([&] { return desktop_->IsMinimized(window.id); }));

  desktop_->Restore(window.id);
  EXPECT_TRUE(Eventually([&] {
    return !desktop_->IsMinimized(window.id) && desktop_->ActiveWindow() == window.id;
  }));
}

TEST_F(X11DesktopTest, TypesAnyCharacterInOrderAndLeavesTheKeymapAsItWas) {
  Display* probe = session_->probe();
  auto keymap = [probe] {
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(probe, &first, &last);
    KeySym* symbols =
        XGetKeyboardMapping(probe, static_cast<KeyCode>(first), last - first + 1, &perCode);
    std::vector<KeySym> copy(symbols, symbols + (last - first + 1) * perCode);
    XFree(symbols);
    return copy;
  };
  const std::vector<KeySym> before = keymap();

  TestWindow& target = OpenWindow("kor typing");
  TestWindow& other = OpenWindow("kor other");
  desktop_->Activate(other.id);
  ASSERT_TRUE(Eventually([&] { return desktop_->ActiveWindow() == other.id; }));

  // Shifted and unshifted keys, Latin-1 and Japanese outside the keymap, and
  // more distinct characters outside it than spare keycodes are kept bound.
  const std::u32string text =
      U"Kor 1!~é日本語テスト、あいうえおかきくけこさしすせそたちつてと。テスト";
  Type(target.id, text);
  desktop_->PostKey(target.id, Key::kControl, U'C');
  desktop_->PostKey(target.id, Key::kEscape, U'\0');
  desktop_->PostKey(target.id, Key::kCharacter, U'\r');
  const std::string expected =
      "Kor 1!~é日本語テスト、あいうえおかきくけこさしすせそたちつてと。テスト^C^[^M";
  EXPECT_TRUE(Eventually([&] { return target.Typed() == expected; }))
      << "expected \"" << expected << "\", typed \"" << target.Typed() << "\"";
  EXPECT_EQ(desktop_->ActiveWindow(), target.id);
  EXPECT_EQ(other.Typed(), "");

  // Spare keycodes idle for a while are given back; their characters still type.
  std::this_thread::sleep_for(2500ms);
  Type(target.id, U"テx");
  EXPECT_TRUE(Eventually([&] { return target.Typed() == expected + "テx"; }))
      << "typed \"" << target.Typed() << "\"";

  desktop_.reset();
  XSync(probe, False);
  EXPECT_EQ(keymap(), before) << "spare keycodes are still bound";
}

TEST_F(X11DesktopTest, ClosesWindowThatHandlesDelete) {
  TestWindow& window = OpenWindow("kor closing");
  ASSERT_TRUE(Eventually([&] { return Listed(window.id); }));
  desktop_->Close(window.id);
  EXPECT_TRUE(Eventually([&] { return window.process.Ended() && !Listed(window.id); }));
}

TEST_F(X11DesktopTest, WindowThatIsGoneAnswersNone) {
  TestWindow& window = OpenWindow("kor gone");
  ASSERT_TRUE(Eventually([&] { return Listed(window.id); }));
  kill(window.process.pid(), SIGKILL);
  ASSERT_TRUE(
      Eventually([&] { return window.process.Ended() && !desktop_->IsEnabled(window.id); }));

  for (WindowHandle gone : {window.id, kNoWindow, WindowHandle{0x7fffffffffff}}) {
    EXPECT_EQ(desktop_->WindowText(gone), "");
    EXPECT_FALSE(desktop_->IsEnabled(gone));
    EXPECT_FALSE(desktop_->IsMinimized(gone));
    desktop_->Activate(gone);
    desktop_->Restore(gone);
    desktop_->PostKey(gone, Key::kCharacter, U'x');
    desktop_->Close(gone);
  }
  EXPECT_NE(desktop_->ActiveWindow(), window.id);
  // Still connected and answering.
  EXPECT_TRUE(Listed(OpenWindow("kor after").id));
}

TEST(X11DesktopOpenTest, NoDisplayIsNone) {
  EXPECT_EQ(X11Desktop::Open(":9999"), nullptr);
  const char* display = std::getenv("DISPLAY");
  std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(X11Desktop::Open(), nullptr);
  if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
}

// Ours whose state is 'Z' in /proc.
int Zombies() {
  int count = 0;
  std::string me = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string stat = ReadFile(entry.path() / "stat");
    auto end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (state == "Z" && parent == me) ++count;
  }
  return count;
}

TEST_F(X11DesktopTest, StartsProgramsWithLiteralArgumentsAndReapsThem) {
  fs::path dir = session_->dir() / "start";
  fs::create_directories(dir / "work dir");
  fs::path out = dir / "out";
  // Its working directory, arguments, standard input and whether it leads
  // its own session; written whole by a rename, so never read half done.
  WriteScript(dir / "args",
              "{ pwd; printf '[%s]\\n' \"$@\"; readlink /proc/self/fd/0\n"
              "  set -- $(cut -d' ' -f1,6 /proc/$$/stat); [ \"$1\" = \"$2\" ] && echo own-session\n"
              "} > '" + out.string() + ".tmp'; mv '" + out.string() + ".tmp' '" + out.string() +
                  "'\n");
  const std::vector<std::string> arguments{"two words", "$(touch pwned)", "'quoted' \"too\"", "",
                                           "*"};

  ASSERT_EQ(
      desktop_->StartProgram((dir / "args").string(), arguments, (dir / "work dir").string()), 0);
  ASSERT_TRUE(Eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(ReadFile(out), (dir / "work dir").string() +
                               "\n[two words]\n[$(touch pwned)]\n['quoted' \"too\"]\n[]\n[*]\n"
                               "/dev/null\nown-session\n");
  EXPECT_FALSE(fs::exists(dir / "work dir" / "pwned"));

  // Later calls reap what has ended.
  EXPECT_TRUE(Eventually([&] {
    desktop_->IsEnabled(kNoWindow);
    return Zombies() == 0;
  })) << "a started program was left a zombie";
}

TEST_F(X11DesktopTest, ReportsWhyAProgramDidNotStart) {
  fs::path dir = session_->dir() / "failing";
  fs::create_directories(dir);
  std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
  WriteScript(dir / "fine", "exit 0\n");
  struct Case {
    std::string path;
    std::string directory;
    int error;
  };
  const Case cases[] = {
      {"kor-no-such-program", "", ENOENT},
      {(dir / "missing").string(), "", ENOENT},
      {"", "", ENOENT},
      {(dir / "not-executable").string(), "", EACCES},
      {(dir / "fine").string(), (dir / "no such directory").string(), ENOENT},
      {(dir / "fine").string(), dir.string(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_->StartProgram(c.path, {"argument"}, c.directory), c.error)
        << "\"" << c.path << "\" in \"" << c.directory << "\"";
  }
}

TEST_F(X11DesktopTest, OpensUrlWithTheDesktopOpenerAsOneArgument) {
  fs::path bin = session_->dir() / "bin";
  fs::create_directories(bin);
  fs::path out = session_->dir() / "opened";
  WriteScript(bin / "xdg-open", "printf '%s|%s' \"$#\" \"$1\" > '" + out.string() + ".tmp'; mv '" +
                                    out.string() + ".tmp' '" + out.string() + "'\n");
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const std::string url = "https://example.org/a b?q=\"x\"&r='y'&s=$(id)";

  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  bool opened = desktop_->OpenUrl(url);
  setenv("PATH", (session_->dir() / "empty").c_str(), 1);
  bool openedWithoutOpener = desktop_->OpenUrl(url);
  setenv("PATH", path.c_str(), 1);

  EXPECT_TRUE(opened);
  EXPECT_TRUE(Eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(ReadFile(out), "1|" + url);
  EXPECT_FALSE(openedWithoutOpener);
}

// Without a window manager: the root window's children, the input focus,
// and WM_DELETE_WINDOW sent to the window itself.
class X11DesktopWithoutManagerTest : public X11DesktopFixture {
 protected:
  static void SetUpTestSuite() { StartSession(false); }
  static void TearDownTestSuite() { StopSession(); }
};

TEST_F(X11DesktopWithoutManagerTest, ListsActivatesTypesAndCloses) {
  TestWindow& first = OpenWindow("kor first");
  TestWindow& second = OpenWindow("kor second");
  ASSERT_TRUE(Eventually([&] { return OnTop(second.id) && Listed(first.id); }));
  EXPECT_EQ(desktop_->WindowText(first.id), "kor first");

  desktop_->Activate(first.id);
  EXPECT_TRUE(Eventually([&] { return desktop_->ActiveWindow() == first.id && OnTop(first.id); }));
  Type(first.id, U"ok 日本");
  EXPECT_TRUE(Eventually([&] { return first.Typed() == "ok 日本"; }))
      << "typed \"" << first.Typed() << "\"";

  desktop_->Close(first.id);
  EXPECT_TRUE(Eventually([&] { return first.process.Ended() && !Listed(first.id); }));
}

}  // namespace
}  // namespace kor::platform
