/* The exports of EXPRCALC called from C, so that a C caller's view of the
 * public header (types, calling convention, no C++ in it) is compiled and
 * linked too. */
#include "btrv/exprcalc/c_api_check.h"

#include <string.h>

#include "kor/exprcalc.h"

static USHORT Field(PVOID pVoid, PSZ pszName, PVOID pData, PUSHORT pwType) {
  (void)pVoid;
  if (strcmp(pszName, "qty") != 0) return 1;
  *pwType = EXPR_TYPE_NUMBER;
  if (pData != NULL) strcpy((char*)pData, "5");
  return 0;
}

static USHORT AcceptAll(PSZ pszQualifier) {
  (void)pszQualifier;
  return 0;
}

int ExprcalcCApiCheck(void) {
  BYTE code[64];
  BYTE result[EXPR_RESULT_SIZE];
  char text[EXPR_PRECOMPILE_RESULT_SIZE];
  USHORT size = 0;
  if (PCOMPILE(Field, NULL, "qty > 1", NULL, &size) != EXPR_OK || size != 21) return __LINE__;
  if (PCOMPILE(Field, NULL, "qty > 1", code, &size) != EXPR_OK) return __LINE__;
  if (PEXECUTE(Field, NULL, code, result) != EXPR_OK) return __LINE__;
  if (result[0] != EXPR_TYPE_LOGICAL || result[1] != 1) return __LINE__;
  if (PCONVERT(Field, NULL, "qty > 1", code, &size) != EXPR_OK || size != 15) return __LINE__;
  if (PREPCOMPILE(AcceptAll, "t.qty > 1", text, &size) != EXPR_OK) return __LINE__;
  if (strcmp(text, "  qty > 1") != 0 || size != 9) return __LINE__;
  if (PREPCOMPILE2(AcceptAll, "$v(1)", text, &size) != EXPR_ERR_SYNTAX) return __LINE__;
  if (text[0] != '\0') return __LINE__;
  return 0;
}
