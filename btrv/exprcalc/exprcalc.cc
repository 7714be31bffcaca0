// The exports of EXPRCALC. Arguments are checked here; nothing below throws,
// so no exception can cross the C boundary.
#include "kor/exprcalc.h"

#include "btrv/exprcalc/codegen.h"
#include "btrv/exprcalc/executor.h"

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

KOR_API USHORT PEXECUTE(APPSUB pProc, PVOID pVoid, PBYTE pCode, PBYTE pResult) noexcept {
  if (pCode == nullptr || pResult == nullptr) return EXPR_ERR_CODE;
  return kor::expr::Execute(kor::expr::FieldCallback{pProc, pVoid}, kor::expr::SystemClock, pCode,
                            pResult);
}
