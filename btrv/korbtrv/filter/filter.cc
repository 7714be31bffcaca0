// Setting and clearing the filter of an open table, testing a record
// against it, and the field callback through which the expression library
// reads the table's record image.
#include "btrv/korbtrv/filter/filter.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/filter/filter_internal.h"
#include "btrv/korbtrv/likecnv/likecnv.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

using filter_internal::Block;

// The value type that the expression library sees for a field type; 0 for
// a type that has none.
USHORT ValueTypeOf(USHORT fieldType) {
  switch (fieldType) {
    case kTypeText:
    case kTypeMemo:
    case kTypeLongText: return EXPR_TYPE_STRING;
    case kTypeNumber: return EXPR_TYPE_NUMBER;
    case kTypeLogical: return EXPR_TYPE_LOGICAL;
    case kTypeTime: return EXPR_TYPE_TIME;
    case kTypeDate: return EXPR_TYPE_DATE;
    default: return 0;
  }
}

APPSUB CallbackOf(const BTBL* pTbl) { return _DbmCallbackOf(pTbl); }

// The position of the field named pName, through the two slot bytes behind
// the name in the P-code: a position kept there is used when the field at
// it still has that name.
USHORT CachedFieldPosition(const BTBL* pTbl, PSZ pName, PUSHORT pFno) {
  BYTE* slot = reinterpret_cast<BYTE*>(pName) + std::strlen(pName) + 1;
  const USHORT cached = filter_internal::LoadWord(slot);
  if (cached != 0xFFFF) {
    SINF* s = _ScmBeginTask(pTbl->hScm);
    const ITEM* item = s != nullptr ? _ScmFieldAt(*s, cached) : nullptr;
    const bool same = item != nullptr && std::strncmp(item->name, pName, sizeof item->name) == 0;
    if (s != nullptr) _ScmEndTask(s);
    if (same) {
      *pFno = cached;
      return 0;
    }
  }
  USHORT fno = 0;
  if (const USHORT rc = ScmQueryField(pTbl->hScm, &fno, kScmModeFind, pName); rc != 0) return rc;
  filter_internal::StoreWord(slot, fno);
  *pFno = fno;
  return 0;
}

// A standard number as a binary double when the executor would read back
// exactly this double from the field's text (its decimals within lsyo and
// its digits within a double's precision), which spares the text on both
// sides; false when only the text gives the value the filter must see.
bool BinaryNumber(const BTBL* pTbl, USHORT fno, double* value) {
  FieldBytes f;
  if (_DbmFindField(pTbl, fno, nullptr, &f) != 0) return false;
  if (f.item.type != kTypeNumber || f.length != sizeof(double)) return false;
  if (f.xtype != kStandardXtype && f.xtype != 2) return false;
  const BYTE* bytes = RecordBytes(*pTbl) + f.offset;
  if (_IsinitField(f.item.type, f.xtype, f.length, bytes)) return false;
  constexpr USHORT kExactPowers = 22;  // 10^22 is the largest power of ten a double holds exactly
  if (f.item.lsyo > kExactPowers) return false;
  double v = 0;
  std::memcpy(&v, bytes, sizeof v);
  const double scale = std::pow(10.0, f.item.lsyo);
  const double scaled = std::nearbyint(v * scale);
  // Below 2^52 the fixed-point text of v is exactly scaled / 10^lsyo, and
  // reading that text back gives v again.
  if (!(std::fabs(scaled) < 4503599627370496.0) || scaled / scale != v) return false;
  *value = v == 0 ? 0.0 : v;
  return true;
}

// Installs the key ranges of a filter; without room for the key image the
// table goes without key ranges.
void InstallKeyRanges(PTBL pTbl, const KeyRanges& ranges) {
  if (pTbl->hFilt == 0) {
    Block image(kRecordBufferSize);
    if (image.get() == nullptr) return;
    pTbl->hFilt = image.release();
  }
  BYTE* image = static_cast<BYTE*>(DlbMlock(pTbl->hFilt));
  if (image == nullptr) return;
  std::memcpy(image, ranges.image, sizeof ranges.image);
  DlbMunlock(pTbl->hFilt);
  pTbl->sIdxSts01 = ranges.partial;
  pTbl->sIdxNo = ranges.key;
  pTbl->sIdxOp = ranges.comparison;
  pTbl->sIDesc = ranges.descending;
  pTbl->sIdxSeg = ranges.segments;
}

void ClearKeyRanges(PTBL pTbl) {
  pTbl->sIdxSts01 = 0;
  pTbl->sIdxNo = NoKeyRanges();
  pTbl->sIdxOp = {};
  pTbl->sIDesc = {};
  pTbl->sIdxSeg = {};
}

// Rewrites the LIKE tests of a condition into comparisons (both bounds of a
// prefix, or the lower or the upper one alone) into dst of dstSize bytes;
// true when a rewritten text is there.
bool RewriteLikeTests(const char* pCond, char* dst, std::size_t dstSize, USHORT mode) {
  USHORT errors = 0;
  return FwdLikeCnv(pCond, dst, dstSize, mode, &errors) == 1;
}

// The P-code of text in a block of its own.
USHORT CompileToBlock(const ExpressionLibrary& library, PTBL pTbl, const char* text, Block* code, USHORT* size) {
  return CompileOnce(library.compile, CallbackOf(pTbl), pTbl, text, code, size);
}

// The key ranges of a LIKE test rewritten for the selected key's direction,
// which fix one bound where the complete rewriting gives two; 221 when there
// are none.
USHORT LikeKeyRanges(const ExpressionLibrary& library, PTBL pTbl, const char* pCond, char* work, std::size_t size,
                     KeyRanges* ranges) {
  if (pTbl->useidx < 0) return kErrUnreachableBlock;
  KeySegment first;
  if (!_DbmKeySegment(pTbl, static_cast<USHORT>(pTbl->useidx), 0, &first)) return kErrUnreachableBlock;
  if (!RewriteLikeTests(pCond, work, size, first.descending ? kLikeUpperBound : kLikeLowerBound)) {
    return kErrUnreachableBlock;
  }
  Block code;
  USHORT codeSize = 0;
  if (CompileToBlock(library, pTbl, work, &code, &codeSize) != 0 || codeSize == 0) return kErrUnreachableBlock;
  if (code.get()[0] != EXPR_TYPE_LOGICAL) return kErrUnreachableBlock;
  const BYTE flags = code.get()[1];
  const LHANDLE h = _MakeBtrvFilter(pTbl, work, flags, nullptr);
  if (h == 0) return kErrUnreachableBlock;
  const BYTE* d = static_cast<const BYTE*>(DlbMlock(h));
  const USHORT rc = d != nullptr ? _ChkKeySearch(pTbl, d, flags, ranges) : USHORT{kErrNoMemory};
  DlbMunlock(h);
  DlbMfree(h);
  return rc;
}

USHORT SetFilter(PTBL pTbl, const char* pCond) {
  pTbl->absNo = -1;
  pTbl->allCount = -1;
  if (pCond == nullptr || pCond[0] == '\0') {
    _SetFilter(pTbl, 0, 0);
    return 0;
  }
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  if (library == nullptr) return kErrNotSupported;
  // Room for what the rewriting of LIKE tests makes of the condition; a
  // rewriting that would need more is not made, and the condition stays.
  const std::size_t workSize = 2 * std::strlen(pCond) + 64;
  std::unique_ptr<char[]> work(new (std::nothrow) char[workSize]);
  if (!work) return kErrNoMemory;
  // Built aside: the filter in force keeps its ranges until this one is
  // installed as a whole.
  std::unique_ptr<KeyRanges> ranges(new (std::nothrow) KeyRanges);
  if (!ranges) return kErrNoMemory;

  const char* condition = RewriteLikeTests(pCond, work.get(), workSize, kLikeBothBounds) ? work.get() : pCond;
  Block code;
  USHORT size = 0;
  if (const USHORT rc = CompileToBlock(*library, pTbl, condition, &code, &size); rc != 0) return rc;
  if (size == 0) {
    _SetFilter(pTbl, 0, 0);
    return 0;
  }
  if (code.get()[0] != EXPR_TYPE_LOGICAL) return kErrConditionNotLogical;
  const BYTE flags = code.get()[1];
  const LHANDLE descriptor = _MakeBtrvFilter(pTbl, condition, flags, nullptr);
  USHORT rangeStatus = kErrUnreachableBlock;
  if (descriptor != 0) {
    const BYTE* d = static_cast<const BYTE*>(DlbMlock(descriptor));
    rangeStatus = d != nullptr ? _ChkKeySearch(pTbl, d, flags, ranges.get()) : USHORT{kErrNoMemory};
    DlbMunlock(descriptor);
  }
  // Where the condition's own terms give the selected key no range, the LIKE
  // tests rewritten to the one bound that starts the key's order may.
  const bool selectedRanged = rangeStatus == 0 && pTbl->useidx >= 0 && pTbl->useidx < kScmMaxIndexes &&
                              ranges->key[static_cast<std::size_t>(pTbl->useidx)] >= 0;
  if (!selectedRanged) {
    std::unique_ptr<KeyRanges> likeRanges(new (std::nothrow) KeyRanges);
    if (!likeRanges) return kErrNoMemory;
    if (LikeKeyRanges(*library, pTbl, pCond, work.get(), workSize, likeRanges.get()) == 0) {
      ranges = std::move(likeRanges);
      rangeStatus = 0;
    }
  }
  _SetFilter(pTbl, code.release(), descriptor);
  if (descriptor != 0 && rangeStatus == 0) {
    InstallKeyRanges(pTbl, *ranges);
  } else {
    ClearKeyRanges(pTbl);
  }
  return 0;
}

}  // namespace

APPSUB _DbmCallbackOf(const BTBL* pTbl) noexcept {
  return pTbl->pProc != nullptr ? pTbl->pProc : &_DbmFieldCallback;
}

USHORT _DbmCompileCondition(PTBL pTbl, const char* pCond, LHANDLE* phCode, USHORT* pSize) noexcept {
  *phCode = 0;
  *pSize = 0;
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  if (library == nullptr) return kErrNotSupported;
  Block code;
  if (const USHORT rc = CompileToBlock(*library, pTbl, pCond, &code, pSize); rc != 0) return rc;
  *phCode = code.release();
  return 0;
}

USHORT DbmSetFilter2(LHANDLE hLog, LHANDLE Tno, const char* pCond) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return SetFilter(pTbl, pCond); });
}

USHORT DbmClearFilter(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return SetFilter(pTbl, nullptr); });
}

void _SetInstance(PTBL pTbl, USHORT) noexcept { pTbl->pProc = &_DbmFieldCallback; }

void _SetFilter(PTBL pTbl, LHANDLE hF1, LHANDLE hF2) noexcept {
  if (pTbl->hFilt1 != 0 && pTbl->hFilt1 != hF1) DlbMfree(pTbl->hFilt1);
  if (pTbl->hFilt2 != 0 && pTbl->hFilt2 != hF2) DlbMfree(pTbl->hFilt2);
  pTbl->hFilt1 = hF1;
  pTbl->hFilt2 = hF2;
  if (hF1 == 0 || hF2 == 0) {
    ClearKeyRanges(pTbl);
    if (pTbl->hFilt != 0) DlbMfree(pTbl->hFilt);
    pTbl->hFilt = 0;
  }
}

USHORT _DbmExecFilter(PTBL pTbl, PUSHORT pAns) noexcept {
  *pAns = 1;
  if (pTbl->hFilt1 == 0) return 0;
  *pAns = 0;
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  if (library == nullptr) return kErrUnreachableBlock;
  BYTE* code = static_cast<BYTE*>(DlbMlock(pTbl->hFilt1));
  if (code == nullptr) return kErrUnreachableBlock;
  BYTE result[EXPR_RESULT_SIZE];
  if (library->execute(CallbackOf(pTbl), pTbl, code, result) == 0 && result[1] != 0) *pAns = 1;
  DlbMunlock(pTbl->hFilt1);
  return 0;
}

USHORT _DbmFieldCallback(PVOID pVoid, PSZ pName, PVOID pData, PUSHORT pType) noexcept {
  auto* pTbl = static_cast<PTBL>(pVoid);
  if (pTbl == nullptr || pName == nullptr || pType == nullptr) return 1;
  // Window fields do not exist here.
  if (*pType != EXPR_KIND_FILE_FIELD) return 1;
  if (pData == nullptr) {
    USHORT fno = 0;
    if (const USHORT rc = ScmQueryField(pTbl->hScm, &fno, kScmModeFind, pName); rc != 0) return rc;
    USHORT type = 0;
    if (const USHORT rc = ScmQueryField(pTbl->hScm, &fno, 2, &type); rc != 0) return rc;
    const USHORT valueType = ValueTypeOf(type);
    if (valueType == 0) return kErrUnreachableBlock;
    *pType = valueType;
    return 0;
  }
  USHORT fno = 0;
  if (const USHORT rc = CachedFieldPosition(pTbl, pName, &fno); rc != 0) return rc;
  double number = 0;
  if (BinaryNumber(pTbl, fno, &number)) {
    std::memcpy(pData, &number, sizeof number);
    *pType = EXPR_TYPE_NUMBER | EXPR_TYPE_BINARY;
    return 0;
  }
  USHORT type = 0;
  if (const USHORT rc = _GetValue(pTbl, fno, static_cast<char*>(pData), EXPR_CALLBACK_VALUE_SIZE, &type); rc != 0) {
    return rc;
  }
  const USHORT valueType = ValueTypeOf(type);
  if (valueType == 0) return kErrUnreachableBlock;
  *pType = valueType;
  return 0;
}

namespace filter_internal {

USHORT CompileOnce(CompileEntry entry, APPSUB callback, PVOID table, const char* text, Block* out, USHORT* size) {
  // One thread at a time uses the library: one buffer serves every compile.
  static const std::unique_ptr<BYTE[]> scratch(new (std::nothrow) BYTE[0x10000]);
  *size = 0;
  if (!scratch) return kErrNoMemory;
  USHORT written = 0;
  if (const USHORT rc = entry(callback, table, text, scratch.get(), &written); rc != 0) return rc;
  if (written == 0) return 0;
  Block block(written);
  if (block.get() == nullptr) return kErrNoMemory;
  std::memcpy(block.get(), scratch.get(), written);
  *out = std::move(block);
  *size = written;
  return 0;
}

}  // namespace filter_internal
}  // namespace kor
