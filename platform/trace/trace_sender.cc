// The sending end of the trace transport: one connection per message to
// the window's socket, the message, and a short wait for the window's
// answer, so that a missing or hung viewer never holds up the engine.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/trace/trace.h"
#include "platform/trace/trace_transport.h"

namespace kor::platform {

using namespace trace_transport;

bool PostTraceMessage(HWND window, std::uint32_t mp1, std::string_view text,
                      std::uint16_t detail) {
  // An atom's name is 1 to 255 bytes without a NUL.
  if (window == 0 || text.empty() || text.size() > kMaxTraceText ||
      text.find('\0') != std::string_view::npos) {
    return false;
  }
  // Only the user's own private directory can hold the user's viewer.
  const std::string directory = SocketDirectory();
  if (!IsPrivateDirectory(directory, geteuid())) return false;
  const std::optional<std::string> path = SocketPath(directory, window);
  if (!path) return false;

  // Non-blocking, so that a viewer whose queue is full refuses at once.
  const Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !PeerIsUser(socket.get(), geteuid())) {
    return false;
  }
  const std::string request = EncodeRequest(Request{kTraceMessage, mp1, detail, std::string(text)});
  if (send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kTraceReplyTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{socket.get(), POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char reply[8];
    const ssize_t got = recv(socket.get(), reply, sizeof reply, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    const std::optional<std::uint32_t> result =
        got > 0 ? DecodeReply(std::string_view(reply, static_cast<std::size_t>(got))) : std::nullopt;
    return result == 1u;
  }
}

}  // namespace kor::platform
