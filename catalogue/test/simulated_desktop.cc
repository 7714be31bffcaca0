// The scripted desktop of the launch tests.
#include "catalogue/test/simulated_desktop.h"

#include <algorithm>

#include "catalogue/core/text.h"

namespace kor::catalogue::testing {

// Handles come from a counter that starts at 1 and only grows, so a removed window's handle is
// never given out again. The new window goes to the front of the z-order and becomes active, and
// focus is cleared so that FocusWindow answers with this window.
WindowHandle SimulatedDesktop::AddWindow(const std::string& title) {
  const WindowHandle handle = next_++;
  Window window;
  window.className = "frame";
  window.text = title;
  windows_[handle] = window;
  zOrder_.insert(zOrder_.begin(), handle);
  active_ = handle;
  focus_ = platform::kNoWindow;
  return handle;
}

// Children are not put into the z-order, so TopLevelWindows and Activate only ever deal with their
// top-level ancestor. The parent is not checked.
WindowHandle SimulatedDesktop::AddChild(WindowHandle parent, const std::string& className, int id,
                                        const std::string& text) {
  const WindowHandle handle = next_++;
  Window window;
  window.parent = parent;
  window.className = className;
  window.id = id;
  window.text = text;
  windows_[handle] = window;
  return handle;
}

WindowHandle SimulatedDesktop::AddMenu(WindowHandle window) {
  const WindowHandle menu = AddChild(window, "#4", 0x8005);
  windows_.at(window).menu = menu;
  return menu;
}

// Children are gathered before the recursive removal because erasing from windows_ while iterating
// over it would invalidate the loop. After removal, the next window in the z-order becomes active.
void SimulatedDesktop::Remove(WindowHandle window) {
  std::vector<WindowHandle> children;
  for (const auto& [handle, child] : windows_) {
    if (child.parent == window) children.push_back(handle);
  }
  for (const WindowHandle child : children) Remove(child);
  windows_.erase(window);
  zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), window), zOrder_.end());
  if (active_ == window) active_ = zOrder_.empty() ? platform::kNoWindow : zOrder_.front();
  if (focus_ == window) focus_ = platform::kNoWindow;
}

// Only character keys posted to exactly this handle count; keys posted to its children are not
// included. Deliveries remain recorded after their window is removed.
std::string SimulatedDesktop::Typed(WindowHandle window) const {
  std::string typed;
  for (const Delivery& delivery : deliveries) {
    if (delivery.kind == Delivery::kKey && delivery.window == window && delivery.key == Key::kCharacter) {
      AppendUtf8(typed, delivery.character);
    }
  }
  return typed;
}

std::vector<int> SimulatedDesktop::Commands(WindowHandle window) const {
  std::vector<int> commands;
  for (const Delivery& delivery : deliveries) {
    if (delivery.kind == Delivery::kCommand && delivery.window == window) commands.push_back(delivery.command);
  }
  return commands;
}

// Walks parent links up to a window without a parent. For child 3 of child 2 of window 1, it goes
// 3, then 2, then 1. The walk stops at the first handle that no longer exists and returns that
// handle.
WindowHandle SimulatedDesktop::TopLevelOf(WindowHandle window) const {
  while (Exists(window) && windows_.at(window).parent != platform::kNoWindow) window = windows_.at(window).parent;
  return window;
}

std::vector<WindowHandle> SimulatedDesktop::TopLevelWindows() { return zOrder_; }

std::string SimulatedDesktop::WindowText(WindowHandle window) {
  return Exists(window) ? windows_.at(window).text : std::string();
}

// windows_ is ordered by handle, so the earliest added matching direct child wins. Grandchildren
// are never matched.
WindowHandle SimulatedDesktop::ChildByClass(WindowHandle parent, std::string_view className) {
  for (const auto& [handle, window] : windows_) {
    if (window.parent == parent && window.className == className) return handle;
  }
  return platform::kNoWindow;
}

WindowHandle SimulatedDesktop::ChildById(WindowHandle parent, int id) {
  for (const auto& [handle, window] : windows_) {
    if (window.parent == parent && window.id == id) return handle;
  }
  return platform::kNoWindow;
}

bool SimulatedDesktop::IsEnabled(WindowHandle window) { return Exists(window) && windows_.at(window).enabled; }
bool SimulatedDesktop::IsMinimized(WindowHandle window) { return Exists(window) && windows_.at(window).minimized; }
void SimulatedDesktop::Restore(WindowHandle window) {
  if (Exists(window)) windows_.at(window).minimized = false;
}

// Activating a child raises and activates its top-level window. A handle that no longer exists
// changes nothing.
void SimulatedDesktop::Activate(WindowHandle window) {
  const WindowHandle top = TopLevelOf(window);
  if (!Exists(top)) return;
  zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), top), zOrder_.end());
  zOrder_.insert(zOrder_.begin(), top);
  active_ = top;
  focus_ = platform::kNoWindow;
}

WindowHandle SimulatedDesktop::ActiveWindow() { return active_; }
// Falls back to the active window when no focus was set or the focused window is gone.
WindowHandle SimulatedDesktop::FocusWindow() { return Exists(focus_) ? focus_ : active_; }
WindowHandle SimulatedDesktop::MenuOf(WindowHandle window) {
  return Exists(window) ? windows_.at(window).menu : platform::kNoWindow;
}

bool SimulatedDesktop::MenuItemDisabled(WindowHandle window, int item) {
  return Exists(window) && windows_.at(window).disabledItems.count(item) != 0;
}

// The command is recorded even for a window that does not exist, but onCommand is called only for
// one that does.
void SimulatedDesktop::PostCommand(WindowHandle window, int command, std::uint32_t parameter) {
  deliveries.push_back({Delivery::kCommand, window, Key::kCharacter, 0, command, parameter, {}});
  if (onCommand && Exists(window)) onCommand(window, command);
}

void SimulatedDesktop::PostKey(WindowHandle window, Key key, char32_t character) {
  deliveries.push_back({Delivery::kKey, window, key, character, 0, 0, {}});
}

// The close is recorded first. Then the whole top-level tree containing the window is removed, not
// just the window itself.
void SimulatedDesktop::Close(WindowHandle window) {
  deliveries.push_back({Delivery::kClose, window, Key::kCharacter, 0, 0, 0, {}});
  if (Exists(window)) Remove(TopLevelOf(window));
}

// A missing viewer leaves no record and returns false.
bool SimulatedDesktop::SendUrlToViewer(WindowHandle viewer, const std::string& url) {
  if (!Exists(viewer)) return false;
  deliveries.push_back({Delivery::kUrl, viewer, Key::kCharacter, 0, 0, 0, url});
  return true;
}

bool SimulatedDesktop::OpenUrl(const std::string& url) {
  if (!hasUrlOpener) return false;
  openedUrls.push_back(url);
  return true;
}

// onStart receives the recorded entry. Without onStart, every start returns 0.
int SimulatedDesktop::StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                                   const std::string& directory) {
  starts.push_back({path, arguments, directory});
  return onStart ? onStart(starts.back()) : 0;
}

}  // namespace kor::catalogue::testing
