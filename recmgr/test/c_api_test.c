/* The public header compiled as C, and the exported entries of BTRCALLS.so
 * called from C: create, open, insert, read back by key, stat, close. Exits
 * with 0 when every call answered as expected. */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kor/btrcalls.h"

static int failures = 0;

static void expect(int actual, int expected, const char* what) {
  if (actual != expected) {
    fprintf(stderr, "%s: status %d, expected %d\n", what, actual, expected);
    ++failures;
  }
}

int main(void) {
  char dir[] = "/tmp/recmgr-c-XXXXXX";
  if (mkdtemp(dir) == NULL) return 2;
  char path[256];
  snprintf(path, sizeof path, "%s/c.dat", dir);

  /* The buffer is one 16-byte file block and one 16-byte key segment block, as in the test
     helpers' CreateBuffer; each field is little-endian, so 0x10 in byte 3 gives a page size of
     0x1000 = 4096. */
  unsigned char spec[32] = {0};
  spec[0] = 16;             /* record length */
  spec[3] = 0x10;           /* page size 4096 */
  spec[4] = 1;              /* one key */
  spec[16] = 1;             /* position 1 */
  spec[18] = 4;             /* length 4 */
  /* Byte 21 is the high byte of the segment flags at 20–21, giving 0x0100. */
  spec[21] = 0x01;          /* extended type */
  /* The segment's type sits 10 bytes into its block, at 16 + 10. */
  spec[26] = 1;             /* integer */
  uint16_t length = sizeof spec;
  expect(BTRVINIT(""), BTR_STATUS_SUCCESS, "init");
  expect(BTRCALL(BTR_OP_CREATE, NULL, spec, &length, path, 255, 0), BTR_STATUS_SUCCESS, "create");

  unsigned char block[BTR_POSITION_BLOCK_SIZE] = {0};
  length = 0;
  expect(BTRCALL(BTR_OP_OPEN, block, NULL, &length, path, 255, BTR_MODE_NORMAL), BTR_STATUS_SUCCESS, "open");
  /* The first four bytes hold the integer 7 little-endian, which is the key segment at position 1;
     the rest is zero. */
  unsigned char record[16] = {7, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  unsigned char key[BTR_MAX_KEY_LENGTH + 1] = {0};
  length = sizeof record;
  expect(BTRCALL(BTR_OP_INSERT, block, record, &length, key, 255, 0), BTR_STATUS_SUCCESS, "insert");
  unsigned char back[64] = {0};
  length = sizeof back;
  /* Only byte 0 is set: the 4-byte integer key value 7. */
  key[0] = 7;
  expect(BTRCALL(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, block, back, &length, key, 255, 0),
         BTR_STATUS_SUCCESS, "get equal");
  /* The record must come back whole, all 16 bytes, unchanged. */
  if (length != sizeof record || memcmp(back, record, sizeof record) != 0) {
    fprintf(stderr, "record read back differs\n");
    ++failures;
  }
  length = sizeof back;
  /* The file holds just this one record, so nothing follows it. */
  expect(BTRCALL(BTR_OP_GET_NEXT, block, back, &length, key, 255, 0), BTR_STATUS_END_OF_FILE, "get next");
  unsigned char stat[32];
  length = sizeof stat;
  expect(BTRCALL(BTR_OP_STAT, block, stat, &length, NULL, 0, 0), BTR_STATUS_SUCCESS, "stat");
  /* Only the low byte of the field at offset 6 is compared, against the single record inserted. */
  expect(stat[6], 1, "record count");
  length = 0;
  expect(BTRCALL(BTR_OP_CLOSE, block, NULL, &length, NULL, 0, 0), BTR_STATUS_SUCCESS, "close");
  /* A close on an already closed block must be refused. */
  expect(BTRCALL(BTR_OP_CLOSE, block, NULL, &length, NULL, 0, 0), BTR_STATUS_FILE_NOT_OPEN, "close again");
  expect(BTRVSTOP(), BTR_STATUS_SUCCESS, "stop");

  unlink(path);
  rmdir(dir);
  return failures == 0 ? 0 : 1;
}
