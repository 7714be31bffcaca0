// The fetch calls on open tables: the order of fetching, the seven modes
// with the return to the previous record when a fetch fails, positions, and
// the record count with its cache for absolute moves.
#include "btrv/korbtrv/fetch/fetch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/fetch/fetch_internal.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"

namespace kor {
namespace {

using namespace fetch_internal;

constexpr USHORT kEndOfFile = 9;
constexpr USHORT kBtrReadOnly = static_cast<USHORT>(-2);

USHORT RunMode(PLOG pLog, PTBL pTbl, USHORT wMode, LONG mpos) {
  switch (wMode) {
    case kFetchCurrent: return _DbmFetchCurrent(pLog, pTbl);
    case kFetchFirst: return _DbmFetchFirst(pLog, pTbl);
    case kFetchLast: return _DbmFetchLast(pLog, pTbl);
    case kFetchPrevious: return _DbmFetchPrev(pLog, pTbl);
    case kFetchNext: return _DbmFetchNext(pLog, pTbl);
    case kFetchAbsolute: return _DbmFetchAbsolute(pLog, pTbl, mpos);
    default: return _DbmFetchRelative(pLog, pTbl, mpos);
  }
}

// The record count of a table without an open data file (definition modes):
// the data file opened read-only for the moment.
USHORT CountClosedFile(const BLOG& login, const BTBL& table, ULONG* count) {
  LHANDLE h = kNoDataFile;
  if (const USHORT rc = _DbmOpenDataFile(login, table.fname, kBtrReadOnly, &h); rc != 0) return rc;
  const USHORT rc = BtrQueryFileInfo(h, nullptr, count, nullptr, nullptr);
  BtrClose(h);
  return rc;
}

// Fetching in the order of key Ino, or in physical order for a negative one.
USHORT SelectOrder(PTBL pTbl, LONG Ino) {
  if (Ino < 0) {
    // Physical order; a file without keys has no key 0 to stand in.
    BtrSelectIndex(pTbl->hDbm, 0);
    pTbl->useidx = -1;
    return 0;
  }
  constexpr USHORT kNoSuchKey = 6;
  if (Ino > 0xFFFF) return kNoSuchKey;
  const USHORT rc = BtrSelectIndex(pTbl->hDbm, static_cast<USHORT>(Ino));
  if (rc == 0) pTbl->useidx = Ino;
  return rc;
}

// The records that pass the filter: the record manager counts them when it
// has the filter, the P-code otherwise.
USHORT CountPassing(PLOG pLog, PTBL pTbl, ULONG* count) {
  *count = 0;
  USHORT rc = _DbmFetchFirst(pLog, pTbl);
  if (rc == kEndOfFile) return 0;
  if (rc != 0) return rc;
  *count = 1;
  if (pTbl->hFilt2 != 0) {
    rc = Skip(pLog, pTbl, 0x7FFFFFFF, true);
    ULONG passed = 0;
    std::memcpy(&passed, pLog->dBuf, sizeof passed);
    if (rc == 0 || rc == kEndOfFile) *count += passed;
  } else {
    while ((rc = StepRecord(pLog, pTbl, true)) == 0) ++*count;
  }
  return rc == kEndOfFile ? USHORT{0} : rc;
}

// The keys of the data file as its description gives them: per key its
// segments (offset from 0, length, flags, type), and whether every key holds
// every record (no key leaves out records by a null rule), so that every
// order meets the same records. Empty when the description cannot be read
// whole.
struct FileKeys {
  struct Segment {
    USHORT offset;
    USHORT length;
    USHORT flags;
    BYTE type;
  };
  std::vector<std::vector<Segment>> keys;
  bool everyKeyHoldsEveryRecord = false;
};

FileKeys ReadFileKeys(const BTBL& t) {
  constexpr std::size_t kBlock = 16;
  constexpr USHORT kSegmented = 0x0010;
  constexpr USHORT kNullRules = 0x0008 | 0x0200;
  FileKeys file;
  // The file block and up to 119 keys' segment blocks, with room to spare.
  std::array<BYTE, 4096> info;
  USHORT size = static_cast<USHORT>(info.size());
  if (BtrStatus(t.hDbm, info.data(), &size) != 0 || size < kBlock) return file;
  const USHORT keys = LoadWord(info.data() + 4);
  bool nullRules = false;
  std::size_t at = kBlock;
  for (USHORT k = 0; k < keys; ++k) {
    std::vector<FileKeys::Segment>& segments = file.keys.emplace_back();
    USHORT flags = kSegmented;
    while ((flags & kSegmented) != 0) {
      if (at + kBlock > size) return FileKeys{};
      const BYTE* block = info.data() + at;
      flags = LoadWord(block + 4);
      if ((flags & kNullRules) != 0) nullRules = true;
      segments.push_back({static_cast<USHORT>(LoadWord(block) - 1), LoadWord(block + 2), flags, block[10]});
      at += kBlock;
    }
  }
  file.everyKeyHoldsEveryRecord = !nullRules;
  return file;
}

// Whether the record manager judges every term of the filter descriptor d
// on the entries of a key with these segments, so that moving through the
// key reads no record: each term is on the very bytes of a segment of its
// type, with case and without another collating sequence, and a LIKE term's
// segment (a zstring or string) ascends, so that its form is the field's
// bytes. False for a descriptor without terms.
bool EntriesAnswer(const std::vector<FileKeys::Segment>& segments, const BYTE* d) {
  constexpr BYTE kLike = 7, kWithField = 64, kWithoutCase = 128;
  constexpr BYTE kString = 0, kZstring = 11;
  constexpr USHORT kCollating = 0x0020, kDescending = 0x0040, kCaseInsensitive = 0x0400;
  const std::size_t length = LoadWord(d);
  const USHORT terms = length >= 8 ? LoadWord(d + 6) : 0;
  std::size_t at = 8;
  for (USHORT i = 0; i < terms; ++i) {
    if (at + 7 > length) return false;
    const BYTE type = d[at];
    const USHORT size = LoadWord(d + at + 1);
    const USHORT offset = LoadWord(d + at + 3);
    const BYTE comparison = d[at + 5];
    const bool like = comparison == kLike;
    if (!like && (comparison & (kWithField | kWithoutCase)) != 0) return false;
    const auto answers = [&](const FileKeys::Segment& s) {
      if (s.offset != offset || s.length != size || s.type != type) return false;
      if ((s.flags & (kCollating | kCaseInsensitive)) != 0) return false;
      return !like || ((type == kString || type == kZstring) && (s.flags & kDescending) == 0);
    };
    if (std::none_of(segments.begin(), segments.end(), answers)) return false;
    at += 7 + (like ? (at + 10 <= length ? 3u + LoadWord(d + at + 8) : length) : std::size_t{size});
  }
  return terms > 0;
}

// The order to count in. A count does not depend on the order, only on the
// records met, and where every key holds every record every order meets all
// of them: then a key whose range the filter fixes walks just that range
// (judging its own segments on the key entries); without one, a key whose
// entries answer every term of the record manager's filter walks its
// entries alone; else the physical order reads the records where they lie
// instead of looking each up through a key.
LONG CountingOrder(const BTBL& t) {
  const auto ranged = [&](LONG key) { return key >= 0 && key < kScmMaxIndexes && t.sIdxNo[key] >= 0; };
  if (ranged(t.useidx)) return t.useidx;
  const FileKeys file = ReadFileKeys(t);
  LONG order = -1;
  if (t.hFilt2 != 0) {
    for (LONG key = 0; key < kScmMaxIndexes && order < 0; ++key) {
      if (ranged(key)) order = key;
    }
    const auto answering = [&](LONG key) {
      return t.filt2At != nullptr && key >= 0 && static_cast<std::size_t>(key) < file.keys.size() &&
             EntriesAnswer(file.keys[static_cast<std::size_t>(key)], t.filt2At);
    };
    if (order < 0 && answering(t.useidx)) order = t.useidx;
    for (LONG key = 0; order < 0 && static_cast<std::size_t>(key) < file.keys.size(); ++key) {
      if (answering(key)) order = key;
    }
  }
  if (order == t.useidx || !file.everyKeyHoldsEveryRecord) return t.useidx;
  return order;
}

// Counting through the filter moves over the table, perhaps in another
// order: the order, the current record, its absolute number and the record
// buffer with its changed flag are put back afterwards, so that nothing a
// caller prepared there is lost.
USHORT CountFiltered(PLOG pLog, PTBL pTbl, ULONG* count) {
  const std::size_t saved = 2 + std::size_t{pTbl->buflen};
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[saved]);
  if (!buffer) return kErrNoMemory;
  std::memcpy(buffer.get(), pTbl->dBuf, saved);
  const USHORT changed = pTbl->dBflg;
  const LONG absNo = pTbl->absNo;
  ULONG position = 0;
  const bool positioned = BtrGetPosition(pTbl->hDbm, &position) == 0;
  const LONG useidx = pTbl->useidx;
  const LONG order = CountingOrder(*pTbl);
  USHORT rc = order == useidx ? USHORT{0} : SelectOrder(pTbl, order);

  if (rc == 0) rc = CountPassing(pLog, pTbl, count);

  if (order != useidx) {
    const USHORT back = SelectOrder(pTbl, useidx);
    if (rc == 0) rc = back;
  }
  pTbl->absNo = positioned && Reposition(pLog, pTbl, position) == 0 ? absNo : -1;
  std::memcpy(pTbl->dBuf, buffer.get(), saved);
  pTbl->dBflg = changed;
  return rc;
}

}  // namespace

USHORT DbmSelectIndex(LHANDLE hLog, LHANDLE Tno, LONG Ino) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) -> USHORT {
    pTbl->absNo = -1;
    return SelectOrder(pTbl, Ino);
  });
}

USHORT DbmFetch(LHANDLE hLog, LHANDLE Tno, USHORT wMode, LONG mpos) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) -> USHORT {
    if (wMode > kFetchRelative) return kErrBadFetchMode;
    const LONG absNo = pTbl->absNo;
    ULONG position = 0;
    const bool positioned = BtrGetPosition(pTbl->hDbm, &position) == 0;
    const USHORT rc = RunMode(pLog, pTbl, wMode, mpos);
    if (rc != 0) {
      if (positioned) _DbmSetCurrentPos(pLog, pTbl, position);
      pTbl->absNo = absNo;
    }
    pTbl->dBflg = 0;
    return rc;
  });
}

USHORT DbmGetCurrentPos(LHANDLE hLog, LHANDLE Tno, PULONG pRpos) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) -> USHORT {
    if (pRpos == nullptr) return kErrUnreachableBlock;
    return BtrGetPosition(pTbl->hDbm, pRpos);
  });
}

USHORT DbmSetCurrentPos(LHANDLE hLog, LHANDLE Tno, ULONG aRpos) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) {
    const USHORT rc = _DbmSetCurrentPos(pLog, pTbl, aRpos);
    pTbl->absNo = -1;
    return rc;
  });
}

USHORT DbmQueryRecordCount(LHANDLE hLog, LHANDLE Tno, PULONG pRcnt) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) -> USHORT {
    if (pRcnt == nullptr) return kErrUnreachableBlock;
    return DbmQueryRecordCountStr(pLog, pTbl, pRcnt);
  });
}

USHORT DbmQueryRecordCountStr(PLOG pLog, PTBL pTbl, PULONG pRcnt) noexcept {
  ULONG count = 0;
  USHORT rc = 0;
  if (pTbl->hDbm == kNoDataFile) {
    rc = CountClosedFile(*pLog, *pTbl, &count);
  } else if (pTbl->hFilt1 != 0) {
    rc = CountFiltered(pLog, pTbl, &count);
  } else {
    rc = BtrQueryFileInfo(pTbl->hDbm, nullptr, &count, nullptr, nullptr);
  }
  if (rc != 0) return rc;
  pTbl->allCount = count <= 0x7FFFFFFF ? static_cast<LONG>(count) : -1;
  *pRcnt = count;
  return 0;
}

}  // namespace kor
