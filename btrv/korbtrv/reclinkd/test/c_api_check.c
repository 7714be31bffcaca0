/* The exports of RECLINKD called from C, so that a C caller's view of the
 * public header (types, calling convention, no C++ in it) is compiled and
 * linked too. */
#include "btrv/korbtrv/reclinkd/test/c_api_check.h"

#include <stdio.h>
#include <string.h>

#include "kor/btr.h"

int ReclinkdCApiCheck(const char* directory) {
  char name[200];
  BYTE spec[32];
  BYTE record[2 + 16];
  BYTE key[BTR_KEY_BUFFER_SIZE];
  LHANDLE h = 0;
  USHORT length = 16;
  ULONG count = 0;
  snprintf(name, sizeof name, "%s/c.dat", directory);
  memset(spec, 0, sizeof spec);
  spec[0] = 16;            /* record length */
  spec[3] = 0x10;          /* page size 4096 */
  spec[4] = 1;             /* one key */
  spec[16] = 1;            /* at byte 1 */
  spec[18] = 4;            /* of 4 bytes */
  spec[21] = 0x01;         /* extended type */
  spec[26] = 1;            /* integer */
  if (BtrCommitWork() != BTR_ERR_NOT_STARTED) return __LINE__;
  if (BtrInitialize() != 0) return __LINE__;
  if (BtrCreate((PBYTE)name, spec, sizeof spec, 0) != 0) return __LINE__;
  if (BtrOpen(&h, (PBYTE)name, NULL, 0) != 0 || h != 1) return __LINE__;
  memset(record, 0, sizeof record);
  memcpy(record, &length, sizeof length);
  record[2] = 42;
  if (BtrInsert(h, record) != 0) return __LINE__;
  memset(key, 0, sizeof key);
  key[0] = 42;
  if (BtrSetKeyValue(h, key) != 0) return __LINE__;
  memset(record, 0, sizeof record);
  length = 16;
  memcpy(record, &length, sizeof length);
  if (BtrGetEQU(h, record, BTR_LOCK_NONE) != 0 || record[2] != 42) return __LINE__;
  if (BtrQueryFileInfo(h, NULL, &count, NULL, NULL) != 0 || count != 1) return __LINE__;
  if (BtrClose(h) != 0) return __LINE__;
  if (BtrClose(h) != BTR_ERR_BAD_HANDLE) return __LINE__;
  if (BtrTerminate() != 0) return __LINE__;
  return 0;
}
