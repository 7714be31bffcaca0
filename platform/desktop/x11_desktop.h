// The desktop of an X11 display: other programs' top-level windows through
// the window manager's EWMH properties (plain X11 when there is none), keys
// through the XTest extension, and programs started with posix_spawn.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop.h"

namespace kor::platform {

// Not thread-safe: one thread drives a desktop (the Xlib error handler it
// installs during each call is process-wide).
class X11Desktop : public Desktop {
 public:
  // Connects to the display named (empty: the one $DISPLAY names); nullptr
  // when there is no such display.
  static std::unique_ptr<X11Desktop> Open(const std::string& displayName = {});
  ~X11Desktop() override;

  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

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
  struct State;
  explicit X11Desktop(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace kor::platform
