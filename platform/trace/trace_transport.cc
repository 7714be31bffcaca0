// The socket directory and its checks, the socket path of a window, the
// peer's user, and the wire format of the trace transport.
#include "platform/trace/trace_transport.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kor::platform::trace_transport {
namespace {

// Every request starts with these four bytes; DecodeRequest drops anything else.
constexpr char kMagic[4] = {'K', 'T', 'R', '1'};

// Lowest byte first; for example, 0x14D2 over 4 bytes gives D2 14 00 00. With 2 bytes, bits above
// 16 are dropped.
void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads in[at] to in[at + bytes - 1] without a bounds check; DecodeRequest checks the size against
// kHeaderSize before calling it.
std::uint32_t GetLittleEndian(std::string_view in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

std::string SocketDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute XDG_RUNTIME_DIR is used; an unset, empty or relative one falls back to a
  // per-user directory under /tmp.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/kor";
  return "/tmp/kor-" + std::to_string(geteuid());
}

bool IsPrivateDirectory(const std::string& path, uid_t owner) {
  struct stat info;
  // lstat does not follow a symlink, and mode & 077 must be zero: no group or other permission
  // bits at all.
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == owner &&
         (info.st_mode & 077) == 0;
}

bool MakeSocketDirectory(const std::string& path, std::string& error) {
  // An existing entry is not an error here; the check below decides whether it is acceptable.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!IsPrivateDirectory(path, geteuid())) {
    error = path + " is not a directory of this user's own (owner and mode 0700)";
    return false;
  }
  return true;
}

std::optional<std::string> SocketPath(const std::string& directory, HWND window) {
  std::string path = directory + "/trace-" + std::to_string(window);
  // >= leaves room for the terminating NUL that sun_path needs.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

bool PeerIsUser(int socket, uid_t user) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // SO_PEERCRED gives the credentials the peer had when it connected; the size check rejects a
  // short answer.
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof credentials && credentials.uid == user;
}

std::string EncodeRequest(const Request& request) {
  std::string out(kMagic, sizeof kMagic);
  PutLittleEndian(out, request.msg, 4);
  PutLittleEndian(out, request.mp1, 4);
  PutLittleEndian(out, request.detail, 2);
  PutLittleEndian(out, static_cast<std::uint32_t>(request.text.size()), 2);
  out.append(request.text);
  return out;
}

std::optional<Request> DecodeRequest(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || bytes.size() > kMaxRequestSize ||
      bytes.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) {
    return std::nullopt;
  }
  Request request;
  request.msg = GetLittleEndian(bytes, 4, 4);
  request.mp1 = GetLittleEndian(bytes, 8, 4);
  request.detail = static_cast<std::uint16_t>(GetLittleEndian(bytes, 12, 2));
  const std::size_t length = GetLittleEndian(bytes, 14, 2);
  // The length must cover exactly the remaining bytes: a 20-byte request with length 4 passes,
  // while 19 or 21 bytes fail.
  if (length != bytes.size() - kHeaderSize) return std::nullopt;
  request.text.assign(bytes.substr(kHeaderSize));
  return request;
}

std::string EncodeReply(std::uint32_t result) {
  std::string out;
  PutLittleEndian(out, result, 4);
  return out;
}

std::optional<std::uint32_t> DecodeReply(std::string_view bytes) {
  // A reply is exactly 4 bytes; any other size gives no result.
  if (bytes.size() != 4) return std::nullopt;
  return GetLittleEndian(bytes, 0, 4);
}

}  // namespace kor::platform::trace_transport
