// Key ranges: which record-manager keys a filter descriptor constrains on
// their leading segments, so that fetching can start and stop at key values
// instead of reading the file from its ends. Keys are numbered as the data
// file has them: the indexes of the schema that have segments, in order.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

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

namespace {

bool IsLowerBound(USHORT c) { return c == kGreater || c == kGreaterOrEqual; }
bool IsUpperBound(USHORT c) { return c == kLess || c == kLessOrEqual; }

// A segment bounded on both sides (a lower and an upper term on its bytes,
// nothing else there): the bound at which the key's order meets it first
// stands for the range, and the filter's terms judge the rest. False when
// the segment has no such pair.
bool BoundedSegment(const BYTE* pFilt, const KeySegment& segment, USHORT* comparison, const BYTE** constant) {
  std::optional<Term> lower;
  std::optional<Term> upper;
  int matches = 0;
  const bool whole = ForEachTerm(pFilt, [&](const Term& term) {
    if (term.offset != segment.offset || term.length != segment.length) return;
    ++matches;
    if (term.AgainstField()) return;
    const USHORT c = term.comparison & kComparisonMask;
    if (IsLowerBound(c)) lower = term;
    if (IsUpperBound(c)) upper = term;
  });
  if (!whole || matches != 2 || !lower || !upper) return false;
  const Term& first = segment.descending ? *upper : *lower;
  *comparison = first.comparison & kComparisonMask;
  *constant = first.constant;
  return true;
}

}  // namespace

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
  // The constant each bounded segment put into the image, by its offset: a
  // field bounded on both sides stands in one key by its lower bound and in
  // a descending one by its upper bound, and the image holds only one.
  std::vector<std::pair<USHORT, const BYTE*>> boundedImage;
  bool marked = false;
  for (USHORT key = 0; key < kScmMaxIndexes; ++key) {
    const USHORT n = _DbmKeySegmentCount(pTbl, key);
    if (n == 0) break;
    USHORT taken = 0;
    USHORT covered = 0;
    USHORT last = 0;
    bool usable = true;
    struct Bounded {
      USHORT first;  // offset
      USHORT length;
      const BYTE* constant;
    };
    std::optional<Bounded> bounded;
    for (USHORT j = 0; j < n; ++j) {
      USHORT c = _IsKeyField(pTbl, pFilter, key, j);
      USHORT termsHere = 1;
      KeySegment segment;
      const BYTE* constant = nullptr;
      if (c == 0 && _DbmKeySegment(pTbl, key, j, &segment) && BoundedSegment(pFilter, segment, &c, &constant)) {
        termsHere = 2;
        bounded = Bounded{segment.offset, segment.length, constant};
      }
      if (c == 0) break;
      // A range fixes leading segments by equality and may bound the last.
      if (c == kNotEqual || (j > 0 && last != kEqual)) {
        usable = false;
        break;
      }
      last = c;
      ++taken;
      covered += termsHere;
    }
    if (usable && bounded) {
      const auto same = std::find_if(boundedImage.begin(), boundedImage.end(),
                                     [&](const auto& b) { return b.first == bounded->first; });
      usable = same == boundedImage.end() || same->second == bounded->constant;
    }
    if (!usable || taken == 0 || (taken < n && covered != terms)) continue;
    if (bounded && std::size_t{bounded->first} + bounded->length <= sizeof out.image) {
      std::memcpy(out.image + bounded->first, bounded->constant, bounded->length);
      boundedImage.emplace_back(bounded->first, bounded->constant);
    }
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
