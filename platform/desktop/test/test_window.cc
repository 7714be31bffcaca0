// A small X11 window for the desktop tests: it takes keyboard input through
// an input context and appends every character it receives to a file
// (control characters as ^X), and ends when asked to close.
// Usage: kor_desktop_test_window TITLE LOG-FILE [--legacy-title]
// Prints the window's id on standard output once it is shown.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Append(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TITLE LOG-FILE [--legacy-title]\n", argv[0]);
    return 2;
  }
  const char* title = argv[1];
  const char* log = argv[2];
  // Only WM_NAME, in the locale's encoding (COMPOUND_TEXT for Japanese).
  bool legacyTitle = argc > 3 && std::strcmp(argv[3], "--legacy-title") == 0;

  std::setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("@im=none");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 240, 120, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask);

  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XClassHint classHint{const_cast<char*>("kor-test"), const_cast<char*>("KorTest")};
  Xutf8SetWMProperties(display, window, title, nullptr, nullptr, 0, nullptr, &hints, &classHint);
  if (!legacyTitle) {
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(std::strlen(title)));
  }
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteWindow, 1);

  XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
  XIC ic = im == nullptr ? nullptr
                         : XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                     XNClientWindow, window, XNFocusWindow, window, nullptr);
  if (ic == nullptr) {
    std::fprintf(stderr, "no input context\n");
    return 1;
  }

  XMapWindow(display, window);
  bool shown = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (XFilterEvent(&event, None)) continue;
    switch (event.type) {
      case MapNotify:
        // Once: the reader has gone when the window is shown again.
        if (!shown) {
          std::printf("%lu\n", window);
          std::fflush(stdout);
          shown = true;
        }
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      case FocusIn:
        XSetICFocus(ic);
        break;
      case FocusOut:
        XUnsetICFocus(ic);
        break;
      case KeyPress: {
        char buffer[64];
        KeySym symbol = NoSymbol;
        Status status = 0;
        int length = Xutf8LookupString(ic, &event.xkey, buffer, sizeof buffer, &symbol, &status);
        if (status != XLookupChars && status != XLookupBoth) break;
        std::string text;
        for (int i = 0; i < length; ++i) {
          unsigned char c = static_cast<unsigned char>(buffer[i]);
          if (c < 0x20) {
            text += '^';
            text += static_cast<char>(c + 0x40);
          } else {
            text += static_cast<char>(c);
          }
        }
        Append(log, text);
        break;
      }
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
          XDestroyWindow(display, window);
          XCloseDisplay(display);
          return 0;
        }
        break;
      default:
        break;
    }
  }
}
