/* The Kor API header and library used from C: catches declarations that only
 * compile as C++ and calls that misbehave for C callers. */
#include <string.h>

#include "kor/korapi.h"

int KorsqlCallsFromC(void) {
  char engines[1536];
  PHKORLOGIN login = 0;
  PHKORTABLE table = 0;
  ULONG count = 0;
  if (KorQueryDllExt(engines) != 0 || strcmp(engines, "Rec Part") != 0) return 1;
  if (KorOpen(0, &table, "WWW", 0) != KOR_STATUS_NO_LOGIN) return 2;
  if (KorSelectIndex(0, 1, 3) != KOR_STATUS_NO_LOGIN) return 3;
  if (KorLogin(&login, "user", "pw", "db", "sub") != 0 || login == 0) return 4;
  if (KorQueryRecordCount(login, 1, &count) != 0) return 5;
  if (KorLogout(login) != 0) return 6;
  if (KorTerminate() != 0) return 7;
  return 0;
}
