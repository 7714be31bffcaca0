// Other programs' windows as the catalogue program finds and drives them:
// top-level windows by title, their children by class or id, window texts
// and states, activation, keys and menu commands, close requests, URLs, and
// starting programs. Two implementations: the X11 desktop, and a simulated
// desktop with scripted programs for tests. What a desktop cannot offer
// (X11 knows no child windows or menus of other programs) answers "none".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kor::platform {

using WindowHandle = std::uint64_t;
inline constexpr WindowHandle kNoWindow = 0;

// The keys a connection script sends.
enum class Key {
  kCharacter,  // the character itself
  kControl,    // Ctrl with the character (a letter or other ASCII character)
  kEscape,
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Top-level windows, in z-order from the top.
  virtual std::vector<WindowHandle> TopLevelWindows() = 0;
  // A top-level window's title or a child window's text, in UTF-8.
  virtual std::string WindowText(WindowHandle window) = 0;
  // The first child window of the class, or with the id; kNoWindow when none.
  virtual WindowHandle ChildByClass(WindowHandle parent, std::string_view className) = 0;
  virtual WindowHandle ChildById(WindowHandle parent, int id) = 0;
  virtual bool IsEnabled(WindowHandle window) = 0;
  virtual bool IsMinimized(WindowHandle window) = 0;
  // Shows a minimized window again.
  virtual void Restore(WindowHandle window) = 0;
  // Brings a top-level window to the top and gives it the keyboard.
  virtual void Activate(WindowHandle window) = 0;
  virtual WindowHandle ActiveWindow() = 0;
  // The window that has the keyboard focus (where children are not known, the
  // active window).
  virtual WindowHandle FocusWindow() = 0;
  // The window's menu, or kNoWindow.
  virtual WindowHandle MenuOf(WindowHandle window) = 0;
  // Whether the item of the window's menu (submenus searched) is disabled;
  // false when there is no such item.
  virtual bool MenuItemDisabled(WindowHandle window, int item) = 0;

  // Posted to the window (its menu, when it has one, takes commands and keys
  // the way the program's own menu would); nothing happens for a window that
  // does not exist.
  virtual void PostCommand(WindowHandle window, int command, std::uint32_t parameter) = 0;
  virtual void PostKey(WindowHandle window, Key key, char32_t character) = 0;
  // Asks the window to close, as its close button would.
  virtual void Close(WindowHandle window) = 0;

  // Hands a URL to a browser's page viewer (the viewer loads it); false when
  // the window does not take URLs this way.
  virtual bool SendUrlToViewer(WindowHandle viewer, const std::string& url) = 0;
  // Opens a URL with the desktop's own URL opener (the user's browser),
  // passing it as one argument; false when the desktop has none.
  virtual bool OpenUrl(const std::string& url) = 0;

  // Starts a program: the path of its executable file (a name without '/' is
  // looked up along PATH), its arguments (each one argument, never read by a
  // shell) and its working directory (empty: this program's). The program
  // runs on by itself. Returns 0 when it was started, else the system's
  // error number for why not (2: no such file, 13: not permitted, ...).
  virtual int StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                           const std::string& directory) = 0;
};

}  // namespace kor::platform
