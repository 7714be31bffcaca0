// Translation of a filter condition into the record manager's extended-get
// filter: the condition's converted token stream read term by term, each
// comparison of a field with a constant or another field, and each
// $LIKE(field, 'pattern'), written in the record manager's terms. A term is
// written only when the record manager judges every record as the P-code
// does (records it rejects never reach the P-code, and batched moves count
// what it passes); otherwise the filter is left to the P-code alone.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/filter/filter_internal.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "platform/text/like.h"

namespace kor {
namespace {

using namespace filter_internal;

// Data types of the record manager.
enum RecordManagerTypes : BYTE {
  kRmString = 0,
  kRmInteger = 1,
  kRmFloat = 2,
  kRmDate = 3,
  kRmTime = 4,
  kRmLogical = 7,
  kRmCounted = 10,
  kRmTerminated = 11,
};

enum TextForm : USHORT { kCounted = 10, kTerminated = 11, kBlankPadded = 20, kWidePadded = 21 };
enum TimeDateForm : USHORT { kDayNumber = 16, kSeconds = 17 };

// The record manager's data type for a field's stored form, as long as it
// compares values as the P-code does. Standard forms map by field type; of
// the extended forms only those with a matching record-manager type.
std::optional<BYTE> RecordManagerType(const FieldBytes& f) {
  const bool standard = f.xtype == kStandardXtype;
  switch (f.item.type) {
    case kTypeText:
      if (standard || f.xtype == kTerminated) return kRmTerminated;
      if (f.xtype == kCounted && f.length <= 0xFF) return kRmCounted;
      if (f.xtype == kBlankPadded || f.xtype == kWidePadded) return kRmString;
      return std::nullopt;
    case kTypeNumber:
      // Doubles only: the scaled and decimal forms round a constant that
      // they cannot hold, and their null values sort apart from 0.
      if ((standard || f.xtype == 2) && f.length == sizeof(double)) return kRmFloat;
      return std::nullopt;
    case kTypeLogical:
      if (standard || f.xtype == kRmLogical) return kRmLogical;
      return std::nullopt;
    case kTypeTime:
      if (standard || f.xtype == kRmTime) return kRmTime;
      if (f.xtype == kSeconds) return kRmInteger;
      return std::nullopt;
    case kTypeDate:
      if (standard || f.xtype == kRmDate) return kRmDate;
      if (f.xtype == kDayNumber) return kRmInteger;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool Ordering(BYTE comparison) { return comparison != kEqual && comparison != kNotEqual; }

// The outcome of a comparison from the sign of (left - right).
bool Holds(BYTE comparison, int order) {
  switch (comparison) {
    case kEqual: return order == 0;
    case kGreater: return order > 0;
    case kLess: return order < 0;
    case kNotEqual: return order != 0;
    case kGreaterOrEqual: return order >= 0;
    default: return order <= 0;
  }
}

// The order in which the record manager sorts 8-byte floats: by value,
// with the null pattern of number-null mode 1 (a NaN) above every number.
std::uint64_t FloatOrder(const BYTE* bytes) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, bytes, sizeof bits);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  if (bits == kSign) bits = 0;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

int Compare(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The null patterns of an 8-byte number: the one number-null mode 0 writes,
// and the one of mode 1 (a NaN, above every number in the record manager).
constexpr BYTE kNullOfMode0[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
constexpr BYTE kNullOfMode1[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF7, 0x7F};

// The P-code reads an empty number field as 0; the record manager compares
// its null pattern. A term on a number is exact when both give the same
// answer for every null pattern the field can hold: a double of the
// extended form has the NaN pattern alone; a standard one the pattern of
// the engine's number-null mode, and the mode-0 pattern that a table of
// either mode may hold.
bool NumberAgrees(const FieldBytes& f, BYTE comparison, const BYTE* constant) {
  double c = 0;
  std::memcpy(&c, constant, sizeof c);
  if (c != c) return false;
  const bool pcode = Holds(comparison, 0.0 < c ? -1 : 0.0 > c ? 1 : 0);
  auto agrees = [&](const BYTE* null) {
    return Holds(comparison, Compare(FloatOrder(null), FloatOrder(constant))) == pcode;
  };
  if (f.xtype != kStandardXtype) return agrees(kNullOfMode1);
  if (!agrees(kNullOfMode0)) return false;
  return (NumberNullMode() & 1) == 0 || agrees(kNullOfMode1);
}

bool PrintableAscii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Texts: the constant must be stored whole, and must not end in the padding
// that reading strips. Only EQ and NE compare the same way for every text;
// an order agrees with the P-code's for constants of printable ASCII (the
// P-code puts double-byte characters after every single-byte one). Other
// constants of a terminated text may still bound a prefix (*prefixBound,
// see PrefixPairs).
bool TextAgrees(const FieldBytes& f, BYTE comparison, std::string_view text, bool* prefixBound) {
  const std::size_t leng = f.length;
  switch (f.xtype) {
    case kCounted:
      if (leng == 0 || text.size() > leng - 1 || text.size() > 0xFF) return false;
      break;
    case kBlankPadded:
    case kWidePadded:
      // An empty field keeps whatever followed its first byte: only a
      // constant that is not empty orders against it by that byte alone.
      if (text.empty()) return false;
      if (text.size() > leng || text.back() == ' ') return false;
      if (text.size() >= 2 && text.substr(text.size() - 2) == "\x81\x40") return false;
      if (f.xtype == kWidePadded && Ordering(comparison)) return false;
      break;
    default:
      if (text.size() >= leng) return false;
      break;
  }
  if (!Ordering(comparison) || PrintableAscii(text)) return true;
  const bool terminated = f.xtype == kStandardXtype || f.xtype == kTerminated;
  *prefixBound = terminated && !text.empty() && (comparison == kGreaterOrEqual || comparison == kLess);
  return *prefixBound;
}

// Times: the null pattern FF 00 00 00 sorts just after 00:00:00 in the
// record manager and before every time in the P-code; the seconds form
// cannot tell null from midnight at all.
bool TimeAgrees(const FieldBytes& f, BYTE comparison, const BYTE* constant) {
  if (f.xtype == kSeconds) {
    std::int32_t seconds = 0;
    std::memcpy(&seconds, constant, sizeof seconds);
    return seconds != 0;
  }
  const bool midnightOrNull = constant[1] == 0 && constant[2] == 0 && constant[3] == 0;
  return !midnightOrNull || !Ordering(comparison);
}

// Dates: the record manager's order is the P-code's, but for the one date
// whose stored form is the null pattern ('00000000'): the P-code reads an
// empty field as the empty text, below that constant, where the record
// manager finds it equal. No other stored date reads as that constant, so
// the term is written with the comparison that selects the same records.
BYTE DateComparison(const FieldBytes& f, BYTE comparison, std::string_view text, const BYTE* constant) {
  const bool emptyText = std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (emptyText || !_IsinitField(f.item.type, f.xtype, f.length, constant)) return comparison;
  switch (comparison) {
    case kEqual: return kLess;  // no record
    case kNotEqual: return kGreaterOrEqual;  // every record
    case kLess: return kEqual;  // the empty ones
    case kGreaterOrEqual: return kGreater;  // all but the empty ones
    default: return comparison;  // > and <= already agree
  }
}

// The comparison to write for a term of field f against a constant, so that
// the record manager judges every record as the P-code does; none when no
// comparison can.
std::optional<BYTE> ExactComparison(const FieldBytes& f, BYTE comparison, std::string_view text, const BYTE* constant,
                                    bool* prefixBound) {
  bool agrees = true;
  switch (f.item.type) {
    case kTypeText: agrees = TextAgrees(f, comparison, text, prefixBound); break;
    case kTypeNumber: agrees = NumberAgrees(f, comparison, constant); break;
    case kTypeLogical: agrees = text == "0" || text == "1"; break;
    case kTypeTime: agrees = TimeAgrees(f, comparison, constant); break;
    case kTypeDate: return DateComparison(f, comparison, text, constant);
    default: break;
  }
  if (!agrees) return std::nullopt;
  return comparison;
}

// Two fields compare alike in both only when they have the same form; texts
// then for equality alone, times only without an order against null.
bool FieldsAgree(const FieldBytes& a, const FieldBytes& b, BYTE comparison) {
  if (a.item.type != b.item.type || a.xtype != b.xtype || a.length != b.length) return false;
  switch (a.item.type) {
    // Padded texts: two empty fields may differ behind their first byte.
    case kTypeText: return !Ordering(comparison) && a.xtype != kBlankPadded && a.xtype != kWidePadded;
    case kTypeTime: return a.xtype != kSeconds && !Ordering(comparison);
    case kTypeDate:
    case kTypeLogical: return true;
    default: return false;
  }
}

// The trailing fill that the record manager drops from the text of a LIKE
// term's field.
enum LikeTrailing : BYTE {
  kKeepTrailing = 0,
  kDropBlanks = 1,
  kDropBlanksAndWideBlanks = 2,
  kDropBlanksOfFullText = 3,  // only when no zero byte ends the text
};

struct LikeReading {
  BYTE type;  // an lstring is counted; the other texts end at their first zero
  BYTE trailing;
};

// How the record manager reads exactly the text that the field callback
// hands the P-code for a text field of each stored form (the empty text for
// the null pattern included); none for a form it cannot read so, or a field
// whose text may not fit the callback's value area (the P-code's test then
// fails, and the record with it).
std::optional<LikeReading> LikeReadingOf(const FieldBytes& f) {
  if (f.item.type != kTypeText || f.length == 0 || f.length >= EXPR_CALLBACK_VALUE_SIZE) return std::nullopt;
  switch (f.xtype) {
    case kStandardXtype: return LikeReading{kRmTerminated, kDropBlanksOfFullText};
    case kTerminated: return LikeReading{kRmTerminated, kKeepTrailing};
    case kCounted: return LikeReading{kRmCounted, kKeepTrailing};
    case kBlankPadded: return LikeReading{kRmString, kDropBlanks};
    case kWidePadded: return LikeReading{kRmString, kDropBlanksAndWideBlanks};
    default: return std::nullopt;
  }
}

bool IsLike(std::string_view name) {
  constexpr std::string_view kLikeName = "LIKE";
  return name.size() == kLikeName.size() &&
         std::equal(name.begin(), name.end(), kLikeName.begin(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         });
}

std::optional<BYTE> ComparisonCode(std::string_view name) {
  constexpr std::string_view kNames[] = {"EQ", "GT", "LT", "NE", "GE", "LE"};
  for (BYTE i = 0; i < std::size(kNames); ++i) {
    if (name == kNames[i]) return static_cast<BYTE>(i + 1);
  }
  return std::nullopt;
}

bool IsConstantItem(BYTE code) { return code >= 0x01 && code <= 0x1F; }

// Writes the call whose function item (name) the reader has just given as a
// LIKE term at term, when it is $LIKE(field, 'constant pattern') on a field
// the record manager reads as the P-code does; the term's size, or 0 for any
// other call or when it does not fit `room`.
std::size_t WriteLikeTerm(PTBL pTbl, StreamReader& reader, std::string_view name, BYTE* term, std::size_t room) {
  BYTE code = 0;
  std::string_view text;
  if (!IsLike(name) || !reader.Next(&code, &text) || code != EXPR_ITEM_OPEN) return 0;
  if (!reader.Next(&code, &text) || code != EXPR_KIND_FILE_FIELD) return 0;
  USHORT fno = 0;
  FieldBytes field;
  if (_GetFieldInfo(pTbl, text.data(), &fno, &field) != 0) return 0;
  const std::optional<LikeReading> reading = LikeReadingOf(field);
  if (!reading) return 0;
  std::string_view pattern;
  if (!reader.Next(&code, &text) || code != EXPR_ITEM_COMMA) return 0;
  if (!reader.Next(&code, &pattern) || code != EXPR_TYPE_STRING) return 0;
  if (!reader.Next(&code, &text) || code != EXPR_ITEM_CLOSE) return 0;
  const std::size_t size = kTermHeaderSize + kLikeOperandHeader + pattern.size();
  if (pattern.size() > platform::kMaxLikePattern || size > room) return 0;
  term[0] = reading->type;
  StoreWord(term + 1, field.length);
  StoreWord(term + 3, field.offset);
  term[5] = kLike;
  term[kTermHeaderSize] = reading->trailing;
  StoreWord(term + kTermHeaderSize + 1, static_cast<USHORT>(pattern.size()));
  std::memcpy(term + kTermHeaderSize + kLikeOperandHeader, pattern.data(), pattern.size());
  return size;
}

// A term whose order agrees with the P-code's only as a bound of a prefix.
struct PrefixBound {
  USHORT offset;
  BYTE comparison;
  std::string_view text;
};

// Whether the bounds pair up as F >= lo AND F < hi on one field, hi being lo
// with its last byte raised by one within its byte class (as the rewriting
// of a LIKE prefix writes them), in a filter of AND terms alone. Such a pair
// selects the texts that begin with lo in the P-code's order and in the
// record manager's byte order alike, though each bound alone may not.
bool PrefixPairs(const std::vector<PrefixBound>& bounds, bool anyOr) {
  if (bounds.empty()) return true;
  if (anyOr) return false;
  auto upperOf = [](std::string_view lo, std::string_view hi) {
    const auto last = static_cast<std::uint8_t>(lo.back());
    return hi.size() == lo.size() && hi.substr(0, hi.size() - 1) == lo.substr(0, lo.size() - 1) &&
           static_cast<std::uint8_t>(hi.back()) == last + 1 && _mbbtype(last, 0) == _mbbtype(last + 1, 0);
  };
  std::vector<bool> paired(bounds.size(), false);
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (bounds[i].comparison != kGreaterOrEqual) continue;
    for (std::size_t j = 0; j < bounds.size(); ++j) {
      if (paired[j] || bounds[j].comparison != kLess || bounds[j].offset != bounds[i].offset) continue;
      if (!upperOf(bounds[i].text, bounds[j].text)) continue;
      paired[i] = paired[j] = true;
      break;
    }
  }
  return std::all_of(paired.begin(), paired.end(), [](bool p) { return p; });
}

// Writes the terms of the stream into out behind the header; the number of
// terms and the size written, or 209 for anything the record manager's
// filter cannot say exactly. Where every connector is AND, each term against
// a constant is marked as one that may end a read through a key.
USHORT WriteTerms(PTBL pTbl, StreamReader& reader, BYTE* out, std::size_t* size, USHORT* count) {
  std::size_t at = kHeaderSize;
  *count = 0;
  std::vector<PrefixBound> bounds;
  std::vector<BYTE*> constantTerms;
  bool anyOr = false;
  for (;;) {
    BYTE code = 0;
    std::string_view text;
    if (!reader.Next(&code, &text)) return kErrConditionNotLogical;
    BYTE* term = out + at;
    if (code == EXPR_ITEM_FUNCTION) {
      const std::size_t likeSize = WriteLikeTerm(pTbl, reader, text, term, kMaxDescriptorSize - kTrailerSize - at);
      if (likeSize == 0) return kErrConditionNotLogical;
      at += likeSize;
    } else {
      if (code != EXPR_KIND_FILE_FIELD) return kErrConditionNotLogical;
      // Every text of the stream ends in its terminator there.
      USHORT fno = 0;
      FieldBytes field;
      if (_GetFieldInfo(pTbl, text.data(), &fno, &field) != 0) return kErrConditionNotLogical;
      const std::optional<BYTE> type = RecordManagerType(field);
      if (!type) return kErrConditionNotLogical;
      if (!reader.Next(&code, &text) || code != EXPR_ITEM_BINARY_OP) return kErrConditionNotLogical;
      const std::optional<BYTE> comparison = ComparisonCode(text);
      if (!comparison) return kErrConditionNotLogical;
      if (!reader.Next(&code, &text)) return kErrConditionNotLogical;

      if (at + kFieldTermSize > kMaxDescriptorSize - kTrailerSize) return kErrConditionNotLogical;
      // A standard text that fills its field has no terminator, and reads
      // without its trailing blanks.
      const BYTE blanks = field.item.type == kTypeText && field.xtype == kStandardXtype ? kDropsBlanks : 0;
      term[0] = *type;
      StoreWord(term + 1, field.length);
      StoreWord(term + 3, field.offset);
      if (IsConstantItem(code)) {
        if (at + kTermHeaderSize + field.length > kMaxDescriptorSize - kTrailerSize) return kErrConditionNotLogical;
        BYTE* value = term + kTermHeaderSize;
        std::memset(value, 0, field.length);
        // Standard fields take the stored form of their record-manager type:
        // a text then ends in zeros rather than blanks.
        const USHORT xtype = field.xtype == kStandardXtype ? *type : field.xtype;
        bool changed = false;
        if (_DbmStrToDbm(value, text.data(), field.item.type, xtype, field.length, field.item.lsyo, &changed) != 0) {
          return kErrConditionNotLogical;
        }
        bool prefixBound = false;
        const std::optional<BYTE> exact = ExactComparison(field, *comparison, text, value, &prefixBound);
        if (!exact) return kErrConditionNotLogical;
        if (prefixBound) bounds.push_back(PrefixBound{field.offset, *exact, text});
        term[5] = static_cast<BYTE>(*exact | blanks);
        constantTerms.push_back(term);
        at += kTermHeaderSize + field.length;
      } else if (code == EXPR_KIND_FILE_FIELD) {
        USHORT otherNo = 0;
        FieldBytes second;
        if (_GetFieldInfo(pTbl, text.data(), &otherNo, &second) != 0) return kErrConditionNotLogical;
        if (!FieldsAgree(field, second, *comparison)) return kErrConditionNotLogical;
        term[5] = static_cast<BYTE>(*comparison | kAgainstField | blanks);
        StoreWord(term + kTermHeaderSize, second.offset);
        at += kFieldTermSize;
      } else {
        return kErrConditionNotLogical;
      }
    }
    ++*count;

    if (!reader.Next(&code, &text)) return kErrConditionNotLogical;
    if (code == 0) {
      term[6] = kLastTerm;
      if (!PrefixPairs(bounds, anyOr)) return kErrConditionNotLogical;
      if (!anyOr) {
        for (BYTE* t : constantTerms) t[5] |= kMayEndRead;
      }
      *size = at;
      return 0;
    }
    if (code != EXPR_ITEM_BINARY_OP || (text != "AND" && text != "OR")) return kErrConditionNotLogical;
    term[6] = text == "AND" ? kAnd : kOr;
    anyOr = anyOr || term[6] == kOr;
  }
}

USHORT BuildDescriptor(PTBL pTbl, const char* pCond, BYTE flags, Block* result) {
  if (!ShapeFits(flags)) return kErrConditionNotLogical;
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  if (library == nullptr) return kErrNotSupported;
  APPSUB callback = pTbl->pProc != nullptr ? pTbl->pProc : &_DbmFieldCallback;
  USHORT size = 0;
  Block stream;
  if (const USHORT rc = CompileOnce(library->convert, callback, pTbl, pCond, &stream, &size); rc != 0) return rc;
  if (size == 0) return kErrConditionNotLogical;

  // Every byte of the descriptor is written before it is kept: the work
  // area need not be cleared (it is as large as a descriptor may grow).
  std::unique_ptr<BYTE[]> work(new (std::nothrow) BYTE[kMaxDescriptorSize]);
  if (!work) return kErrNoMemory;
  BYTE* d = work.get();
  StreamReader reader(stream.get(), size);
  std::size_t length = 0;
  USHORT count = 0;
  if (const USHORT rc = WriteTerms(pTbl, reader, d, &length, &count); rc != 0) return rc;
  StoreWord(d + length, 1);
  StoreWord(d + length + 2, 1);
  StoreWord(d + length + 4, pTbl->buflen);
  StoreWord(d + length + 6, 0);
  length += kTrailerSize;
  StoreWord(d, static_cast<USHORT>(length));
  d[2] = 'E';
  d[3] = 'G';
  StoreWord(d + 4, 0);
  StoreWord(d + 6, count);

  Block exact(static_cast<ULONG>(length));
  if (exact.get() == nullptr) return kErrNoMemory;
  std::memcpy(exact.get(), d, length);
  *result = std::move(exact);
  return 0;
}

}  // namespace

LHANDLE _MakeBtrvFilter(PTBL pTbl, const char* pCond, BYTE flags, USHORT* pStatus) noexcept {
  Block descriptor;
  const USHORT rc = pTbl != nullptr && pCond != nullptr ? BuildDescriptor(pTbl, pCond, flags, &descriptor)
                                                        : USHORT{kErrConditionNotLogical};
  if (pStatus != nullptr) *pStatus = rc;
  return rc == 0 ? descriptor.release() : 0;
}

USHORT _GetFieldInfo(PTBL pTbl, const char* pName, PUSHORT pwFldNo, FieldBytes* ps) noexcept {
  USHORT fno = 0;
  if (const USHORT rc = ScmQueryField(pTbl->hScm, &fno, kScmModeFind, const_cast<char*>(pName)); rc != 0) return rc;
  if (const USHORT rc = _DbmFindField(pTbl, fno, nullptr, ps); rc != 0) return rc;
  if (ps->item.type == kTypeMemo || ps->item.type == kTypeLongText) return kErrMemoFieldInFilter;
  *pwFldNo = fno;
  return 0;
}

}  // namespace kor
