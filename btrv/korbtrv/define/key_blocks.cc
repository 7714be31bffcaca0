// The record manager's side of a table: the file layout and key segment
// blocks built from the schema, creating the data file with a page size
// from the user profile, building its keys, and its owner name.
#include <cstring>
#include <memory>
#include <new>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/define/define_internal.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"
#include "platform/profile/profile.h"

namespace kor {
namespace {

using define_internal::WithDataFile;

// Key types of the record manager for the extended forms.
constexpr BYTE kKeyString = 0;
constexpr BYTE kKeyInteger = 1;

void PutCount(PBYTE pPrm, USHORT count) { std::memcpy(pPrm, &count, sizeof count); }

USHORT KeyFlags(BYTE attribute, bool last) {
  USHORT flags = kKeyFlagSupplementalExtended;
  if ((attribute & kSegmentUnique) == 0) flags |= kKeyFlagDuplicates;
  if ((attribute & kSegmentModifiable) != 0) flags |= kKeyFlagModifiable;
  if ((attribute & kSegmentDescending) != 0) flags |= kKeyFlagDescending;
  if (!last) flags |= kKeyFlagSegmented;
  return flags;
}

// Whether the field layer stores a field of this type in the form that
// the extended type names; any other extended type leaves it the standard
// form of its type.
bool HasOwnForm(BYTE type, USHORT xtype) {
  switch (type) {
    case kTypeNumber: return xtype == 1 || xtype == 2 || xtype == 5 || xtype == 6 || xtype == 8 || xtype == 9;
    case kTypeTime: return xtype == 17;
    case kTypeDate: return xtype == 16;
    case kTypeLogical: return false;
    default: return true;  // texts: the extended type is the key type
  }
}

// The key type of a field of an extended schema. The engine's blank-padded
// texts order as strings and its day and second counts as integers; other
// extended forms are the record manager's own types. A field kept in the
// standard form of its type (a number, date, time or logical whose
// extended type names no form of it) is ordered by that form's key type,
// not by its bytes.
BYTE ExtendedKeyType(const SCMPARAMS& field, USHORT xtype) {
  if (!HasOwnForm(field.type, xtype)) {
    // Numbers of the standard form: a double in 8 bytes, else an integer.
    if (field.type == kTypeNumber && field.leng != 8) return kKeyInteger;
    const USHORT keyType = _DbmDataType(&field, nullptr);
    return keyType == kNoKeyType ? kKeyString : static_cast<BYTE>(keyType);
  }
  switch (xtype) {
    case 20:
    case 21: return kKeyString;
    case 16:
    case 17: return kKeyInteger;
    default: return static_cast<BYTE>(xtype);
  }
}

USHORT QueryKeyWord(LHANDLE hScm, USHORT ino, USHORT kno, USHORT mode, USHORT* value) {
  return ScmQueryKey(hScm, ino, &kno, mode, value);
}

// A segment of the standard layout: its field gives place, length and type.
USHORT StandardSegment(LHANDLE hScm, USHORT ino, USHORT kno, KSPEC* spec, BYTE* attribute) {
  SCMPARAMS field{};
  if (const USHORT rc = ScmQueryKey(hScm, ino, &kno, 0, &field); rc != 0) return rc;
  const USHORT keyType = _DbmDataType(&field, nullptr);
  if (keyType == kNoKeyType) return kErrBadFieldType;
  spec->offset = static_cast<USHORT>(field.offs + 1);
  spec->length = field.leng;
  spec->keytyp = static_cast<BYTE>(keyType);
  *attribute = field.attr;
  return 0;
}

// The key type of the first field whose bytes hold record offset at.
USHORT KeyTypeAtOffset(LHANDLE hScm, USHORT at, BYTE* keyType) {
  USHORT count = 0;
  if (const USHORT rc = ScmQueryField(hScm, nullptr, kScmModeCount, &count); rc != 0) return rc;
  for (USHORT f = 0; f < count; ++f) {
    SCMPARAMS field{};
    if (const USHORT rc = ScmQueryField(hScm, &f, 0, &field); rc != 0) return rc;
    if (at >= field.offs && at - field.offs < field.leng) {
      USHORT xtype = 0;
      if (const USHORT rc = ScmQueryField(hScm, &f, 10, &xtype); rc != 0) return rc;
      *keyType = ExtendedKeyType(field, xtype);
      return 0;
    }
  }
  // Bytes outside every field are ordered as they are.
  *keyType = kKeyString;
  return 0;
}

// A segment of the extended layout: its own place and length when it has
// them, its field's otherwise; the key type from the extended type.
USHORT ExtendedSegment(LHANDLE hScm, USHORT ino, USHORT kno, KSPEC* spec, BYTE* attribute) {
  USHORT offset = 0, fno = 0, length = 0, att = 0;
  for (const auto& [mode, value] : {std::pair{USHORT{6}, &offset}, std::pair{kScmModeSegmentField, &fno},
                                    std::pair{USHORT{3}, &length}, std::pair{USHORT{7}, &att}}) {
    if (const USHORT rc = QueryKeyWord(hScm, ino, kno, mode, value); rc != 0) return rc;
  }
  // Segment offsets count from the end of the record header, as field
  // offsets do; the record manager counts from the record's first byte.
  USHORT header = 0;
  if (const USHORT rc = ScmQueryInfo(hScm, 2, &header); rc != 0) return rc;
  if (length != 0 && length != 0xFFFF) {
    const USHORT at = static_cast<USHORT>(offset + header);
    if (const USHORT rc = KeyTypeAtOffset(hScm, at, &spec->keytyp); rc != 0) return rc;
    spec->offset = static_cast<USHORT>(at + 1);
    spec->length = length;
  } else {
    SCMPARAMS field{};
    USHORT xtype = 0;
    if (const USHORT rc = ScmQueryField(hScm, &fno, 0, &field); rc != 0) return rc;
    if (const USHORT rc = ScmQueryField(hScm, &fno, 10, &xtype); rc != 0) return rc;
    spec->offset = static_cast<USHORT>(field.offs + 1);
    spec->length = field.leng;
    spec->keytyp = ExtendedKeyType(field, xtype);
  }
  *attribute = static_cast<BYTE>(att);
  return 0;
}

// The page size of a new data file: the user profile's when the fixed
// part of a record is shorter, at most the default.
USHORT PageSize(USHORT reclen) {
  const std::int32_t profile =
      platform::UserProfile().QueryInt("btrieve", "pagesize", kDefaultPageSize);
  if (reclen < profile) return profile < kDefaultPageSize ? static_cast<USHORT>(profile) : kDefaultPageSize;
  return kDefaultPageSize;
}

}  // namespace

USHORT _DbmMakeIndexParam(LHANDLE hScm, USHORT idxno, PBYTE pPrm) noexcept {
  if (pPrm == nullptr) return kErrUnreachableBlock;
  USHORT version = 0;
  if (const USHORT rc = ScmQueryInfo(hScm, 5, &version); rc != 0) return rc;
  USHORT segments = 0;
  if (const USHORT rc = QueryKeyWord(hScm, idxno, 0, kScmModeCount, &segments); rc != 0) return rc;
  if (segments > kScmMaxSegments) return kScmBadKey;
  PutCount(pPrm, 0);
  for (USHORT k = 0; k < segments; ++k) {
    KSPEC spec{};
    BYTE attribute = 0;
    const USHORT rc = version == kScmVersionExtended ? ExtendedSegment(hScm, idxno, k, &spec, &attribute)
                                                     : StandardSegment(hScm, idxno, k, &spec, &attribute);
    if (rc != 0) return rc;
    spec.keyflg = KeyFlags(attribute, k + 1 == segments);
    std::memcpy(pPrm + kParamCountSize + k * sizeof(KSPEC), &spec, sizeof spec);
  }
  PutCount(pPrm, static_cast<USHORT>(segments * sizeof(KSPEC)));
  return 0;
}

USHORT _DbmMakeFileParam(LHANDLE hScm, PBYTE pPrm) noexcept {
  if (pPrm == nullptr) return kErrUnreachableBlock;
  USHORT schemaLength = 0;
  if (const USHORT rc = ScmQueryInfo(hScm, 1, &schemaLength); rc != 0) return rc;
  USHORT count = 0;
  if (const USHORT rc = ScmQueryField(hScm, nullptr, kScmModeCount, &count); rc != 0) return rc;
  ULONG fixed = 0;
  for (USHORT f = 0; f < count; ++f) {
    SCMPARAMS field{};
    if (const USHORT rc = ScmQueryField(hScm, &f, 0, &field); rc != 0) return rc;
    if (field.type != kTypeMemo) fixed += field.leng;
  }
  if (fixed > kScmMaxRecordLength) return kScmRecordTooLong;
  FSPEC spec{};
  spec.reclen = static_cast<USHORT>(fixed);
  spec.pagsiz = PageSize(schemaLength);
  spec.flflag = 1;  // the memo text follows the fixed part
  PutCount(pPrm, sizeof spec);
  std::memcpy(pPrm + kParamCountSize, &spec, sizeof spec);
  return 0;
}

USHORT _DbmCreateTable(PTBL pTbl) noexcept {
  if (pTbl == nullptr) return kErrUnreachableBlock;
  BYTE block[kParamCountSize + sizeof(FSPEC)];
  if (const USHORT rc = _DbmMakeFileParam(pTbl->hScm, block); rc != 0) return rc;
  char name[kTableNameSize];
  if (const USHORT rc = DbmMakeFileName(name, pTbl->fname, 1); rc != 0) return rc;
  return BtrCreate(reinterpret_cast<PBYTE>(name), block + kParamCountSize, sizeof(FSPEC), 0);
}

USHORT _DbmCreateIndex(BTBL* pTbl, PBYTE pWrk) noexcept {
  if (pTbl == nullptr || pWrk == nullptr) return kErrUnreachableBlock;
  if (pTbl->scmd != kScmReadOnly) {
    while (BtrDropIndex(pTbl->hDbm, 0) == 0) {
    }
  }
  USHORT count = 0;
  if (const USHORT rc = ScmQueryIndex(pTbl->hScm, nullptr, kScmModeCount, &count); rc != 0) return rc;
  for (USHORT ino = pTbl->idxcnt2; ino < count; ++ino) {
    if (const USHORT rc = _DbmMakeIndexParam(pTbl->hScm, ino, pWrk); rc != 0) return rc;
    USHORT bytes = 0;
    std::memcpy(&bytes, pWrk, sizeof bytes);
    if (bytes == 0) continue;
    if (const USHORT rc = BtrAddIndex(pTbl->hDbm, pWrk + kParamCountSize, bytes); rc != 0) return rc;
  }
  return 0;
}

USHORT DbmCreateIndex(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) -> USHORT {
    if (pTbl->scmd != kScmReadOnly && pTbl->scmd != kScmReadWrite) return kErrNotInDefinitionMode;
    if (const USHORT rc = ScmUpdate(pTbl->hScm); rc != 0) return rc;
    std::unique_ptr<BYTE[]> work(new (std::nothrow) BYTE[kScmIndexWorkSize]());
    if (!work) return kErrNoMemory;
    return WithDataFile(*pLog, *pTbl, [&] { return _DbmCreateIndex(pTbl, work.get()); });
  });
}

USHORT DbmChangeOwner(LHANDLE hLog, LHANDLE Tno, USHORT fSet) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) -> USHORT {
    if (pTbl->scmd != kScmReadOnly && pTbl->scmd != kScmReadWrite) return kErrNotInDefinitionMode;
    return WithDataFile(*pLog, *pTbl, [&]() -> USHORT {
      // A file whose owner name stays cannot take a new one.
      if (const USHORT rc = BtrClearOwner(pTbl->hDbm); rc != 0 || fSet == 0) return rc;
      char owner[sizeof pLog->user];
      std::memcpy(owner, pLog->user, sizeof owner);
      return BtrSetOwner(pTbl->hDbm, reinterpret_cast<PBYTE>(owner), 0);
    });
  });
}

}  // namespace kor
