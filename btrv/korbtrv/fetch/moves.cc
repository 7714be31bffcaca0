// The moves of fetching: first and last (through the key range of the
// filter when the current key has one), next and previous through the
// record manager's filter or the P-code, absolute moves by the shortest of
// three routes with batched skipping, and relative moves.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/fetch/fetch_internal.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"

namespace kor {
namespace fetch_internal {
namespace {

constexpr USHORT kEndOfFile = 9;
constexpr USHORT kKeyNotFound = 4;
constexpr USHORT kRejectCountReached = 60;
constexpr USHORT kGetNextExtended = 36;
constexpr USHORT kGetPrevExtended = 37;
constexpr USHORT kStepNextExtended = 38;
constexpr USHORT kStepPrevExtended = 39;
// The answer of an extended read: a count word, then per record a length
// word and the 4-byte position before the record's bytes.
constexpr std::size_t kAnswerRecordOffset = 2 + 2 + 4;

void StoreWord(BYTE* p, USHORT v) {
  p[0] = static_cast<BYTE>(v & 0xFF);
  p[1] = static_cast<BYTE>(v >> 8);
}

bool Physical(const BTBL& t) { return t.useidx < 0; }

// Copies the filter descriptor behind a length word into the login's work
// buffer; its length, or 0 when the descriptor cannot be reached or does not
// fit there.
USHORT LoadDescriptor(PLOG pLog, const BTBL& t) {
  const BYTE* d = t.filt2At;
  if (d == nullptr) return 0;
  const USHORT length = LoadWord(d);
  if (length < 2 || length > kRecordAreaSize) return 0;
  std::memcpy(pLog->dBuf + 2, d, length);
  return length;
}

// The next or previous record that the record manager's filter passes, into
// the record buffer; a reject count reached only means that it goes on.
USHORT ExtendedStep(PLOG pLog, PTBL pTbl, bool forward) {
  using ExtendedCall = USHORT (*)(LHANDLE, PBYTE) noexcept;
  const ExtendedCall call = Physical(*pTbl) ? (forward ? &BtrStepNextEX : &BtrStepPrevEX)
                                            : (forward ? &BtrGetNextEX : &BtrGetPrevEX);
  // Room for the descriptor and for an answer of one whole record.
  USHORT status = kRejectCountReached;
  while (status == kRejectCountReached) {
    const USHORT length = LoadDescriptor(pLog, *pTbl);
    if (length == 0) return kErrUnreachableBlock;
    const std::size_t answer = kAnswerRecordOffset + pTbl->buflen;
    StoreWord(pLog->dBuf, static_cast<USHORT>(std::min<std::size_t>(std::max<std::size_t>(length, answer), kRecordAreaSize)));
    status = call(pTbl->hDbm, pLog->dBuf);
  }
  if (status != 0) return status;
  const BYTE* answer = pLog->dBuf + 2;
  const USHORT size = LoadWord(pLog->dBuf);
  if (LoadWord(answer) == 0 || size < kAnswerRecordOffset) return kEndOfFile;
  const USHORT length = std::min<USHORT>(LoadWord(answer + 2), static_cast<USHORT>(size - kAnswerRecordOffset));
  if (length > pTbl->buflen) return kErrUnreachableBlock;
  std::memcpy(RecordBytes(*pTbl), answer + kAnswerRecordOffset, length);
  std::memset(RecordBytes(*pTbl) + length, 0, pTbl->buflen - length);
  SetRecordDataLength(*pTbl, length);
  return 0;
}

}  // namespace

USHORT Read(PTBL pTbl, ReadCall call) noexcept {
  const USHORT previous = RecordDataLength(*pTbl);
  SetRecordDataLength(*pTbl, pTbl->buflen);
  const USHORT rc = call(pTbl->hDbm, pTbl->dBuf, BTR_LOCK_NONE);
  if (rc != 0) SetRecordDataLength(*pTbl, previous);
  return rc;
}

USHORT StepRecord(PLOG pLog, PTBL pTbl, bool forward) noexcept {
  const ReadCall read = Physical(*pTbl) ? (forward ? &BtrStepNext : &BtrStepPrev)
                                        : (forward ? &BtrGetNext : &BtrGetPrev);
  for (;;) {
    // The record manager's filter holds the whole condition, judged as the
    // P-code judges it (counts and skips rely on it alone too).
    if (pTbl->hFilt2 != 0) {
      if (const USHORT rc = ExtendedStep(pLog, pTbl, forward); rc != 0) return rc;
      break;
    }
    if (const USHORT rc = Read(pTbl, read); rc != 0) return rc;
    USHORT passes = 0;
    if (const USHORT filterRc = _DbmExecFilter(pTbl, &passes); filterRc != 0) return filterRc;
    if (passes != 0) break;
  }
  if (pTbl->absNo > 0) pTbl->absNo += forward ? 1 : -1;
  return 0;
}

USHORT Skip(PLOG pLog, PTBL pTbl, ULONG count, bool forward) noexcept {
  if (count == 0) return 0;
  const auto distance = static_cast<LONG>(std::min<ULONG>(count, 0x7FFFFFFF));
  if (pTbl->hFilt2 != 0) {
    const USHORT mode = Physical(*pTbl) ? (forward ? kStepNextExtended : kStepPrevExtended)
                                        : (forward ? kGetNextExtended : kGetPrevExtended);
    if (LoadDescriptor(pLog, *pTbl) == 0) return kErrUnreachableBlock;
    const USHORT rc = BtrGetFiltEX(pTbl->hDbm, distance, mode, pLog->dBuf, pTbl->buflen);
    if (rc != 0) return rc;
    ULONG passed = 0;
    std::memcpy(&passed, pLog->dBuf, sizeof passed);
    return passed == count ? 0 : kEndOfFile;
  }
  if (pTbl->hFilt1 != 0) {
    // Only the P-code can judge these records: one at a time.
    for (ULONG i = 0; i < count; ++i) {
      if (const USHORT rc = StepRecord(pLog, pTbl, forward); rc != 0) return rc;
    }
    return 0;
  }
  if (Physical(*pTbl)) {
    return BtrStepGetEX(pTbl->hDbm, distance, forward ? kStepNextExtended : kStepPrevExtended, pTbl->buflen);
  }
  return BtrGetEX(pTbl->hDbm, distance, forward ? kGetNextExtended : kGetPrevExtended, pTbl->buflen);
}

USHORT Reposition(PLOG pLog, PTBL pTbl, ULONG aRpos) noexcept {
  StoreWord(pLog->dBuf, pTbl->buflen);
  return BtrGetDirect(pTbl->hDbm, pLog->dBuf, aRpos, BTR_LOCK_NONE);
}

}  // namespace fetch_internal

namespace {

using namespace fetch_internal;

constexpr BYTE kLowEnd = 0;
constexpr BYTE kHighEnd = 255;
constexpr BYTE kDescendingSegment = 0x08;

enum Comparison : USHORT { kEqual = 1, kGreater = 2, kLess = 3, kGreaterOrEqual = 5, kLessOrEqual = 6 };

// Where the records a key range selects lie in the key's order, relative to
// the block of keys equal to the range's value.
enum class Place { kBlock, kBefore, kBlockAndBefore, kAfter, kBlockAndAfter, kNone };

Place PlaceOf(USHORT comparison, bool descending) {
  switch (comparison) {
    case kEqual: return Place::kBlock;
    case kGreater: return descending ? Place::kBefore : Place::kAfter;
    case kGreaterOrEqual: return descending ? Place::kBlockAndBefore : Place::kBlockAndAfter;
    case kLess: return descending ? Place::kAfter : Place::kBefore;
    case kLessOrEqual: return descending ? Place::kBlockAndAfter : Place::kBlockAndBefore;
    default: return Place::kNone;
  }
}

// The keyed read that finds the first (or last) record of the current key's
// range, and which end of the block of equal keys its key value stands at.
struct KeyedRead {
  ReadCall call;
  BYTE end;
};

bool StandardText(const KeySegment& segment) {
  return segment.field.item.type == kTypeText && segment.field.xtype == kStandardXtype;
}

// Whether the range of the current key fixes a standard text segment. A
// standard text that fills its field reads without its trailing blanks, so
// that the texts of a range value lie in a run of key values (see
// MakeSelectKey), on whose ends only reads that take the key value itself
// may start.
bool FixesStandardText(const BTBL& t, USHORT key) {
  for (USHORT j = 0; j < t.sIdxSeg[key]; ++j) {
    KeySegment segment;
    if (_DbmKeySegment(&t, key, j, &segment) && StandardText(segment)) return true;
  }
  return false;
}

std::optional<KeyedRead> RangeRead(const BTBL& t, bool last) {
  if (t.useidx < 0 || t.useidx >= kScmMaxIndexes || t.hFilt == 0) return std::nullopt;
  const auto key = static_cast<std::size_t>(t.useidx);
  if (t.sIdxNo[key] < 0) return std::nullopt;
  const bool partial = (t.sIdxSts01 & (ULONG{1} << key)) != 0;
  const bool run = FixesStandardText(t, static_cast<USHORT>(key));
  const Place place = PlaceOf(t.sIdxOp[key], (t.sIDesc[key] & kDescendingSegment) != 0);
  if (!last) {
    switch (place) {
      case Place::kBlock: return KeyedRead{partial || run ? &BtrGetGTE : &BtrGetEQU, kLowEnd};
      case Place::kBlockAndAfter: return KeyedRead{&BtrGetGTE, kLowEnd};
      case Place::kAfter: return KeyedRead{run ? &BtrGetGTE : &BtrGetGT, kHighEnd};
      default: return std::nullopt;
    }
  }
  switch (place) {
    case Place::kBlock:
    case Place::kBlockAndBefore: return KeyedRead{&BtrGetLTE, kHighEnd};
    case Place::kBefore: return KeyedRead{run ? &BtrGetLTE : &BtrGetLT, kLowEnd};
    default: return std::nullopt;
  }
}

// The highest bytes of a standard text segment that may read as the text
// of the constant c held in `bytes`, or below it: c's bytes before the first
// one below a blank, then blanks. A text that fills its field without them
// reads as those bytes without their trailing blanks, and bytes above them
// read above c.
void RaiseToUpperBytes(PBYTE bytes, std::size_t length) {
  const std::size_t kept = static_cast<std::size_t>(
      std::find_if(bytes, bytes + length, [](BYTE b) { return b < ' '; }) - bytes);
  std::memset(bytes + kept, ' ', length - kept);
}

// The lowest (or highest) key value a segment can hold in the key's order.
// 8-byte floats take the record manager's absolute ends, beyond every
// number, so that no stored pattern falls outside.
void SegmentEnd(PBYTE out, const KeySegment& segment, BYTE end) {
  const bool largest = (end == kHighEnd) != segment.descending;
  const FieldBytes& f = segment.field;
  if (f.item.type == kTypeNumber && f.length == 8 && (f.xtype == kStandardXtype || f.xtype == 2)) {
    std::memset(out, 0xFF, 8);
    if (largest) out[7] = 0x7F;
    return;
  }
  _DbmMaxMinToDbm(out, f.item.type, f.xtype, segment.length, f.item.lsyo, largest ? 1 : 0);
}

// The key value of the current key's range in sBuf: the segments the range
// fixes from the key image, the others at the given end of their order. A
// fixed standard text stands for the run of bytes from its constant up to
// the constant's upper bytes: a read from the upper end of its order (the
// last read of an ascending segment, the first of a descending one) starts
// from those.
bool MakeSelectKey(PTBL pTbl, BYTE end, bool last) {
  std::memset(pTbl->sBuf, 0, sizeof pTbl->sBuf);
  const auto key = static_cast<USHORT>(pTbl->useidx);
  const BYTE* image = static_cast<const BYTE*>(DlbMlock(pTbl->hFilt));
  if (image == nullptr) return false;
  const USHORT segments = _DbmKeySegmentCount(pTbl, key);
  std::size_t at = 0;
  bool built = segments > 0;
  for (USHORT j = 0; j < segments && built; ++j) {
    KeySegment segment;
    built = _DbmKeySegment(pTbl, key, j, &segment) && at + segment.length <= sizeof pTbl->sBuf &&
            std::size_t{segment.offset} + segment.length <= kRecordBufferSize;
    if (!built) break;
    if (j < pTbl->sIdxSeg[key]) {
      std::memcpy(pTbl->sBuf + at, image + segment.offset, segment.length);
      if (last != segment.descending && StandardText(segment)) RaiseToUpperBytes(pTbl->sBuf + at, segment.length);
    } else {
      SegmentEnd(pTbl->sBuf + at, segment, end);
    }
    at += segment.length;
  }
  DlbMunlock(pTbl->hFilt);
  return built;
}

// A keyed read at the current key's range; nullopt when the key has no
// range (or its key value cannot be set), else the read's status.
std::optional<USHORT> ReadRange(PTBL pTbl, bool last) {
  const std::optional<KeyedRead> read = RangeRead(*pTbl, last);
  if (!read || !MakeSelectKey(pTbl, read->end, last) || BtrSetKeyValue(pTbl->hDbm, pTbl->sBuf) != 0) {
    return std::nullopt;
  }
  const USHORT rc = Read(pTbl, read->call);
  // No record with the key means no record in the range.
  return rc == kKeyNotFound ? kEndOfFile : rc;
}

// The first or last record, then the nearest one that passes the filter.
USHORT FetchEnd(PLOG pLog, PTBL pTbl, bool last) {
  std::optional<USHORT> rc = ReadRange(pTbl, last);
  if (!rc) {
    const ReadCall call = Physical(*pTbl) ? (last ? &BtrStepLast : &BtrStepFirst) : (last ? &BtrGetLast : &BtrGetFirst);
    rc = Read(pTbl, call);
  }
  if (*rc != 0) return *rc;
  USHORT passes = 0;
  if (const USHORT filterRc = _DbmExecFilter(pTbl, &passes); filterRc != 0) return filterRc;
  return passes != 0 ? USHORT{0} : StepRecord(pLog, pTbl, !last);
}

USHORT KnownCount(PLOG pLog, PTBL pTbl) {
  if (pTbl->allCount >= 0) return 0;
  ULONG count = 0;
  return DbmQueryRecordCountStr(pLog, pTbl, &count);
}

// Moves `distance` records on from the record the position stands on and
// loads the record there.
USHORT MoveAndLoad(PLOG pLog, PTBL pTbl, ULONG distance, bool forward) {
  if (distance == 0) return 0;
  if (const USHORT rc = Skip(pLog, pTbl, distance - 1, forward); rc != 0) return rc;
  return StepRecord(pLog, pTbl, forward);
}

}  // namespace

USHORT _DbmFetchFirst(PLOG pLog, PTBL pTbl) noexcept {
  const USHORT rc = FetchEnd(pLog, pTbl, false);
  if (rc == 0) pTbl->absNo = 1;
  return rc;
}

USHORT _DbmFetchLast(PLOG pLog, PTBL pTbl) noexcept {
  if (const USHORT rc = KnownCount(pLog, pTbl); rc != 0) return rc;
  const USHORT rc = FetchEnd(pLog, pTbl, true);
  if (rc == 0) pTbl->absNo = pTbl->allCount;
  return rc;
}

USHORT _DbmFetchNext(PLOG pLog, PTBL pTbl) noexcept { return StepRecord(pLog, pTbl, true); }

USHORT _DbmFetchPrev(PLOG pLog, PTBL pTbl) noexcept { return StepRecord(pLog, pTbl, false); }

USHORT _DbmFetchAbsolute(PLOG pLog, PTBL pTbl, LONG mpos) noexcept {
  if (mpos == 0) return kErrPositionZero;
  if (const USHORT rc = KnownCount(pLog, pTbl); rc != 0) return rc;
  const LONG count = pTbl->allCount;
  if (mpos < 0) {
    // Counted from the end: the last record, then back.
    if (const USHORT rc = _DbmFetchLast(pLog, pTbl); rc != 0) return rc;
    if (const USHORT rc = MoveAndLoad(pLog, pTbl, static_cast<ULONG>(-(mpos + 1)), false); rc != 0) return rc;
    pTbl->absNo = count + mpos + 1;
    return 0;
  }
  // The shortest of the routes from the first, the current and the last
  // record; from the last only to a record the count says is there.
  const LONG current = pTbl->absNo;
  const ULONG fromFirst = static_cast<ULONG>(mpos - 1);
  const ULONG fromCurrent = current > 0 ? static_cast<ULONG>(std::labs(long{mpos} - current)) : 0xFFFFFFFFu;
  const ULONG fromLast = mpos <= count ? static_cast<ULONG>(count - mpos) : 0xFFFFFFFFu;
  USHORT rc = 0;
  if (fromCurrent <= fromFirst && fromCurrent <= fromLast) {
    rc = mpos == current ? _DbmFetchCurrent(pLog, pTbl) : MoveAndLoad(pLog, pTbl, fromCurrent, mpos > current);
  } else if (fromFirst <= fromLast) {
    rc = _DbmFetchFirst(pLog, pTbl);
    if (rc == 0) rc = MoveAndLoad(pLog, pTbl, fromFirst, true);
  } else {
    rc = _DbmFetchLast(pLog, pTbl);
    if (rc == 0) rc = MoveAndLoad(pLog, pTbl, fromLast, false);
  }
  if (rc == 0) pTbl->absNo = mpos;
  return rc;
}

USHORT _DbmFetchRelative(PLOG pLog, PTBL pTbl, LONG mpos) noexcept {
  if (mpos == 0) return kErrPositionZero;
  const LONG before = pTbl->absNo;
  const USHORT rc = MoveAndLoad(pLog, pTbl, static_cast<ULONG>(std::labs(long{mpos})), mpos > 0);
  pTbl->absNo = rc == 0 && before > 0 ? before + mpos : -1;
  return rc;
}

USHORT _DbmFetchCurrent(PLOG pLog, PTBL pTbl) noexcept {
  ULONG position = 0;
  if (const USHORT rc = BtrGetPosition(pTbl->hDbm, &position); rc != 0) return rc;
  return _DbmSetCurrentPos(pLog, pTbl, position);
}

USHORT _DbmSetCurrentPos(PLOG pLog, PTBL pTbl, ULONG aRpos) noexcept {
  if (const USHORT rc = Reposition(pLog, pTbl, aRpos); rc != 0) return rc;
  const USHORT length = std::min<USHORT>(LoadWord(pLog->dBuf), pTbl->buflen);
  std::memset(RecordBytes(*pTbl), 0, pTbl->buflen);
  std::memcpy(RecordBytes(*pTbl), pLog->dBuf + 2, length);
  SetRecordDataLength(*pTbl, length);
  pTbl->dBflg = 0;
  return 0;
}

}  // namespace kor
