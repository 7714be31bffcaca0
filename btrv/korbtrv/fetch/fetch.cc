// The fetch calls on open tables: the order of fetching, the seven modes
// with the return to the previous record when a fetch fails, positions, and
// the record count with its cache for absolute moves.
#include "btrv/korbtrv/fetch/fetch.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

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

// Whether every key of the data file holds every record (no key leaves out
// records by a null-value rule), so that every key and the physical order
// meet the same records. False when the data file's description cannot be
// read whole.
bool EveryKeyHoldsEveryRecord(const BTBL& t) {
  constexpr std::size_t kBlock = 16;
  constexpr USHORT kSegmented = 0x0010;
  constexpr USHORT kNullRules = 0x0008 | 0x0200;
  const auto word = [](const BYTE* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); };
  // The file block and up to 119 keys' segment blocks, with room to spare.
  std::array<BYTE, 4096> info;
  USHORT size = static_cast<USHORT>(info.size());
  if (BtrStatus(t.hDbm, info.data(), &size) != 0 || size < kBlock) return false;
  const USHORT keys = word(info.data() + 4);
  std::size_t at = kBlock;
  for (USHORT k = 0; k < keys; ++k) {
    USHORT flags = kSegmented;
    while ((flags & kSegmented) != 0) {
      if (at + kBlock > size) return false;
      flags = word(info.data() + at + 4);
      if ((flags & kNullRules) != 0) return false;
      at += kBlock;
    }
  }
  return true;
}

// The order to count in. A count does not depend on the order, only on the
// records met, and where every key holds every record every order meets all
// of them: then a key whose range the filter fixes walks just that range
// (judging its own segments on the key entries), and without one the
// physical order reads the records where they lie instead of looking each
// up through a key.
LONG CountingOrder(const BTBL& t) {
  const auto ranged = [&](LONG key) { return key >= 0 && key < kScmMaxIndexes && t.sIdxNo[key] >= 0; };
  if (ranged(t.useidx)) return t.useidx;
  LONG order = -1;
  if (t.hFilt2 != 0) {
    for (LONG key = 0; key < kScmMaxIndexes && order < 0; ++key) {
      if (ranged(key)) order = key;
    }
  }
  if (order == t.useidx || !EveryKeyHoldsEveryRecord(t)) return t.useidx;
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
    bool positioned = false;
    if (pTbl->fetchedAt != 0 && pTbl->fetchedAt + 1 == pTbl->calls) {
      position = pTbl->fetchedPos;
      positioned = true;
    } else {
      positioned = BtrGetPosition(pTbl->hDbm, &position) == 0;
    }
    // A step through the record manager's filter ends on the record it
    // answers with, whose position comes with it.
    const bool stepped = (wMode == kFetchNext || wMode == kFetchPrevious) && pTbl->hFilt2 != 0;
    const USHORT rc = RunMode(pLog, pTbl, wMode, mpos);
    bool known = false;
    if (rc != 0) {
      known = positioned && _DbmSetCurrentPos(pLog, pTbl, position) == 0;
      pTbl->absNo = absNo;
    } else if (stepped) {
      position = pTbl->stepPos;
      known = true;
    }
    pTbl->fetchedPos = position;
    pTbl->fetchedAt = known ? pTbl->calls : 0;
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
