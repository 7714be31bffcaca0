// The definition calls: fields, indexes, key segments and table information
// of an open table's schema, each refused in the definition states that do
// not allow it, and the new name of a table being defined.
#include <cstring>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

bool Defining(const BTBL& table) { return table.scmd != kScmReadOnly; }

// Indexes of a table open for use can change only where they were added
// after the open: the data file's keys follow the ones before.
bool IndexEditable(const BTBL& table, USHORT Ino) { return Defining(table) || Ino >= table.idxcnt2; }

// A definition call on the table's schema, refused with 219 unless allowed.
template <class Allowed, class Call>
USHORT Define(LHANDLE hLog, LHANDLE Tno, Allowed&& allowed, Call&& call) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) -> USHORT {
    if (!allowed(*pTbl)) return kErrNotInDefinitionMode;
    return call(*pTbl);
  });
}

USHORT DefineFields(LHANDLE hLog, LHANDLE Tno, auto&& call) noexcept {
  return Define(hLog, Tno, Defining, call);
}

USHORT DefineIndex(LHANDLE hLog, LHANDLE Tno, USHORT Ino, auto&& call) noexcept {
  return Define(hLog, Tno, [Ino](const BTBL& table) { return IndexEditable(table, Ino); }, call);
}

USHORT Always(LHANDLE hLog, LHANDLE Tno, auto&& call) noexcept {
  return Define(hLog, Tno, [](const BTBL&) { return true; }, call);
}

USHORT WordAt(const void* pval) {
  USHORT word = 0;
  std::memcpy(&word, pval, sizeof word);
  return word;
}

// Whether field Fno is a memo or a long text, which no key may use.
bool KeylessType(LHANDLE hScm, USHORT Fno) {
  USHORT type = 0;
  if (ScmQueryField(hScm, &Fno, 2, &type) != 0) return false;
  return (type & 0xFF) == kTypeMemo || (type & 0xFF) == kTypeLongText;
}

// The field descriptor after a change of mode `mode`, before the type
// rules; 217 for modes that do not change a definition.
USHORT ApplyFieldChange(SCMPARAMS* field, USHORT mode, const void* pval) {
  if (mode == 0) {
    SCMPARAMS given;
    std::memcpy(&given, pval, sizeof given);
    field->ldsp = given.ldsp;
    field->lsyo = given.lsyo;
    field->type = given.type;
    field->attr = given.attr;
    field->init = given.init;
    return 0;
  }
  const USHORT word = WordAt(pval);
  switch (mode) {
    case 2: field->type = static_cast<BYTE>(word); return 0;
    case 4: field->ldsp = word; return 0;
    case 5: field->lsyo = word; return 0;
    case 7: field->attr = static_cast<BYTE>(word); return 0;
    case 8: field->init = static_cast<BYTE>(word); return 0;
    default: return kErrUnsupportedMode;
  }
}

}  // namespace

USHORT DbmAddField(LHANDLE hLog, LHANDLE Tno, PUSHORT pFno, const char* name) noexcept {
  return DefineFields(hLog, Tno, [&](BTBL& t) { return ScmAddField(t.hScm, pFno, name); });
}

USHORT DbmModifyField(LHANDLE hLog, LHANDLE Tno, USHORT Fno, USHORT mode, const void* pval) noexcept {
  return DefineFields(hLog, Tno, [&](BTBL& t) -> USHORT {
    if (mode == 1) return ScmModifyField(t.hScm, Fno, 1, pval);
    SCMPARAMS field{};
    if (const USHORT rc = ScmQueryField(t.hScm, &Fno, 0, &field); rc != 0) return rc;
    if (mode != 0 && mode != 2 && mode != 4 && mode != 5 && mode != 7 && mode != 8) return kErrUnsupportedMode;
    if (pval == nullptr) return kScmBadMode;
    if (const USHORT rc = ApplyFieldChange(&field, mode, pval); rc != 0) return rc;
    if (const USHORT rc = _DbmCheckFieldParam(&field); rc != 0) return rc;
    return ScmModifyField(t.hScm, Fno, 0, &field);
  });
}

USHORT DbmQueryField(LHANDLE hLog, LHANDLE Tno, PUSHORT pFno, USHORT mode, PVOID pval) noexcept {
  return Always(hLog, Tno, [&](BTBL& t) { return ScmQueryField(t.hScm, pFno, mode, pval); });
}

USHORT DbmDropField(LHANDLE hLog, LHANDLE Tno, USHORT Fno) noexcept {
  return DefineFields(hLog, Tno, [&](BTBL& t) { return ScmDropField(t.hScm, Fno); });
}

USHORT DbmAddIndex(LHANDLE hLog, LHANDLE Tno, PUSHORT pIno, const char* name) noexcept {
  return Always(hLog, Tno, [&](BTBL& t) -> USHORT {
    if (pIno == nullptr) return kScmBadMode;
    // The new index lands at *pIno inside the list, else at its end.
    USHORT count = 0;
    if (const USHORT rc = ScmQueryIndex(t.hScm, nullptr, kScmModeCount, &count); rc != 0) return rc;
    if (!IndexEditable(t, *pIno < count ? *pIno : count)) return kErrNotInDefinitionMode;
    return ScmAddIndex(t.hScm, pIno, name);
  });
}

USHORT DbmModifyIndex(LHANDLE hLog, LHANDLE Tno, USHORT Ino, USHORT mode, const void* pval) noexcept {
  return DefineIndex(hLog, Tno, Ino, [&](BTBL& t) { return ScmModifyIndex(t.hScm, Ino, mode, pval); });
}

USHORT DbmQueryIndex(LHANDLE hLog, LHANDLE Tno, PUSHORT pIno, USHORT mode, PVOID pval) noexcept {
  return Always(hLog, Tno, [&](BTBL& t) { return ScmQueryIndex(t.hScm, pIno, mode, pval); });
}

USHORT DbmDropIndex(LHANDLE hLog, LHANDLE Tno, USHORT Ino) noexcept {
  return DefineIndex(hLog, Tno, Ino, [&](BTBL& t) { return ScmDropIndex(t.hScm, Ino); });
}

USHORT DbmAddKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, PUSHORT pKno, USHORT Fno) noexcept {
  return DefineIndex(hLog, Tno, Ino, [&](BTBL& t) -> USHORT {
    if (KeylessType(t.hScm, Fno)) return kErrMemoFieldInKey;
    return ScmAddKey(t.hScm, Ino, pKno, Fno);
  });
}

USHORT DbmModifyKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, USHORT Kno, USHORT mode, const void* pval) noexcept {
  return DefineIndex(hLog, Tno, Ino, [&](BTBL& t) -> USHORT {
    if (mode == kScmModeSegmentField && pval != nullptr && KeylessType(t.hScm, WordAt(pval))) {
      return kErrMemoFieldInKey;
    }
    return ScmModifyKey(t.hScm, Ino, Kno, mode, pval);
  });
}

USHORT DbmQueryKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, PUSHORT pKno, USHORT mode, PVOID pval) noexcept {
  return Always(hLog, Tno, [&](BTBL& t) { return ScmQueryKey(t.hScm, Ino, pKno, mode, pval); });
}

USHORT DbmDropKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, USHORT Kno) noexcept {
  return DefineIndex(hLog, Tno, Ino, [&](BTBL& t) { return ScmDropKey(t.hScm, Ino, Kno); });
}

USHORT DbmQueryInfo(LHANDLE hLog, LHANDLE Tno, USHORT mode, PVOID pval) noexcept {
  return Always(hLog, Tno, [&](BTBL& t) -> USHORT {
    if (mode != kInfoValuesNotCopied) return ScmQueryInfo(t.hScm, mode, pval);
    if (pval == nullptr) return kErrUnreachableBlock;
    std::memcpy(pval, &t.valuesNotCopied, sizeof t.valuesNotCopied);
    return 0;
  });
}

USHORT DbmModifyInfo(LHANDLE hLog, LHANDLE Tno, USHORT mode, const void* pval) noexcept {
  return Always(hLog, Tno, [&](BTBL& t) -> USHORT {
    // The engine keeps the record and field headers of its tables at 0.
    if (mode == 2 || mode == 3) return kErrUnsupportedMode;
    return ScmModifyInfo(t.hScm, mode, pval);
  });
}

USHORT DbmChangeName(LHANDLE hLog, LHANDLE Tno, const char* fname) noexcept {
  return DefineFields(hLog, Tno, [&](BTBL& t) -> USHORT {
    if (fname == nullptr) return kErrUnreachableBlock;
    const std::size_t length = strnlen(fname, kTableNameSize);
    if (length == kTableNameSize) return kScmNameTooLong;
    char schema[kTableNameSize];
    if (const USHORT rc = DbmMakeFileName(schema, fname, 0); rc != 0) return rc;
    if (const USHORT rc = ScmOpenFile(t.hScm, schema, kScmNew); rc != 0) return rc;
    t.scmd = kScmNew;
    std::memset(t.fname, 0, sizeof t.fname);
    std::memcpy(t.fname, fname, length);
    return 0;
  });
}

}  // namespace kor
