/*
 * Samples a key by walking a cursor once and keeping the entry at every kStride-th rank, then
 * answers rank questions by binary search over those marks and a short cursor walk from the
 * nearest one. Build has to succeed before RankOfPrefix or Seek mean anything, and Describes tells
 * whether the sample still matches a given snapshot and generation. Both queries move the caller's
 * cursor, and either one reports failure when the walk finds the key not as sampled.
 */
#include "recmgr/key_sample.h"

#include <algorithm>
#include <cstring>

namespace kor::recmgr {
namespace {

std::string_view ViewOf(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

// The order of an entry's first bytes against a prefix; an entry that ends
// inside the prefix and agrees that far comes before it.
int ComparePrefix(std::string_view entry, std::string_view prefix) {
  // An entry longer than the prefix that agrees on all of its bytes compares 0.
  const std::size_t n = std::min(entry.size(), prefix.size());
  if (const int order = std::memcmp(entry.data(), prefix.data(), n); order != 0) return order;
  return entry.size() < prefix.size() ? -1 : 0;
}

}  // namespace

bool KeySample::Build(MDB_cursor* cursor, std::uint64_t snapshot, std::uint64_t generation) {
  // State is reset first, so a failed walk leaves built_ false.
  built_ = false;
  marks_.clear();
  total_ = 0;
  MDB_val k{};
  MDB_val v{};
  int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
  for (; rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    // Marks land at ranks 0, 64 and 128, so 130 entries give 3 marks.
    if (total_ % kStride == 0) marks_.emplace_back(ViewOf(k));
    ++total_;
  }
  // Only a walk that ends with MDB_NOTFOUND counts as complete.
  if (rc != MDB_NOTFOUND) return false;
  snapshot_ = snapshot;
  generation_ = generation;
  built_ = true;
  return true;
}

template <class Below>
std::size_t KeySample::LastMark(Below below) const {
  // marks_ are in key order, so `below` holds for a leading run of them.
  const auto first_not = std::partition_point(marks_.begin(), marks_.end(), below);
  // When no mark is below, 0 is returned; RankOfPrefix returns earlier in that case.
  return first_not == marks_.begin() ? 0 : static_cast<std::size_t>(first_not - marks_.begin()) - 1;
}

std::optional<std::size_t> KeySample::RankOfPrefix(MDB_cursor* cursor, std::string_view prefix, bool past) const {
  const auto below = [&](std::string_view entry) {
    const int order = ComparePrefix(entry, prefix);
    return past ? order <= 0 : order < 0;
  };
  if (marks_.empty() || !below(marks_.front())) return 0;
  const std::size_t m = LastMark([&](const std::string& mark) { return below(mark); });
  MDB_val k{marks_[m].size(), const_cast<char*>(marks_[m].data())};
  MDB_val v{};
  std::size_t rank = m * kStride;
  int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_KEY);
  // At most kStride + 1 entries are examined. If `below` still holds after them, the key has more
  // entries than the sample says.
  for (std::size_t steps = 0; rc == 0 && steps <= kStride; ++steps) {
    if (!below(ViewOf(k))) return rank;
    ++rank;
    rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
  }
  // Running off the end is an answer only when the count matches total_.
  if (rc == MDB_NOTFOUND && rank == total_) return rank;
  return std::nullopt;
}

bool KeySample::Seek(MDB_cursor* cursor, std::size_t rank, MDB_val* k, MDB_val* v) const {
  if (rank >= total_) return false;
  // Rank 130 uses mark 2 (rank 128), then takes two MDB_NEXT steps.
  const std::string& mark = marks_[rank / kStride];
  *k = MDB_val{mark.size(), const_cast<char*>(mark.data())};
  if (mdb_cursor_get(cursor, k, v, MDB_SET_KEY) != 0) return false;
  for (std::size_t i = rank % kStride; i > 0; --i) {
    if (mdb_cursor_get(cursor, k, v, MDB_NEXT) != 0) return false;
  }
  return true;
}

}  // namespace kor::recmgr
