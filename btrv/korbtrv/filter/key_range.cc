// Key ranges: which record-manager keys a filter descriptor constrains on
// their leading segments, so that fetching can start and stop at key values
// instead of reading the file from its ends. Keys are numbered as the data
// file has them: the indexes of the schema that have segments, in order.
#include <cstring>

#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/filter/filter_internal.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

using namespace filter_internal;

constexpr BYTE kDescendingSegment = 0x08;

// The schema position of the index behind record-manager key IdxNo and its
// segment count; false when the data file has no such key from the schema.
bool IndexOfKey(const BTBL* pTbl, USHORT IdxNo, USHORT* position, USHORT* segments) {
  SINF* s = _ScmBeginTask(pTbl->hScm);
  if (s == nullptr) return false;
  USHORT key = 0;
  bool found = false;
  for (USHORT p = 0; p < s->index.count && !found; ++p) {
    const KTBL& index = s->index.ktbl[s->index.order[p]];
    if (index.kcnt == 0) continue;
    if (key == IdxNo) {
      *position = p;
      *segments = index.kcnt;
      found = true;
    }
    ++key;
  }
  _ScmEndTask(s);
  return found;
}

}  // namespace

USHORT _DbmKeySegmentCount(const BTBL* pTbl, USHORT IdxNo) noexcept {
  USHORT position = 0;
  USHORT segments = 0;
  return IndexOfKey(pTbl, IdxNo, &position, &segments) ? segments : 0;
}

bool _DbmKeySegment(const BTBL* pTbl, USHORT IdxNo, USHORT KeyNo, KeySegment* pSeg) noexcept {
  USHORT ino = 0;
  USHORT segments = 0;
  if (!IndexOfKey(pTbl, IdxNo, &ino, &segments) || KeyNo >= segments) return false;
  USHORT kno = KeyNo;
  USHORT attribute = 0;
  USHORT fno = 0;
  if (ScmQueryKey(pTbl->hScm, ino, &kno, 7, &attribute) != 0) return false;
  if (ScmQueryKey(pTbl->hScm, ino, &kno, kScmModeSegmentField, &fno) != 0) return false;
  if (_DbmFindField(pTbl, fno, nullptr, &pSeg->field) != 0) return false;
  if (pSeg->field.item.type == kTypeMemo || pSeg->field.item.type == kTypeLongText) return false;
  if (pSeg->field.xtype != kStandardXtype) {
    // A segment of the extended layout names its own bytes; one that is not
    // exactly its field's has no type to build key values with.
    USHORT offset = 0;
    USHORT length = 0;
    if (ScmQueryKey(pTbl->hScm, ino, &kno, 6, &offset) != 0) return false;
    if (ScmQueryKey(pTbl->hScm, ino, &kno, 3, &length) != 0) return false;
    const bool own = length != 0 && length != 0xFFFF;
    if (own && (offset != pSeg->field.item.offs || length != pSeg->field.item.leng)) return false;
  }
  pSeg->offset = pSeg->field.offset;
  pSeg->length = pSeg->field.length;
  pSeg->descending = (attribute & kDescendingSegment) != 0;
  return true;
}

USHORT _IsKeyField(const BTBL* pTbl, const BYTE* pFilt, USHORT IdxNo, USHORT KeyNo) noexcept {
  KeySegment segment;
  if (!_DbmKeySegment(pTbl, IdxNo, KeyNo, &segment)) return 0;
  int matches = 0;
  USHORT comparison = 0;
  const bool whole = ForEachTerm(pFilt, [&](const Term& term) {
    if (term.offset != segment.offset || term.length != segment.length) return;
    ++matches;
    comparison = term.AgainstField() ? 0 : (term.comparison & kComparisonMask);
  });
  return whole && matches == 1 ? comparison : 0;
}

USHORT _ChkKeySearch(const BTBL* pTbl, const BYTE* pFilter, BYTE flags, KeyRanges* pRanges) noexcept {
  KeyRanges& out = *pRanges;
  out.partial = 0;
  out.key = NoKeyRanges();
  out.comparison = {};
  out.descending = {};
  out.segments = {};
  std::memset(out.image, 0, sizeof out.image);
  const bool whole = ForEachTerm(pFilter, [&](const Term& term) {
    if (!term.AgainstField() && std::size_t{term.offset} + term.length <= sizeof out.image) {
      std::memcpy(out.image + term.offset, term.constant, term.length);
    }
  });
  if (!whole || (flags & EXPR_FLAG_OR) != 0) return kErrUnreachableBlock;
  const USHORT terms = LoadWord(pFilter + 6);
  bool marked = false;
  for (USHORT key = 0; key < kScmMaxIndexes; ++key) {
    const USHORT n = _DbmKeySegmentCount(pTbl, key);
    if (n == 0) break;
    USHORT taken = 0;
    USHORT last = 0;
    bool usable = true;
    for (USHORT j = 0; j < n; ++j) {
      const USHORT c = _IsKeyField(pTbl, pFilter, key, j);
      if (c == 0) break;
      // A range fixes leading segments by equality and may bound the last.
      if (c == kNotEqual || (j > 0 && last != kEqual)) {
        usable = false;
        break;
      }
      last = c;
      ++taken;
    }
    if (!usable || taken == 0 || (taken < n && taken != terms)) continue;
    KeySegment segment;
    if (!_DbmKeySegment(pTbl, key, static_cast<USHORT>(taken - 1), &segment)) continue;
    out.key[key] = key;
    out.comparison[key] = last;
    out.descending[key] = segment.descending ? kDescendingSegment : 0;
    out.segments[key] = taken;
    if (taken < n) out.partial |= ULONG{1} << key;
    marked = true;
  }
  return marked ? 0 : kErrUnreachableBlock;
}

}  // namespace kor
