// Creating a new table and rebuilding a redefined one: the backup copy made
// first, the keys rebuilt in place when only they changed, otherwise new
// files with the records copied over from the old ones set aside, and the
// backup put back when a step fails. No step loses the table's records:
// the set-aside files go only once the records are safely in the new table
// or the backup is back in place.
#include <cstring>
#include <optional>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/define/define_internal.h"
#include "btrv/korbtrv/define/rebuild_faults.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/engine/table_work.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/prf/prf.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "platform/files/files.h"

namespace kor {
namespace {

using define_internal::TableRecord;
using define_internal::WithDataFile;

// Change mask bits of the schema comparison.
constexpr USHORT kConvertRecords = 0x0001;
constexpr USHORT kKeysDiffer = 0x0002;
constexpr USHORT kNamesDiffer = 0x0004;
constexpr USHORT kFullRebuild = 0x8007;
constexpr USHORT kNewTable = 0xFFFF;
constexpr USHORT kUncomparable = 0x8003;

// KORSQL.INI [バックアップ] 作成モード: whether a rebuild keeps its backup.
constexpr const char* kIniFile = "KORSQL.INI";
constexpr const char* kBackupSection = "\x83\x6F\x83\x62\x83\x4E\x83\x41\x83\x62\x83\x76";
constexpr const char* kBackupModeKey = "\x8D\xEC\x90\xAC\x83\x82\x81\x5B\x83\x68";

std::optional<std::pair<RebuildStep, USHORT>>& ArmedFault() {
  static std::optional<std::pair<RebuildStep, USHORT>> fault;
  return fault;
}

// Runs one step of a rebuild, unless a test has armed a fault for it.
template <class Body>
USHORT Step(RebuildStep step, Body&& body) {
  auto& fault = ArmedFault();
  if (fault && fault->first == step) {
    const USHORT status = fault->second;
    fault.reset();
    return status;
  }
  return body();
}

// A definition that a data file can take: fields, at most one memo.
USHORT CheckDefinition(LHANDLE hScm) {
  USHORT count = 0;
  if (const USHORT rc = ScmQueryField(hScm, nullptr, kScmModeCount, &count); rc != 0) return rc;
  if (count == 0) return kErrCreateRefused;
  USHORT memos = 0;
  for (USHORT f = 0; f < count; ++f) {
    USHORT type = 0;
    if (const USHORT rc = ScmQueryField(hScm, &f, 2, &type); rc != 0) return rc;
    if ((type & 0xFF) == kTypeMemo) ++memos;
  }
  return memos > 1 ? kErrTooManyMemoFields : 0;
}

// Whether both files of a table are there.
bool TableFilesPresent(const char* table) {
  for (USHORT kind = 0; kind < 2; ++kind) {
    char name[kTableNameSize];
    if (DbmMakeFileName(name, table, kind) != 0) return false;
    platform::FoundFile found;
    if (platform::FindFirst(name, platform::FILE_NORMAL, nullptr, &found) != platform::NO_ERROR) return false;
    const char* slash = std::strrchr(name, '/');
    if (found.name != (slash != nullptr ? slash + 1 : name)) return false;
  }
  return true;
}

bool KeepsBackup() {
  char mode[kTableNameSize];
  GetPrivateProfileString(kBackupSection, kBackupModeKey, "YES", mode, sizeof mode, kIniFile);
  return mode[0] != 'n' && mode[0] != 'N';
}

class TableBuild {
 public:
  TableBuild(LHANDLE hLog, LHANDLE Tno, BLOG& login, BTBL& table, USHORT wOpt)
      : hLog_(hLog), Tno_(Tno), login_(login), table_(table), wOpt_(wOpt) {}

  USHORT Run() {
    if (table_.scmd != kScmReadWrite && table_.scmd != kScmNew) return kErrNotInDefinitionMode;
    if (const USHORT rc = CheckDefinition(table_.hScm); rc != 0) return rc;
    if (const USHORT rc = DbmMakeBakID(backup_, table_.fname); rc != 0) return rc;
    if (const USHORT rc = DbmMakeBakID2(aside_, table_.fname); rc != 0) return rc;
    redefine_ = table_.scmd == kScmReadWrite;
    table_.valuesNotCopied = 0;
    bool dropBackup = !KeepsBackup();

    USHORT changes = kNewTable;
    if (redefine_) {
      // The journal lets the next open finish or undo a rebuild that
      // stops halfway (the process killed, the machine down).
      if (const USHORT rc = journal_.Begin(TableWork::kRebuild, table_.fname, backup_, aside_, dropBackup); rc != 0) {
        return rc;
      }
      // Without a whole backup nothing is touched.
      if (const USHORT rc = MakeBackup(); rc != 0) {
        journal_.End();
        return rc;
      }
      changes = Compare();
    }
    if ((changes & kNamesDiffer) != 0) changes = kFullRebuild;
    USHORT rc = (changes & kConvertRecords) == 0 && (changes & kKeysDiffer) != 0 ? RebuildKeys() : FullBuild();

    // Values the new definition cannot hold were left empty: the backup
    // keeps them, whatever the profile says.
    if (rc == 0 && table_.valuesNotCopied > 0) {
      rc = kErrValuesNotCopied;
      dropBackup = false;
    }
    bool whole = !redefine_ || rc == 0 || rc == kErrValuesNotCopied;
    if (!whole) {
      const USHORT restoreRc = Restore();
      whole = restoreRc != kErrRestoreFailed;
      if (restoreRc != 0) rc = restoreRc;
    }
    // A failed restore leaves the journal: the next open puts the
    // set-aside files (or the backup) back.
    if (!whole) return rc;
    if (redefine_) journal_.Enter(WorkPhase::kFinishing, dropBackup);
    DbmDrop(aside_);
    if ((rc == 0 || rc == kErrValuesNotCopied) && dropBackup) DbmDrop(backup_);
    journal_.End();
    return rc;
  }

 private:
  // The schema lets go of its file while the files are copied or moved.
  USHORT Detach() {
    const USHORT rc = ScmOpenFile(table_.hScm, nullptr, kScmNoFile);
    if (rc == 0) detached_ = true;
    return rc;
  }
  USHORT Attach(USHORT mode) {
    const USHORT rc = ScmOpenFile(table_.hScm, nullptr, mode);
    if (rc == 0) detached_ = false;
    return rc;
  }

  // Copies the table's files to the backup name. A backup that is not
  // whole is removed again.
  USHORT MakeBackup() {
    if (const USHORT rc = Detach(); rc != 0) return rc;
    USHORT rc = DbmDrop(backup_);
    if (rc == 0) rc = Step(RebuildStep::kBackupCopy, [&] { return DbmCopy(0, table_.fname, backup_); });
    if (rc != 0) DbmDrop(backup_);
    const USHORT attachRc = Attach(kScmReadWrite);
    return rc != 0 ? rc : attachRc;
  }

  // The change mask of the new definition against the backup's; 0 (a full
  // rebuild) when the backup does not open.
  USHORT Compare() {
    LHANDLE old = 0;
    if (DbmOpen(hLog_, &old, backup_, kOpenExclusive) != 0) return 0;
    USHORT changes = ScmCmpInfo(TableRecord(hLog_, old)->hScm, table_.hScm);
    if (changes == kScmBadHandle) changes = kUncomparable;
    DbmClose2(hLog_, old);
    return changes;
  }

  // Only keys changed: drop and add every key of the data file in place.
  USHORT RebuildKeys() {
    if (const USHORT rc = journal_.Enter(WorkPhase::kKeysInPlace); rc != 0) return rc;
    const USHORT rc = Step(RebuildStep::kKeysInPlace, [&] {
      return WithDataFile(login_, table_, [&]() -> USHORT {
        LHANDLE old = 0;
        if (const USHORT openRc = DbmOpen(hLog_, &old, backup_, kOpenExclusive); openRc != 0) return openRc;
        PTBL oldTable = TableRecord(hLog_, old);
        const USHORT fromIndex = table_.idxcnt2;
        table_.idxcnt2 = 0;
        keysTouched_ = true;
        const USHORT buildRc = ScmCmpMdxDrop(oldTable, oldTable->hScm, &table_, table_.hScm, _DbmCreateIndex);
        table_.idxcnt2 = fromIndex;
        DbmClose2(hLog_, old);
        return buildRc;
      });
    });
    if (rc != 0) return rc;
    return Step(RebuildStep::kWriteSchema, [&] { return ScmUpdate(table_.hScm); });
  }

  // New files for the table; for a redefinition the old ones are set aside
  // first and their records copied over last.
  USHORT FullBuild() {
    USHORT rc = 0;
    if (redefine_) {
      rc = Detach();
      if (rc == 0) rc = DbmDrop(aside_);
      if (rc == 0) rc = journal_.Enter(WorkPhase::kSetAside);
      if (rc == 0) {
        renameTried_ = true;
        rc = Step(RebuildStep::kSetAside, [&] { return DbmRename(table_.fname, aside_); });
        setAside_ = rc == 0;
      }
      if (rc == 0) rc = Attach(kScmNew);
    }
    if (rc == 0) rc = Step(RebuildStep::kWriteSchema, [&] { return ScmUpdate(table_.hScm); });
    if (rc == 0) rc = Step(RebuildStep::kCreateData, [&] { return _DbmCreateTable(&table_); });
    if (rc != 0) return rc;
    table_.scmd = kScmReadWrite;
    rc = Step(RebuildStep::kBuildKeys, [&] { return DbmCreateIndex(hLog_, Tno_); });
    if (rc == 0 && login_.user[0] != '\0') {
      rc = Step(RebuildStep::kSetOwner, [&] { return DbmChangeOwner(hLog_, Tno_, 1); });
    }
    if (rc == 0 && redefine_) rc = Step(RebuildStep::kCopyRecords, [&] { return DbmAppendBackup(hLog_, Tno_, wOpt_); });
    return rc;
  }

  // Puts the backup in place of the table's files, unless they are still
  // the table's own: the keys were not touched and the files not moved (a
  // failed rename puts back what it moved). The in-memory schema keeps the
  // new definition and is attached to the restored file again. 0 when the
  // table is back; kErrRestoreFailed when its files could not be put back;
  // the attach's status when the files are back but the schema could not
  // take its file again.
  USHORT Restore() {
    const bool replaced = keysTouched_ || setAside_ || (renameTried_ && !TableFilesPresent(table_.fname));
    if (replaced) {
      // Without its files the schema stays detached rather than create an
      // empty schema file where the set-aside one is to come back.
      if (Detach() != 0) return kErrRestoreFailed;
      USHORT rc = DbmDrop(table_.fname);
      if (rc == 0) rc = Step(RebuildStep::kRestore, [&] { return DbmRename(backup_, table_.fname); });
      if (rc != 0) return kErrRestoreFailed;
    }
    if (detached_) return Step(RebuildStep::kReattach, [&] { return Attach(table_.scmd); });
    return 0;
  }

  LHANDLE hLog_;
  LHANDLE Tno_;
  BLOG& login_;
  BTBL& table_;
  USHORT wOpt_;
  bool redefine_ = false;
  bool detached_ = false;     // the schema holds no file
  bool keysTouched_ = false;  // the data file's keys were dropped in place
  bool renameTried_ = false;  // the table's files were to move to the set-aside name
  bool setAside_ = false;     // ... and did
  char backup_[kTableNameSize] = {};
  char aside_[kTableNameSize] = {};
  WorkJournal journal_;
};

}  // namespace

void SetRebuildFault(RebuildStep step, USHORT status) noexcept { ArmedFault() = std::pair{step, status}; }

void ClearRebuildFault() noexcept { ArmedFault().reset(); }

USHORT DbmCreateTable(LHANDLE hLog, LHANDLE Tno, USHORT wOpt) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) { return TableBuild(hLog, Tno, *pLog, *pTbl, wOpt).Run(); });
}

}  // namespace kor
