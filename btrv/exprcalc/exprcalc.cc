// The exports of EXPRCALC. Arguments are checked here; nothing below throws,
// so no exception can cross the C boundary.
#include "kor/exprcalc.h"

#include "btrv/exprcalc/codegen.h"
#include "btrv/exprcalc/executor.h"
#include "btrv/exprcalc/precompiler.h"

namespace {

// PCOMPILE and PCONVERT share this path and differ only in the mode. pProc and pVoid travel
// together as one FieldCallback, so the callback is later called with pVoid as its context.
// pResult may be null, and then only the needed size comes back through pwSize.
USHORT CompileExport(kor::expr::CompileMode mode, APPSUB pProc, PVOID pVoid, const char* pExpres,
                     PBYTE pResult, PUSHORT pwSize) noexcept {
  // A null expression stops here with EXPR_ERR_SYNTAX, so Compile never sees it.
  if (pExpres == nullptr) return EXPR_ERR_SYNTAX;
  return kor::expr::Compile(mode, kor::expr::FieldCallback{pProc, pVoid}, pExpres, pResult, pwSize);
}

USHORT PreCompileExport(bool checkQualifiers, APPSUB2 pProc, const char* pExpres, PSZ pResult,
                        PUSHORT pwSize) noexcept {
  // pResult is checked before pExpres so that a null expression can still leave an empty,
  // terminated text in the caller's buffer.
  if (pResult == nullptr) return EXPR_ERR_SYNTAX;
  if (pExpres == nullptr) {
    pResult[0] = '\0';
    return EXPR_ERR_SYNTAX;
  }
  // checkQualifiers is true for PREPCOMPILE and false for PREPCOMPILE2; this flag is the only
  // difference between them.
  return kor::expr::PreCompile(checkQualifiers, pProc, kor::expr::HostValueTable(), pExpres,
                               pResult, pwSize);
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
  // Only code and result are checked; a null pProc is allowed, and code that fetches no field then
  // runs to EXPR_OK.
  if (pCode == nullptr || pResult == nullptr) return EXPR_ERR_CODE;
  return kor::expr::Execute(kor::expr::FieldCallback{pProc, pVoid}, kor::expr::SystemClock, pCode,
                            pResult);
}

KOR_API USHORT PREPCOMPILE(APPSUB2 pProc, const char* pExpres, PSZ pResult, PUSHORT pwSize) noexcept {
  return PreCompileExport(true, pProc, pExpres, pResult, pwSize);
}

KOR_API USHORT PREPCOMPILE2(APPSUB2 pProc, const char* pExpres, PSZ pResult,
                            PUSHORT pwSize) noexcept {
  return PreCompileExport(false, pProc, pExpres, pResult, pwSize);
}
