// korTraceView: a trace window for the table engine. It registers a window
// handle, prints every trace line sent to it (UTF-8 on the terminal) and
// deletes each line's atom; with --send it sends one trace line itself.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/process.h"
#include "platform/text/cp932.h"
#include "platform/trace/trace.h"

namespace {

// Written only by the signal handler and read by View's loop. volatile sig_atomic_t is the type a
// handler may set while the loop still sees the change.
volatile std::sig_atomic_t stopRequested = 0;

// Only sets the flag; View's loop ends the next time it checks the flag.
void RequestStop(int) { stopRequested = 1; }

void Usage() {
  std::fprintf(stderr,
               "usage: korTraceView [--handle N] [--count N]\n"
               "         registers a trace window (handle N, or one of its own) and prints\n"
               "         every trace line it receives; stops after N lines, or on ^C\n"
               "       korTraceView --send HANDLE TEXT [--detail N]\n"
               "         sends one trace line to the window HANDLE\n");
}

// Parses a whole argument as an unsigned number in base 0, so "0x1F" is read as hex and "017" as
// octal. An empty text, trailing characters, a leading minus (which strtoull would wrap to a huge
// value) or a value outside low..high gives no result. For example, Number("70000", 0, 0xFFFF)
// fails on the range check.
std::optional<std::uint32_t> Number(const char* text, std::uint32_t low, std::uint32_t high) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || text[0] == '-' || value < low || value > high) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The trace text for the terminal; bytes that are no code page 932 text
// are shown as \xHH.
std::string Printable(const std::string& cp932) {
  // Valid code page 932 text is shown as the converted UTF-8; only a failed conversion falls
  // through to the byte-by-byte view below.
  kor::platform::TextConversion utf8 = kor::platform::Cp932ToUtf8(cp932);
  if (utf8.ok) return utf8.text;
  std::string shown;
  for (const unsigned char c : cp932) {
    // Printable ASCII stays as it is, and every other byte, including lead bytes of double-byte
    // characters, becomes four characters, so a lone 0x82 prints as \x82.
    if (c >= 0x20 && c < 0x7F) {
      shown.push_back(static_cast<char>(c));
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      shown.append(escape);
    }
  }
  return shown;
}

int Send(HWND window, const char* text, std::uint16_t detail) {
  const kor::platform::TextConversion cp932 = kor::platform::Utf8ToCp932(text);
  // Send's return value becomes main's exit code: 2 for text that cannot be converted, 1 when the
  // post fails and 0 on success.
  if (!cp932.ok) {
    std::fprintf(stderr, "korTraceView: the text is not convertible to code page 932\n");
    return 2;
  }
  // The low 16 bits of mp1 carry the sender's process id, which the viewer prints in brackets. Pid
  // 70000 (0x11170) gives mp1 0x11170 and is shown as [4464].
  const std::uint32_t mp1 = 0x10000u | (kor::platform::CurrentProcessId() & 0xFFFF);
  if (!kor::platform::PostTraceMessage(window, mp1, cp932.text, detail)) {
    std::fprintf(stderr, "korTraceView: window %u did not take the line\n", window);
    return 1;
  }
  return 0;
}

int View(HWND wanted, std::uint32_t count) {
  // Before the socket exists, so that a stop never leaves it behind.
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::string error;
  const std::unique_ptr<kor::platform::TraceWindow> window =
      kor::platform::TraceWindow::Register(wanted, error);
  if (!window) {
    std::fprintf(stderr, "korTraceView: %s\n", error.c_str());
    return 1;
  }
  std::printf("window %u socket %s\n", window->handle(), window->socketPath().c_str());
  std::fflush(stdout);

  // The window procedure: read the line from its atom, print it, and delete
  // the atom, which belongs to the receiving window.
  const auto print = [](const kor::platform::TraceMessageParams& message,
                        kor::platform::AtomTable& atoms) {
    // mp2 packs the atom in its high 16 bits and the detail in its low 16 bits, so 0x00C00005
    // names atom 0xC0 with detail 5.
    const auto atom = static_cast<std::uint16_t>(message.mp2 >> 16);
    const std::uint16_t detail = message.mp2 & 0xFFFF;
    // The name is read before Delete because the atom is gone afterwards. An atom that cannot be
    // queried prints as an empty text.
    const std::optional<std::string> text = atoms.QueryName(atom);
    atoms.Delete(atom);
    std::printf("[%u] %s", message.mp1 & 0xFFFF, Printable(text.value_or("")).c_str());
    if (detail != 0) std::printf(" (detail %u)", detail);
    std::printf("\n");
    std::fflush(stdout);
  };
  // A count of 0 means no limit. Only dispatches that return true count toward the limit, and
  // stopRequested is checked again each time DispatchOne returns.
  for (std::uint32_t handled = 0; stopRequested == 0 && (count == 0 || handled < count);) {
    if (window->DispatchOne(500, print)) ++handled;
  }
  return 0;
}

// The fields keep their zero defaults when an option is absent. A handle of 0 is what Usage
// describes as the window taking a handle of its own, because Number never accepts 0 for --handle.
struct Options {
  HWND handle = 0;
  std::uint32_t count = 0;
  std::uint16_t detail = 0;
  HWND sendTo = 0;  // 0: be the window
  const char* text = nullptr;
};

std::optional<Options> Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // --send takes HANDLE and TEXT, and every other option takes one value. An option that lacks
    // any of its values makes the whole command line invalid.
    const int values = option == "--send" ? 2 : 1;
    if (i + values >= argc) return std::nullopt;
    const char* value = argv[i + 1];
    std::optional<std::uint32_t> number;
    if (option == "--handle") {
      number = Number(value, 1, 0xFFFFFFFF);
      options.handle = number.value_or(0);
    } else if (option == "--count") {
      number = Number(value, 0, 0xFFFFFFFF);
      options.count = number.value_or(0);
    } else if (option == "--detail") {
      number = Number(value, 0, 0xFFFF);
      options.detail = static_cast<std::uint16_t>(number.value_or(0));
    } else if (option == "--send") {
      number = Number(value, 1, 0xFFFFFFFF);
      options.sendTo = number.value_or(0);
      options.text = argv[i + 2];
    }
    // An unknown option leaves number empty, as does a bad value, so both end parsing and lead to
    // the usage text. A repeated option overwrites its earlier value.
    if (!number) return std::nullopt;
    i += values;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = Parse(argc, argv);
  if (!options) {
    Usage();
    return 2;
  }
  // Any --send makes this run a sender: --handle and --count are then ignored, and --detail is
  // used only here.
  if (options->sendTo != 0) return Send(options->sendTo, options->text, options->detail);
  return View(options->handle, options->count);
}
