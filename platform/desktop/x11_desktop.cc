// The X11 desktop: windows as the window manager publishes them (EWMH), or
// as the root window's children when no manager runs; keys faked with XTest,
// characters outside the keymap typed through briefly bound spare keycodes.
#include "platform/desktop/x11_desktop.h"

#include "platform/process/process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <utility>


namespace kor::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a program is given to read a key typed through a spare keycode
// before that keycode is bound to another character: programs look keys up
// in the keymap as it is when they read the event, not when it was sent.
constexpr auto kSettle = 200ms;
// How long a program is given to read the keys sent before the keymap
// changes: an Xlib program asks to hear of keymap changes only when it looks
// up its first key, and does not hear of a change made before that request
// reaches the server; the key bound then reads as no character.
constexpr auto kReadBeforeRemap = 50ms;
// Spare keycodes unused this long are given back to the keymap.
constexpr auto kHold = 2s;
// Spare keycodes bound at once at most; beyond, the least recently used is rebound.
constexpr std::size_t kMaxSpare = 16;
// How long PostKey waits for the window manager to activate the target.
constexpr auto kActivationWait = 1s;
// XIDs use 29 bits; anything larger is no window of this display.
constexpr WindowHandle kLargestXid = 0x1fffffff;
// Largest property read, in 32-bit units.
constexpr long kMaxPropertyLongs = 1L << 22;

// Errors of requests made on our connection while a trap is set are dropped
// instead of reaching Xlib's default handler, which ends the program: a
// window may go away between any two requests, and the call then answers as
// for a window that does not exist.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), outer_(current_) {
    previous_ = XSetErrorHandler(&Handle);
    current_ = this;
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    current_ = outer_;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

 private:
  static int Handle(Display* display, XErrorEvent* event) {
    if (current_ != nullptr && display == current_->display_) return 0;
    // Another connection's error goes to whoever handled errors before.
    ErrorTrap* outermost = current_;
    while (outermost != nullptr && outermost->outer_ != nullptr) outermost = outermost->outer_;
    if (outermost != nullptr && outermost->previous_ != nullptr) {
      return outermost->previous_(display, event);
    }
    return 0;
  }

  static inline ErrorTrap* current_ = nullptr;
  Display* display_;
  ErrorTrap* outer_;
  XErrorHandler previous_ = nullptr;
};

// The keysym that types the character; NoSymbol when none does.
KeySym KeySymOf(char32_t character) {
  switch (character) {
    case U'\r':
    case U'\n':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    case U'\b':
      return XK_BackSpace;
    case U'\x1b':
      return XK_Escape;
    case U'\x7f':
      return XK_Delete;
    default:
      break;
  }
  if (character < 0x20 || (character >= 0x80 && character < 0xa0)) return NoSymbol;
  if (character < 0x100) return character;  // Latin-1 keysyms are the code points
  if (character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff)) return NoSymbol;
  return 0x01000000 | character;
}

// The keyboard mapping as the server has it now (Xlib's own copy is only
// refreshed when events are read).
struct Keymap {
  int first = 0;
  int perCode = 0;
  std::vector<KeySym> symbols;

  int Count() const { return perCode == 0 ? 0 : static_cast<int>(symbols.size()) / perCode; }
  const KeySym* Of(int code) const { return symbols.data() + (code - first) * perCode; }
  bool Unused(int code) const {
    const KeySym* syms = Of(code);
    return std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; });
  }
};

struct Stroke {
  KeyCode code = 0;
  bool shift = false;
};

}  // namespace

struct X11Desktop::State {
  Display* display = nullptr;
  Window root = None;
  bool xtest = false;

  Atom clientListStacking = None;
  Atom clientList = None;
  Atom wmName = None;
  Atom utf8String = None;
  Atom wmStateNet = None;
  Atom wmStateHidden = None;
  Atom wmState = None;
  Atom activeWindow = None;
  Atom closeWindow = None;
  Atom supported = None;
  Atom supportingWmCheck = None;
  Atom wmProtocols = None;
  Atom wmDeleteWindow = None;

  // Spare keycodes bound to characters by us, with the keysym and last use.
  struct Binding {
    KeySym symbol;
    Clock::time_point used;
  };
  std::map<KeyCode, Binding> bound;
  Clock::time_point lastKey{};

  ~State() {
    if (display == nullptr) return;
    {
      ErrorTrap trap(display);
      Clock::time_point newest{};
      for (const auto& [code, binding] : bound) newest = std::max(newest, binding.used);
      if (!bound.empty()) std::this_thread::sleep_until(newest + kSettle);
      Keymap keymap = ReadKeymap();
      for (const auto& [code, binding] : bound) Unbind(keymap, code, binding.symbol);
    }
    XCloseDisplay(display);
    ReapStartedPrograms();
  }

  // Each call runs in one scope: its X errors trapped, and the events that
  // reach every client (keymap changes) read so that they do not pile up.
  class Call {
   public:
    explicit Call(State& state) : state_(state), trap_(state.display) { ReapStartedPrograms(); }
    ~Call() {
      XSync(state_.display, False);
      while (XPending(state_.display) > 0) {
        XEvent event;
        XNextEvent(state_.display, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    State& state_;
    ErrorTrap trap_;
  };

  bool Exists(WindowHandle window) {
    if (window == kNoWindow || window > kLargestXid) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0;
  }

  // A property of the type with items of the format (8 or 32 bits), turned
  // into a result by `take`; nullopt when the window lacks it or has it with
  // another type.
  template <typename Result, typename Take>
  std::optional<Result> Property(Window window, Atom property, Atom type, int wantedFormat, Take take) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, kMaxPropertyLongs, False, type,
                           &actualType, &format, &count, &after, &data) != Success) {
      return std::nullopt;
    }
    std::optional<Result> result;
    if (actualType == type && format == wantedFormat) result.emplace(take(data, count));
    if (data != nullptr) XFree(data);
    return result;
  }

  // 32-bit items, which Xlib hands over as longs.
  std::optional<std::vector<unsigned long>> Longs(Window window, Atom property, Atom type) {
    return Property<std::vector<unsigned long>>(window, property, type, 32, [](unsigned char* data, unsigned long count) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      return std::vector<unsigned long>(items, items + count);
    });
  }

  std::optional<std::string> Bytes(Window window, Atom property, Atom type) {
    return Property<std::string>(window, property, type, 8, [](unsigned char* data, unsigned long count) {
      return std::string(reinterpret_cast<char*>(data), count);
    });
  }

  // Whether an EWMH window manager runs and supports the feature; its check
  // window pointing to itself tells a running manager from stale properties.
  bool WmSupports(Atom feature) {
    auto check = Longs(root, supportingWmCheck, XA_WINDOW);
    if (!check || check->size() != 1) return false;
    auto self = Longs((*check)[0], supportingWmCheck, XA_WINDOW);
    if (!self || self->size() != 1 || (*self)[0] != (*check)[0]) return false;
    auto features = Longs(root, supported, XA_ATOM);
    return features && std::find(features->begin(), features->end(), feature) != features->end();
  }

  void SendToRoot(Window window, Atom type, long l0, long l1, long l2) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  // The top-level window a window belongs to: the nearest one a window
  // manager marked with WM_STATE, else the root's child.
  Window TopLevelOf(Window window) {
    while (window != None && window != root) {
      if (Longs(window, wmState, wmState)) return window;
      Window rootReturn = None, parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0) return None;
      if (children != nullptr) XFree(children);
      if (parent == root) return window;
      window = parent;
    }
    return None;
  }

  Window Active() {
    if (WmSupports(activeWindow)) {
      // A manager may not have noticed yet that its active window has gone.
      auto active = Longs(root, activeWindow, XA_WINDOW);
      return active && !active->empty() && Exists((*active)[0]) ? (*active)[0] : None;
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot) return None;
    return TopLevelOf(focus);
  }

  bool Minimized(Window window) {
    if (auto states = Longs(window, wmStateNet, XA_ATOM)) {
      if (std::find(states->begin(), states->end(), wmStateHidden) != states->end()) return true;
    }
    auto icccm = Longs(window, wmState, wmState);
    return icccm && !icccm->empty() && (*icccm)[0] == IconicState;
  }

  void RequestActivation(Window window) {
    if (WmSupports(activeWindow)) {
      // Source 2: a pager's request, which managers carry out at once.
      SendToRoot(window, activeWindow, 2, CurrentTime, static_cast<long>(Active()));
    } else {
      XRaiseWindow(display, window);
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    XFlush(display);
  }

  Keymap ReadKeymap() {
    Keymap keymap;
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perCode = 0;
    KeySym* symbols =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
    if (symbols == nullptr) return keymap;
    keymap.first = first;
    keymap.perCode = perCode;
    keymap.symbols.assign(symbols, symbols + (last - first + 1) * perCode);
    XFree(symbols);
    return keymap;
  }

  // The key that types the keysym in the first group, unshifted if any key does.
  std::optional<Stroke> FindKey(const Keymap& keymap, KeySym symbol) {
    for (int level = 0; level < std::min(2, keymap.perCode); ++level) {
      for (int i = 0; i < keymap.Count(); ++i) {
        int code = keymap.first + i;
        if (keymap.Of(code)[level] == symbol) return Stroke{static_cast<KeyCode>(code), level == 1};
      }
    }
    return std::nullopt;
  }

  // Gives a spare keycode back, in the server's keymap and in the copy.
  void Unbind(Keymap& keymap, KeyCode code, KeySym symbol) {
    // A keycode someone else has rebound since is theirs now.
    if (keymap.Count() == 0 || keymap.Of(code)[0] != symbol) return;
    std::vector<KeySym> none(keymap.perCode, NoSymbol);
    XChangeKeyboardMapping(display, code, keymap.perCode, none.data(), 1);
    std::fill_n(keymap.symbols.begin() + (code - keymap.first) * keymap.perCode, keymap.perCode,
                NoSymbol);
  }

  // Binds a spare keycode (one the keymap leaves empty) to the keysym; 0
  // when there is none.
  KeyCode BindSpare(Keymap& keymap, KeySym symbol) {
    std::erase_if(bound, [&](const auto& entry) {
      return keymap.Count() == 0 || keymap.Of(entry.first)[0] != entry.second.symbol;
    });
    KeyCode code = 0;
    if (bound.size() < kMaxSpare) {
      // From the top: the highest keycodes are the least likely to be on a keyboard.
      for (int c = keymap.first + keymap.Count() - 1; c >= keymap.first; --c) {
        if (keymap.Unused(c) && !bound.contains(static_cast<KeyCode>(c))) {
          code = static_cast<KeyCode>(c);
          break;
        }
      }
    }
    if (code == 0) {
      if (bound.empty()) return 0;
      auto oldest = std::min_element(bound.begin(), bound.end(), [](const auto& a, const auto& b) {
        return a.second.used < b.second.used;
      });
      std::this_thread::sleep_until(oldest->second.used + kSettle);
      code = oldest->first;
    }
    std::this_thread::sleep_until(lastKey + kReadBeforeRemap);
    std::vector<KeySym> symbols(keymap.perCode, NoSymbol);
    symbols[0] = symbol;
    if (keymap.perCode > 1) symbols[1] = symbol;  // the same with Shift held
    XChangeKeyboardMapping(display, code, keymap.perCode, symbols.data(), 1);
    XSync(display, False);
    std::copy(symbols.begin(), symbols.end(),
              keymap.symbols.begin() + (code - keymap.first) * keymap.perCode);
    bound[code] = Binding{symbol, Clock::now()};
    return code;
  }

  // Gives back spare keycodes long unused.
  void ReleaseIdleSpares(Keymap& keymap) {
    auto now = Clock::now();
    std::erase_if(bound, [&](const auto& entry) {
      if (now - entry.second.used < kHold) return false;
      Unbind(keymap, entry.first, entry.second.symbol);
      return true;
    });
  }

  void Press(KeyCode code, bool down) {
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  }
};

X11Desktop::X11Desktop(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Desktop::~X11Desktop() = default;

std::unique_ptr<X11Desktop> X11Desktop::Open(const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) return nullptr;
  auto state = std::make_unique<State>();
  state->display = display;
  state->root = DefaultRootWindow(display);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  state->xtest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) != 0;

  const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_NAME",
                         "UTF8_STRING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "WM_STATE",
                         "_NET_ACTIVE_WINDOW", "_NET_CLOSE_WINDOW", "_NET_SUPPORTED",
                         "_NET_SUPPORTING_WM_CHECK", "WM_PROTOCOLS", "WM_DELETE_WINDOW"};
  Atom* targets[] = {&state->clientListStacking, &state->clientList, &state->wmName,
                     &state->utf8String, &state->wmStateNet, &state->wmStateHidden, &state->wmState,
                     &state->activeWindow, &state->closeWindow, &state->supported,
                     &state->supportingWmCheck, &state->wmProtocols, &state->wmDeleteWindow};
  constexpr int kCount = static_cast<int>(std::size(names));
  Atom atoms[kCount];
  XInternAtoms(display, const_cast<char**>(names), kCount, False, atoms);
  for (int i = 0; i < kCount; ++i) *targets[i] = atoms[i];
  return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(state)));
}

std::vector<WindowHandle> X11Desktop::TopLevelWindows() {
  State& s = *state_;
  State::Call call(s);
  std::vector<WindowHandle> windows;
  // Both lists run from the bottom (or oldest) up. A manager with no clients
  // has an empty list, which is no reason to look at its own windows.
  auto list = s.Longs(s.root, s.clientListStacking, XA_WINDOW);
  if (!list) list = s.Longs(s.root, s.clientList, XA_WINDOW);
  if (list) {
    windows.assign(list->rbegin(), list->rend());
    return windows;
  }
  Window rootReturn = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(s.display, s.root, &rootReturn, &parent, &children, &count) == 0) return windows;
  for (unsigned int i = count; i-- > 0;) {
    XWindowAttributes attributes;
    // Unmapped windows are not shown; override-redirect ones are menus and tips.
    if (XGetWindowAttributes(s.display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable && !attributes.override_redirect &&
        attributes.c_class == InputOutput) {
      windows.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return windows;
}

std::string X11Desktop::WindowText(WindowHandle window) {
  State& s = *state_;
  State::Call call(s);
  if (!s.Exists(window)) return {};
  if (auto name = s.Bytes(window, s.wmName, s.utf8String)) return *name;
  XTextProperty property{};
  if (XGetWMName(s.display, window, &property) == 0 || property.value == nullptr) return {};
  std::string text;
  char** list = nullptr;
  int count = 0;
  int converted = Xutf8TextPropertyToTextList(s.display, &property, &list, &count);
  if (converted >= Success && list != nullptr) {
    for (int i = 0; i < count; ++i) text += list[i];
  } else if (property.format == 8 && property.encoding == s.utf8String) {
    text.assign(reinterpret_cast<char*>(property.value), property.nitems);
  } else if (property.format == 8 && property.encoding == XA_STRING) {
    // Latin-1, when the locale has no converter.
    for (unsigned long i = 0; i < property.nitems; ++i) {
      unsigned char c = property.value[i];
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else {
        text += static_cast<char>(0xc0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3f));
      }
    }
  }
  if (list != nullptr) XFreeStringList(list);
  XFree(property.value);
  return text;
}

WindowHandle X11Desktop::ChildByClass(WindowHandle, std::string_view) { return kNoWindow; }

WindowHandle X11Desktop::ChildById(WindowHandle, int) { return kNoWindow; }

bool X11Desktop::IsEnabled(WindowHandle window) {
  State::Call call(*state_);
  return state_->Exists(window);
}

bool X11Desktop::IsMinimized(WindowHandle window) {
  State::Call call(*state_);
  return state_->Exists(window) && state_->Minimized(window);
}

void X11Desktop::Restore(WindowHandle window) {
  State& s = *state_;
  State::Call call(s);
  if (!s.Exists(window)) return;
  // Mapping an iconic window asks its manager to show it again.
  XMapRaised(s.display, window);
  s.RequestActivation(window);
}

void X11Desktop::Activate(WindowHandle window) {
  State& s = *state_;
  State::Call call(s);
  if (!s.Exists(window)) return;
  s.RequestActivation(window);
}

WindowHandle X11Desktop::ActiveWindow() {
  State::Call call(*state_);
  return state_->Active();
}

WindowHandle X11Desktop::FocusWindow() { return ActiveWindow(); }

WindowHandle X11Desktop::MenuOf(WindowHandle) { return kNoWindow; }

bool X11Desktop::MenuItemDisabled(WindowHandle, int) { return false; }

void X11Desktop::PostCommand(WindowHandle, int, std::uint32_t) {}

void X11Desktop::PostKey(WindowHandle window, Key key, char32_t character) {
  State& s = *state_;
  State::Call call(s);
  if (!s.xtest || !s.Exists(window)) return;

  KeySym symbol = NoSymbol;
  switch (key) {
    case Key::kEscape:
      symbol = XK_Escape;
      break;
    case Key::kControl:
      // Ctrl combinations do not tell letter case apart; Shift would change them.
      if (character >= U'A' && character <= U'Z') character += U'a' - U'A';
      symbol = KeySymOf(character);
      break;
    case Key::kCharacter:
      symbol = KeySymOf(character);
      break;
  }
  if (symbol == NoSymbol) return;

  if (s.Active() != window) {
    s.RequestActivation(window);
    auto deadline = Clock::now() + kActivationWait;
    while (s.Active() != window) {
      // Keys typed into whichever window happens to be active could do harm there.
      if (Clock::now() >= deadline) return;
      std::this_thread::sleep_for(10ms);
    }
  }

  Keymap keymap = s.ReadKeymap();
  s.ReleaseIdleSpares(keymap);
  std::optional<Stroke> stroke = s.FindKey(keymap, symbol);
  std::optional<Stroke> control;
  std::optional<Stroke> shift;
  if (key == Key::kControl) {
    control = s.FindKey(keymap, XK_Control_L);
    if (!control) control = s.FindKey(keymap, XK_Control_R);
    if (!control) return;
  }
  if (stroke && stroke->shift) {
    shift = s.FindKey(keymap, XK_Shift_L);
    if (!shift) shift = s.FindKey(keymap, XK_Shift_R);
    if (!shift) stroke.reset();
  }
  if (!stroke) {
    KeyCode spare = s.BindSpare(keymap, symbol);
    if (spare == 0) return;
    stroke = Stroke{spare, false};
  }

  if (control) s.Press(control->code, true);
  if (shift) s.Press(shift->code, true);
  s.Press(stroke->code, true);
  s.Press(stroke->code, false);
  if (shift) s.Press(shift->code, false);
  if (control) s.Press(control->code, false);
  XSync(s.display, False);
  s.lastKey = Clock::now();
  if (auto binding = s.bound.find(stroke->code); binding != s.bound.end()) {
    binding->second.used = s.lastKey;
  }
}

void X11Desktop::Close(WindowHandle window) {
  State& s = *state_;
  State::Call call(s);
  if (!s.Exists(window)) return;
  if (s.WmSupports(s.closeWindow)) {
    s.SendToRoot(window, s.closeWindow, CurrentTime, 2, 0);
    return;
  }
  Atom* protocols = nullptr;
  int count = 0;
  bool deletable = false;
  if (XGetWMProtocols(s.display, window, &protocols, &count) != 0) {
    deletable = std::find(protocols, protocols + count, s.wmDeleteWindow) != protocols + count;
    XFree(protocols);
  }
  if (!deletable) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = s.wmProtocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(s.wmDeleteWindow);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(s.display, window, False, NoEventMask, &event);
}

bool X11Desktop::SendUrlToViewer(WindowHandle, const std::string&) { return false; }

bool X11Desktop::OpenUrl(const std::string& url) {
  return StartProgram("xdg-open", {url}, {}) == 0;
}

int X11Desktop::StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                             const std::string& directory) {
  return StartDetachedProgram(path, arguments, directory);
}

}  // namespace kor::platform
