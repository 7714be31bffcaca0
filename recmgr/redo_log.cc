// Encoding and checking of redo logs.
#include "recmgr/redo_log.h"

#include <algorithm>

#include "recmgr/bytes.h"

namespace kor::recmgr {
namespace {

constexpr char kMagic[8] = {'K', 'R', 'R', 'E', 'D', 'O', '0', '1'};

// Log layout (little-endian; stored on disk: do not reorder):
//   0   8  magic
//   8   8  total length in bytes
//  16  32  transaction id (hex)
//  48  16  device and inode of the file the log belongs to
//  64  16  device and inode of the coordinating file
//  80   2  length n of the coordinating file's path, then the path
//   .   4  number of records, then per record:
//          u32 position, u8 present, u32 length, the stored image
//  end  8  FNV-1a hash of everything before it
std::uint64_t Hash(const char* bytes, std::size_t n) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<std::uint8_t>(bytes[i]);
    h *= 0x100000001b3ULL;
  }
  return h;
}

void Put(std::string* out, std::uint64_t v, int size) {
  char b[8];
  StoreU64(b, v);
  out->append(b, static_cast<std::size_t>(size));
}

class Reader {
 public:
  Reader(const std::string& bytes, std::size_t end) : bytes_(bytes), end_(end) {}
  bool Take(std::size_t n, const char** at) {
    if (end_ - position_ < n) return false;
    *at = bytes_.data() + position_;
    position_ += n;
    return true;
  }
  bool U64(std::uint64_t* v, int size) {
    const char* at = nullptr;
    if (!Take(static_cast<std::size_t>(size), &at)) return false;
    char b[8] = {};
    std::copy(at, at + size, b);
    *v = LoadU64(b);
    return true;
  }
  bool done() const { return position_ == end_; }

 private:
  const std::string& bytes_;
  std::size_t end_;
  std::size_t position_ = sizeof kMagic + 8;
};

}  // namespace

std::string EncodeRedoLog(const RedoLog& log) {
  std::string out(kMagic, sizeof kMagic);
  Put(&out, 0, 8);
  out += log.transaction;
  Put(&out, log.file.device, 8);
  Put(&out, log.file.inode, 8);
  Put(&out, log.coordinator.device, 8);
  Put(&out, log.coordinator.inode, 8);
  Put(&out, log.coordinator_path.size(), 2);
  out += log.coordinator_path;
  Put(&out, log.records.size(), 4);
  for (const RedoRecord& r : log.records) {
    Put(&out, r.id, 4);
    out.push_back(r.stored ? 1 : 0);
    Put(&out, r.stored ? r.stored->size() : 0, 4);
    if (r.stored) out += *r.stored;
  }
  StoreU64(&out[8], out.size() + 8);
  Put(&out, Hash(out.data(), out.size()), 8);
  return out;
}

bool DecodeRedoLog(const std::string& bytes, RedoLog* log) {
  if (bytes.size() < sizeof kMagic + 16 || bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) return false;
  if (LoadU64(bytes.data() + 8) != bytes.size()) return false;
  const std::size_t end = bytes.size() - 8;
  if (LoadU64(bytes.data() + end) != Hash(bytes.data(), end)) return false;
  Reader in(bytes, end);
  const char* at = nullptr;
  std::uint64_t v[4] = {};
  std::uint64_t path_length = 0;
  if (!in.Take(32, &at)) return false;
  log->transaction.assign(at, 32);
  for (std::uint64_t& x : v) {
    if (!in.U64(&x, 8)) return false;
  }
  log->file = {v[0], v[1]};
  log->coordinator = {v[2], v[3]};
  if (!in.U64(&path_length, 2) || !in.Take(path_length, &at)) return false;
  log->coordinator_path.assign(at, path_length);
  std::uint64_t count = 0;
  if (!in.U64(&count, 4)) return false;
  log->records.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    RedoRecord r;
    std::uint64_t id = 0;
    std::uint64_t present = 0;
    std::uint64_t length = 0;
    if (!in.U64(&id, 4) || !in.U64(&present, 1) || !in.U64(&length, 4) || !in.Take(length, &at)) return false;
    r.id = static_cast<std::uint32_t>(id);
    if (present) r.stored.emplace(at, length);
    log->records.push_back(std::move(r));
  }
  return in.done();
}

}  // namespace kor::recmgr
