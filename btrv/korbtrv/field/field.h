// Field values of the table engine: how each data type and extended type is
// stored in a record image and written as text, the null patterns with the
// number-null mode, rounding and fixed-point texts, day numbers and times,
// and the largest and smallest key values of each type.
#pragma once

#include <cstddef>

#include "btrv/korbtrv/engine/tables.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/kortypes.h"

namespace kor {

// Data types (ITEM::type).
enum FieldType : USHORT {
  kTypeText = 0,
  kTypeNumber = 1,
  kTypeLogical = 2,
  kTypeTime = 3,
  kTypeDate = 4,
  kTypeMemo = 5,
  kTypeLongText = 6,
};

// The extended type of every field of a standard schema: the stored forms
// of the standard layout.
inline constexpr USHORT kStandardXtype = 99;

inline constexpr USHORT kMaxMemoLength = 1024;    // characters of a memo text
inline constexpr USHORT kLongTextLength = 127;    // characters of a type-6 text

// kErrValueOutOfRange (214) is a value that the field cannot hold: a number
// beyond the field's digits or its stored form, a date that is no day of the
// calendar for a day-number field, or a text longer than the caller's
// buffer. Nothing is changed.

// The number-null mode: bit 0 set writes the 8-byte null pattern
// FF FF FF FF FF FF F7 7F into number fields of the standard forms instead
// of 80 00 ... 00. Set once when the engine starts.
void SetNumberNullMode(USHORT mode) noexcept;
USHORT NumberNullMode() noexcept;
// KORSQL.INI, section "DirectBtrieve", key "NumberTypeNullValue": its
// integer when the key has a non-empty value, else 0.
USHORT _DbmReadNumberNullMode() noexcept;

// Truncates num toward zero to syo decimals after a nudge of 0.01 units of
// the last kept decimal; 0 when the integer part has more than len - syo
// digits.
double NumRound(double num, USHORT len, USHORT syo) noexcept;
// Fixed-point text of value with exactly syo decimals (rounded to nearest),
// at least one digit before the point, "-" only for a value that does not
// print as zero. false (and the empty text) when it does not fit size bytes.
bool dtoa(char* buf, std::size_t size, double value, USHORT syo) noexcept;
// value without decimals, padded in front with "0" to len characters or cut
// to its last len characters.
bool UserMakeNum(char* buf, std::size_t size, double value, USHORT len) noexcept;

// Dates: day numbers count from 0001-01-01 = 1 in the proleptic Gregorian
// calendar. Date and time texts are read as groups of digits (year 4, month
// 2, day 2; hour, minute, second 2 each); a non-digit ends a group early and
// one non-digit between groups is skipped ("1995/7/4", "09:30").
int dayofmonth(int year, int month) noexcept;           // 31 for a month outside 1..12
bool CheckDateConst(const char* psz) noexcept;          // eight digits of a date of year 0..9999
bool _DbmStrToMdate(const char* psz, LONG* pday) noexcept;  // false: not a day of 0001..9999
void _DbmMdateToStr(char (&buf)[16], LONG day) noexcept;    // YYYYMMDD; below 1: "00010101"
LONG _DbmStrToMtime(const char* psz) noexcept;               // seconds: hour*3600 + minute*60 + second
void _DbmMtimeToStr(char (&buf)[8], LONG seconds) noexcept;  // HHMMSS of seconds modulo one day

// Null patterns of a field's stored form.
void _initField(USHORT type, USHORT xtype, USHORT leng, PBYTE pBuf) noexcept;
bool _IsinitField(USHORT type, USHORT xtype, USHORT leng, const BYTE* pBuf) noexcept;

// Stores the text pStr in the stored form of a field of type dTyp (low 7
// bits), extended type xtype and length dLen with lsyo decimals; *pChanged
// tells whether any byte changed. Memo and type-6 fields take dLen as the
// room for the text and its terminator. 0, 214 or 221 (type above 6).
USHORT _DbmStrToDbm(PBYTE pBuf, const char* pStr, USHORT dTyp, USHORT xtype, USHORT dLen, USHORT lsyo,
                    bool* pChanged) noexcept;
// The text of a stored value (the empty text for its null pattern) into pStr
// of cbStr bytes; 214 when it does not fit, 221 for a type above 6.
USHORT _DbmDbmToStr(const BYTE* pBuf, USHORT dTyp, USHORT xtype, USHORT dLen, USHORT lsyo, char* pStr,
                    std::size_t cbStr) noexcept;

// The largest (cIcode non-zero) or smallest value of a type as key bytes.
void makeFloat_MaxMin(PBYTE p, USHORT len, bool largest) noexcept;
void _DbmMaxMinToDbm(PBYTE lpDist, USHORT dTyp, USHORT xtype, USHORT dLen, USHORT lsyo, BYTE cIcode) noexcept;

// A field's bytes in a record: where they start, how many, its descriptor
// and its extended type.
struct FieldBytes {
  USHORT offset = 0;  // record offset
  USHORT length = 0;
  ITEM item{};
  USHORT xtype = kStandardXtype;
};
// Types 0-4 and 6: at reched + offs + fldhed, leng bytes. Memo: behind the
// fixed part; for setting the text pSet (at most 1024 characters, else 213)
// the room for 1024 characters and the terminator, for reading (pSet null)
// the length of the text within the record's data.
USHORT _DbmFindField(const BTBL* pTbl, USHORT Fno, const char* pSet, FieldBytes* pField) noexcept;

// The cores of DbmGetValue, DbmSetValue and DbmInitField for an open table.
// The top bit of Fno is ignored when reading. _GetValue writes at most cbStr
// bytes; _DbmValueTextSize gives the size a caller's buffer has to have for
// every value the field can take by _DbmSetValue.
USHORT _GetValue(const BTBL* pTbl, USHORT Fno, char* pStr, std::size_t cbStr, PUSHORT pTyp) noexcept;
USHORT _DbmValueTextSize(const BTBL* pTbl, USHORT Fno, std::size_t* pcb) noexcept;
// _GetValue into a buffer of the size _DbmValueTextSize gives, the field
// looked up once.
USHORT _GetWholeValue(const BTBL* pTbl, USHORT Fno, char* pStr, PUSHORT pTyp) noexcept;
USHORT _DbmSetValue(BTBL* pTbl, USHORT Fno, const char* pStr) noexcept;
USHORT _DbmInitField(BTBL* pTbl, USHORT Fno, PBYTE pRec) noexcept;
USHORT _DbmInitRecord(BTBL* pTbl, USHORT fChg) noexcept;

}  // namespace kor
