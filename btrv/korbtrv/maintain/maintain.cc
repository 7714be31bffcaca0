// Whole-table maintenance: an empty copy of a table's definition, the
// compaction of a table through a temporary table that replaces it, and a
// sorted copy; both copies write the new data file in one pass of the
// record manager.
#include "btrv/korbtrv/maintain/maintain.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/engine/table_work.h"
#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"

namespace kor {
namespace {

constexpr LHANDLE kNoTable = 0xFFFFFFFFu;
constexpr USHORT kEndOfFile = 9;
constexpr USHORT kRecordCountsDiffer = 2;
constexpr USHORT kNoSuchKey = 6;
constexpr USHORT kBtrAccelerated = static_cast<USHORT>(-1);
// Keys whose lengths the call layer keeps, and so keys it can select.
constexpr USHORT kSelectableKeys = 24;

// Schema query modes.
constexpr USHORT kInfoVersion = 5;
constexpr USHORT kFieldType = 2;

// The flag byte of a sort parameter asks for a descending segment.
constexpr BYTE kFlagDescending = 0x08;
constexpr BYTE kFieldTypeMemo = 5;
constexpr BYTE kFieldTypeLongText = 6;

// A table open under a login, closed at the end of the scope unless Close
// was called; Close reports what the close returns.
class OpenTable {
 public:
  explicit OpenTable(LHANDLE hLog) : hLog_(hLog) {}
  ~OpenTable() { Close(); }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  USHORT Open(const char* name, USHORT mode) { return DbmOpen(hLog_, &tno_, name, mode); }
  USHORT Close() {
    if (tno_ == kNoTable) return 0;
    const LHANDLE tno = tno_;
    tno_ = kNoTable;
    return DbmClose(hLog_, tno);
  }
  LHANDLE tno() const { return tno_; }

  // Runs body(pLog, pTbl) on the open table.
  template <class Body>
  USHORT With(Body&& body) const {
    return WithTable(hLog_, tno_, body);
  }

 private:
  LHANDLE hLog_;
  LHANDLE tno_ = kNoTable;
};

// A data file opened directly through the record manager.
class DataFile {
 public:
  DataFile() = default;
  ~DataFile() { Close(); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // The data file of table `table` in accelerated mode, with the login's
  // user name as owner.
  USHORT OpenAccelerated(LHANDLE hLog, const char* table) {
    PLOG pLog = nullptr;
    if (const USHORT rc = _DbmBeginLogin(hLog, &pLog); rc != 0) return rc;
    LHANDLE handle = 0;
    const USHORT rc = _DbmOpenDataFile(*pLog, table, kBtrAccelerated, &handle);
    if (rc == 0) handle_ = handle;
    return rc;
  }
  USHORT Close() {
    if (!handle_) return 0;
    const LHANDLE handle = *handle_;
    handle_.reset();
    return BtrClose(handle);
  }
  LHANDLE handle() const { return *handle_; }

 private:
  std::optional<LHANDLE> handle_;
};

// The first failure of a sequence of steps: later results do not replace
// an earlier error.
USHORT FirstError(USHORT earlier, USHORT later) { return earlier != 0 ? earlier : later; }

USHORT SchemaWord(LHANDLE hScm, USHORT mode, USHORT* value) { return ScmQueryInfo(hScm, mode, value); }

USHORT TableSchema(const OpenTable& table, LHANDLE* hScm) {
  return table.With([&](PLOG, PTBL pTbl) {
    *hScm = pTbl->hScm;
    return USHORT{0};
  });
}

USHORT RecordCount(LHANDLE hBtrv, ULONG* count) { return BtrQueryFileInfo(hBtrv, nullptr, count, nullptr, nullptr); }

// The empty table newName with the definition of baseName. *created tells
// whether newName's files were written to, so that a caller can remove a
// table it half made (and leave alone one it never reached).
USHORT CopyDefinition(LHANDLE hLog, const char* baseName, const char* newName, bool* created) {
  OpenTable base(hLog);
  OpenTable copy(hLog);
  USHORT rc = base.Open(baseName, kDefineExistingExtended);
  LHANDLE baseSchema = 0;
  USHORT version = 0;
  if (rc == 0) rc = TableSchema(base, &baseSchema);
  if (rc == 0) rc = SchemaWord(baseSchema, kInfoVersion, &version);
  if (rc == 0) rc = copy.Open(newName, version == kScmVersionExtended ? kDefineNewExtended : kDefineNew);
  LHANDLE copySchema = 0;
  if (rc == 0) rc = TableSchema(copy, &copySchema);
  // Two names of one file (X.BAK and X.$BD name the same data file): the
  // new data file would replace the base's.
  if (rc == 0) rc = _DbmDistinctTables(baseName, newName);
  if (rc == 0) rc = ScmCopyInfo(baseSchema, copySchema);
  if (rc == 0) {
    *created = true;
    rc = DbmCreateTable(hLog, copy.tno(), 0);
  }
  USHORT indexes = 0;
  if (rc == 0) rc = ScmQueryIndex(copySchema, nullptr, kScmModeCount, &indexes);
  if (rc == 0 && indexes > 0) rc = DbmCreateIndex(hLog, copy.tno());
  rc = FirstError(rc, copy.Close());
  return FirstError(rc, base.Close());
}

// Copies every record of the open base table into the temporary data file,
// in physical order, in one call of the record manager that writes the new
// file in one pass. The first record is fetched through the fetch layer
// first, whose answer decides whether there is anything to copy. Counts
// both files afterwards.
USHORT CopyAllRecords(LHANDLE hLog, const OpenTable& base, const DataFile& target) {
  const USHORT first = DbmFetch(hLog, base.tno(), kFetchFirst, 0);
  if (first != 0 && first != kEndOfFile) return first;
  return base.With([&](PLOG, PTBL pTbl) -> USHORT {
    if (first == 0) {
      if (const USHORT rc = BtrCopyRecords(pTbl->hDbm, target.handle(), nullptr, 0, 0); rc != 0) return rc;
    }
    ULONG baseCount = 0;
    ULONG copiedCount = 0;
    if (const USHORT rc = RecordCount(pTbl->hDbm, &baseCount); rc != 0) return rc;
    if (const USHORT rc = RecordCount(target.handle(), &copiedCount); rc != 0) return rc;
    return baseCount == copiedCount ? USHORT{0} : kRecordCountsDiffer;
  });
}

// Fills the temporary table, then closes everything; the first failure.
USHORT FillPackTemp(LHANDLE hLog, const char* baseName, const char* tempName) {
  OpenTable base(hLog);
  DataFile target;
  USHORT rc = base.Open(baseName, kOpenExclusive);
  if (rc == 0) rc = target.OpenAccelerated(hLog, tempName);
  if (rc == 0) rc = CopyAllRecords(hLog, base, target);
  rc = FirstError(rc, target.Close());
  return FirstError(rc, base.Close());
}

// Puts the temporary table in the place of the table, whose files go to
// the backup name. A table that cannot take the new files gets its own
// back; when that fails too the result is kErrRestoreFailed, and the work
// journal makes the next open finish the moves.
USHORT ReplaceWithPackTemp(const char* baseName, const char* tempName, const char* backupName) {
  if (const USHORT rc = DbmRename(baseName, backupName); rc != 0) return rc;
  const USHORT rc = DbmRename(tempName, baseName);
  if (rc == 0) return 0;
  return DbmRename(backupName, baseName) == 0 ? rc : USHORT{kErrRestoreFailed};
}

// Adds the index "SORT" to the in-memory schema of the open base table,
// one segment per parameter.
USHORT AddSortIndex(LHANDLE hScm, USHORT fields, char** params) {
  USHORT ino = kScmModeCount;
  if (const USHORT rc = ScmAddIndex(hScm, &ino, "SORT"); rc != 0) return rc;
  for (USHORT i = 0; i < fields; ++i) {
    const auto* param = reinterpret_cast<const BYTE*>(params[i]);
    USHORT fno = param[0];
    USHORT type = 0;
    if (const USHORT rc = ScmQueryField(hScm, &fno, kFieldType, &type); rc != 0) return rc;
    if (type == kFieldTypeMemo || type == kFieldTypeLongText) return kErrMemoFieldInKey;
    USHORT kno = kScmModeCount;
    if (const USHORT rc = ScmAddKey(hScm, ino, &kno, fno); rc != 0) return rc;
    // Duplicates allowed: the order keeps every record.
    const auto attribute =
        static_cast<BYTE>(kSegmentModifiable | ((param[1] & kFlagDescending) != 0 ? kSegmentDescending : 0));
    if (const USHORT rc = ScmModifyKey(hScm, ino, kno, 7, &attribute); rc != 0) return rc;
  }
  return 0;
}

// The order of the sort as the record manager takes a key: the segment
// blocks that the definition layer makes of the "SORT" index added to the
// open base table's in-memory schema, exactly as it would for a key of the
// data file, so that the copy comes in the order such a key would give.
USHORT SortOrder(const OpenTable& base, USHORT fields, char** params, std::vector<BYTE>* blocks) {
  LHANDLE hScm = 0;
  if (const USHORT rc = TableSchema(base, &hScm); rc != 0) return rc;
  if (const USHORT rc = AddSortIndex(hScm, fields, params); rc != 0) return rc;
  USHORT indexes = 0;
  if (const USHORT rc = ScmQueryIndex(hScm, nullptr, kScmModeCount, &indexes); rc != 0) return rc;
  std::vector<BYTE> work(kScmIndexWorkSize);
  if (const USHORT rc = _DbmMakeIndexParam(hScm, static_cast<USHORT>(indexes - 1), work.data()); rc != 0) return rc;
  USHORT bytes = 0;
  std::memcpy(&bytes, work.data(), sizeof bytes);
  if (bytes == 0) return kScmBadKey;
  blocks->assign(work.begin() + kParamCountSize, work.begin() + kParamCountSize + bytes);
  // The call layer keeps the keys 0 to kSelectableKeys-1 only: a file
  // that has that many already could not have its sort key selected.
  USHORT keys = 0;
  if (const USHORT rc = base.With([&](PLOG, PTBL pTbl) {
        return BtrQueryFileInfo(pTbl->hDbm, nullptr, nullptr, nullptr, &keys);
      });
      rc != 0) {
    return rc;
  }
  return keys >= kSelectableKeys ? kNoSuchKey : USHORT{0};
}

// Writes the records of the open base table into the new data file in the
// order of the sort, in one call of the record manager: it sorts the
// records itself, reading them as the fetch layer would (records longer
// than the table's read capacity give 22), and leaves the base file as it
// was.
USHORT CopySorted(const OpenTable& base, const DataFile& target, const std::vector<BYTE>& order) {
  return base.With([&](PLOG, PTBL pTbl) {
    return BtrCopyRecords(pTbl->hDbm, target.handle(), const_cast<BYTE*>(order.data()),
                          static_cast<USHORT>(order.size()), pTbl->buflen);
  });
}

USHORT FillSorted(LHANDLE hLog, const char* baseName, const char* newName, USHORT fields, char** params) {
  OpenTable base(hLog);
  DataFile target;
  std::vector<BYTE> order;
  USHORT rc = base.Open(baseName, kOpenShared);
  if (rc == 0) rc = SortOrder(base, fields, params, &order);
  if (rc == 0) rc = target.OpenAccelerated(hLog, newName);
  if (rc == 0) rc = CopySorted(base, target, order);
  rc = FirstError(rc, target.Close());
  return FirstError(rc, base.Close());
}

}  // namespace

USHORT DbmScmCopy(LHANDLE hLog, const char* baseName, const char* newName) noexcept {
  bool created = false;
  return CopyDefinition(hLog, baseName, newName, &created);
}

USHORT PackTempName(char* pBuff, const char* baseName) noexcept {
  // The backup name is the table's own with ".BAK" in place of any
  // extension.
  char name[kTableNameSize];
  if (const USHORT rc = DbmMakeBakID(name, baseName); rc != 0) return rc;
  const std::string temp = std::string(name, std::strlen(name) - std::strlen(".BAK")) + "~.TMP";
  if (temp.size() >= kTableNameSize) return kScmNameTooLong;
  if (pBuff == nullptr) return kErrUnreachableBlock;
  std::memcpy(pBuff, temp.c_str(), temp.size() + 1);
  return 0;
}

USHORT DbmPack(LHANDLE hLog, const char* baseName) noexcept {
  char backupName[kTableNameSize];
  char tempName[kTableNameSize];
  if (const USHORT rc = DbmMakeBakID(backupName, baseName); rc != 0) return rc;
  if (const USHORT rc = PackTempName(tempName, baseName); rc != 0) return rc;
  // A table under its own backup name (X.BAK, X.$BD) would be dropped as
  // the old backup before anything is copied.
  if (const USHORT rc = _DbmDistinctTables(baseName, backupName); rc != 0) return rc;
  // An earlier pack that stopped halfway may have its files under the
  // backup name: it is finished before the backup goes.
  if (const USHORT rc = _DbmRecoverTable(baseName); rc != 0) return rc;
  if (const USHORT rc = DbmDrop(backupName); rc != 0) return rc;

  WorkJournal journal;
  if (const USHORT rc = journal.Begin(TableWork::kPack, baseName, backupName, tempName, false); rc != 0) return rc;
  bool created = false;
  USHORT rc = CopyDefinition(hLog, baseName, tempName, &created);
  if (rc == 0) rc = FillPackTemp(hLog, baseName, tempName);
  if (rc == 0) rc = journal.Enter(WorkPhase::kPackSwap);
  if (rc == 0) rc = ReplaceWithPackTemp(baseName, tempName, backupName);
  // The table is only under the backup name: the journal stays.
  if (rc == kErrRestoreFailed) return rc;
  if (rc != 0) DbmDrop(tempName);
  journal.End();
  return rc;
}

USHORT DbmSort(LHANDLE hLog, USHORT, const char* baseName, const char* newName, USHORT fields,
               char** params) noexcept {
  if (fields == 0) return kScmBadKey;
  if (params == nullptr) return kErrUnreachableBlock;
  for (USHORT i = 0; i < fields; ++i) {
    if (params[i] == nullptr) return kErrUnreachableBlock;
  }
  bool created = false;
  USHORT rc = CopyDefinition(hLog, baseName, newName, &created);
  if (rc == 0) rc = FillSorted(hLog, baseName, newName, fields, params);
  if (rc != 0 && created) DbmDrop(newName);
  return rc;
}

}  // namespace kor
