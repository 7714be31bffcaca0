// The definition calls of the engine: the login and table-number checks
// around the definition calls on a table record, and the new name of a
// table being defined.
#include <cstring>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {

// Each Dbm call here passes its arguments to the Define call of the same name, on the table record
// that WithTable hands over. The definition-state rules live in those Define calls.
USHORT DbmAddField(LHANDLE hLog, LHANDLE Tno, PUSHORT pFno, const char* name) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineAddField(*pTbl, pFno, name); });
}

// DefineModifyField reads the whole field descriptor, applies the change and checks the result
// before it writes the field back.
USHORT DbmModifyField(LHANDLE hLog, LHANDLE Tno, USHORT Fno, USHORT mode, const void* pval) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineModifyField(*pTbl, Fno, mode, pval); });
}

// Queries make no definition-state check, so they work on a table open read-only as well.
USHORT DbmQueryField(LHANDLE hLog, LHANDLE Tno, PUSHORT pFno, USHORT mode, PVOID pval) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineQueryField(*pTbl, pFno, mode, pval); });
}

USHORT DbmDropField(LHANDLE hLog, LHANDLE Tno, USHORT Fno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineDropField(*pTbl, Fno); });
}

// DefineAddIndex refuses an add on a table open for use only where the new index would land below
// the table's index count at open.
USHORT DbmAddIndex(LHANDLE hLog, LHANDLE Tno, PUSHORT pIno, const char* name) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineAddIndex(*pTbl, pIno, name); });
}

USHORT DbmModifyIndex(LHANDLE hLog, LHANDLE Tno, USHORT Ino, USHORT mode, const void* pval) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineModifyIndex(*pTbl, Ino, mode, pval); });
}

USHORT DbmQueryIndex(LHANDLE hLog, LHANDLE Tno, PUSHORT pIno, USHORT mode, PVOID pval) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineQueryIndex(*pTbl, pIno, mode, pval); });
}

USHORT DbmDropIndex(LHANDLE hLog, LHANDLE Tno, USHORT Ino) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineDropIndex(*pTbl, Ino); });
}

// DefineAddKey refuses memo and long text fields as key segments.
USHORT DbmAddKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, PUSHORT pKno, USHORT Fno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineAddKey(*pTbl, Ino, pKno, Fno); });
}

USHORT DbmModifyKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, USHORT Kno, USHORT mode, const void* pval) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineModifyKey(*pTbl, Ino, Kno, mode, pval); });
}

USHORT DbmQueryKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, PUSHORT pKno, USHORT mode, PVOID pval) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineQueryKey(*pTbl, Ino, pKno, mode, pval); });
}

USHORT DbmDropKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, USHORT Kno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineDropKey(*pTbl, Ino, Kno); });
}

// The kInfoValuesNotCopied mode reads the table record's count of values a record copy could not
// carry over. Every other mode reads the schema.
USHORT DbmQueryInfo(LHANDLE hLog, LHANDLE Tno, USHORT mode, PVOID pval) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineQueryInfo(*pTbl, mode, pval); });
}

// DefineModifyInfo refuses modes 2 and 3, since tables keep their record and field headers at 0.
USHORT DbmModifyInfo(LHANDLE hLog, LHANDLE Tno, USHORT mode, const void* pval) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return DefineModifyInfo(*pTbl, mode, pval); });
}

// The new schema file is opened before scmd and fname change, so a failure at any step leaves both
// as they were.
USHORT DbmChangeName(LHANDLE hLog, LHANDLE Tno, const char* fname) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) -> USHORT {
    BTBL& t = *pTbl;
    if (t.scmd == kScmReadOnly) return kErrNotInDefinitionMode;
    if (fname == nullptr) return kErrUnreachableBlock;
    // strnlen stops at kTableNameSize, so a name with no terminator in that span is refused.
    // kTableNameSize - 1 characters is the longest accepted.
    const std::size_t length = strnlen(fname, kTableNameSize);
    if (length == kTableNameSize) return kScmNameTooLong;
    char schema[kTableNameSize];
    // Mode 0 builds the schema file's name, while _DbmCreateTable passes 1 for the data file's.
    if (const USHORT rc = DbmMakeFileName(schema, fname, 0); rc != 0) return rc;
    if (const USHORT rc = ScmOpenFile(t.hScm, schema, kScmNew); rc != 0) return rc;
    t.scmd = kScmNew;
    // Zeroing the whole field first leaves no bytes of a longer old name after the copied one.
    std::memset(t.fname, 0, sizeof t.fname);
    std::memcpy(t.fname, fname, length);
    return 0;
  });
}

}  // namespace kor
