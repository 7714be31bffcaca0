// The exports of EXPRCALC. Arguments are checked here; nothing below throws,
// so no exception can cross the C boundary.
#include "kor/exprcalc.h"

#include "btrv/exprcalc/codegen.h"

namespace {

USHORT CompileExport(kor::expr::CompileMode mode, APPSUB pProc, PVOID pVoid, const char* pExpres,
                     PBYTE pResult, PUSHORT pwSize) noexcept {
  if (pExpres == nullptr) return EXPR_ERR_SYNTAX;
  return kor::expr::Compile(mode, kor::expr::FieldCallback{pProc, pVoid}, pExpres, pResult, pwSize);
}

}  // namespace

KOR_API USHORT PCOMPILE(APPSUB pProc, PVOID pVoid, const char* pExpres, PBYTE pResult,
                        PUSHORT pwSize) noexcept {
  return CompileExport(kor::expr::CompileMode::kPCode, pProc, pVoid, pExpres, pResult, pwSize);
}

KOR_API USHORT PCONVERT(APPSUB pProc, PVOID pVoid, const char* pExpres, PBYTE pResult,
                        PUSHORT pwSize) noexcept {
  return CompileExport(kor::expr::CompileMode::kConvert, pProc, pVoid, pExpres, pResult, pwSize);
}
