// Pieces shared by the two ends of the trace transport: where the sockets
// live and who may use them, the socket of a window handle, and the one
// message of the wire format.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kor/kortypes.h"
#include "platform/trace/trace.h"

namespace kor::platform::trace_transport {

// A descriptor closed when the object goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The directory of the trace sockets: $XDG_RUNTIME_DIR/kor when that
// variable holds an absolute path, else /tmp/kor-<uid>.
std::string SocketDirectory();

// Whether path is a directory itself (not a link to one), owned by owner,
// that no one else may enter, read or write.
bool IsPrivateDirectory(const std::string& path, uid_t owner);

// Creates the socket directory (mode 0700) when it is missing, then checks
// it as above; false with the reason in error.
bool MakeSocketDirectory(const std::string& path, std::string& error);

// The socket of a window: "<directory>/trace-<handle in decimal>"; none
// when the path does not fit a local socket address.
std::optional<std::string> SocketPath(const std::string& directory, HWND window);

// Whether the process at the other end of a connected socket runs as user.
bool PeerIsUser(int socket, uid_t user);

// A trace message on the wire (little-endian): "KTR1", the message number
// (4 bytes), mp1 (4), the detail code (2), the text's length (2), the text.
// The window answers with 4 bytes: 1 handled, 0 dropped.
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kMaxRequestSize = kHeaderSize + kMaxTraceText;

struct Request {
  std::uint32_t msg = 0;
  std::uint32_t mp1 = 0;
  std::uint16_t detail = 0;
  std::string text;
};

std::string EncodeRequest(const Request& request);
// None when the bytes are not one well-formed request.
std::optional<Request> DecodeRequest(std::string_view bytes);
std::string EncodeReply(std::uint32_t result);
std::optional<std::uint32_t> DecodeReply(std::string_view bytes);

}  // namespace kor::platform::trace_transport
