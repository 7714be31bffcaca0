// The table check: the schema file read on its own, then the data file
// through the record manager: its records in physical order, every key in
// its order, each key's records against the records the key must hold.
// Reads that meet damage go on past it by position, so that a repair keeps
// every record that is still whole.
#include "tools/korcheck/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/schema/schema.h"
#include "kor/btrcalls.h"
#include "recmgr/bytes.h"
#include "recmgr/file_spec.h"
#include "recmgr/key_entries.h"

namespace kor::korcheck {
namespace {

using recmgr::FileSpec;

// Positions past the highest one known that a search for stray records
// tries before it gives up.
constexpr std::uint32_t kProbeBeyond = 65536;
// Records written per transaction in a repair; each full batch commits before the next begins.
constexpr int kInsertBatch = 1000;

// Turns a record-manager status into the phrase printed after a colon in the report; any status
// not listed is printed as its number.
std::string Why(int status) {
  switch (status) {
    case BTR_STATUS_IO_ERROR:
      return "the file is damaged";
    case BTR_STATUS_FILE_NOT_FOUND:
      return "the file is missing";
    case BTR_STATUS_NOT_A_DATA_FILE:
      return "it is not a data file";
    case BTR_STATUS_ACCESS_DENIED:
      return "no permission";
    case BTR_STATUS_INVALID_OWNER:
      return "it is protected by its creator's owner name: give it with --user NAME";
    case BTR_STATUS_FILE_LOCKED:
      return "another program has it open: close that program first";
    case BTR_STATUS_DISK_FULL:
      return "the disk is full";
    default:
      return "record manager status " + std::to_string(status);
  }
}

// 602 and 603 both read as a missing file, and kScmBadVersion is tested before the 600-and-up
// range. Other codes from 600 up print their distance from 600, so 605 shows "file error 5"; codes
// below 600 are reported as invalid contents.
std::string SchemaWhy(USHORT rc) {
  if (rc == 602 || rc == 603) return "the file is missing";
  if (rc == kScmBadVersion) return "it is not a schema file (unknown version)";
  if (rc >= 600) return "it cannot be read (file error " + std::to_string(rc - 600) + ")";
  return "its contents are not a valid schema (status " + std::to_string(rc) + ")";
}

// One open of a data file through the record manager.
class DataFile {
 public:
  // The position block is zeroed once here and then passed, unchanged by this class, to every call
  // on this open.
  DataFile() { std::memset(block_, 0, sizeof block_); }
  ~DataFile() { Close(); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Closes any earlier open first and keeps path, mode and owner for Reopen. The owner name
  // travels zero-terminated in the data buffer and the path in the key argument with an explicit
  // terminator.
  int Open(const std::string& path, int mode, const std::string& owner) {
    Close();
    path_ = path;
    mode_ = mode;
    owner_ = owner;
    std::string name = path + '\0';
    data_.assign(owner.begin(), owner.end());
    data_.push_back(0);
    length_ = static_cast<std::uint16_t>(data_.size());
    const int st = BTRCALL(BTR_OP_OPEN, block_, data_.data(), &length_, name.data(), 255,
                           static_cast<std::uint16_t>(mode));
    // Set only on success, so Close after a failed open makes no call.
    open_ = st == 0;
    return st;
  }
  // After the record manager gave the file up, a new open reads on.
  int Reopen() { return Open(path_, mode_, owner_); }
  void Close() {
    if (!open_) return;
    std::uint16_t length = 0;
    BTRCALL(BTR_OP_CLOSE, block_, nullptr, &length, nullptr, 0, 0);
    open_ = false;
  }
  // A nonzero capacity resets the data buffer to that many zero bytes. Zero keeps what the caller
  // staged, as Direct, Insert and SetOwner need. Only the low byte of `key` is sent, so -1 goes as
  // 0xFF. length_ goes out as the buffer size and comes back as the answer's length, which
  // record() uses.
  int Call(int operation, int key, std::size_t capacity = 0xFFFF) {
    if (capacity > 0) data_.assign(capacity, 0);
    length_ = static_cast<std::uint16_t>(data_.size());
    return BTRCALL(static_cast<std::uint16_t>(operation), block_, data_.data(), &length_, key_, 255,
                   static_cast<std::uint16_t>(key & 0xFF));
  }
  // Asks for a four-byte answer; on failure `*id` is 0.
  int Position(std::uint32_t* id) {
    const int st = Call(BTR_OP_GET_POSITION, 0, 4);
    *id = st == 0 ? recmgr::LoadU32(data_.data()) : 0;
    return st;
  }
  // The position is staged in the first four bytes of a full-size buffer, and capacity 0 keeps it,
  // so the record can come back in the same buffer.
  int Direct(std::uint32_t id) {
    data_.assign(0xFFFF, 0);
    recmgr::StoreU32(data_.data(), id);
    return Call(BTR_OP_GET_DIRECT, -1, 0);
  }
  int Insert(const std::string& record) {
    data_.assign(record.begin(), record.end());
    return Call(BTR_OP_INSERT, 0, 0);
  }
  // The owner goes both zero-terminated in the data buffer and in the key buffer, cut to 255 bytes
  // so a zero always follows.
  int SetOwner(const std::string& owner) {
    data_.assign(owner.begin(), owner.end());
    data_.push_back(0);
    std::memset(key_, 0, sizeof key_);
    std::memcpy(key_, owner.data(), std::min(owner.size(), sizeof key_ - 1));
    return Call(BTR_OP_SET_OWNER, 0, 0);
  }
  // The bytes the last call reported in length_, so it is read right after the call that fetched a
  // record.
  std::string record() const { return std::string(data_.begin(), data_.begin() + length_); }
  const std::vector<std::uint8_t>& bytes() const { return data_; }

 private:
  std::uint8_t block_[BTR_POSITION_BLOCK_SIZE];
  std::uint8_t key_[256] = {};
  std::vector<std::uint8_t> data_;
  std::uint16_t length_ = 0;
  std::string path_;
  std::string owner_;
  int mode_ = 0;
  bool open_ = false;
};

// Operations that take no file, such as the transaction calls in Repair.
int Global(int operation) { return BTRCALL(static_cast<std::uint16_t>(operation), nullptr, nullptr, nullptr, nullptr, 0, 0); }

// The stat answer as a create buffer (the counts it carries are not part of a description).
std::vector<std::uint8_t> CreateBufferOf(std::vector<std::uint8_t> stat, std::size_t segments) {
  // The stat answer is cut to the file block plus one block per segment, and four bytes at offset
  // 6 of each block are zeroed; in the file block that is the record count ReadDescription reads.
  // With 3 segments the buffer is 4 * kSpecBlockSize bytes. `stat` is taken by value, so stat_
  // keeps its counts.
  stat.resize(recmgr::kSpecBlockSize * (1 + segments));
  std::fill_n(stat.begin() + 6, 4, 0);
  for (std::size_t s = 1; s <= segments; ++s) std::fill_n(stat.begin() + recmgr::kSpecBlockSize * s + 6, 4, 0);
  return stat;
}

class Checker {
 public:
  Checker(std::string table, const Options& options) : table_(std::move(table)), options_(options) {}

  // The schema is checked first, and its problems do not stop the run. `checked` is set only once
  // the data file opens. CheckKey relies on records_ filled by ReadRecords. file_ is closed before
  // Repair, which renames the data file. Any problem, a schema one included, leads to a repair
  // under --repair.
  Report Run() {
    char schema[kTableNameSize];
    char data[kTableNameSize];
    // 0 asks for the schema file's name and 1 for the data file's.
    if (DbmMakeFileName(schema, table_.c_str(), 0) != 0 || DbmMakeFileName(data, table_.c_str(), 1) != 0) {
      Say("the table name is too long");
      return report_;
    }
    data_path_ = data;
    CheckSchema(schema);
    if (!OpenData()) return report_;
    report_.checked = true;
    if (!ReadDescription()) return report_;
    if (schema_ok_) CompareWithSchema();
    ReadRecords();
    for (std::size_t k = 0; k < spec_.keys.size(); ++k) CheckKey(static_cast<int>(k));
    file_.Close();
    if (report_.problems == 0) {
      const std::size_t keys = spec_.keys.size();
      Say("ok: " + std::to_string(records_.size()) + " records, " + std::to_string(keys) + (keys == 1 ? " key" : " keys"));
    } else if (options_.repair) {
      Repair();
    }
    return report_;
  }

 private:
  void Say(const std::string& line) { report_.lines.push_back(line); }
  // Unlike Say, this counts toward `problems`, which sets the exit status and whether a repair
  // runs.
  void Problem(const std::string& line) {
    Say(line);
    ++report_.problems;
  }

  // Only a successful open sets schema_ok_, which gates CompareWithSchema. If _ScmBeginTask gives
  // null, schema_indexes_ stays 0, and the index comparison cannot fail.
  void CheckSchema(const char* path) {
    LHANDLE h = 0;
    if (const USHORT rc = ScmOpen(&h, path, kScmReadOnly, 0); rc != 0) {
      Problem(std::string("schema file ") + path + ": " + SchemaWhy(rc));
      return;
    }
    USHORT length = 0;
    ScmRecLength(h, &length);
    schema_record_length_ = length;
    if (SINF* s = _ScmBeginTask(h); s != nullptr) {
      schema_indexes_ = s->index.count;
      _ScmEndTask(s);
    }
    ScmClose(h);
    schema_ok_ = true;
  }

  // The first open, read-only with an empty owner, only learns whether the file is protected;
  // Repair uses that to give the new file the owner name. Repair needs exclusive mode. Damage
  // counts as a problem. Other failures such as a missing or locked file are only said, but
  // `checked` stays false either way.
  bool OpenData() {
    owned_ = file_.Open(data_path_, BTR_MODE_READ_ONLY, "") == BTR_STATUS_INVALID_OWNER;
    file_.Close();
    const int mode = options_.repair ? BTR_MODE_EXCLUSIVE : BTR_MODE_READ_ONLY;
    const int st = file_.Open(data_path_, mode, options_.user);
    if (st == 0) return true;
    if (st == BTR_STATUS_IO_ERROR || st == BTR_STATUS_NOT_A_DATA_FILE) {
      Problem("data file " + data_path_ + ": cannot be opened: " + Why(st) + "; nothing in it can be read");
    } else {
      Say("data file " + data_path_ + ": cannot be opened: " + Why(st));
    }
    return false;
  }

  bool ReadDescription() {
    // The key count is at offset 4 of the answer and the record count at offset 6.
    if (const int st = file_.Call(BTR_OP_STAT, 0, 8192); st != 0) {
      Problem("data file " + data_path_ + ": its description cannot be read: " + Why(st));
      return false;
    }
    stat_ = file_.bytes();
    const std::size_t keys = recmgr::LoadU16(stat_.data() + 4);
    stated_records_ = recmgr::LoadU32(stat_.data() + 6);
    // Every key's segments follow the file block; count them to cut the answer.
    std::size_t segments = 0;
    // Block 0 is the file block. Each key takes one block, plus one more for each block whose
    // flags carry kKeySegmented. Key 0 with two segments (the first flagged) and key 1 with one
    // give 3.
    for (std::size_t k = 0; k < keys; ++k) {
      do {
        ++segments;
      } while (recmgr::LoadU16(stat_.data() + recmgr::kSpecBlockSize * segments + 4) & recmgr::kKeySegmented);
    }
    segments_ = segments;
    const auto buffer = CreateBufferOf(stat_, segments);
    if (recmgr::ParseCreateBuffer(buffer.data(), buffer.size(), &spec_) != 0) {
      Problem("data file " + data_path_ + ": its description is not valid");
      return false;
    }
    return true;
  }

  void CompareWithSchema() {
    if (schema_record_length_ != spec_.record_length) {
      Problem("the schema's records are " + std::to_string(schema_record_length_) + " bytes, the data file's " +
              std::to_string(spec_.record_length));
    }
    if (schema_indexes_ > spec_.keys.size()) {
      Problem("the schema has " + std::to_string(schema_indexes_) + " indexes, the data file only " +
              std::to_string(spec_.keys.size()) + " keys");
    }
  }

  // The records in physical order; past damage, by position.
  void ReadRecords() {
    // Key number 0xFF walks physical order. A buffer-length answer still carries a cut record, so
    // the walk keeps going, and each record is filed under its position.
    int st = file_.Call(BTR_OP_STEP_FIRST, -1);
    for (; st == 0 || st == BTR_STATUS_DATA_BUFFER_LENGTH; st = file_.Call(BTR_OP_STEP_NEXT, -1)) {
      std::uint32_t id = 0;
      const std::string record = file_.record();
      if (file_.Position(&id) != 0) break;
      records_[id] = record;
    }
    // Salvage is skipped only on a clean end whose count matches the file's own count.
    if (st == BTR_STATUS_END_OF_FILE && records_.size() == stated_records_) return;
    if (st == BTR_STATUS_END_OF_FILE) {
      Problem("records: " + std::to_string(records_.size()) + " in physical order, the data file counts " +
              std::to_string(stated_records_));
    } else {
      Problem("records: reading in physical order stopped after " + std::to_string(records_.size()) + ": " + Why(st));
    }
    Salvage();
  }

  // Looks for every record by position, beyond the damage.
  void Salvage() {
    // The file is reopened because the failed read may have made the record manager give it up.
    // The highest position is the top one already read or the last record's, whichever is greater.
    file_.Reopen();
    std::uint32_t highest = records_.empty() ? 0 : records_.rbegin()->first;
    if (file_.Call(BTR_OP_STEP_LAST, -1) == 0) {
      std::uint32_t last = 0;
      if (file_.Position(&last) == 0) highest = std::max(highest, last);
    }
    std::size_t damaged = 0;
    const std::size_t before = records_.size();
    // Each record found or damaged position raises `highest`, so the window of kProbeBeyond empty
    // positions moves along. `id != 0` stops the loop if the count wraps. A position that is
    // neither read nor damaged is skipped.
    for (std::uint32_t id = 1; id != 0 && id <= highest + kProbeBeyond; ++id) {
      if (records_.count(id) != 0) continue;
      int st = file_.Direct(id);
      // An I/O error gets one reopen and one retry; a second one counts the position as damaged.
      if (st == BTR_STATUS_IO_ERROR) {
        file_.Reopen();
        st = file_.Direct(id);
      }
      if (st == 0 || st == BTR_STATUS_DATA_BUFFER_LENGTH) {
        records_[id] = file_.record();
        highest = std::max(highest, id);
      } else if (st == BTR_STATUS_IO_ERROR) {
        ++damaged;
        highest = std::max(highest, id);
      }
    }
    Say("records: " + std::to_string(records_.size() - before) + " more found by position, " +
        std::to_string(damaged) + " damaged beyond reading");
  }

  // `expected` holds full-length records the key does not leave out by its null rule; records cut
  // by a buffer-length read are never expected. `listed` holds the positions met in key order. If
  // expected is {1, 2, 3} and listed is {2, 3, 9}, one is missing and one is stray.
  void CheckKey(int k) {
    const recmgr::Key& key = spec_.keys[static_cast<std::size_t>(k)];
    std::set<std::uint32_t> expected;
    for (const auto& [id, record] : records_) {
      if (record.size() >= spec_.record_length &&
          !recmgr::ExcludedByNull(key, reinterpret_cast<const std::uint8_t*>(record.data()))) {
        expected.insert(id);
      }
    }
    // A fresh open, so the walk in key order starts from no earlier position.
    file_.Reopen();
    std::set<std::uint32_t> listed;
    int st = file_.Call(BTR_OP_GET_FIRST, k);
    for (; st == 0 || st == BTR_STATUS_DATA_BUFFER_LENGTH; st = file_.Call(BTR_OP_GET_NEXT, k)) {
      std::uint32_t id = 0;
      if (file_.Position(&id) != 0) break;
      listed.insert(id);
    }
    const std::string name = "key " + std::to_string(k);
    if (st != BTR_STATUS_END_OF_FILE) {
      Problem(name + ": reading in key order stopped after " + std::to_string(listed.size()) + " entries: " + Why(st));
    }
    std::size_t missing = 0;
    for (std::uint32_t id : expected) missing += listed.count(id) == 0 ? 1 : 0;
    std::size_t stray = 0;
    for (std::uint32_t id : listed) stray += expected.count(id) == 0 ? 1 : 0;
    // Missing records are reported only when the walk reached its end, since a stopped walk is
    // already a problem of its own.
    if (st == BTR_STATUS_END_OF_FILE && missing > 0) {
      Problem(name + ": " + std::to_string(missing) + " records missing from it");
    }
    if (stray > 0) Problem(name + ": " + std::to_string(stray) + " entries lead to no readable record");
  }

  // Takes the first free name among .damaged, .damaged.1, .damaged.2 and so on.
  std::string BackupName() const {
    std::string name = data_path_ + ".damaged";
    for (int n = 1; std::filesystem::exists(name); ++n) name = data_path_ + ".damaged." + std::to_string(n);
    return name;
  }

  // Builds a new file from the same description and inserts the records in position order. Records
  // that repeat a unique key are counted and left out. Any other failure aborts the open batch,
  // and fail() deletes the new file, so the table keeps its old data file.
  void Repair() {
    const std::string fresh = data_path_ + ".korcheck-new";
    auto fail = [&](const std::string& why) {
      std::error_code ignored;
      std::filesystem::remove(fresh, ignored);
      Say("repair failed: " + why + "; the table is as it was");
    };
    std::vector<std::uint8_t> create = CreateBufferOf(stat_, segments_);
    std::string name = fresh + '\0';
    std::uint16_t length = static_cast<std::uint16_t>(create.size());
    if (const int st = BTRCALL(BTR_OP_CREATE, nullptr, create.data(), &length, name.data(), 255, 0); st != 0) {
      return fail("a new data file cannot be made: " + Why(st));
    }
    DataFile out;
    if (const int st = out.Open(fresh, BTR_MODE_EXCLUSIVE, ""); st != 0) return fail("the new data file: " + Why(st));
    std::size_t carried = 0;
    std::size_t refused = 0;
    int in_batch = 0;
    for (const auto& [id, record] : records_) {
      // A transaction begins at the start of each batch.
      if (in_batch == 0 && Global(BTR_OP_BEGIN_TRANSACTION) != 0) return fail("no transaction");
      const int st = out.Insert(record);
      if (st == BTR_STATUS_DUPLICATE_KEY) {
        Say("the record at position " + std::to_string(id) +
            " repeats a unique key of another record: it stays in the backup only");
        ++refused;
      } else if (st != 0) {
        Global(BTR_OP_ABORT_TRANSACTION);
        return fail("a record cannot be written: " + Why(st));
      } else {
        ++carried;
      }
      if (++in_batch == kInsertBatch) {
        in_batch = 0;
        if (const int end = Global(BTR_OP_END_TRANSACTION); end != 0) return fail("a commit failed: " + Why(end));
      }
    }
    if (in_batch > 0) {
      if (const int end = Global(BTR_OP_END_TRANSACTION); end != 0) return fail("a commit failed: " + Why(end));
    }
    // The owner name is set only if the old file was protected and a name was given.
    if (owned_ && !options_.user.empty()) {
      if (const int st = out.SetOwner(options_.user); st != 0) return fail("the owner name cannot be set: " + Why(st));
    }
    // The new file is closed before the renames.
    out.Close();
    const std::string backup = BackupName();
    std::error_code error;
    std::filesystem::rename(data_path_, backup, error);
    if (error) return fail("the damaged data file cannot be moved aside: " + error.message());
    std::filesystem::rename(fresh, data_path_, error);
    if (error) {
      // If the new file cannot take the old name, the damaged file is moved back to it.
      std::filesystem::rename(backup, data_path_, error);
      return fail("the new data file cannot be moved in place");
    }
    report_.repaired = true;
    Say("repaired: " + std::to_string(carried) + " records in a new data file" +
        (refused > 0 ? " (" + std::to_string(refused) + " left out)" : std::string()) +
        "; the damaged one is kept as " + backup);
  }

  std::string table_;
  Options options_;
  Report report_;
  std::string data_path_;
  bool schema_ok_ = false;
  std::size_t schema_record_length_ = 0;
  std::size_t schema_indexes_ = 0;
  bool owned_ = false;
  DataFile file_;
  std::vector<std::uint8_t> stat_;
  std::size_t segments_ = 0;
  std::uint32_t stated_records_ = 0;
  FileSpec spec_;
  std::map<std::uint32_t, std::string> records_;
};

}  // namespace

Report CheckTable(const std::string& table, const Options& options) { return Checker(table, options).Run(); }

}  // namespace kor::korcheck
