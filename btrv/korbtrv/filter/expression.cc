// The expression library's side of a table: the field callback through
// which it reads the table's record image, compiling a condition against the
// table's fields, and testing the record image against P-code. Backends that
// keep their tables in BTBL records share it.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/filter/filter_internal.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

using filter_internal::Block;
using filter_internal::CompileOnce;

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
  if (const USHORT rc = CompileOnce(library->compile, _DbmCallbackOf(pTbl), pTbl, pCond, &code, pSize); rc != 0) return rc;
  *phCode = code.release();
  return 0;
}

void _SetInstance(PTBL pTbl, USHORT) noexcept { pTbl->pProc = &_DbmFieldCallback; }

USHORT _DbmExecFilter(PTBL pTbl, PUSHORT pAns) noexcept {
  *pAns = 1;
  if (pTbl->hFilt1 == 0) return 0;
  *pAns = 0;
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  if (library == nullptr) return kErrUnreachableBlock;
  BYTE* code = static_cast<BYTE*>(DlbMlock(pTbl->hFilt1));
  if (code == nullptr) return kErrUnreachableBlock;
  BYTE result[EXPR_RESULT_SIZE];
  if (library->execute(_DbmCallbackOf(pTbl), pTbl, code, result) == 0 && result[1] != 0) *pAns = 1;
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
