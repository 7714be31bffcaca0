// A desktop of scripted programs for tests: windows with titles, classes,
// ids, texts, menus and states, placed and changed by the test, and a record
// of every key, command, close request, URL and program start that reached it.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace kor::catalogue::testing {

using platform::Key;
using platform::WindowHandle;

class SimulatedDesktop : public platform::Desktop {
 public:
  struct Window {
    WindowHandle parent = platform::kNoWindow;
    std::string className;
    int id = 0;
    std::string text;
    bool enabled = true;
    bool minimized = false;
    WindowHandle menu = platform::kNoWindow;
    std::set<int> disabledItems;  // of this window's menu
  };
  // What reached a window.
  struct Delivery {
    enum Kind { kKey, kCommand, kClose, kUrl } kind;
    WindowHandle window;
    Key key = Key::kCharacter;
    char32_t character = 0;
    int command = 0;
    std::uint32_t parameter = 0;
    std::string url;
  };
  struct Start {
    std::string path;
    std::vector<std::string> arguments;
    std::string directory;
  };

  // A new top-level window on top of the others, active.
  WindowHandle AddWindow(const std::string& title);
  WindowHandle AddChild(WindowHandle parent, const std::string& className, int id = 0, const std::string& text = "");
  // Gives a top-level window a menu.
  WindowHandle AddMenu(WindowHandle window);
  void Remove(WindowHandle window);
  Window& At(WindowHandle window) { return windows_.at(window); }
  bool Exists(WindowHandle window) const { return windows_.count(window) != 0; }
  void SetFocus(WindowHandle window) { focus_ = window; }

  // The characters typed into a window, in order (UTF-8).
  std::string Typed(WindowHandle window) const;
  std::vector<int> Commands(WindowHandle window) const;

  std::vector<Delivery> deliveries;
  std::vector<Start> starts;
  std::vector<std::string> openedUrls;
  // Scripted programs: what a start does (returns the start's result, 0 by
  // default), whether the desktop has a URL opener, and reactions to commands
  // and close requests (by default a close request removes the window).
  std::function<int(const Start&)> onStart;
  bool hasUrlOpener = false;
  std::function<void(WindowHandle window, int command)> onCommand;

  std::vector<WindowHandle> TopLevelWindows() override;
  std::string WindowText(WindowHandle window) override;
  WindowHandle ChildByClass(WindowHandle parent, std::string_view className) override;
  WindowHandle ChildById(WindowHandle parent, int id) override;
  bool IsEnabled(WindowHandle window) override;
  bool IsMinimized(WindowHandle window) override;
  void Restore(WindowHandle window) override;
  void Activate(WindowHandle window) override;
  WindowHandle ActiveWindow() override;
  WindowHandle FocusWindow() override;
  WindowHandle MenuOf(WindowHandle window) override;
  bool MenuItemDisabled(WindowHandle window, int item) override;
  void PostCommand(WindowHandle window, int command, std::uint32_t parameter) override;
  void PostKey(WindowHandle window, Key key, char32_t character) override;
  void Close(WindowHandle window) override;
  bool SendUrlToViewer(WindowHandle viewer, const std::string& url) override;
  bool OpenUrl(const std::string& url) override;
  int StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                   const std::string& directory) override;

 private:
  WindowHandle TopLevelOf(WindowHandle window) const;

  std::map<WindowHandle, Window> windows_;
  std::vector<WindowHandle> zOrder_;  // top-level windows, top first
  WindowHandle next_ = 1;
  WindowHandle active_ = platform::kNoWindow;
  WindowHandle focus_ = platform::kNoWindow;
};

}  // namespace kor::catalogue::testing
