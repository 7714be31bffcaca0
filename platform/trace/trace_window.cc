// The receiving end of the trace transport: a viewer's listening socket
// named by its window handle, the check of each caller's user, and the atom
// table in which a trace text lives while its message is handled.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "platform/trace/trace.h"
#include "platform/trace/trace_transport.h"

namespace kor::platform {

using namespace trace_transport;

namespace {

// How long a connected sender may take to send its message.
constexpr int kRequestTimeoutMs = 1000;
// Tries at finding a free handle of the viewer's own choosing.
constexpr int kHandleTries = 64;

// Outcome of Bind: kInUse means a live viewer holds the path, so Register may try another handle;
// kFailed ends Register.
enum class Bound { kDone, kInUse, kFailed };

// On EADDRINUSE a nonblocking probe connects to the path; only a refusal counts as a stale file,
// which is removed and bound once more. The path must fit sun_path with its terminator, as
// SocketPath promises.
Bound Bind(int socket, const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the terminating NUL as well; the length was checked by SocketPath.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  if (bind(socket, generic, sizeof address) == 0) return Bound::kDone;
  if (errno != EADDRINUSE) return Bound::kFailed;
  // A socket file that no one listens on is left by a viewer that did not
  // end cleanly: take its place.
  const Descriptor probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) return Bound::kFailed;
  // Success, or any error but ECONNREFUSED (such as EAGAIN from a full backlog), means someone may
  // be listening, so the file is kept.
  if (connect(probe.get(), generic, sizeof address) == 0 || errno != ECONNREFUSED) {
    return Bound::kInUse;
  }
  // Another viewer binding between the unlink and this bind makes this bind fail, reported as
  // kFailed.
  if (unlink(path.c_str()) != 0) return Bound::kFailed;
  return bind(socket, generic, sizeof address) == 0 ? Bound::kDone : Bound::kFailed;
}

// Waits until fd is readable; false on timeout or a signal.
bool WaitReadable(int fd, int timeoutMs) {
  pollfd ready{fd, POLLIN, 0};
  // poll returns 0 on timeout and -1 when interrupted; both are read as not ready.
  return poll(&ready, 1, timeoutMs) > 0;
}

}  // namespace

// Interns text with a reference count; empty text, text over kMaxTraceText or text holding a NUL
// gets 0, which callers read as refusal.
std::uint16_t AtomTable::Add(std::string_view name) {
  if (name.empty() || name.size() > kMaxTraceText || name.find('\0') != std::string_view::npos) {
    return 0;
  }
  // A name already present keeps its atom and gains a reference, so every Add needs its own
  // Delete.
  if (const auto known = byName_.find(name); known != byName_.end()) {
    ++names_[known->second].references;
    return known->second;
  }
  std::uint16_t atom = 0;
  // Numbers given back by Delete are reused before next_ grows.
  if (!freed_.empty()) {
    atom = *freed_.begin();
    freed_.erase(freed_.begin());
  } else if (next_ <= 0xFFFF) {
    atom = static_cast<std::uint16_t>(next_++);
  } else {
    return 0;
  }
  names_[atom] = Entry{std::string(name), 1};
  byName_.emplace(std::string(name), atom);
  return atom;
}

std::optional<std::string> AtomTable::QueryName(std::uint16_t atom) const {
  const auto it = names_.find(atom);
  if (it == names_.end()) return std::nullopt;
  return it->second.name;
}

// Only the last reference removes the name from both maps and frees its number; an unknown atom
// gives false.
bool AtomTable::Delete(std::uint16_t atom) {
  const auto it = names_.find(atom);
  if (it == names_.end()) return false;
  if (--it->second.references == 0) {
    byName_.erase(it->second.name);
    names_.erase(it);
    freed_.insert(atom);
  }
  return true;
}

TraceWindow::TraceWindow(HWND handle, std::string path, int socket)
    : handle_(handle), path_(std::move(path)), socket_(socket) {}

TraceWindow::~TraceWindow() {
  unlink(path_.c_str());
  close(socket_);
}

// A nonzero wanted handle gets one attempt; zero gets up to kHandleTries random handles in
// 1..0x7FFFFFFF. When every try is in use, nullptr is returned and error keeps the last "in use"
// message.
std::unique_ptr<TraceWindow> TraceWindow::Register(HWND wanted, std::string& error) {
  const std::string directory = SocketDirectory();
  if (!MakeSocketDirectory(directory, error)) return nullptr;
  Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return nullptr;
  }
  std::random_device random;
  std::uniform_int_distribution<HWND> handles(1, 0x7FFFFFFF);
  for (int attempt = 0; attempt < (wanted != 0 ? 1 : kHandleTries); ++attempt) {
    const HWND handle = wanted != 0 ? wanted : handles(random);
    const std::optional<std::string> path = SocketPath(directory, handle);
    if (!path) {
      error = "the socket directory " + directory + " is too long for a socket address";
      return nullptr;
    }
    const Bound bound = Bind(socket.get(), *path);
    if (bound == Bound::kInUse) {
      error = "window handle " + std::to_string(handle) + " is in use";
      continue;
    }
    if (bound == Bound::kFailed) {
      error = "cannot register " + *path + ": " + std::strerror(errno);
      return nullptr;
    }
    if (listen(socket.get(), SOMAXCONN) != 0) {
      error = std::string("cannot listen: ") + std::strerror(errno);
      // Removes the just-bound file so it is not left for a later Bind to probe; the Descriptor
      // closes the socket.
      unlink(path->c_str());
      return nullptr;
    }
    // release hands the descriptor to the TraceWindow, whose destructor unlinks the path and
    // closes it.
    return std::unique_ptr<TraceWindow>(new TraceWindow(handle, *path, socket.release()));
  }
  return nullptr;
}

// Serves at most one connection per call and returns true only when proc was called. A caller of
// another user, or one sending nothing within kRequestTimeoutMs, is dropped without a reply.
bool TraceWindow::DispatchOne(int timeoutMs, const WindowProc& proc) {
  if (!WaitReadable(socket_, timeoutMs)) return false;
  const Descriptor connection(accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC));
  if (connection.get() < 0 || !PeerIsUser(connection.get(), geteuid()) ||
      !WaitReadable(connection.get(), kRequestTimeoutMs)) {
    return false;
  }
  // One byte more than any request, so a longer datagram arrives as more bytes than a request can
  // hold instead of being cut to a size that might decode.
  char buffer[kMaxRequestSize + 1];
  const ssize_t got = recv(connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  const std::optional<Request> request =
      got > 0 ? DecodeRequest(std::string_view(buffer, static_cast<std::size_t>(got)))
              : std::nullopt;
  // Any message number but kTraceMessage, or bytes that do not decode, is dropped without a reply.
  if (!request || request->msg != kTraceMessage) return false;
  const std::uint16_t atom = atoms_.Add(request->text);
  if (atom != 0) {
    // The atom goes in the high 16 bits and detail in the low: atom 5 with detail 3 gives
    // 0x00050003. proc gets the table to read the name.
    proc(TraceMessageParams{request->msg, request->mp1,
                            static_cast<std::uint32_t>(atom) << 16 | request->detail},
         atoms_);
  }
  const std::string reply = EncodeReply(atom != 0 ? 1 : 0);
  // Send errors are ignored; MSG_NOSIGNAL keeps a peer that has already closed from raising
  // SIGPIPE.
  send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return atom != 0;
}

}  // namespace kor::platform
