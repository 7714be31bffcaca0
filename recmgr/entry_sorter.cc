// Sorting key entries in memory, in runs on a scratch file when they pass
// their budget, and merging the runs as they are read back.
#include "recmgr/entry_sorter.h"

#include <algorithm>
#include <cstring>

#include "recmgr/bytes.h"

namespace kor::recmgr {
namespace {

// A run entry on the scratch file (in the process only, never kept):
// u16 size, u32 position, then the bytes.
constexpr std::size_t kRunHeader = 6;
// How much of each run the merge reads at a time.
constexpr std::size_t kRunBlock = 64 * 1024;
// How much of a run is written at a time.
constexpr std::size_t kWriteBlock = 1024 * 1024;

bool Before(std::string_view a, std::uint32_t a_position, std::string_view b, std::uint32_t b_position) {
  const int c = a.compare(b);
  return c != 0 ? c < 0 : a_position < b_position;
}

std::uint64_t HeadOf(std::string_view bytes) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) head = head << 8 | (i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0);
  return head;
}

}  // namespace

EntrySorter::EntrySorter(std::string beside, std::size_t budget) : beside_(std::move(beside)), budget_(budget) {}

std::size_t EntrySorter::MemoryOf(std::size_t size) { return size + sizeof(Item); }

Status EntrySorter::Fail(Status st) {
  if (status_ == kOk) status_ = st;
  return status_;
}

Status EntrySorter::Add(std::string_view bytes, std::uint32_t position) {
  if (status_ != kOk) return status_;
  if (finished_ || bytes.size() > kMaxEntrySize) return Fail(BTR_STATUS_IO_ERROR);
  items_.push_back(Item{HeadOf(bytes), arena_.size(), static_cast<std::uint32_t>(bytes.size()), position});
  arena_.append(bytes);
  ++count_;
  if (budget_ != 0 && arena_.size() + items_.size() * sizeof(Item) >= budget_) return WriteRun();
  return kOk;
}

void EntrySorter::SortItems() {
  // Different heads order two entries as their bytes do (a zero filling
  // a short head sorts before any byte of a longer entry, or equals a zero
  // byte and leaves it to the whole bytes).
  auto before = [&](const Item& a, const Item& b) {
    if (a.head != b.head) return a.head < b.head;
    return Before(BytesOf(a), a.position, BytesOf(b), b.position);
  };
  // Entries often come in their order already (a key that follows the
  // order of the copy).
  if (std::is_sorted(items_.begin(), items_.end(), before)) return;
  // By the heads first, a byte at a time (a pass over all items per byte
  // that is not the same in all of them), then each run of equal heads by
  // the whole bytes.
  std::vector<Item> moved(items_.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::size_t starts[257] = {};
    for (const Item& item : items_) ++starts[((item.head >> shift) & 0xFF) + 1];
    if (std::find(std::begin(starts), std::end(starts), items_.size()) != std::end(starts)) continue;
    for (std::size_t b = 1; b < 257; ++b) starts[b] += starts[b - 1];
    for (const Item& item : items_) moved[starts[(item.head >> shift) & 0xFF]++] = item;
    items_.swap(moved);
  }
  for (auto run = items_.begin(); run != items_.end();) {
    const auto end = std::find_if(run, items_.end(), [&](const Item& item) { return item.head != run->head; });
    if (end - run > 1) std::sort(run, end, before);
    run = end;
  }
}

Status EntrySorter::WriteRun() {
  SortItems();
  if (!scratch_.valid()) {
    if (const Status st = os::OpenScratchFile(beside_, &scratch_); st != kOk) return Fail(st);
  }
  Run run;
  run.next = scratch_end_;
  std::string block;
  block.reserve(kWriteBlock + kRunHeader + kMaxEntrySize);
  for (const Item& item : items_) {
    char header[kRunHeader];
    StoreU16(header, static_cast<std::uint16_t>(item.size));
    StoreU32(header + 2, item.position);
    block.append(header, sizeof header);
    block.append(BytesOf(item));
    if (block.size() >= kWriteBlock) {
      if (const Status st = os::WriteAt(scratch_.get(), scratch_end_, block.data(), block.size()); st != kOk) {
        return Fail(st);
      }
      scratch_end_ += block.size();
      block.clear();
    }
  }
  if (const Status st = os::WriteAt(scratch_.get(), scratch_end_, block.data(), block.size()); st != kOk) {
    return Fail(st);
  }
  scratch_end_ += block.size();
  run.end = scratch_end_;
  runs_.push_back(std::move(run));
  items_.clear();
  arena_.clear();
  return kOk;
}

Status EntrySorter::Finish() {
  if (status_ != kOk || finished_) return status_;
  finished_ = true;
  if (runs_.empty()) {
    SortItems();
    return kOk;
  }
  if (!items_.empty()) {
    if (const Status st = WriteRun(); st != kOk) return st;
  }
  arena_.shrink_to_fit();
  items_.shrink_to_fit();
  return StartMerge();
}

bool EntrySorter::RunAfter(std::size_t a, std::size_t b) const {
  return Before(runs_[b].bytes, runs_[b].position, runs_[a].bytes, runs_[a].position);
}

Status EntrySorter::StartMerge() {
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    if (Advance(runs_[r])) heap_.push_back(r);
    if (status_ != kOk) return status_;
  }
  std::make_heap(heap_.begin(), heap_.end(), [&](std::size_t a, std::size_t b) { return RunAfter(a, b); });
  return kOk;
}

bool EntrySorter::Advance(Run& run) {
  // The entry after the current one must lie whole in the buffer: move
  // what is left of it to the front and read on.
  const auto available = [&] { return run.buffer.size() - run.used; };
  auto complete = [&] {
    if (available() < kRunHeader) return false;
    return available() >= kRunHeader + LoadU16(run.buffer.data() + run.used);
  };
  if (!complete()) {
    run.buffer.erase(0, run.used);
    run.used = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kRunBlock, run.end - run.next));
    const std::size_t kept = run.buffer.size();
    run.buffer.resize(kept + want);
    std::size_t read = 0;
    if (const Status st = os::ReadAt(scratch_.get(), run.next, run.buffer.data() + kept, want, &read); st != kOk) {
      Fail(st);
      return false;
    }
    run.buffer.resize(kept + read);
    run.next += read;
    if (!complete()) {
      // A run ends exactly after its last entry.
      if (run.buffer.size() != 0 || run.next != run.end) Fail(BTR_STATUS_IO_ERROR);
      return false;
    }
  }
  const char* at = run.buffer.data() + run.used;
  const std::uint16_t size = LoadU16(at);
  run.position = LoadU32(at + 2);
  run.bytes = std::string_view(at + kRunHeader, size);
  run.used += kRunHeader + size;
  return true;
}

bool EntrySorter::Next(std::string_view* bytes, std::uint32_t* position) {
  if (status_ != kOk || !finished_) return false;
  if (runs_.empty()) {
    if (next_item_ >= items_.size()) return false;
    const Item& item = items_[next_item_++];
    *bytes = BytesOf(item);
    *position = item.position;
    return true;
  }
  auto after = [&](std::size_t a, std::size_t b) { return RunAfter(a, b); };
  // The run given last moves on only now: its entry stayed readable.
  if (popped_ != SIZE_MAX) {
    if (Advance(runs_[popped_])) {
      heap_.push_back(popped_);
      std::push_heap(heap_.begin(), heap_.end(), after);
    }
    popped_ = SIZE_MAX;
    if (status_ != kOk) return false;
  }
  if (heap_.empty()) return false;
  std::pop_heap(heap_.begin(), heap_.end(), after);
  popped_ = heap_.back();
  heap_.pop_back();
  *bytes = runs_[popped_].bytes;
  *position = runs_[popped_].position;
  return true;
}

}  // namespace kor::recmgr
