// Key entries put in order with bounded memory, for writing keys in one
// pass and for copying a file's records in the order of a key. An entry is
// a byte string (the ordering form of a key value, with or without its
// insertion sequence) and the 4-byte position it leads to; entries are
// ordered by their bytes as the storage engine orders keys, then by
// position. They gather in memory; whenever they pass the budget they are
// sorted and written as one run to a scratch file without a name beside the
// data file, and reading them back merges the runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/os.h"
#include "recmgr/status.h"

namespace kor::recmgr {

class EntrySorter {
 public:
  // Entries longer than this are refused (2); keys are at most 255 bytes
  // with an 8-byte sequence.
  static constexpr std::size_t kMaxEntrySize = 1024;

  // `beside`: a file whose directory takes the runs; `budget`: bytes of
  // entries held in memory before a run is written, 0 for no limit.
  EntrySorter(std::string beside, std::size_t budget);

  Status Add(std::string_view bytes, std::uint32_t position);
  // Ends the adding; from then on Next gives the entries in order.
  Status Finish();
  // The next entry, valid until the following call; false at the end or
  // after a failure (status()).
  bool Next(std::string_view* bytes, std::uint32_t* position);
  // Reads the entries from the first again; only while no run went to the
  // scratch file.
  void Rewind() { next_item_ = 0; }
  Status status() const { return status_; }
  std::uint64_t count() const { return count_; }
  // Whether any run went to the scratch file.
  bool spilled() const { return !runs_.empty(); }
  // The memory an entry of `size` bytes takes while it is held.
  static std::size_t MemoryOf(std::size_t size);

 private:
  struct Item {
    std::uint64_t head;  // the first 8 bytes, big-endian, zero-filled: most comparisons end here
    std::size_t at;      // into arena_
    std::uint32_t size;
    std::uint32_t position;
  };
  // One run of the scratch file while the runs are merged: the part of it
  // read into memory and the entry it stands on.
  struct Run {
    std::uint64_t next = 0;  // the file offset of the bytes after buffer
    std::uint64_t end = 0;
    std::string buffer;
    std::size_t used = 0;  // of buffer, up to the current entry's end
    std::string_view bytes;
    std::uint32_t position = 0;
  };

  std::string_view BytesOf(const Item& item) const { return std::string_view(arena_).substr(item.at, item.size); }
  void SortItems();
  Status WriteRun();
  Status StartMerge();
  // Moves `run` to its next entry; false at its end or on a failure.
  bool Advance(Run& run);
  bool RunAfter(std::size_t a, std::size_t b) const;
  Status Fail(Status st);

  std::string beside_;
  std::size_t budget_;
  Status status_ = kOk;
  std::uint64_t count_ = 0;
  bool finished_ = false;
  std::string arena_;
  std::vector<Item> items_;
  std::size_t next_item_ = 0;
  os::FileDescriptor scratch_;
  std::uint64_t scratch_end_ = 0;
  std::vector<Run> runs_;
  std::vector<std::size_t> heap_;  // runs with an entry, the smallest first
  std::size_t popped_ = SIZE_MAX;  // the run whose entry Next gave last
};

}  // namespace kor::recmgr
