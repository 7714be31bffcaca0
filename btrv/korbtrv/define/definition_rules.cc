// The definition calls on a table record: fields, indexes, key segments and
// table information of its schema, each refused in the definition states
// that do not allow it. Every backend that keeps its tables in BTBL records
// reaches them through these; the engine's Dbm calls add the login and
// table-number checks.
#include <cstring>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

bool Defining(const BTBL& table) { return table.scmd != kScmReadOnly; }

// Indexes of a table open for use can change only where they were added
// after the open: the data file's keys follow the ones before.
bool IndexEditable(const BTBL& table, USHORT Ino) { return Defining(table) || Ino >= table.idxcnt2; }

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

USHORT DefineAddField(BTBL& t, PUSHORT pFno, const char* name) noexcept {
  if (!Defining(t)) return kErrNotInDefinitionMode;
  return ScmAddField(t.hScm, pFno, name);
}

USHORT DefineModifyField(BTBL& t, USHORT Fno, USHORT mode, const void* pval) noexcept {
  if (!Defining(t)) return kErrNotInDefinitionMode;
  if (mode == 1) return ScmModifyField(t.hScm, Fno, 1, pval);
  SCMPARAMS field{};
  if (const USHORT rc = ScmQueryField(t.hScm, &Fno, 0, &field); rc != 0) return rc;
  if (mode != 0 && mode != 2 && mode != 4 && mode != 5 && mode != 7 && mode != 8) return kErrUnsupportedMode;
  if (pval == nullptr) return kScmBadMode;
  if (const USHORT rc = ApplyFieldChange(&field, mode, pval); rc != 0) return rc;
  if (const USHORT rc = _DbmCheckFieldParam(&field); rc != 0) return rc;
  return ScmModifyField(t.hScm, Fno, 0, &field);
}

USHORT DefineQueryField(BTBL& t, PUSHORT pFno, USHORT mode, PVOID pval) noexcept {
  return ScmQueryField(t.hScm, pFno, mode, pval);
}

USHORT DefineDropField(BTBL& t, USHORT Fno) noexcept {
  if (!Defining(t)) return kErrNotInDefinitionMode;
  return ScmDropField(t.hScm, Fno);
}

USHORT DefineAddIndex(BTBL& t, PUSHORT pIno, const char* name) noexcept {
  if (pIno == nullptr) return kScmBadMode;
  // The new index lands at *pIno inside the list, else at its end.
  USHORT count = 0;
  if (const USHORT rc = ScmQueryIndex(t.hScm, nullptr, kScmModeCount, &count); rc != 0) return rc;
  if (!IndexEditable(t, *pIno < count ? *pIno : count)) return kErrNotInDefinitionMode;
  return ScmAddIndex(t.hScm, pIno, name);
}

USHORT DefineModifyIndex(BTBL& t, USHORT Ino, USHORT mode, const void* pval) noexcept {
  if (!IndexEditable(t, Ino)) return kErrNotInDefinitionMode;
  return ScmModifyIndex(t.hScm, Ino, mode, pval);
}

USHORT DefineQueryIndex(BTBL& t, PUSHORT pIno, USHORT mode, PVOID pval) noexcept {
  return ScmQueryIndex(t.hScm, pIno, mode, pval);
}

USHORT DefineDropIndex(BTBL& t, USHORT Ino) noexcept {
  if (!IndexEditable(t, Ino)) return kErrNotInDefinitionMode;
  return ScmDropIndex(t.hScm, Ino);
}

USHORT DefineAddKey(BTBL& t, USHORT Ino, PUSHORT pKno, USHORT Fno) noexcept {
  if (!IndexEditable(t, Ino)) return kErrNotInDefinitionMode;
  if (KeylessType(t.hScm, Fno)) return kErrMemoFieldInKey;
  return ScmAddKey(t.hScm, Ino, pKno, Fno);
}

USHORT DefineModifyKey(BTBL& t, USHORT Ino, USHORT Kno, USHORT mode, const void* pval) noexcept {
  if (!IndexEditable(t, Ino)) return kErrNotInDefinitionMode;
  if (mode == kScmModeSegmentField && pval != nullptr && KeylessType(t.hScm, WordAt(pval))) {
    return kErrMemoFieldInKey;
  }
  return ScmModifyKey(t.hScm, Ino, Kno, mode, pval);
}

USHORT DefineQueryKey(BTBL& t, USHORT Ino, PUSHORT pKno, USHORT mode, PVOID pval) noexcept {
  return ScmQueryKey(t.hScm, Ino, pKno, mode, pval);
}

USHORT DefineDropKey(BTBL& t, USHORT Ino, USHORT Kno) noexcept {
  if (!IndexEditable(t, Ino)) return kErrNotInDefinitionMode;
  return ScmDropKey(t.hScm, Ino, Kno);
}

USHORT DefineQueryInfo(BTBL& t, USHORT mode, PVOID pval) noexcept {
  if (mode != kInfoValuesNotCopied) return ScmQueryInfo(t.hScm, mode, pval);
  if (pval == nullptr) return kErrUnreachableBlock;
  std::memcpy(pval, &t.valuesNotCopied, sizeof t.valuesNotCopied);
  return 0;
}

USHORT DefineModifyInfo(BTBL& t, USHORT mode, const void* pval) noexcept {
  // Tables keep their record and field headers at 0.
  if (mode == 2 || mode == 3) return kErrUnsupportedMode;
  return ScmModifyInfo(t.hScm, mode, pval);
}

}  // namespace kor
