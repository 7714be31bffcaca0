// Querying and editing a schema in memory: fields, indexes, key segments and
// the header values, with the length rule that keeps offsets, record length
// and key lengths in step, and every limit checked before anything changes.
#include <algorithm>
#include <cstring>

#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/schema/schema_internal.h"

namespace kor {
namespace {

using namespace schema_internal;

SINF* Find(LHANDLE hScm) { return _ScmBeginTask(hScm); }

// Reads two bytes in native order; memcpy lets pval be unaligned.
USHORT Word(const void* pval) {
  USHORT value = 0;
  std::memcpy(&value, pval, sizeof value);
  return value;
}

// The low byte of a 16-bit word is its first byte: reading only that byte
// serves callers that pass a word and callers that pass a single byte.
BYTE LowByte(const void* pval) { return *static_cast<const BYTE*>(pval); }

void PutWord(void* pval, USHORT value) { std::memcpy(pval, &value, sizeof value); }

// A name of at most 20 characters; a null name is the empty name.
bool NameFits(const char* name) { return name == nullptr || strnlen(name, kScmMaxName + 1) <= kScmMaxName; }

// Zero-fills the whole array, then copies at most kScmMaxName characters, so the stored name is
// always terminated; callers check NameFits first so nothing is cut.
void SetName(char (&target)[22], const char* name) {
  std::memset(target, 0, sizeof target);
  if (name != nullptr) std::memcpy(target, name, strnlen(name, kScmMaxName));
}

// The length test keeps a name of 22 or more characters from matching a stored name that equals
// its first 22 bytes.
bool SameName(const char (&stored)[22], const char* name) {
  return std::strncmp(stored, name, sizeof stored) == 0 && strnlen(name, sizeof stored) < sizeof stored;
}

// Takes a free slot for a new entry at *position (inside the list: the slot
// at the last place of the order array, and the entries from there move
// up; otherwise appended, *position becoming the count).
template <std::size_t N>
USHORT InsertSlot(USHORT (&order)[N], USHORT count, USHORT* position) {
  // Relies on the free slots sitting at order[count] up to order[N-1]. With N 4, order {2,0,1,3},
  // count 3 and position 1, slot 3 is taken and order becomes {2,3,0,1}.
  if (*position < count) {
    const USHORT slot = order[N - 1];
    std::memmove(order + *position + 1, order + *position, (N - 1 - *position) * sizeof order[0]);
    order[*position] = slot;
    return slot;
  }
  *position = count;
  // Appending takes the first free slot.
  return order[count];
}

// Removes a position; its slot goes to the last place of the order array.
template <std::size_t N>
void RemovePosition(USHORT (&order)[N], USHORT position) {
  // With order {2,3,0,1}, position 1 gives {2,0,1,3}, with slot 3 free again at the end.
  const USHORT slot = order[position];
  std::memmove(order + position, order + position + 1, (N - 1 - position) * sizeof order[0]);
  order[N - 1] = slot;
}

// Maps a position to its table entry and, on request, to its slot; positions from count on are
// rejected.
KTBL* IndexAt(SINF* s, USHORT ino, USHORT* pslot = nullptr) {
  if (ino >= s->index.count) return nullptr;
  if (pslot != nullptr) *pslot = s->index.order[ino];
  return &s->index.ktbl[s->index.order[ino]];
}

ITEM* FieldAt(SINF* s, USHORT fno, USHORT* pslot = nullptr) {
  return const_cast<ITEM*>(_ScmFieldAt(*s, fno, pslot));
}

// One field may appear in several segments of a key, and each such segment carries its full
// length.
USHORT SegmentsNaming(const KTBL& key, USHORT slot) {
  return static_cast<USHORT>(std::count(key.kfno, key.kfno + key.kcnt, slot));
}

// The length rule: 411 when the record, 410 when a key would grow too long;
// nothing changes on failure.
USHORT CheckLength(const SINF& s, USHORT slot, USHORT leng) {
  const ITEM& item = s.field.item[slot];
  const int delta = int{leng} - item.leng;
  // A field without bytes has no header either.
  const int header = (item.leng == 0) == (leng == 0) ? 0 : (leng == 0 ? -int{s.fldhed} : int{s.fldhed});
  // With fldhed 2, a field going from 0 to 5 bytes gives delta 5 plus header 2, so the record
  // grows by 7.
  if (int{s.reched} + s.reclen + delta + header > kScmMaxRecordLength) return kScmRecordTooLong;
  // Only a field used by some key can change key lengths; each key grows by delta times the number
  // of its segments naming the field.
  if (item.kref != 0) {
    for (USHORT p = 0; p < s.index.count; ++p) {
      const KTBL& key = s.index.ktbl[s.index.order[p]];
      if (int{key.klen} + delta * SegmentsNaming(key, slot) > kScmMaxKeyLength) return kScmKeyTooLong;
    }
  }
  return 0;
}

// Must follow a passing CheckLength: key lengths change without checks, then the field, then
// Layout runs on the new length.
void ApplyLength(SINF* s, USHORT slot, USHORT leng) {
  ITEM& item = s->field.item[slot];
  const int delta = int{leng} - item.leng;
  if (item.kref != 0) {
    for (USHORT p = 0; p < s->index.count; ++p) {
      KTBL& key = s->index.ktbl[s->index.order[p]];
      key.klen = static_cast<USHORT>(key.klen + delta * SegmentsNaming(key, slot));
    }
  }
  item.leng = leng;
  Layout(s);
}

USHORT ModifyLength(SINF* s, USHORT slot, USHORT leng) {
  if (const USHORT rc = CheckLength(*s, slot, leng); rc != 0) return rc;
  ApplyLength(s, slot, leng);
  return 0;
}

// The extended segment offsets and lengths follow their segments; a new
// segment has none (0), which makes the key builder take its field's.
void ShiftSegmentsUp(KTBL* key, XKTBL* x, USHORT from) {
  // Copies from the top down so nothing is overwritten before it moves; the caller keeps kcnt
  // below kScmMaxSegments so entry kcnt exists.
  for (USHORT k = key->kcnt; k > from; --k) {
    key->kfno[k] = key->kfno[k - 1];
    key->katt[k] = key->katt[k - 1];
    x->xkoffs[k] = x->xkoffs[k - 1];
    x->xklen[k] = x->xklen[k - 1];
  }
}

// Keeps the counters in step: the field loses one key reference, the key loses the field's current
// length and one segment, and the total kttl drops by one. The emptied last entry is zeroed.
void RemoveSegment(SINF* s, USHORT islot, USHORT kno) {
  KTBL& key = s->index.ktbl[islot];
  XKTBL& x = s->xindex.ktbl[islot];
  ITEM& item = s->field.item[key.kfno[kno]];
  // kref is not taken below zero.
  if (item.kref > 0) --item.kref;
  key.klen = static_cast<USHORT>(key.klen - item.leng);
  for (USHORT k = kno; k + 1 < key.kcnt; ++k) {
    key.kfno[k] = key.kfno[k + 1];
    key.katt[k] = key.katt[k + 1];
    x.xkoffs[k] = x.xkoffs[k + 1];
    x.xklen[k] = x.xklen[k + 1];
  }
  const USHORT last = static_cast<USHORT>(key.kcnt - 1);
  key.kfno[last] = 0;
  key.katt[last] = 0;
  x.xkoffs[last] = 0;
  x.xklen[last] = 0;
  --key.kcnt;
  --s->index.kttl;
}

// Field query modes: which take a position, and which exist at all.
bool IsFieldQueryMode(USHORT mode) { return mode <= 10; }
// Offset (6) and key count (9) can be read but not set here; kref is kept by the key calls.
bool IsFieldModifyMode(USHORT mode) {
  return mode <= 10 && mode != 6 && mode != 9;
}

// Offsets reported here include reched, so they count from the start of the whole record.
USHORT QueryFieldAt(const SINF& s, USHORT fno, USHORT mode, void* pval) {
  USHORT slot = 0;
  const ITEM* item = _ScmFieldAt(s, fno, &slot);
  if (item == nullptr) return kScmBadField;
  if (pval == nullptr) return kScmBadMode;
  switch (mode) {
    case 0: {
      ITEM copy = *item;
      copy.offs = static_cast<USHORT>(copy.offs + s.reched);
      std::memcpy(pval, &copy, sizeof copy);
      return 0;
    }
    case 1:
      // The name goes out with its terminator, at most kScmMaxName + 1 bytes.
      std::memcpy(pval, item->name, strnlen(item->name, kScmMaxName) + 1);
      return 0;
    case 2: PutWord(pval, item->type); return 0;
    case 3: PutWord(pval, item->leng); return 0;
    case 4: PutWord(pval, item->ldsp); return 0;
    case 5: PutWord(pval, item->lsyo); return 0;
    case 6: PutWord(pval, static_cast<USHORT>(item->offs + s.reched)); return 0;
    case 7: PutWord(pval, item->attr); return 0;
    case 8: PutWord(pval, item->init); return 0;
    case 9: PutWord(pval, item->kref); return 0;
    // Mode 10 reads the extended field table at the same slot.
    case 10: PutWord(pval, s.xfield.item[slot].xtype); return 0;
    default: return kScmBadMode;
  }
}

// Field mode 0: every value of the descriptor but offset and key count,
// applied all together or not at all.
USHORT ModifyWholeField(SINF* s, USHORT slot, const void* pval) {
  // Name and length are checked before any value is written, so a failure leaves the field as it
  // was; the given offset and key count are ignored.
  ITEM given;
  std::memcpy(&given, pval, sizeof given);
  if (strnlen(given.name, sizeof given.name) > kScmMaxName) return kScmNameTooLong;
  if (const USHORT rc = CheckLength(*s, slot, given.leng); rc != 0) return rc;
  ITEM& item = s->field.item[slot];
  item.type = given.type;
  item.ldsp = given.ldsp;
  item.lsyo = given.lsyo;
  item.attr = given.attr;
  item.init = given.init;
  // ApplyLength also runs Layout on the new length before the name is set.
  ApplyLength(s, slot, given.leng);
  SetName(item.name, given.name);
  return 0;
}

// One reported limit: a ScmQueryInfo mode and its value.
struct InfoLimit {
  USHORT mode;
  USHORT value;
};

// The limits that ScmQueryInfo reports.
constexpr InfoLimit kInfoLimits[] = {
    {100, 8192},                 // record buffer
    {101, kScmMaxRecordLength},  // record length
    {102, kScmMaxName},          // field name
    {103, kScmMaxFields},
    {110, kScmMaxKeyLength},
    {111, kScmMaxName},          // index name
    {112, kScmMaxIndexes},
    {113, kScmMaxSegments},
    {114, kScmMaxAllSegments},
    {120, 1024},                 // display lengths of the types 0 to 6 (there is no 126)
    {121, 15},
    {122, 1},
    {123, 6},
    {124, 8},
    {125, 1024},
    {127, 128},
};

}  // namespace

// *pfno is the wanted position on entry and the one taken on return; at or past the end it means
// append. The new field is empty, with no bytes, and the layout is redone.
USHORT ScmAddField(LHANDLE hScm, PUSHORT pfno, const char* name) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (pfno == nullptr) return kScmBadMode;
  if (!NameFits(name)) return kScmNameTooLong;
  if (s->field.count >= kScmMaxFields) return kScmTooManyFields;
  const USHORT slot = InsertSlot(s->field.order, s->field.count, pfno);
  s->field.item[slot] = ITEM{};
  SetName(s->field.item[slot].name, name);
  s->xfield.item[slot] = XITEM{};
  ++s->field.count;
  Layout(s);
  s->modify = 1;
  return 0;
}

// The count and find modes need no position; find returns the first position whose name matches.
// Every other mode reads the field at *pfno.
USHORT ScmQueryField(LHANDLE hScm, PUSHORT pfno, USHORT mode, PVOID pval) noexcept {
  const SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (mode == kScmModeCount) {
    if (pval == nullptr) return kScmBadMode;
    PutWord(pval, s->field.count);
    return 0;
  }
  if (mode == kScmModeFind) {
    if (pval == nullptr || pfno == nullptr) return kScmBadMode;
    for (USHORT p = 0; p < s->field.count; ++p) {
      if (SameName(s->field.item[s->field.order[p]].name, static_cast<const char*>(pval))) {
        *pfno = p;
        return 0;
      }
    }
    return kScmNotFound;
  }
  if (!IsFieldQueryMode(mode) || pfno == nullptr) return kScmBadMode;
  return QueryFieldAt(*s, *pfno, mode, pval);
}

// The mode is checked before the field, so an unknown mode reports kScmBadMode even for a bad
// field number. modify is set only when the change was made.
USHORT ScmModifyField(LHANDLE hScm, USHORT fno, USHORT mode, const void* pval) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (!IsFieldModifyMode(mode)) return kScmBadMode;
  USHORT slot = 0;
  ITEM* item = FieldAt(s, fno, &slot);
  if (item == nullptr) return kScmBadField;
  if (pval == nullptr) return kScmBadMode;
  switch (mode) {
    case 0:
      if (const USHORT rc = ModifyWholeField(s, slot, pval); rc != 0) return rc;
      break;
    case 1:
      if (!NameFits(static_cast<const char*>(pval))) return kScmNameTooLong;
      SetName(item->name, static_cast<const char*>(pval));
      break;
    // Type, attributes, initial value and extended type take one byte, so either a word or a
    // single byte can be passed.
    case 2: item->type = LowByte(pval); break;
    case 3:
      // Length changes go through the length rule, which may refuse them.
      if (const USHORT rc = ModifyLength(s, slot, Word(pval)); rc != 0) return rc;
      break;
    case 4: item->ldsp = Word(pval); break;
    case 5: item->lsyo = Word(pval); break;
    case 7: item->attr = LowByte(pval); break;
    case 8: item->init = LowByte(pval); break;
    case 10: s->xfield.item[slot].xtype = LowByte(pval); break;
  }
  s->modify = 1;
  return 0;
}

// A field still used by a key is refused. Its length goes to 0 first, which takes its bytes and
// header out of the layout; then its position is freed and the layout redone without it.
USHORT ScmDropField(LHANDLE hScm, USHORT fno) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  USHORT slot = 0;
  const ITEM* item = FieldAt(s, fno, &slot);
  if (item == nullptr) return kScmBadField;
  if (item->kref != 0) return kScmFieldInKey;
  ApplyLength(s, slot, 0);
  RemovePosition(s->field.order, fno);
  --s->field.count;
  Layout(s);
  s->modify = 1;
  return 0;
}

// Same position rule as ScmAddField; the new index has no segments and zero key length.
USHORT ScmAddIndex(LHANDLE hScm, PUSHORT pino, const char* name) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (pino == nullptr) return kScmBadMode;
  if (!NameFits(name)) return kScmNameTooLong;
  if (s->index.count >= kScmMaxIndexes) return kScmTooManyIndexes;
  const USHORT slot = InsertSlot(s->index.order, s->index.count, pino);
  s->index.ktbl[slot] = KTBL{};
  SetName(s->index.ktbl[slot].name, name);
  s->xindex.ktbl[slot] = XKTBL{};
  ++s->index.count;
  s->modify = 1;
  return 0;
}

// Supports only the count, find and name (1) modes.
USHORT ScmQueryIndex(LHANDLE hScm, PUSHORT pino, USHORT mode, PVOID pval) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (pval == nullptr) return kScmBadMode;
  switch (mode) {
    case kScmModeCount:
      PutWord(pval, s->index.count);
      return 0;
    case kScmModeFind:
      if (pino == nullptr) return kScmBadMode;
      for (USHORT p = 0; p < s->index.count; ++p) {
        if (SameName(s->index.ktbl[s->index.order[p]].name, static_cast<const char*>(pval))) {
          *pino = p;
          return 0;
        }
      }
      return kScmNotFound;
    case 1: {
      if (pino == nullptr) return kScmBadMode;
      const KTBL* key = IndexAt(s, *pino);
      if (key == nullptr) return kScmBadIndex;
      std::memcpy(pval, key->name, strnlen(key->name, kScmMaxName) + 1);
      return 0;
    }
    default:
      return kScmBadMode;
  }
}

// Only the name (mode 1) can be changed here.
USHORT ScmModifyIndex(LHANDLE hScm, USHORT ino, USHORT mode, const void* pval) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (mode != 1) return kScmBadMode;
  KTBL* key = IndexAt(s, ino);
  if (key == nullptr) return kScmBadIndex;
  if (pval == nullptr) return kScmBadMode;
  if (!NameFits(static_cast<const char*>(pval))) return kScmNameTooLong;
  SetName(key->name, static_cast<const char*>(pval));
  s->modify = 1;
  return 0;
}

// Segments are dropped one by one so each field's key references and the total segment count go
// down before the index disappears.
USHORT ScmDropIndex(LHANDLE hScm, USHORT ino) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  USHORT islot = 0;
  KTBL* key = IndexAt(s, ino, &islot);
  if (key == nullptr) return kScmBadIndex;
  while (key->kcnt > 0) RemoveSegment(s, islot, 0);
  RemovePosition(s->index.order, ino);
  --s->index.count;
  s->modify = 1;
  return 0;
}

// A *pkno at or past the segment count appends. Segment limits, field and key length are all
// checked before the key changes. The new segment starts with attributes 0 and extended offset and
// length 0, and the field gains a key reference.
USHORT ScmAddKey(LHANDLE hScm, USHORT ino, PUSHORT pkno, USHORT fno) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (pkno == nullptr) return kScmBadMode;
  USHORT islot = 0;
  KTBL* key = IndexAt(s, ino, &islot);
  if (key == nullptr) return kScmBadIndex;
  if (key->kcnt >= kScmMaxSegments || s->index.kttl >= kScmMaxAllSegments) return kScmTooManySegments;
  USHORT fslot = 0;
  ITEM* item = FieldAt(s, fno, &fslot);
  if (item == nullptr) return kScmBadField;
  if (key->klen + item->leng > kScmMaxKeyLength) return kScmKeyTooLong;
  const USHORT position = *pkno < key->kcnt ? *pkno : key->kcnt;
  XKTBL& x = s->xindex.ktbl[islot];
  ShiftSegmentsUp(key, &x, position);
  key->kfno[position] = fslot;
  key->katt[position] = 0;
  x.xkoffs[position] = 0;
  x.xklen[position] = 0;
  key->klen = static_cast<USHORT>(key->klen + item->leng);
  ++item->kref;
  ++key->kcnt;
  ++s->index.kttl;
  *pkno = position;
  s->modify = 1;
  return 0;
}

// Modes 7, 6 and 3 read the segment's own attributes and extended offset and length; the segment
// field mode gives the field's position; other field modes read the field itself.
USHORT ScmQueryKey(LHANDLE hScm, USHORT ino, PUSHORT pkno, USHORT mode, PVOID pval) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  USHORT islot = 0;
  const KTBL* key = IndexAt(s, ino, &islot);
  if (key == nullptr) return kScmBadIndex;
  if (pval == nullptr) return kScmBadMode;
  if (mode == kScmModeCount) {
    PutWord(pval, key->kcnt);
    return 0;
  }
  if (mode == kScmModeFind) {
    if (pkno == nullptr) return kScmBadMode;
    for (USHORT k = 0; k < key->kcnt; ++k) {
      if (SameName(s->field.item[key->kfno[k]].name, static_cast<const char*>(pval))) {
        *pkno = k;
        return 0;
      }
    }
    return kScmNotFound;
  }
  if (pkno == nullptr) return kScmBadMode;
  const USHORT kno = *pkno;
  if (kno >= key->kcnt) return kScmBadKey;
  switch (mode) {
    case 7: PutWord(pval, key->katt[kno]); return 0;
    case 6: PutWord(pval, s->xindex.ktbl[islot].xkoffs[kno]); return 0;
    case 3: PutWord(pval, s->xindex.ktbl[islot].xklen[kno]); return 0;
    default: break;
  }
  // The segment stores a slot; callers work with its current position.
  const std::optional<USHORT> fno = PositionOfSlot(s->field, key->kfno[kno]);
  if (!fno) return kScmFieldGone;
  if (mode == kScmModeSegmentField) {
    PutWord(pval, *fno);
    return 0;
  }
  if (!IsFieldQueryMode(mode)) return kScmBadMode;
  if (const USHORT rc = QueryFieldAt(*s, *fno, mode, pval); rc != 0) return rc;
  // For mode 0 the copy carries the segment's attributes in place of the field's.
  if (mode == 0) static_cast<ITEM*>(pval)->attr = key->katt[kno];
  return 0;
}

// Mode 7 sets the segment's attributes; the segment field mode points the segment at another
// field.
USHORT ScmModifyKey(LHANDLE hScm, USHORT ino, USHORT kno, USHORT mode, const void* pval) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  USHORT islot = 0;
  KTBL* key = IndexAt(s, ino, &islot);
  if (key == nullptr) return kScmBadIndex;
  if (mode != kScmModeSegmentField && mode != 7) return kScmBadMode;
  if (kno >= key->kcnt) return kScmBadKey;
  if (pval == nullptr) return kScmBadMode;
  if (mode == 7) {
    key->katt[kno] = LowByte(pval);
  } else {
    USHORT fslot = 0;
    ITEM* item = FieldAt(s, Word(pval), &fslot);
    if (item == nullptr) return kScmBadField;
    ITEM& old = s->field.item[key->kfno[kno]];
    // With klen 10, an old field of 4 bytes and a new one of 6, the key length becomes 12, checked
    // before any counter moves.
    const int klen = int{key->klen} - old.leng + item->leng;
    if (klen > kScmMaxKeyLength) return kScmKeyTooLong;
    if (old.kref > 0) --old.kref;
    ++item->kref;
    key->klen = static_cast<USHORT>(klen);
    key->kfno[kno] = fslot;
    // Cleared so the new field's own offset and length apply.
    s->xindex.ktbl[islot].xkoffs[kno] = 0;
    s->xindex.ktbl[islot].xklen[kno] = 0;
  }
  s->modify = 1;
  return 0;
}

USHORT ScmDropKey(LHANDLE hScm, USHORT ino, USHORT kno) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  USHORT islot = 0;
  const KTBL* key = IndexAt(s, ino, &islot);
  if (key == nullptr) return kScmBadIndex;
  if (kno >= key->kcnt) return kScmBadKey;
  RemoveSegment(s, islot, kno);
  s->modify = 1;
  return 0;
}

// Modes 0 to 9 read header values; any other mode is looked up in kInfoLimits.
USHORT ScmQueryInfo(LHANDLE hScm, USHORT mode, PVOID pval) noexcept {
  const SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (pval == nullptr) return kScmBadMode;
  switch (mode) {
    // Names and extension go out with their terminator.
    case 0: std::memcpy(pval, s->fname, strnlen(s->fname, sizeof s->fname - 1) + 1); return 0;
    case 1: PutWord(pval, s->reclen); return 0;
    case 2: PutWord(pval, s->reched); return 0;
    case 3: PutWord(pval, s->fldhed); return 0;
    case 4: std::memcpy(pval, s->comment, sizeof s->comment); return 0;
    case 5: PutWord(pval, s->version); return 0;
    case 6: std::memcpy(pval, &s->create, sizeof s->create); return 0;
    case 7: std::memcpy(pval, &s->update, sizeof s->update); return 0;
    case 8: PutWord(pval, s->modify); return 0;
    case 9: std::memcpy(pval, s->fext, strnlen(s->fext, sizeof s->fext - 1) + 1); return 0;
    default: break;
  }
  for (const InfoLimit& limit : kInfoLimits) {
    if (limit.mode == mode) {
      PutWord(pval, limit.value);
      return 0;
    }
  }
  return kScmBadMode;
}

// Modes 2 to 7 only; 6 and 7 accept a null pval and then stamp the current time.
USHORT ScmModifyInfo(LHANDLE hScm, USHORT mode, const void* pval) noexcept {
  SINF* s = Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  if (mode < 2 || mode > 7) return kScmBadMode;
  if (pval == nullptr && mode != 6 && mode != 7) return kScmBadMode;
  switch (mode) {
    case 2: {
      const USHORT reched = Word(pval);
      // The record header plus the current record length must stay within kScmMaxRecordLength.
      if (std::uint32_t{s->reclen} + reched > kScmMaxRecordLength) return kScmRecordTooLong;
      s->reched = reched;
      break;
    }
    case 3: {
      const USHORT fldhed = Word(pval);
      // The new field header size is tried on the layout before it is stored.
      if (std::uint32_t{s->reched} + LaidOutLength(*s, fldhed) > kScmMaxRecordLength) return kScmRecordTooLong;
      s->fldhed = fldhed;
      Layout(s);
      break;
    }
    case 4: {
      const char* comment = static_cast<const char*>(pval);
      const std::size_t length = strnlen(comment, sizeof s->comment);
      // Over kScmMaxComment characters is refused; the field is zero-filled before the copy.
      if (length > kScmMaxComment) return kScmNameTooLong;
      std::memset(s->comment, 0, sizeof s->comment);
      std::memcpy(s->comment, comment, length);
      break;
    }
    case 5: {
      // Any other version would make the file unreadable once written.
      const USHORT version = Word(pval);
      if (version != kScmVersionStandard && version != kScmVersionExtended) return kScmBadVersion;
      s->version = version;
      break;
    }
    case 6:
    case 7: {
      // The current time is the default; a given stamp replaces it.
      STIM stamp = _ScmNow();
      if (pval != nullptr) std::memcpy(&stamp, pval, sizeof stamp);
      (mode == 6 ? s->create : s->update) = stamp;
      break;
    }
  }
  s->modify = 1;
  return 0;
}

}  // namespace kor
