// Copying every record of one file into another in one call: in physical
// order, or in the order of a key the caller describes, read from one
// snapshot of the source without adding that key to it. The records go into
// the target in batches of bounded size, each one write whose key entries
// are built sorted (RecordWriter::InsertMany).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recmgr/cursor.h"
#include "recmgr/engine.h"
#include "recmgr/engine_write.h"
#include "recmgr/key_entries.h"
#include "recmgr/record_writer.h"

namespace kor::recmgr {
namespace {

// Copy-records buffer (the caller's data buffer; little-endian):
//   0   128  position block of the file to copy from, open in this process
//   128   2  order: 0 physical, 1 the key whose segment blocks follow
//   130   2  longest record taken; a longer one ends the copy with 22 (0: any)
//   132  ...  order 1: the segment blocks of the key, as create index takes them
// The answer: the number of records copied, 4 bytes.
constexpr std::size_t kOrderOffset = 128;
constexpr std::size_t kLongestOffset = 130;
constexpr std::size_t kCopyHeaderSize = 132;
constexpr std::uint16_t kPhysicalOrder = 0;
constexpr std::uint16_t kKeyOrder = 1;

}  // namespace

class CopyBatch {
 public:
  // `budget`: bytes of records and of the key entries that writing them
  // sorts in memory, `entry_bytes` of those for each record.
  CopyBatch(std::size_t budget, std::size_t entry_bytes) : budget_(budget), entry_bytes_(entry_bytes) {}

  void Add(const RecordView& record) {
    spans_.emplace_back(bytes_.size(), record.size);
    bytes_.append(reinterpret_cast<const char*>(record.data), record.size);
  }
  bool full() const { return bytes_.size() + spans_.size() * entry_bytes_ >= budget_; }
  bool empty() const { return spans_.empty(); }
  std::vector<std::string_view> Records() const {
    std::vector<std::string_view> records;
    records.reserve(spans_.size());
    for (const auto& [at, size] : spans_) records.push_back(std::string_view(bytes_).substr(at, size));
    return records;
  }
  void Clear() {
    bytes_.clear();
    spans_.clear();
  }

 private:
  std::size_t budget_;
  std::size_t entry_bytes_;
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

Status Engine::CopyRecords(const Call& c, Handle& h) {
  if (c.capacity() < kCopyHeaderSize) return BTR_STATUS_DATA_BUFFER_LENGTH;
  Handle* source = FindBlock(c.data);
  if (source == nullptr) return BTR_STATUS_FILE_NOT_OPEN;
  if (source->env == h.env) return BTR_STATUS_OPERATION_NOT_ALLOWED;
  const std::uint16_t order = LoadU16(c.data + kOrderOffset);
  const std::uint16_t longest = LoadU16(c.data + kLongestOffset);
  if (order != kPhysicalOrder && order != kKeyOrder) return BTR_STATUS_DATA_BUFFER_LENGTH;
  if (order == kPhysicalOrder && c.capacity() != kCopyHeaderSize) return BTR_STATUS_DATA_BUFFER_LENGTH;
  if (!h.can_write) return BTR_STATUS_ACCESS_DENIED;
  // A key order is, to the caller, a key added to the source for the copy:
  // it is refused where adding one (operation 31) would be.
  if (order == kKeyOrder) {
    if (transaction_.active) return BTR_STATUS_OPERATION_NOT_ALLOWED;
    if (!source->can_write) return BTR_STATUS_ACCESS_DENIED;
  }
  Environment& from = *source->env;
  MDB_txn* txn = nullptr;
  if (const Status st = from.BeginSnapshot(&txn); st != kOk) return st;
  std::optional<Key> key;
  Status st = kOk;
  if (order == kKeyOrder) {
    key.emplace();
    st = ParseKeyBuffer(c.data + kCopyHeaderSize, c.capacity() - kCopyHeaderSize, from.spec(), &*key);
  }
  std::uint32_t copied = 0;
  if (st == kOk) st = CopyInOrder(h, from, txn, key ? &*key : nullptr, longest, &copied);
  copy_order_.reset();
  from.EndSnapshot();
  StoreU32(c.data, copied);
  c.SetDataLength(4);
  return st;
}

// Reads the source's records in physical order, or in the order of `order`
// (sorted by its entries, equal values in physical order, as a new key
// would hold them), and writes them into the target batch by batch.
Status Engine::CopyInOrder(Handle& target, Environment& source, MDB_txn* txn, const Key* order,
                           std::uint16_t longest, std::uint32_t* copied) {
  const FileSpec& spec = source.spec();
  const RecordLayout layout = LayoutOf(spec);
  Cursor records(txn, source.records());
  if (records.rc() != 0) return BTR_STATUS_IO_ERROR;
  // What sorting a record's entries in the target's keys takes: its
  // entries and their places in the sort.
  std::size_t entry_bytes = 0;
  for (const Key& key : target.env->spec().keys) {
    entry_bytes += EntrySorter::MemoryOf(FormLength(key) + (key.duplicates() ? kSequenceSize : 0));
  }
  CopyBatch batch(copy_options_.batch_bytes, entry_bytes);
  auto parse = [&](std::uint32_t id, const MDB_val& value, RecordView* record) -> Status {
    if (!ParseRecord(id, value, layout, record)) return BTR_STATUS_IO_ERROR;
    if (longest != 0 && record->size > longest) return BTR_STATUS_DATA_BUFFER_LENGTH;
    return kOk;
  };
  auto take = [&](const RecordView& record) -> Status {
    batch.Add(record);
    return batch.full() ? WriteBatch(target, batch, copied) : kOk;
  };
  MDB_val k{};
  MDB_val v{};
  int rc = mdb_cursor_get(records.get(), &k, &v, MDB_FIRST);
  RecordView record;
  if (order == nullptr) {
    for (; rc == 0; rc = mdb_cursor_get(records.get(), &k, &v, MDB_NEXT)) {
      if (const Status st = parse(PositionOf(k), v, &record); st != kOk) return st;
      if (const Status st = take(record); st != kOk) return st;
    }
    if (rc != MDB_NOTFOUND) return BTR_STATUS_IO_ERROR;
    return batch.empty() ? kOk : WriteBatch(target, batch, copied);
  }
  copy_order_ = std::make_unique<EntrySorter>(target.env->path(), copy_options_.order_bytes);
  std::string form;
  for (; rc == 0; rc = mdb_cursor_get(records.get(), &k, &v, MDB_NEXT)) {
    const std::uint32_t id = PositionOf(k);
    if (!ParseRecord(id, v, layout, &record) || record.size < spec.record_length) return BTR_STATUS_IO_ERROR;
    if (ExcludedByNull(*order, record.data)) continue;
    if (longest != 0 && record.size > longest) return BTR_STATUS_DATA_BUFFER_LENGTH;
    form.clear();
    AppendRecordKeyForm(*order, record.data, &form);
    if (const Status st = copy_order_->Add(form, id); st != kOk) return st;
  }
  if (rc != MDB_NOTFOUND) return BTR_STATUS_IO_ERROR;
  if (const Status st = copy_order_->Finish(); st != kOk) return st;
  std::string_view sorted;
  std::uint32_t id = 0;
  std::string previous;
  for (bool first = true; copy_order_->Next(&sorted, &id); first = false) {
    // A key without duplicates could not be made over these records.
    if (!order->duplicates()) {
      if (!first && sorted == previous) return BTR_STATUS_DUPLICATE_KEY;
      previous.assign(sorted);
    }
    PositionKey position(id);
    MDB_val pk = position.val();
    if (mdb_get(txn, source.records(), &pk, &v) != 0) return BTR_STATUS_IO_ERROR;
    if (const Status st = parse(id, v, &record); st != kOk) return st;
    if (const Status st = take(record); st != kOk) return st;
  }
  if (const Status st = copy_order_->status(); st != kOk) return st;
  return batch.empty() ? kOk : WriteBatch(target, batch, copied);
}

Status Engine::WriteBatch(Handle& target, CopyBatch& batch, std::uint32_t* copied) {
  const std::vector<std::string_view> records = batch.Records();
  std::size_t inserted = 0;
  const Status st = Write(target, [&]() -> Outcome {
    const Status one = RecordWriter(*target.env).InsertMany(records, &inserted);
    return Outcome(one, one == kOk || inserted > 0);
  });
  // A storage failure kept nothing of the batch, whatever the body had done.
  if (st == BTR_STATUS_IO_ERROR || st == BTR_STATUS_DISK_FULL) inserted = 0;
  *copied += static_cast<std::uint32_t>(inserted);
  batch.Clear();
  if (copy_options_.after_batch != nullptr) copy_options_.after_batch();
  return st;
}

}  // namespace kor::recmgr
