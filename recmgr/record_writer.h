// Inserting, updating and removing records together with their key entries,
// inside the file's write transaction. Every check that can refuse a change
// (lengths, duplicate values, keys that may not change) runs before the
// first byte is written, so a refused change leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/entry_sorter.h"
#include "recmgr/record_format.h"
#include "recmgr/storage.h"

namespace kor::recmgr {

// Whether a record of `size` bytes fits the file (22 when it does not).
Status CheckRecordLength(const FileSpec& spec, std::size_t size);

class RecordWriter {
 public:
  explicit RecordWriter(Environment& env);

  // Inserts `record`, filling in automatic-increment values that are zero;
  // stores the new position.
  Status Insert(std::string* record, std::uint32_t* id);
  // Replaces the record at `id`; 80 when it is gone or its version is no
  // longer `expected_version`.
  Status Update(std::uint32_t id, std::uint32_t expected_version, const std::string& record,
                std::uint32_t* new_version);
  Status Remove(std::uint32_t id, std::uint32_t expected_version);
  // Makes the record at `id` the stored value `stored` (absent: no record),
  // keeping its keys in step; used to replay a logged change.
  Status Apply(std::uint32_t id, const std::optional<std::string>& stored);

  // Inserts `records` in their order with the result of Insert on each in
  // turn (positions, insertion sequences, automatic increments, the
  // status of the first record refused), *inserted telling how many went
  // in. While the records can simply follow the file's last position, the
  // batch is written in one pass: the records appended, each key's entries
  // sorted in memory and appended after the key's last entry or put in
  // order. A batch with an automatic increment to give, a record of the
  // wrong length or a value a unique key holds already goes record by
  // record instead.
  Status InsertMany(const std::vector<std::string_view>& records, std::size_t* inserted);

  // Builds the entries of a new key (`key` of the write spec) for every
  // record; 5 when a key without duplicates meets a repeated value.
  Status BuildKey(std::size_t key);
  // Removes insertion sequence `index` from every record (its key was
  // dropped; the write spec no longer has it).
  Status DropSequence(int index);

 private:
  struct Old {
    std::string stored;
    RecordView view;
  };
  Status Load(std::uint32_t id, Old* out);
  bool GivesAutoIncrement(const std::uint8_t* record) const;
  Status CanAppend(const std::vector<std::string_view>& records, bool* appends);
  Status SortBatchEntries(const std::vector<std::string_view>& records, std::vector<EntrySorter>* entries);
  Status UniqueValuesFree(std::size_t key, EntrySorter& entries, bool* free);
  Status AppendRecords(const std::vector<std::string_view>& records);
  Status WriteSortedEntries(std::size_t key, EntrySorter& entries);
  void SequencesOfNext(std::uint64_t* sequence, std::string* sequences) const;
  Status PutEntry(std::size_t key, const std::string& form, std::uint64_t sequence, std::uint32_t id);
  Status RemoveEntry(std::size_t key, const std::string& form, std::uint64_t sequence);
  Status HasForm(std::size_t key, const std::string& form, bool* found);
  Status FillAutoIncrement(std::string* record);
  Status AllocatePosition(std::uint32_t* id);
  // `beyond_all`: no stored position is as high as id.
  Status PutRecord(std::uint32_t id, const std::string& stored, bool beyond_all = false);
  Status ReplaceAtCursor(MDB_cursor* cursor, std::uint32_t id, const std::string& stored);
  MDB_dbi KeyDatabase(std::size_t key) const;

  Environment& env_;
  MDB_txn* txn_;
  const FileSpec& spec_;
};

}  // namespace kor::recmgr
