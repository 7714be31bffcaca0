// Comparing and copying whole schemas (how a changed definition must rebuild
// its table), and the calls that map fields onto record images.
#include <cstring>
#include <memory>
#include <new>

#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/schema/schema_internal.h"

namespace kor {
namespace {

using namespace schema_internal;

// Bits of the mask that ScmCmpInfo returns; kRebuildForUniqueKey is 0x8001 | 0x8002, so a mask
// holding it also has every bit of kConvertRecords and kRebuildKeys set.
constexpr USHORT kConvertRecords = 0x8001;
constexpr USHORT kRebuildKeys = 0x8002;
constexpr USHORT kRebuildForUniqueKey = 0x8003;
constexpr USHORT kNamesDiffer = 0x8004;
// Results of ScmCmpIdxInfo for one pair of indexes; 0 means the two match.
constexpr USHORT kIndexDiffers = 0xFFFF;
constexpr USHORT kIndexGainsUnique = 0xFFFE;
constexpr BYTE kUnique = 0x02;

// Compares at most the whole 22-byte array, stopping at the first terminator.
bool SameNames(const char (&a)[22], const char (&b)[22]) { return std::strncmp(a, b, sizeof a) == 0; }

// Offset, display length, attributes, initial value and key count are left out: only name, length,
// lsyo and type decide.
bool SameFieldDefinition(const ITEM& a, const ITEM& b) {
  return SameNames(a.name, b.name) && a.leng == b.leng && a.lsyo == b.lsyo && a.type == b.type;
}

// Looks up by name through the order array and returns the first match, or nullptr.
const KTBL* IndexNamed(const SINF& s, const char (&name)[22]) {
  for (USHORT p = 0; p < s.index.count; ++p) {
    const KTBL& key = s.index.ktbl[s.index.order[p]];
    if (SameNames(key.name, name)) return &key;
  }
  return nullptr;
}

// Indexes are matched by name, so a renamed index counts as one dropped (kRebuildKeys) and one
// added. An added index asks for kRebuildForUniqueKey when its first segment carries kUnique, else
// kRebuildKeys.
USHORT CompareIndexes(const SINF& o, const SINF& n) {
  USHORT mask = 0;
  for (USHORT p = 0; p < o.index.count; ++p) {
    const KTBL& oldKey = o.index.ktbl[o.index.order[p]];
    const KTBL* newKey = IndexNamed(n, oldKey.name);
    if (newKey == nullptr) {
      mask |= kRebuildKeys;
      continue;
    }
    const USHORT result = ScmCmpIdxInfo(&oldKey, newKey, &o.field, &n.field);
    if (result == kIndexGainsUnique) mask |= kRebuildForUniqueKey;
    if (result == kIndexDiffers) mask |= kRebuildKeys;
  }
  for (USHORT p = 0; p < n.index.count; ++p) {
    const KTBL& newKey = n.index.ktbl[n.index.order[p]];
    if (IndexNamed(o, newKey.name) != nullptr) continue;
    mask |= (newKey.katt[0] & kUnique) != 0 ? kRebuildForUniqueKey : kRebuildKeys;
  }
  return mask;
}

}  // namespace

// Returns 0 when the indexes match. When the first segments' attributes differ, that alone
// decides: kIndexGainsUnique if the new one has kUnique, else kIndexDiffers, and no later segment
// is looked at. kcnt is bounded before the loop so the segment arrays are not read past their end.
USHORT ScmCmpIdxInfo(const KTBL* oldkey, const KTBL* newkey, const FTBL* oldfld, const FTBL* newfld) noexcept {
  if (oldkey == nullptr || newkey == nullptr || oldfld == nullptr || newfld == nullptr) return kIndexDiffers;
  if (oldkey->kcnt != newkey->kcnt || !SameNames(oldkey->name, newkey->name) || oldkey->klen != newkey->klen ||
      newkey->kcnt > kScmMaxSegments) {
    return kIndexDiffers;
  }
  if (oldkey->katt[0] != newkey->katt[0]) {
    return (newkey->katt[0] & kUnique) != 0 ? kIndexGainsUnique : kIndexDiffers;
  }
  for (USHORT k = 0; k < newkey->kcnt; ++k) {
    // Every segment's attributes count: a later segment turned descending
    // needs its key rebuilt as much as the first.
    if (oldkey->katt[k] != newkey->katt[k]) return kIndexDiffers;
    // Slots are bounded before they index the field tables.
    if (oldkey->kfno[k] >= kScmMaxFields || newkey->kfno[k] >= kScmMaxFields) return kIndexDiffers;
    if (!SameFieldDefinition(oldfld->item[oldkey->kfno[k]], newfld->item[newkey->kfno[k]])) return kIndexDiffers;
  }
  return 0;
}

// Fields are paired by position, not by name: inserting a field in the middle shifts every later
// pair and sets kConvertRecords. A count change also sets it, and only the common prefix is
// compared; with 3 old and 4 new fields, positions 0 to 2 are compared.
USHORT ScmCmpInfo(LHANDLE old_hScm, LHANDLE new_hScm) noexcept {
  const SINF* o = _ScmBeginTask(old_hScm);
  if (o == nullptr) return kScmBadHandle;
  const SINF* n = _ScmBeginTask(new_hScm);
  if (n == nullptr) return kScmBadHandle;
  USHORT mask = 0;
  if (o->field.count != n->field.count) mask |= kConvertRecords;
  const USHORT common = o->field.count < n->field.count ? o->field.count : n->field.count;
  for (USHORT p = 0; p < common; ++p) {
    const ITEM& a = o->field.item[o->field.order[p]];
    const ITEM& b = n->field.item[n->field.order[p]];
    if (a.leng != b.leng || a.lsyo != b.lsyo || a.type != b.type) mask |= kConvertRecords;
    if (!SameNames(a.name, b.name)) mask |= kNamesDiffer;
  }
  return static_cast<USHORT>(mask | CompareIndexes(*o, *n));
}

USHORT ScmCopyInfo(LHANDLE old_hScm, LHANDLE new_hScm) noexcept {
  const SINF* o = _ScmBeginTask(old_hScm);
  if (o == nullptr) return kScmBadHandle;
  SINF* n = _ScmBeginTask(new_hScm);
  if (n == nullptr) return kScmBadHandle;
  CopyDefinition(*o, n);
  // The copy is a change like any edit: the next update must write it.
  n->modify = 1;
  return 0;
}

// The first table is not used. Both handles must be valid, and the builder gets the new table and
// a zeroed work area of kScmIndexWorkSize bytes, released on return; its status is passed back
// unchanged.
USHORT ScmCmpMdxDrop(BTBL*, LHANDLE old_hScm, BTBL* new_pTbl, LHANDLE new_hScm,
                     ScmIndexBuilder createIndex) noexcept {
  if (_ScmBeginTask(old_hScm) == nullptr || _ScmBeginTask(new_hScm) == nullptr) return kScmBadHandle;
  if (createIndex == nullptr) return kScmBadMode;
  std::unique_ptr<BYTE[]> work(new (std::nothrow) BYTE[kScmIndexWorkSize]());
  if (!work) return kScmNoMemory;
  return createIndex(new_pTbl, work.get());
}

// Copies the field's header bytes and its data together, so the caller's buffers must hold both.
// With reched 4, offs 10, fldhed 2 and leng 8, this copies 10 bytes from prec + 14.
USHORT ScmGetField(LHANDLE hScm, USHORT fno, const BYTE* prec, PBYTE pdat) noexcept {
  const SINF* s = _ScmBeginTask(hScm);
  if (s == nullptr) return kScmBadHandle;
  const ITEM* item = _ScmFieldAt(*s, fno);
  if (item == nullptr) return kScmBadField;
  if (prec == nullptr || pdat == nullptr) return kScmBadMode;
  std::memcpy(pdat, prec + s->reched + item->offs, std::size_t{s->fldhed} + item->leng);
  return 0;
}

// Mirror of ScmGetField: the same span, written into the record.
USHORT ScmSetField(LHANDLE hScm, USHORT fno, PBYTE prec, const BYTE* pdat) noexcept {
  const SINF* s = _ScmBeginTask(hScm);
  if (s == nullptr) return kScmBadHandle;
  const ITEM* item = _ScmFieldAt(*s, fno);
  if (item == nullptr) return kScmBadField;
  if (prec == nullptr || pdat == nullptr) return kScmBadMode;
  std::memcpy(prec + s->reched + item->offs, pdat, std::size_t{s->fldhed} + item->leng);
  return 0;
}

// Reports the position of the first index whose single segment is this field; indexes with more
// segments never qualify.
USHORT ScmQueryIndexForSearch(LHANDLE hScm, USHORT fno, PUSHORT pino) noexcept {
  const SINF* s = _ScmBeginTask(hScm);
  if (s == nullptr) return kScmBadHandle;
  USHORT slot = 0;
  if (_ScmFieldAt(*s, fno, &slot) == nullptr) return kScmBadField;
  if (pino == nullptr) return kScmBadMode;
  for (USHORT p = 0; p < s->index.count; ++p) {
    const KTBL& key = s->index.ktbl[s->index.order[p]];
    if (key.kcnt == 1 && key.kfno[0] == slot) {
      *pino = p;
      return 0;
    }
  }
  return kScmNoSearchIndex;
}

// Record header plus laid-out fields, capped at 0xFFFF so it fits the USHORT.
USHORT ScmRecLength(LHANDLE hScm, PUSHORT reclen) noexcept {
  const SINF* s = _ScmBeginTask(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (reclen == nullptr) return kScmBadMode;
  // Fields without bytes have no header either, as in the layout.
  const std::uint32_t length = std::uint32_t{s->reched} + LaidOutLength(*s, s->fldhed);
  *reclen = static_cast<USHORT>(length > 0xFFFF ? 0xFFFF : length);
  return 0;
}

}  // namespace kor
