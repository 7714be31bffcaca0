// Table definition and creation: the definition calls on a table open in a
// definition mode (fields, indexes, key segments, table information, its
// name), the type rules that fix a field's stored length and key type, the
// blocks handed to the record manager, creating and rebuilding a table with
// its backup, and copying records between two versions of a table.
// Every call returns a 16-bit error number (0 success) unless said.
#pragma once

#include <bit>
#include <cstddef>

#include "btrv/korbtrv/engine/tables.h"
#include "kor/korapi.h"
#include "kor/kortypes.h"

namespace kor {

static_assert(std::endian::native == std::endian::little, "the record manager's blocks are little-endian");

#pragma pack(push, 1)

// File layout block handed to the record manager to create a data file;
// its published layout, do not reorder. Offset/size: reclen 0/2 (fixed
// record length), pagsiz 2/2, idxcnt 4/2 (0: created without keys), reccnt
// 6/4, flflag 10/2 (1: variable-length records), sysrsv 12/2, palloc 14/2.
struct FSPEC {
  USHORT reclen;
  USHORT pagsiz;
  USHORT idxcnt;
  ULONG reccnt;
  USHORT flflag;
  USHORT sysrsv;
  USHORT palloc;
};

// Key segment block handed to the record manager to add a key; its
// published layout, do not reorder. Offset/size: offset 0/2 (from 1),
// length 2/2, keyflg 4/2, keycnt 6/4, keytyp 10/1, nulchr 11/1, sysrsv 12/4.
struct KSPEC {
  USHORT offset;
  USHORT length;
  USHORT keyflg;
  ULONG keycnt;
  BYTE keytyp;
  BYTE nulchr;
  ULONG sysrsv;
};

#pragma pack(pop)

static_assert(sizeof(FSPEC) == 16, "file layout block");
static_assert(sizeof(KSPEC) == 16, "key segment block");

// Key flags of a segment: every key is a supplemental key with an extended
// key type; the others follow the segment's attribute byte.
inline constexpr USHORT kKeyFlagDuplicates = 0x0001;
inline constexpr USHORT kKeyFlagModifiable = 0x0002;
inline constexpr USHORT kKeyFlagSegmented = 0x0010;
inline constexpr USHORT kKeyFlagDescending = 0x0040;
inline constexpr USHORT kKeyFlagSupplementalExtended = 0x0180;

// Segment attribute bits (schema katt).
inline constexpr BYTE kSegmentUnique = 0x02;
inline constexpr BYTE kSegmentModifiable = 0x04;
inline constexpr BYTE kSegmentDescending = 0x08;

// A parameter block: a 16-bit byte count followed by the key segment blocks. The
// work block of the key builder (kScmIndexWorkSize bytes) holds one index.
inline constexpr std::size_t kParamCountSize = 2;
// The value buffer of the record copy (DbmCopyField's pWrk).
inline constexpr std::size_t kCopyValueSize = 1040;
// Page size of a new data file when the user profile names none, and the
// largest one taken from it.
inline constexpr USHORT kDefaultPageSize = 4096;

// --- Definition calls --------------------------------------------------
// Fields may change while the table is open in a definition mode (219
// otherwise); indexes and their key segments also on a table open for use,
// at index positions from the number the table had when it was opened on.
// They change the schema in memory; DbmCreateTable writes it.
USHORT DbmAddField(LHANDLE hLog, LHANDLE Tno, PUSHORT pFno, const char* name) noexcept;
// Modes: 0 the display length, decimals, type, attribute and initial-value
// code of the SCMPARAMS at pval; 1 rename; 2 type, 4 display length, 5
// decimals, 7 attribute, 8 initial-value code from the 16-bit word at pval.
// The type rules then fix display length, decimals and the stored length
// (215, 216 leave the field unchanged). Other modes 217.
USHORT DbmModifyField(LHANDLE hLog, LHANDLE Tno, USHORT Fno, USHORT mode, const void* pval) noexcept;
USHORT DbmQueryField(LHANDLE hLog, LHANDLE Tno, PUSHORT pFno, USHORT mode, PVOID pval) noexcept;
USHORT DbmDropField(LHANDLE hLog, LHANDLE Tno, USHORT Fno) noexcept;
USHORT DbmAddIndex(LHANDLE hLog, LHANDLE Tno, PUSHORT pIno, const char* name) noexcept;
USHORT DbmModifyIndex(LHANDLE hLog, LHANDLE Tno, USHORT Ino, USHORT mode, const void* pval) noexcept;
USHORT DbmQueryIndex(LHANDLE hLog, LHANDLE Tno, PUSHORT pIno, USHORT mode, PVOID pval) noexcept;
USHORT DbmDropIndex(LHANDLE hLog, LHANDLE Tno, USHORT Ino) noexcept;
// A memo or long-text field cannot be a key segment (216), neither added
// nor moved to (mode 0xFFFD).
USHORT DbmAddKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, PUSHORT pKno, USHORT Fno) noexcept;
USHORT DbmModifyKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, USHORT Kno, USHORT mode, const void* pval) noexcept;
USHORT DbmQueryKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, PUSHORT pKno, USHORT mode, PVOID pval) noexcept;
USHORT DbmDropKey(LHANDLE hLog, LHANDLE Tno, USHORT Ino, USHORT Kno) noexcept;
// Mode kInfoValuesNotCopied (the engine's own) writes a 32-bit count: the
// values that the table's last DbmCreateTable could not carry over; the
// other modes are the schema's.
inline constexpr USHORT kInfoValuesNotCopied = 200;
USHORT DbmQueryInfo(LHANDLE hLog, LHANDLE Tno, USHORT mode, PVOID pval) noexcept;
// Modes 2 and 3 (record and field header lengths) are the engine's: 217.
USHORT DbmModifyInfo(LHANDLE hLog, LHANDLE Tno, USHORT mode, const void* pval) noexcept;
// Gives a table being defined a new name: its schema goes to a new file of
// that name and the table becomes a new one (state 2). The old table's files
// are not touched.
USHORT DbmChangeName(LHANDLE hLog, LHANDLE Tno, const char* fname) noexcept;

// The same calls on a table record, for backends that keep their tables in
// BTBL records: the refusals and the schema work without the login and
// table-number checks. They need no data file.
USHORT DefineAddField(BTBL& t, PUSHORT pFno, const char* name) noexcept;
USHORT DefineModifyField(BTBL& t, USHORT Fno, USHORT mode, const void* pval) noexcept;
USHORT DefineQueryField(BTBL& t, PUSHORT pFno, USHORT mode, PVOID pval) noexcept;
USHORT DefineDropField(BTBL& t, USHORT Fno) noexcept;
USHORT DefineAddIndex(BTBL& t, PUSHORT pIno, const char* name) noexcept;
USHORT DefineModifyIndex(BTBL& t, USHORT Ino, USHORT mode, const void* pval) noexcept;
USHORT DefineQueryIndex(BTBL& t, PUSHORT pIno, USHORT mode, PVOID pval) noexcept;
USHORT DefineDropIndex(BTBL& t, USHORT Ino) noexcept;
USHORT DefineAddKey(BTBL& t, USHORT Ino, PUSHORT pKno, USHORT Fno) noexcept;
USHORT DefineModifyKey(BTBL& t, USHORT Ino, USHORT Kno, USHORT mode, const void* pval) noexcept;
USHORT DefineQueryKey(BTBL& t, USHORT Ino, PUSHORT pKno, USHORT mode, PVOID pval) noexcept;
USHORT DefineDropKey(BTBL& t, USHORT Ino, USHORT Kno) noexcept;
USHORT DefineQueryInfo(BTBL& t, USHORT mode, PVOID pval) noexcept;
USHORT DefineModifyInfo(BTBL& t, USHORT mode, const void* pval) noexcept;

// --- Creation ---------------------------------------------------------
// Creates a new table (state 2) or rebuilds a redefined one (state 1);
// wOpt copies the records by field name (0) or by field position. 218
// without fields, 225 with two memo fields, 219 in states 0 and 3.
//
// A rebuild first copies the table's files to its backup name (extension
// ".BAK"); when that copy fails nothing else happens. A change of keys only
// rebuilds the keys in the data file; any other change moves the table's
// files to the set-aside name ('$' for the first character), creates the new
// files and copies the records over. When a step fails, the step's status
// is returned and the backup is put back in place of the table's files if
// they had changed (otherwise it stays beside them). The set-aside files
// are deleted only once the records are copied or the table is back as it
// was: when putting the backup back fails, the call returns
// kErrRestoreFailed (226), the schema stays attached to no file, and the
// records stay in the set-aside files and the backup files. On success the
// backup stays unless KORSQL.INI [バックアップ] 作成モード begins with n or
// N. A new table is not restored: what was written stays. The table is in
// state 1 after a success.
//
// When the copied records hold values that the new fields cannot take (a
// number field made narrower, say), those fields are left empty, the
// rebuild is kept, the backup stays whatever the profile says, and the
// result is kErrValuesNotCopied (227); DbmQueryInfo mode
// kInfoValuesNotCopied tells how many values were left out. A rebuild
// keeps a work journal (table_work.h) so that the next open finishes or
// undoes it when the process stops halfway.
USHORT DbmCreateTable(LHANDLE hLog, LHANDLE Tno, USHORT wOpt) noexcept;
// Builds in the data file the keys of the indexes from the position the
// table had when it was opened on (all of them for a table being defined).
// 219 in states 2 and 3.
USHORT DbmCreateIndex(LHANDLE hLog, LHANDLE Tno) noexcept;
// Removes the data file's owner name and, when fSet is non-zero, gives it
// the login's user name. 219 in states 2 and 3.
USHORT DbmChangeOwner(LHANDLE hLog, LHANDLE Tno, USHORT fSet) noexcept;

// --- Record copy ------------------------------------------------------
// Copies the records of the table's set-aside files into its data file.
USHORT DbmAppendBackup(LHANDLE hLog, LHANDLE Tno, USHORT wOpt) noexcept;
// Inserts every record of sTno, in its current order, into dTno (whose data
// file is open), field values by name (wOpt 0) or by position.
USHORT DbmAppendRecord(LHANDLE hLog, LHANDLE dTno, LHANDLE sTno, USHORT wOpt) noexcept;
// Sets the fields of dTno's record buffer from the current record of sTno
// (after emptying it when fClr is non-zero), by name (wOpt 0) or by
// position; a value the destination cannot take leaves it as it was and
// adds one to dTno's valuesNotCopied. pWrk
// holds kCopyValueSize bytes. Returns the number of fields matched by name,
// not a status.
USHORT DbmCopyField(LHANDLE hLog, LHANDLE dTno, LHANDLE sTno, USHORT wOpt, USHORT fClr, PBYTE pWrk) noexcept;

// --- Internals, shared with the filter and maintenance layers -------------
// The record manager's key type of ps's data type, with its stored length
// through pLen when that is not null; kNoKeyType for a type above 6.
inline constexpr USHORT kNoKeyType = 0xFFFF;
USHORT _DbmDataType(const SCMPARAMS* ps, PUSHORT pLen) noexcept;
// Forces the display length and decimals of ps's type and sets its stored
// length: 215 for a type above 6, 216 for a memo or long text used by a key.
USHORT _DbmCheckFieldParam(SCMPARAMS* ps) noexcept;
// The segments of index idxno as a parameter block (count word, KSPECs) at
// pPrm of kScmIndexWorkSize bytes; the count is 0 for an index without
// segments. An extended-layout segment with its own offset and length takes
// the key type of the field holding that offset, a string type when no field
// does; a field kept in the standard form of its type is keyed as in a
// standard schema.
USHORT _DbmMakeIndexParam(LHANDLE hScm, USHORT idxno, PBYTE pPrm) noexcept;
// The FSPEC of the schema's table as a parameter block (count word 16, then
// the FSPEC) at pPrm, the page size from the user profile.
USHORT _DbmMakeFileParam(LHANDLE hScm, PBYTE pPrm) noexcept;
// Creates (or replaces) the table's data file, without keys.
USHORT _DbmCreateTable(PTBL pTbl) noexcept;
// Adds the keys of the indexes from idxcnt2 on to the open data file hDbm,
// dropping every key first unless the table is open for use; pWrk is a work
// block of kScmIndexWorkSize bytes. Indexes without segments get no key.
USHORT _DbmCreateIndex(BTBL* pTbl, PBYTE pWrk) noexcept;
// Adjusts a value text copied from a field of type sType for a field of type
// dType where the field layer would read it otherwise: a logical becomes
// "Y" or "N" in a text, nothing in a date or time; a time or date becomes
// nothing in a logical or in the other of the two.
void _DataConvert(USHORT sType, USHORT dType, char* pWork) noexcept;

}  // namespace kor
