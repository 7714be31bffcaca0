// Copying records between two versions of a table: from the set-aside files
// of a rebuild into the new data file, field values matched by name or by
// position and adjusted where the two types read a text differently.
#include <cstring>
#include <memory>
#include <new>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/define/define_internal.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

using define_internal::TableRecord;
using define_internal::WithDataFile;

constexpr USHORT kEndOfFile = 9;

bool IsText(USHORT type) { return type == kTypeText || type == kTypeMemo || type == kTypeLongText; }
bool IsDateOrTime(USHORT type) { return type == kTypeTime || type == kTypeDate; }

// The buffer for the text of source field s: the caller's work block, or a
// larger one for a field whose text does not fit it.
char* ValueBuffer(LHANDLE hLog, LHANDLE sTno, USHORT s, PBYTE pWrk, std::unique_ptr<char[]>* larger) {
  std::size_t size = kCopyValueSize;
  const PTBL source = TableRecord(hLog, sTno);
  if (source == nullptr || _DbmValueTextSize(source, s, &size) != 0 || size <= kCopyValueSize) {
    return reinterpret_cast<char*>(pWrk);
  }
  larger->reset(new (std::nothrow) char[size]);
  return larger->get();
}

}  // namespace

void _DataConvert(USHORT sType, USHORT dType, char* pWork) noexcept {
  if (pWork == nullptr) return;
  if (sType == kTypeLogical && IsText(dType)) {
    std::strcpy(pWork, pWork[0] == '1' ? "Y" : "N");
  } else if ((sType == kTypeLogical && IsDateOrTime(dType)) ||
             (IsDateOrTime(sType) && (dType == kTypeLogical || (IsDateOrTime(dType) && dType != sType)))) {
    pWork[0] = '\0';
  }
}

USHORT DbmCopyField(LHANDLE hLog, LHANDLE dTno, LHANDLE sTno, USHORT wOpt, USHORT fClr, PBYTE pWrk) noexcept {
  if (pWrk == nullptr) return 0;
  if (fClr != 0) DbmInitField(hLog, dTno, 0);
  USHORT matched = 0;
  const PTBL destination = TableRecord(hLog, dTno);
  char name[sizeof(SCMPARAMS::name)];
  for (USHORT s = 0; DbmQueryField(hLog, sTno, &s, 1, name) == 0; ++s) {
    USHORT d = s;
    if (wOpt == 0 && DbmQueryField(hLog, dTno, &d, kScmModeFind, name) != 0) continue;
    std::unique_ptr<char[]> larger;
    char* text = ValueBuffer(hLog, sTno, s, pWrk, &larger);
    USHORT sType = 0;
    if (text == nullptr || DbmGetValue(hLog, sTno, s, text, &sType) != 0) continue;
    USHORT dType = 0;
    if (text[0] != '\0' && DbmQueryField(hLog, dTno, &d, 2, &dType) == 0) _DataConvert(sType, dType & 0xFF, text);
    // A value the destination cannot take leaves it as it was, and is
    // counted: a rebuild reports what it could not carry over.
    if (DbmSetValue(hLog, dTno, d, text) != 0 && text[0] != '\0' && destination != nullptr) {
      ++destination->valuesNotCopied;
    }
    if (wOpt == 0) ++matched;
  }
  return matched;
}

USHORT DbmAppendRecord(LHANDLE hLog, LHANDLE dTno, LHANDLE sTno, USHORT wOpt) noexcept {
  std::unique_ptr<BYTE[]> value(new (std::nothrow) BYTE[kCopyValueSize]);
  if (!value) return kErrNoMemory;
  USHORT rc = DbmFetch(hLog, sTno, kFetchFirst, 0);
  while (rc == 0) {
    DbmCopyField(hLog, dTno, sTno, wOpt, 1, value.get());
    if (const USHORT insertRc = DbmInsert(hLog, dTno); insertRc != 0) return insertRc;
    rc = DbmFetch(hLog, sTno, kFetchNext, 0);
  }
  return rc == kEndOfFile ? 0 : rc;
}

USHORT DbmAppendBackup(LHANDLE hLog, LHANDLE Tno, USHORT wOpt) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) -> USHORT {
    char aside[kTableNameSize];
    if (const USHORT rc = DbmMakeBakID2(aside, pTbl->fname); rc != 0) return rc;
    return WithDataFile(*pLog, *pTbl, [&]() -> USHORT {
      LHANDLE source = 0;
      if (const USHORT rc = DbmOpen(hLog, &source, aside, kOpenExclusive); rc != 0) return rc;
      const USHORT rc = DbmAppendRecord(hLog, Tno, source, wOpt);
      // The caller's transaction, if any, is not this copy's to end.
      const USHORT closeRc = DbmClose2(hLog, source);
      return rc != 0 ? rc : closeRc;
    });
  });
}

}  // namespace kor
