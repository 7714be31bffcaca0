// Opening a table under a login, for data access (the schema read-only and
// the data file through the record manager) or for definition (the schema
// alone), and closing it again with the removal of temporary keys.
#include <cstring>
#include <memory>
#include <new>

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/engine/table_work.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"
#include "platform/files/files.h"

namespace kor {
namespace {

namespace pf = platform;

// Open modes of the record manager.
constexpr USHORT kBtrNormal = 0;
constexpr USHORT kBtrReadOnly = static_cast<USHORT>(-2);
constexpr USHORT kBtrExclusive = static_cast<USHORT>(-4);
constexpr USHORT kBtrWrongOwner = 51;

constexpr LHANDLE kNoSchema = 0xFFFFFFFFu;
constexpr LHANDLE kNoTable = 0xFFFFFFFFu;

// Whether the file name of a table name has an extension.
bool HasExtension(const char* fname) {
  const char* slash = std::strrchr(fname, '/');
  return std::strchr(slash != nullptr ? slash + 1 : fname, '.') != nullptr;
}

// Whether the table's schema file exists and can be read.
bool SchemaFileOpens(const BTBL& table) {
  char name[kTableNameSize];
  if (DbmMakeFileName(name, table.fname, 0) != 0) return false;
  return DlbOpen(nullptr, name, pf::OPEN_ACTION_OPEN_IF_EXISTS | pf::OPEN_ACTION_FAIL_IF_NEW,
                 pf::OPEN_ACCESS_READONLY | pf::OPEN_SHARE_DENYNONE) == 0;
}

// The read capacity of a table open for data access: the fixed part and
// room for the memo texts, within the record buffer.
USHORT ReadCapacity(const BTBL& table) {
  SINF* s = _ScmBeginTask(table.hScm);
  if (s == nullptr) return kDefaultReadCapacity;
  const ULONG capacity = 1024UL * table.varcnt + s->reched + s->reclen + kMaxMemoLength;
  _ScmEndTask(s);
  return capacity < kDefaultReadCapacity ? static_cast<USHORT>(capacity) : kDefaultReadCapacity;
}

// Lets go of what a table record holds: its data file and its schema.
// Returns the first failure.
USHORT ReleaseTable(BTBL& table) {
  USHORT rc = 0;
  if (table.hDbm != kNoDataFile) {
    rc = BtrClose(table.hDbm);
    table.hDbm = kNoDataFile;
  }
  if (table.hScm != 0 && table.hScm != kNoSchema) {
    const USHORT scmRc = ScmClose(table.hScm);
    if (rc == 0) rc = scmRc;
    table.hScm = 0;
  }
  return rc;
}

// Drops the keys added to the data file while the table was open (key
// numbers from idxcnt1 on), when the file can be had exclusively: whoever
// else still uses the file may still use them.
void DropTemporaryKeys(const BLOG& login, const BTBL& table) {
  LHANDLE h = kNoDataFile;
  if (_DbmOpenDataFile(login, table.fname, kBtrExclusive, &h, DataFileAttempts::kOnce) != 0) return;
  while (BtrDropIndex(h, table.idxcnt1) == 0) {
  }
  BtrClose(h);
}

USHORT CloseTable(LHANDLE hLog, LHANDLE Tno, bool endTransaction) {
  PLOG pLog = nullptr;
  PTBL pTbl = nullptr;
  if (const USHORT rc = _DbmBeginTask(hLog, &pLog, Tno, &pTbl); rc != 0) return rc;
  USHORT dataRc = 0;
  if (pTbl->hDbm != kNoDataFile) {
    if (endTransaction) BtrCommitWork();
    dataRc = BtrClose(pTbl->hDbm);
    // A data file that did not close stays with the record manager until
    // it ends; the table goes all the same.
    pTbl->hDbm = kNoDataFile;
    if (dataRc == 0) DropTemporaryKeys(*pLog, *pTbl);
  }
  _ReleaseFilter(pTbl);
  const USHORT rc = ReleaseTable(*pTbl);
  _DbmEndTask(pLog, pTbl);
  pLog->hTbl[Tno - 1].reset();
  return rc != 0 ? rc : dataRc;
}

}  // namespace

USHORT _DbmOpenDataFile(const BLOG& login, const char* tableName, USHORT btrMode, LHANDLE* phDbm,
                        DataFileAttempts attempts) noexcept {
  char name[kTableNameSize];
  if (const USHORT rc = DbmMakeFileName(name, tableName, 1); rc != 0) return rc;
  auto* file = reinterpret_cast<PBYTE>(name);
  char owner[sizeof login.user];
  std::memcpy(owner, login.user, sizeof owner);
  auto* ownerName = reinterpret_cast<PBYTE>(owner);
  return attempts == DataFileAttempts::kRetried ? BtrOpen(phDbm, file, ownerName, btrMode)
                                                : BtrOpen2(phDbm, file, ownerName, btrMode);
}

USHORT _DbmOpenMode(PLOG pLog, PTBL pTbl, USHORT oMode) noexcept {
  pTbl->scmd = kScmReadOnly;
  char schema[kTableNameSize];
  if (const USHORT rc = DbmMakeFileName(schema, pTbl->fname, 0); rc != 0) return rc;
  if (const USHORT rc = ScmOpen(&pTbl->hScm, schema, kScmReadOnly, 0); rc != 0) return rc;

  SINF* s = _ScmBeginTask(pTbl->hScm);
  if (s == nullptr) return kScmBadHandle;
  pTbl->idxcnt2 = s->index.count;
  pTbl->idxcnt1 = 0;
  for (USHORT p = 0; p < s->index.count; ++p) {
    if (s->index.ktbl[s->index.order[p]].kcnt > 0) ++pTbl->idxcnt1;
  }
  const bool extended = s->version == kScmVersionExtended;
  char fext[sizeof s->fext];
  std::memcpy(fext, s->fext, sizeof fext);
  fext[sizeof fext - 1] = '\0';
  _ScmEndTask(s);

  pTbl->oMode = oMode;
  const USHORT btrMode = oMode == kOpenExclusive ? kBtrExclusive : oMode == kOpenReadOnly ? kBtrReadOnly : kBtrNormal;
  // An extended schema names its data file's extension, which a table name
  // without one takes on.
  if (extended && fext[0] != '\0' && !HasExtension(pTbl->fname)) {
    const std::size_t length = std::strlen(pTbl->fname);
    if (length + 1 + std::strlen(fext) >= sizeof pTbl->fname) return kScmNameTooLong;
    pTbl->fname[length] = '.';
    std::strcpy(pTbl->fname + length + 1, fext);
  }
  if (const USHORT rc = _DbmOpenDataFile(*pLog, pTbl->fname, btrMode, &pTbl->hDbm); rc != 0) {
    pTbl->hDbm = kNoDataFile;
    return rc;
  }
  USHORT keys = 0;
  if (BtrQueryFileInfo(pTbl->hDbm, nullptr, nullptr, nullptr, &keys) == 0) pTbl->idxcnt1 = keys;
  return 0;
}

USHORT _DbmCreateMode(PLOG pLog, PTBL pTbl, USHORT oMode, USHORT xFlag) noexcept {
  const bool existing = oMode == kDefineExisting || oMode == kDefineExistingExtended;
  pTbl->scmd = existing ? kScmReadWrite : pTbl->fname[0] == '\0' ? kScmNoFile : kScmNew;
  pTbl->hDbm = kNoDataFile;
  char schema[kTableNameSize] = "";
  if (pTbl->scmd != kScmNoFile) {
    if (const USHORT rc = DbmMakeFileName(schema, pTbl->fname, 0); rc != 0) return rc;
    // The data file must be free for a redefinition; a new definition must
    // not replace a table that another owner protects.
    LHANDLE probe = kNoDataFile;
    const USHORT rc = _DbmOpenDataFile(*pLog, pTbl->fname, kBtrExclusive, &probe);
    if (rc == 0) BtrClose(probe);
    if (existing && rc != 0) return rc;
    if (!existing && rc == kBtrWrongOwner && SchemaFileOpens(*pTbl)) return kBtrWrongOwner;
  }
  if (const USHORT rc = ScmOpen(&pTbl->hScm, schema, pTbl->scmd, xFlag); rc != 0) return rc;
  const USHORT none = 0;
  ScmModifyInfo(pTbl->hScm, 2, &none);
  ScmModifyInfo(pTbl->hScm, 3, &none);
  return 0;
}

USHORT DbmOpen(LHANDLE hLog, LHANDLE* pTno, const char* fName, USHORT oMode) noexcept {
  if (pTno == nullptr) return kErrUnreachableBlock;
  *pTno = kNoTable;
  PLOG pLog = nullptr;
  if (const USHORT rc = _DbmBeginLogin(hLog, &pLog); rc != 0) return rc;
  LHANDLE Tno = 1;
  while (Tno <= kMaxTables && pLog->hTbl[Tno - 1]) ++Tno;
  if (Tno > kMaxTables) return kErrTooManyTables;

  const char* name = fName != nullptr ? fName : "";
  if (strnlen(name, kTableNameSize) == kTableNameSize) return kScmNameTooLong;
  // A rebuild or a pack that a process left half done is finished or
  // undone first, so that the table opens whole.
  if (const USHORT rc = _DbmRecoverTable(name); rc != 0) return rc;
  std::unique_ptr<BTBL> table(new (std::nothrow) BTBL);
  if (!table) return kErrNoMemory;
  std::strcpy(table->fname, name);

  USHORT rc = 0;
  if (oMode < kDefineExisting) {
    rc = _DbmOpenMode(pLog, table.get(), oMode);
  } else {
    rc = _DbmCreateMode(pLog, table.get(), oMode, oMode >= kDefineExistingExtended ? 1 : 0);
    if (rc == 0 && oMode <= kDefineNew) rc = ScmModifyInfo(table->hScm, 5, &kScmVersionStandard);
  }
  if (rc != 0) {
    ReleaseTable(*table);
    return rc;
  }

  BTBL& opened = *table;
  pLog->hTbl[Tno - 1] = std::move(table);
  *pTno = Tno;
  _DbmInitRecord(&opened, 0);
  _SetInstance(&opened, 1);
  if (oMode < kDefineExisting) {
    opened.sIdxSts01 = 0;
    opened.sIdxNo = NoKeyRanges();
    opened.buflen = ReadCapacity(opened);
  }
  return 0;
}

USHORT DbmClose(LHANDLE hLog, LHANDLE Tno) noexcept { return CloseTable(hLog, Tno, true); }

USHORT DbmClose2(LHANDLE hLog, LHANDLE Tno) noexcept { return CloseTable(hLog, Tno, false); }

}  // namespace kor
