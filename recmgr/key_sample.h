// Counted positions in a key: every kStride-th entry of the key in one
// snapshot, so that the rank of an entry (how many entries come before it)
// and the entry at a rank are found with a binary search and a walk of at
// most kStride entries, instead of a walk from one end. A sample describes
// one snapshot; any commit makes it stale, and it is built again when a
// long move asks for it.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kor::recmgr {

class KeySample {
 public:
  static constexpr std::size_t kStride = 64;

  // Walks the whole key through `cursor`; false when the walk fails.
  bool Build(MDB_cursor* cursor, std::uint64_t snapshot, std::uint64_t generation);
  bool Describes(std::uint64_t snapshot, std::uint64_t generation) const {
    return built_ && snapshot == snapshot_ && generation == generation_;
  }
  std::size_t total() const { return total_; }

  // How many entries begin with bytes below `prefix` (or, `past`, at or
  // below it): the rank of the first entry at (beyond) the prefix, and so
  // the rank of an entry given whole. Nullopt when the key is not as the
  // sample says.
  std::optional<std::size_t> RankOfPrefix(MDB_cursor* cursor, std::string_view prefix, bool past) const;
  // Puts the cursor on the entry at `rank` (below total()); false when it
  // cannot.
  bool Seek(MDB_cursor* cursor, std::size_t rank, MDB_val* k, MDB_val* v) const;

 private:
  // The last mark at or below the entries `below` says are below the
  // wanted place (marks[0] is the first entry).
  template <class Below>
  std::size_t LastMark(Below below) const;

  bool built_ = false;
  std::uint64_t snapshot_ = 0;
  std::uint64_t generation_ = 0;
  std::size_t total_ = 0;
  std::vector<std::string> marks_;  // the entries at ranks 0, kStride, 2 kStride ...
};

}  // namespace kor::recmgr
