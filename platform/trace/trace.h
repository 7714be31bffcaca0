// The trace transport: a trace window is a viewer process listening on a
// local socket that its window handle names; the engine sends it trace
// messages and waits briefly for each to be handled. The viewer keeps the
// atom table in which a trace text lives while its message is handled.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kor/kortypes.h"

namespace kor::platform {

// The trace message number (first user message number 0x1000 plus 1234).
inline constexpr std::uint32_t kTraceMessage = 0x14D2;
// The longest trace text, in bytes of code page 932.
inline constexpr std::size_t kMaxTraceText = 255;
// How long a sender waits for the window to handle a message.
inline constexpr int kTraceReplyTimeoutMs = 500;

// Sends the trace message to the window: mp1 as given (high 16 bits 1, low
// 16 bits the low 16 bits of the process id), and the text and detail code
// from which the window forms mp2 (high 16 bits the text's atom, low 16
// bits detail). Returns true when the window handled the message; false at
// once when no window has that handle, when the text is longer than
// kMaxTraceText or holds a NUL, or when the socket directory is not the
// user's own; false after kTraceReplyTimeoutMs when the window does not
// answer.
bool PostTraceMessage(HWND window, std::uint32_t mp1, std::string_view text,
                      std::uint16_t detail);

// A small table of string atoms, counted like system atoms: adding a name
// that is there already gives its atom and counts one more reference.
class AtomTable {
 public:
  static constexpr std::uint16_t kFirstAtom = 0xC000;

  // The atom of name (1 to kMaxTraceText bytes, no NUL), or 0 when the name
  // is not acceptable or the table is full.
  std::uint16_t Add(std::string_view name);
  std::optional<std::string> QueryName(std::uint16_t atom) const;
  // Drops one reference; false when there is no such atom.
  bool Delete(std::uint16_t atom);
  std::size_t size() const { return names_.size(); }

 private:
  struct Entry {
    std::string name;
    unsigned references = 0;
  };
  std::map<std::uint16_t, Entry> names_;
  std::map<std::string, std::uint16_t, std::less<>> byName_;
  std::set<std::uint16_t> freed_;      // deleted atoms below next_
  std::uint32_t next_ = kFirstAtom;   // never given out yet from here on
};

struct TraceMessageParams {
  std::uint32_t msg = 0;
  std::uint32_t mp1 = 0;
  std::uint32_t mp2 = 0;
};

// A registered trace window: the listening socket of a viewer. The socket
// file goes when the object does.
class TraceWindow {
 public:
  // Registers the window under handle wanted, or under a handle of its own
  // choosing when wanted is 0. nullptr on failure, with the reason in error.
  static std::unique_ptr<TraceWindow> Register(HWND wanted, std::string& error);
  ~TraceWindow();
  TraceWindow(const TraceWindow&) = delete;
  TraceWindow& operator=(const TraceWindow&) = delete;

  HWND handle() const { return handle_; }
  const std::string& socketPath() const { return path_; }

  // Waits up to timeoutMs for one trace message and hands it to the window
  // procedure with the window's atom table; the procedure owns deleting the
  // atom. Messages from another user or not well formed are dropped. True
  // when a message was handled; false on timeout or interruption by a
  // signal.
  using WindowProc = std::function<void(const TraceMessageParams&, AtomTable&)>;
  bool DispatchOne(int timeoutMs, const WindowProc& proc);

  AtomTable& atoms() { return atoms_; }

 private:
  TraceWindow(HWND handle, std::string path, int socket);
  HWND handle_;
  std::string path_;
  int socket_;
  AtomTable atoms_;
};

}  // namespace kor::platform
