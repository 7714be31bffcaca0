// One field between text and stored form: null patterns and the number-null
// mode, the conversion in both directions by type and extended type, the
// largest and smallest key values, and the record-image cores of reading,
// setting and emptying field values of an open table.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/field/field_internal.h"
#include "btrv/korbtrv/prf/prf.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

using namespace field_internal;

// Converts one field between text and its stored bytes, and runs the field-level record operations
// of an open table. _DbmFindField finds a field's bytes in the table's record image, and
// _GetValue, _GetWholeValue, _DbmSetValue and _DbmInitField pass those bytes to _DbmDbmToStr,
// _DbmStrToDbm or _initField. Each type and extended type has a null pattern: _initField writes it
// and _IsinitField recognises it. Empty text reads from that pattern and writes it back. For
// standard number forms, the pattern depends on the process-wide number-null mode held in
// NullMode. _DbmMaxMinToDbm writes the largest or smallest key value of each form.
USHORT& NullMode() {
  static USHORT mode = 0;
  return mode;
}

// Null patterns of 8- and 4-byte float fields; _initField copies them and _IsinitField compares
// against them byte for byte.
constexpr BYTE kDoubleNull[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF7, 0x7F};
constexpr BYTE kSingleNull[4] = {0xFF, 0xFF, 0xBF, 0x7F};
constexpr USHORT kIntegerXtype = 1;
constexpr USHORT kFloatXtype = 2;
constexpr USHORT kDecimalXtype = 5;
constexpr USHORT kMoneyXtype = 6;
constexpr USHORT kNumericXtype = 8;
constexpr USHORT kBfloatXtype = 9;
constexpr USHORT kCountedXtype = 10;
constexpr USHORT kUnsignedXtype = 14;
constexpr USHORT kDayNumberXtype = 16;
constexpr USHORT kSecondsXtype = 17;

// An empty range (n == 0) counts as all-matching, so a zero-length field reads as empty for every
// all-zero test below.
bool AllBytes(const BYTE* p, std::size_t n, BYTE value) {
  return std::all_of(p, p + n, [value](BYTE b) { return b == value; });
}

// Zeros with the last byte 0x80 (the most negative integer).
bool IsSignMarked(const BYTE* p, std::size_t n) { return n > 0 && p[n - 1] == 0x80 && AllBytes(p, n - 1, 0); }
// Writes nothing when n is 0; for n = 4 it writes 00 00 00 80, the pattern IsSignMarked accepts.
void MarkSign(PBYTE p, std::size_t n) {
  std::memset(p, 0, n);
  if (n > 0) p[n - 1] = 0x80;
}

// 0x80 followed by zeros.
bool IsFirstMarked(const BYTE* p, std::size_t n) { return n > 0 && p[0] == 0x80 && AllBytes(p + 1, n - 1, 0); }

// The length must equal the pattern's size, so a field of any other length never matches.
bool Equals(const BYTE* p, std::size_t n, const BYTE* pattern, std::size_t size) {
  return n == size && std::memcmp(p, pattern, size) == 0;
}

// All 0xFF but byte n - 2, which is 0x3F.
void MarkBfloat(PBYTE p, std::size_t n) {
  // For n = 1 the single byte stays 0xFF, since there is no byte n - 2.
  std::memset(p, 0xFF, n);
  if (n >= 2) p[n - 2] = 0x3F;
}
// Builds the expected pattern with MarkBfloat itself so the test matches what _initField wrote;
// fields longer than 8 bytes are never taken as null.
bool IsBfloatMarked(const BYTE* p, std::size_t n) {
  BYTE pattern[8];
  if (n > sizeof pattern) return false;
  MarkBfloat(pattern, n);
  return std::memcmp(p, pattern, n) == 0;
}

// Every extended type outside this list counts as standard, kUnsignedXtype and kStandardXtype
// included.
bool IsStandardNumberXtype(USHORT xtype) {
  return xtype != kIntegerXtype && xtype != kFloatXtype && xtype != kBfloatXtype && xtype != kDecimalXtype &&
         xtype != kMoneyXtype && xtype != kNumericXtype;
}

// Logical texts: y, Y or 1 is true, n or N false, else whether the
// integer at the start of the text is non-zero.
BYTE LogicalValue(const char* text) {
  // The first character is tested before blanks are skipped, so " y" falls through to the digit
  // scan and gives 0.
  if (text[0] == 'y' || text[0] == 'Y' || text[0] == '1') return 1;
  if (text[0] == 'n' || text[0] == 'N') return 0;
  // Example: " -007" skips the blank and the sign, passes the two zeros and returns 1 at the 7; ""
  // and "abc" return 0.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') return 1;
  }
  return 0;
}

// Writes a new field image when it differs in its first `compare` bytes.
bool Replace(PBYTE field, const BYTE* image, std::size_t compare, std::size_t length) {
  // Only the first `compare` bytes decide, so padding beyond them is rewritten only when the
  // significant part differs; the result feeds the caller's changed flag.
  if (std::memcmp(field, image, compare) == 0) return false;
  std::memcpy(field, image, length);
  return true;
}

// Memo and type-6 texts: the text and its terminator within room bytes.
bool StoreLongText(PBYTE field, const char* text, USHORT type, std::size_t room) {
  // A zero room cannot hold even the terminator, so nothing is written.
  if (room == 0) return false;
  const auto* bytes = reinterpret_cast<const BYTE*>(text);
  const std::size_t length = std::strlen(text);
  // One byte is kept for the terminator. Example: room 5 and "abcdef" give limit 4, so "abcd" is
  // stored with a zero byte after it.
  const std::size_t limit = std::min<std::size_t>(room - 1, type == kTypeLongText ? kLongTextLength : room - 1);
  // CutLength keeps whole characters, and WithoutLoneLead drops a final lead byte that has no
  // trail byte after it.
  const std::size_t kept = WithoutLoneLead(bytes, CutLength(bytes, length, limit));
  if (std::memcmp(field, bytes, kept) == 0 && field[kept] == 0) return false;
  std::memcpy(field, bytes, kept);
  field[kept] = 0;
  return true;
}

// The digit bound of a number field's texts: the field's own digits for
// floating forms, the digits of the stored form for the others.
std::size_t NumberTextSize(const ITEM& item, USHORT xtype) {
  // Example: decimal form, leng 5, lsyo 2: digits 9, decimals 2, size 1 + 7 + 3 + 1 = 12, counting
  // sign, integer digits, point with decimals, and terminator.
  long digits = item.ldsp;
  if (xtype == kIntegerXtype || (IsStandardNumberXtype(xtype) && item.leng != 8)) {
    digits = item.leng == 4 ? 10 : 5;
  } else if (xtype == kDecimalXtype || xtype == kMoneyXtype) {
    digits = 2L * item.leng - 1;
  } else if (xtype == kNumericXtype) {
    digits = item.leng;
  }
  // Standard forms shorter than 8 bytes are integers, so they get no decimal part.
  const long decimals = IsStandardNumberXtype(xtype) && item.leng != 8 ? 0 : item.lsyo;
  return static_cast<std::size_t>(1 + std::max(digits - decimals, 1L) + (decimals > 0 ? decimals + 1 : 0) + 1);
}

}  // namespace

// Bit 0 of the mode chooses which null pattern _initField writes for standard number fields.
void SetNumberNullMode(USHORT mode) noexcept { NullMode() = mode; }

USHORT NumberNullMode() noexcept { return NullMode(); }

USHORT _DbmReadNumberNullMode() noexcept {
  constexpr const char* kSection = "DirectBtrieve";
  constexpr const char* kKey = "NumberTypeNullValue";
  // Holds one character and its terminator, which is enough to tell an absent or empty key from a
  // set one.
  char text[2] = {};
  GetPrivateProfileString(kSection, kKey, "", text, sizeof text, "KORSQL.INI");
  // An empty or missing key gives mode 0; otherwise the key is read again as an integer.
  if (text[0] == '\0') return 0;
  return static_cast<USHORT>(GetPrivateProfileInt(kSection, kKey, 0, "KORSQL.INI"));
}

// Only the low 7 bits of type select the form. Memo fields clear just their first byte.
void _initField(USHORT type, USHORT xtype, USHORT leng, PBYTE pBuf) noexcept {
  if (pBuf == nullptr) return;
  switch (type & 0x7F) {
    case kTypeMemo:
      pBuf[0] = 0;
      return;
    case kTypeTime:
      std::memset(pBuf, 0, leng);
      // Time fields other than the seconds form start with 0xFF and are zero after it;
      // _IsinitField tests exactly this.
      if (xtype != kSecondsXtype && leng > 0) pBuf[0] = 0xFF;
      return;
    case kTypeNumber:
      break;
    default:
      std::memset(pBuf, 0, leng);
      return;
  }
  switch (xtype) {
    case kIntegerXtype:
      MarkSign(pBuf, leng);
      return;
    case kFloatXtype:
      if (leng == 8) std::memcpy(pBuf, kDoubleNull, 8);
      else if (leng == 4) std::memcpy(pBuf, kSingleNull, 4);
      else std::memset(pBuf, 0, leng);
      return;
    case kBfloatXtype:
      MarkBfloat(pBuf, leng);
      return;
    case kDecimalXtype:
    case kMoneyXtype:
    case kNumericXtype:
      std::memset(pBuf, 0, leng);
      return;
    default:
      std::memset(pBuf, 0, leng);
      // Standard numbers: with bit 0 clear the pattern is 0x80 followed by zeros; with it set,
      // 8-byte fields take kDoubleNull and 4- or 2-byte fields the sign-marked integer. Other
      // lengths stay zero.
      if ((NullMode() & 1) == 0) {
        if (leng > 0) pBuf[0] = 0x80;
      } else if (leng == 8) {
        std::memcpy(pBuf, kDoubleNull, 8);
      } else if (leng == 4 || leng == 2) {
        MarkSign(pBuf, leng);
      }
      return;
  }
}

// A null buffer counts as empty. Logical fields never do, so an all-zero logical reads as "0"
// instead of as the empty text.
bool _IsinitField(USHORT type, USHORT xtype, USHORT leng, const BYTE* pBuf) noexcept {
  if (pBuf == nullptr) return true;
  switch (type & 0x7F) {
    case kTypeText:
    case kTypeMemo:
    case kTypeLongText:
      return leng == 0 || pBuf[0] == 0;
    case kTypeLogical:
      return false;
    case kTypeTime:
      // The seconds form needs at least 4 bytes, and a zero count is taken as null.
      if (xtype == kSecondsXtype) return leng >= 4 && LoadUnsigned(pBuf, 4) == 0;
      return leng > 0 && pBuf[0] == 0xFF && AllBytes(pBuf + 1, leng - 1u, 0);
    case kTypeDate:
      return AllBytes(pBuf, leng, 0);
    default:
      break;
  }
  switch (xtype) {
    case kIntegerXtype:
      return IsSignMarked(pBuf, leng);
    case kFloatXtype:
      if (leng == 8) return Equals(pBuf, leng, kDoubleNull, 8);
      if (leng == 4) return Equals(pBuf, leng, kSingleNull, 4);
      return AllBytes(pBuf, leng, 0);
    case kBfloatXtype:
      return IsBfloatMarked(pBuf, leng);
    case kDecimalXtype:
    case kMoneyXtype:
    case kNumericXtype:
      return AllBytes(pBuf, leng, 0);
    default:
      // Either null form, whichever mode wrote the record.
      if (IsFirstMarked(pBuf, leng)) return true;
      if (leng == 8) return Equals(pBuf, leng, kDoubleNull, 8);
      if (leng == 4 || leng == 2) return IsSignMarked(pBuf, leng);
      return AllBytes(pBuf, leng, 0);
  }
}

// Builds the new value in a local image of at most kRecordAreaSize bytes. Replace then writes it
// only when it differs, and *pChanged reports whether it did. Types above kTypeLongText, or a null
// buffer, give kErrUnreachableBlock.
USHORT _DbmStrToDbm(PBYTE pBuf, const char* pStr, USHORT dTyp, USHORT xtype, USHORT dLen, USHORT lsyo,
                    bool* pChanged) noexcept {
  const USHORT type = dTyp & 0x7F;
  const char* text = pStr != nullptr ? pStr : "";
  if (pChanged != nullptr) *pChanged = false;
  if (type > kTypeLongText || pBuf == nullptr) return kErrUnreachableBlock;
  BYTE image[kRecordAreaSize];
  const std::size_t length = std::min<std::size_t>(dLen, sizeof image);
  bool changed = false;
  // Empty text resets the field to its null pattern and counts as a change only if the field was
  // not null already. Logical fields are excluded so that empty text stores 0 through
  // LogicalValue.
  if (type != kTypeLogical && text[0] == '\0') {
    if (!_IsinitField(type, xtype, dLen, pBuf)) {
      _initField(type, xtype, dLen, pBuf);
      changed = true;
    }
  } else {
    switch (type) {
      case kTypeText: {
        std::size_t significant = 0;
        // Only the significant bytes are compared. Example: terminated form, leng 10, "abc":
        // significant is 4, so differences after the terminator do not count as a change.
        EncodeText(image, text, xtype, static_cast<USHORT>(length), &significant);
        changed = Replace(pBuf, image, significant, length);
        break;
      }
      case kTypeNumber: {
        bool stored = false;
        if (const USHORT rc = EncodeNumber(image, text, xtype, static_cast<USHORT>(length), lsyo, &stored); rc != 0) {
          return rc;
        }
        // When EncodeNumber reports nothing stored, the field keeps its bytes and changed stays
        // false.
        if (!stored) break;
        // A value whose bytes are the null pattern would read back as no value.
        if (_IsinitField(type, xtype, dLen, image)) return kErrValueOutOfRange;
        changed = Replace(pBuf, image, length, length);
        break;
      }
      case kTypeLogical:
        std::memset(image, 0, length);
        if (length > 0) image[0] = LogicalValue(text);
        changed = Replace(pBuf, image, length, length);
        break;
      case kTypeTime:
        // Time and date fields shorter than 4 bytes are left as they are, and the call still
        // returns 0.
        if (length < 4) break;
        std::memset(image, 0, length);
        EncodeTime(image, text, xtype);
        changed = Replace(pBuf, image, length, length);
        break;
      case kTypeDate:
        if (length < 4) break;
        std::memset(image, 0, length);
        if (const USHORT rc = EncodeDate(image, text, xtype); rc != 0) return rc;
        changed = Replace(pBuf, image, length, length);
        break;
      default:
        // The remaining types, memo and long text among them, use the field's full dLen as room.
        changed = StoreLongText(pBuf, text, type, dLen);
        break;
    }
  }
  if (pChanged != nullptr) *pChanged = changed;
  return 0;
}

// A field holding its null pattern writes nothing, so its text is empty. The result of
// out.Finish() is returned.
USHORT _DbmDbmToStr(const BYTE* pBuf, USHORT dTyp, USHORT xtype, USHORT dLen, USHORT lsyo, char* pStr,
                    std::size_t cbStr) noexcept {
  const USHORT type = dTyp & 0x7F;
  if (type > kTypeLongText || pBuf == nullptr) return kErrUnreachableBlock;
  TextOut out(pStr, cbStr);
  if (!_IsinitField(type, xtype, dLen, pBuf)) {
    switch (type) {
      case kTypeText:
        DecodeText(pBuf, xtype, dLen, out);
        break;
      case kTypeNumber:
        DecodeNumber(pBuf, xtype, dLen, lsyo, out);
        break;
      case kTypeLogical:
        // Any non-zero byte anywhere in the field reads as '1'.
        out.Put(AllBytes(pBuf, dLen, 0) ? '0' : '1');
        break;
      case kTypeTime:
        if (dLen >= 4) DecodeTime(pBuf, xtype, out);
        break;
      case kTypeDate:
        if (dLen >= 4) DecodeDate(pBuf, xtype, out);
        break;
      default: {
        // Memo and long text read up to their first zero byte, or the whole dLen when there is
        // none.
        const void* nul = std::memchr(pBuf, 0, dLen);
        const std::size_t length = nul != nullptr ? static_cast<std::size_t>(static_cast<const BYTE*>(nul) - pBuf) : dLen;
        out.Put(std::string_view(reinterpret_cast<const char*>(pBuf), length));
        break;
      }
    }
  }
  return out.Finish();
}

// Other lengths leave p as the caller filled it. The smallest value is the negated maximum, not
// the smallest positive number.
void makeFloat_MaxMin(PBYTE p, USHORT len, bool largest) noexcept {
  if (len == 8) {
    const double value = largest ? DBL_MAX : -DBL_MAX;
    std::memcpy(p, &value, 8);
  } else if (len == 4) {
    const float value = largest ? FLT_MAX : -FLT_MAX;
    std::memcpy(p, &value, 4);
  }
}

// The fill of all 0xFF (largest) or all 0x00 (smallest) is the whole answer for forms without a
// case below, such as kUnsignedXtype and memo. The unnamed parameter is ignored.
void _DbmMaxMinToDbm(PBYTE lpDist, USHORT dTyp, USHORT xtype, USHORT dLen, USHORT, BYTE cIcode) noexcept {
  if (lpDist == nullptr || dLen == 0) return;
  const bool largest = cIcode != 0;
  std::memset(lpDist, largest ? 0xFF : 0x00, dLen);
  switch (dTyp & 0x7F) {
    case kTypeText:
      // The counted form's first byte is its length, capped at both 255 and dLen - 1. Example:
      // dLen 300 gives 255.
      if (xtype == kCountedXtype) lpDist[0] = largest ? static_cast<BYTE>(std::min(dLen - 1, 0xFF)) : 0;
      return;
    case kTypeLogical:
      std::memset(lpDist, 0, dLen);
      lpDist[0] = largest ? 1 : 0;
      return;
    case kTypeTime:
    case kTypeDate:
      // The day-number form's largest value is 0x7FFFFFFF in its first 4 bytes, not all 0xFF; any
      // bytes after them keep the 0xFF fill.
      if (xtype == kDayNumberXtype && largest && dLen >= 4) StoreUnsigned(lpDist, 0x7FFFFFFF, 4);
      return;
    case kTypeNumber:
      break;
    default:
      return;
  }
  switch (xtype) {
    case kBfloatXtype:
      // Exponent 0xFF; the sign bit (top bit of the byte before it) clear
      // for the largest, set for the smallest value.
      std::memset(lpDist, 0xFF, dLen);
      if (dLen >= 2 && largest) lpDist[dLen - 2] = 0x7F;
      return;
    case kDecimalXtype:
    case kMoneyXtype:
      std::memset(lpDist, 0x99, dLen);
      lpDist[dLen - 1] = largest ? 0x9F : 0x9D;
      return;
    case kNumericXtype:
      std::memset(lpDist, '9', dLen);
      if (!largest) lpDist[dLen - 1] = '9' + 0x40;
      return;
    case kUnsignedXtype:
      return;
    case kFloatXtype:
      makeFloat_MaxMin(lpDist, dLen, largest);
      return;
    default:
      // Scaled integers, and the standard forms by length: a double, or a
      // signed integer of 4 or 2 bytes.
      if (dLen == 8 && xtype != kIntegerXtype) {
        makeFloat_MaxMin(lpDist, dLen, largest);
      } else if (dLen == 4 || dLen == 2) {
        MarkSign(lpDist, dLen);
        if (largest) {
          std::memset(lpDist, 0xFF, dLen);
          lpDist[dLen - 1] = 0x7F;
        }
      }
      return;
  }
}

// Fills pField with a copy of the schema item, the extended type (kStandardXtype unless the schema
// is the extended version), and the field's offset and length in the record image.
USHORT _DbmFindField(const BTBL* pTbl, USHORT Fno, const char* pSet, FieldBytes* pField) noexcept {
  const SINF* s = pTbl != nullptr ? _ScmBeginTask(pTbl->hScm) : nullptr;
  if (s == nullptr) return kScmBadHandle;
  USHORT slot = 0;
  const ITEM* item = _ScmFieldAt(*s, Fno, &slot);
  if (item == nullptr) return kScmBadField;
  if (item->type > kTypeLongText) return kErrUnreachableBlock;
  pField->item = *item;
  pField->xtype = s->version == kScmVersionExtended ? s->xfield.item[slot].xtype : kStandardXtype;
  std::size_t offset = 0;
  std::size_t length = 0;
  if (item->type == kTypeMemo) {
    // The memo text follows the fixed part of the record.
    offset = std::size_t{s->reched} + s->reclen;
    // For writing, the field is sized to the largest memo plus its terminator, and longer texts
    // are refused before any byte is touched.
    if (pSet != nullptr) {
      if (std::strlen(pSet) > kMaxMemoLength) return kErrMemoTooLong;
      length = kMaxMemoLength + 1;
    } else {
      const std::size_t data = RecordDataLength(*pTbl);
      // Reading stops at the end of the record's data: for example, data 100 and offset 120 give 0
      // bytes, so the memo reads as empty.
      const std::size_t available = std::min<std::size_t>(data > offset ? data - offset : 0, kMaxMemoLength);
      const BYTE* text = RecordBytes(*pTbl) + offset;
      const void* nul = std::memchr(text, 0, available);
      length = nul != nullptr ? static_cast<std::size_t>(static_cast<const BYTE*>(nul) - text) : available;
    }
  } else {
    // A fixed field lies after the record header and the field header, at the item's own offset.
    offset = std::size_t{s->reched} + item->offs + s->fldhed;
    length = item->leng;
  }
  // A schema within its limits always fits the record; a guard all the same,
  // since the bytes found here are written to.
  if (offset + length > kRecordAreaSize) return kScmRecordTooLong;
  pField->offset = static_cast<USHORT>(offset);
  pField->length = static_cast<USHORT>(length);
  return 0;
}

namespace {

// Buffer size in bytes for a field's whole text, terminator included; logical needs one digit and
// its terminator.
std::size_t TextSize(const FieldBytes& f) {
  switch (f.item.type) {
    case kTypeNumber: return NumberTextSize(f.item, f.xtype);
    case kTypeLogical: return 2;
    case kTypeTime: return 7;
    case kTypeDate: return 9;
    case kTypeMemo: return kMaxMemoLength + 1;
    case kTypeLongText: return std::max<std::size_t>(kLongTextLength + 2, f.item.leng + 1u);
    default: return f.item.leng + 1u;
  }
}

USHORT ValueText(const BTBL* pTbl, const FieldBytes& f, char* pStr, std::size_t cbStr, PUSHORT pTyp) {
  // The type is reported before conversion, so *pTyp is set even when _DbmDbmToStr fails.
  if (pTyp != nullptr) *pTyp = f.item.type;
  return _DbmDbmToStr(RecordBytes(*pTbl) + f.offset, f.item.type, f.xtype, f.length, f.item.lsyo, pStr, cbStr);
}

}  // namespace

// The top bit of Fno is masked off for reading; _DbmSetValue and _DbmInitField pass Fno as given.
USHORT _GetValue(const BTBL* pTbl, USHORT Fno, char* pStr, std::size_t cbStr, PUSHORT pTyp) noexcept {
  FieldBytes f;
  if (const USHORT rc = _DbmFindField(pTbl, Fno & 0x7FFF, nullptr, &f); rc != 0) return rc;
  return ValueText(pTbl, f, pStr, cbStr, pTyp);
}

USHORT _GetWholeValue(const BTBL* pTbl, USHORT Fno, char* pStr, PUSHORT pTyp) noexcept {
  FieldBytes f;
  if (const USHORT rc = _DbmFindField(pTbl, Fno & 0x7FFF, nullptr, &f); rc != 0) return rc;
  // The caller's buffer must hold TextSize(f) bytes, the size _DbmValueTextSize reports.
  return ValueText(pTbl, f, pStr, TextSize(f), pTyp);
}

USHORT _DbmValueTextSize(const BTBL* pTbl, USHORT Fno, std::size_t* pcb) noexcept {
  FieldBytes f;
  if (const USHORT rc = _DbmFindField(pTbl, Fno & 0x7FFF, nullptr, &f); rc != 0) return rc;
  // The field lookup runs first, so a bad field number is reported before a null pcb.
  if (pcb == nullptr) return kScmBadMode;
  *pcb = TextSize(f);
  return 0;
}

// Number texts are parsed, checked against the field's integer digits, rounded to lsyo decimals
// and formatted again before they are stored; other texts are stored as given.
USHORT _DbmSetValue(BTBL* pTbl, USHORT Fno, const char* pStr) noexcept {
  const char* text = pStr != nullptr ? pStr : "";
  FieldBytes f;
  if (const USHORT rc = _DbmFindField(pTbl, Fno, text, &f); rc != 0) return rc;
  const ITEM& item = f.item;
  char rounded[1100];
  if (item.type == kTypeNumber && text[0] != '\0') {
    double value = 0;
    if (!ParseDouble(text, &value)) return kErrValueOutOfRange;
    // A value with more integer digits than the field shows is refused,
    // not stored as 0.
    if (std::fabs(value) >= std::pow(10.0, int{item.ldsp} - int{item.lsyo})) return kErrValueOutOfRange;
    if (!dtoa(rounded, sizeof rounded, NumRound(value, item.ldsp, item.lsyo), item.lsyo)) return kErrValueOutOfRange;
    text = rounded;
  }
  BYTE* field = RecordBytes(*pTbl) + f.offset;
  bool changed = false;
  if (const USHORT rc = _DbmStrToDbm(field, text, item.type, f.xtype, f.length, item.lsyo, &changed); rc != 0) {
    return rc;
  }
  // Bit 0 of dBflg marks the record as modified, and it is set only when bytes really changed.
  if (changed) pTbl->dBflg |= 1;
  // The record's data now ends at the memo text's length, found with strnlen within the field's
  // length.
  if (item.type == kTypeMemo) {
    SetRecordDataLength(*pTbl, static_cast<USHORT>(f.offset + strnlen(reinterpret_cast<char*>(field), f.length)));
  }
  return 0;
}

USHORT _DbmInitField(BTBL* pTbl, USHORT Fno, PBYTE pRec) noexcept {
  FieldBytes f;
  if (const USHORT rc = _DbmFindField(pTbl, Fno, nullptr, &f); rc != 0) return rc;
  // A null pRec resets the field in the table's own record image; otherwise the same offset in the
  // caller's record is used.
  _initField(f.item.type, f.xtype, f.length, (pRec != nullptr ? pRec : RecordBytes(*pTbl)) + f.offset);
  return 0;
}

USHORT _DbmInitRecord(BTBL* pTbl, USHORT fChg) noexcept {
  const SINF* s = pTbl != nullptr ? _ScmBeginTask(pTbl->hScm) : nullptr;
  if (s == nullptr) return kScmBadHandle;
  // The whole fixed part and the memo's first byte start clean, so that no
  // byte of an earlier record lives on in a new one.
  const std::size_t fixed = std::size_t{s->reched} + s->reclen;
  // Zeroes the record header, the fixed part and one byte more, which leaves the memo as empty
  // text.
  std::memset(RecordBytes(*pTbl), 0, fixed + 1);
  SetRecordDataLength(*pTbl, static_cast<USHORT>(fixed));
  // Fields are reset in number order, and the first failed lookup stops the loop before dBflg is
  // touched.
  for (USHORT p = 0; p < s->field.count; ++p) {
    if (const USHORT rc = _DbmInitField(pTbl, p, nullptr); rc != 0) return rc;
  }
  // Sets the modified flags to fChg only after every field has been reset.
  pTbl->dBflg = fChg;
  return 0;
}

}  // namespace kor
