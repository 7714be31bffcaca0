/* The record manager BTRCALLS: a navigational ISAM engine behind one call
 * entry. Every operation takes a 128-byte position block that the engine
 * fills at open and that the caller hands back unchanged on every later call;
 * the operation codes and statuses below are the whole contract. */
#ifndef KOR_BTRCALLS_H
#define KOR_BTRCALLS_H

#include "kor/kortypes.h"

/* Size of the caller's position block in bytes. */
#define BTR_POSITION_BLOCK_SIZE 128
/* Longest key (sum of its segment lengths) and longest owner name. */
#define BTR_MAX_KEY_LENGTH 255
#define BTR_MAX_OWNER_LENGTH 8

/* Operation codes: X(name, code). Lock biases are added to read codes. */
#define BTR_OPERATION_LIST(X)                                                        \
  X(OP_OPEN, 0) X(OP_CLOSE, 1) X(OP_INSERT, 2) X(OP_UPDATE, 3) X(OP_DELETE, 4)        \
  X(OP_GET_EQUAL, 5) X(OP_GET_NEXT, 6) X(OP_GET_PREVIOUS, 7) X(OP_GET_GREATER, 8)     \
  X(OP_GET_GREATER_OR_EQUAL, 9) X(OP_GET_LESS, 10) X(OP_GET_LESS_OR_EQUAL, 11)        \
  X(OP_GET_FIRST, 12) X(OP_GET_LAST, 13) X(OP_CREATE, 14) X(OP_STAT, 15)              \
  X(OP_SET_DIRECTORY, 17) X(OP_GET_DIRECTORY, 18) X(OP_BEGIN_TRANSACTION, 19)          \
  X(OP_END_TRANSACTION, 20) X(OP_ABORT_TRANSACTION, 21) X(OP_GET_POSITION, 22)         \
  X(OP_GET_DIRECT, 23) X(OP_STEP_NEXT, 24) X(OP_STOP, 25) X(OP_VERSION, 26)            \
  X(OP_UNLOCK, 27) X(OP_RESET, 28) X(OP_SET_OWNER, 29) X(OP_CLEAR_OWNER, 30)           \
  X(OP_CREATE_INDEX, 31) X(OP_DROP_INDEX, 32) X(OP_STEP_FIRST, 33) X(OP_STEP_LAST, 34) \
  X(OP_STEP_PREVIOUS, 35) X(OP_GET_NEXT_EXTENDED, 36) X(OP_GET_PREVIOUS_EXTENDED, 37) \
  X(OP_STEP_NEXT_EXTENDED, 38) X(OP_STEP_PREVIOUS_EXTENDED, 39) X(OP_INSERT_EXTENDED, 40)  \
  X(OP_COPY_RECORDS, 41) X(OP_MOVE_EXTENDED, 42)

/* Added to a read code: lock the record read (single: replaces the previous
 * single lock; multiple: accumulates), waiting or not for another's lock.
 * Added to begin transaction they give the default lock of its reads. */
#define BTR_LOCK_BIAS_LIST(X)                                                     \
  X(BIAS_SINGLE_WAIT, 100) X(BIAS_SINGLE_NO_WAIT, 200) X(BIAS_MULTIPLE_WAIT, 300) \
  X(BIAS_MULTIPLE_NO_WAIT, 400) X(BIAS_CONCURRENT_TRANSACTION, 1000)

/* Open modes (key number of the open call) and create modes. */
#define BTR_MODE_LIST(X)                                                              \
  X(MODE_NORMAL, 0) X(MODE_ACCELERATED, -1) X(MODE_READ_ONLY, -2) X(MODE_VERIFY, -3)   \
  X(MODE_EXCLUSIVE, -4) X(CREATE_REPLACE, 0) X(CREATE_NO_REPLACE, -1)                  \
  X(UNLOCK_ONE_MULTIPLE, -1) X(UNLOCK_ALL_MULTIPLE, -2)

/* Statuses: X(name, number). */
#define BTR_STATUS_LIST(X)                                                                \
  X(STATUS_SUCCESS, 0) X(STATUS_INVALID_OPERATION, 1) X(STATUS_IO_ERROR, 2)                \
  X(STATUS_FILE_NOT_OPEN, 3) X(STATUS_KEY_NOT_FOUND, 4) X(STATUS_DUPLICATE_KEY, 5)         \
  X(STATUS_INVALID_KEY_NUMBER, 6) X(STATUS_DIFFERENT_KEY_NUMBER, 7)                        \
  X(STATUS_INVALID_POSITIONING, 8) X(STATUS_END_OF_FILE, 9) X(STATUS_MODIFIABLE_KEY, 10)   \
  X(STATUS_INVALID_FILE_NAME, 11) X(STATUS_FILE_NOT_FOUND, 12)                             \
  X(STATUS_DISK_FULL, 18) X(STATUS_KEY_BUFFER_TOO_SHORT, 21)                               \
  X(STATUS_DATA_BUFFER_LENGTH, 22) X(STATUS_PAGE_SIZE, 24) X(STATUS_CREATE_IO_ERROR, 25)   \
  X(STATUS_NUMBER_OF_KEYS, 26) X(STATUS_INVALID_KEY_POSITION, 27)                          \
  X(STATUS_INVALID_RECORD_LENGTH, 28) X(STATUS_INVALID_KEY_LENGTH, 29)                     \
  X(STATUS_NOT_A_DATA_FILE, 30) X(STATUS_DIRECTORY_ERROR, 35)                              \
  X(STATUS_TRANSACTION_ACTIVE, 37) X(STATUS_NO_TRANSACTION, 39)                            \
  X(STATUS_OPERATION_NOT_ALLOWED, 41) X(STATUS_INVALID_RECORD_ADDRESS, 43)                 \
  X(STATUS_INCONSISTENT_KEY_FLAGS, 45) X(STATUS_ACCESS_DENIED, 46)                         \
  X(STATUS_INVALID_COLLATING_SEQUENCE, 48) X(STATUS_INVALID_KEY_TYPE, 49)                  \
  X(STATUS_OWNER_ALREADY_SET, 50) X(STATUS_INVALID_OWNER, 51) X(STATUS_FILE_EXISTS, 59)    \
  X(STATUS_REJECT_COUNT_REACHED, 60) X(STATUS_INCORRECT_DESCRIPTOR, 62)                    \
  X(STATUS_INVALID_INSERT_BUFFER, 63) X(STATUS_CONFLICT, 80) X(STATUS_RECORD_LOCKED, 84)   \
  X(STATUS_FILE_LOCKED, 85) X(STATUS_HANDLE_TABLE_FULL, 87) X(STATUS_INCOMPATIBLE_LOCK, 93)

#define BTR_DECLARE_CONSTANT(name, value) BTR_##name = (value),
/* Biases share the operations' type, so that code + bias needs no cast. */
enum BtrOperation { BTR_OPERATION_LIST(BTR_DECLARE_CONSTANT) BTR_LOCK_BIAS_LIST(BTR_DECLARE_CONSTANT) };
enum BtrMode { BTR_MODE_LIST(BTR_DECLARE_CONSTANT) };
enum BtrStatus { BTR_STATUS_LIST(BTR_DECLARE_CONSTANT) };
#undef BTR_DECLARE_CONSTANT

/* The record-manager call. keylen and keynum use their low byte only; keynum
 * is signed (open and create modes are negative). Returns a status. */
KOR_API int16_t BTRCALL(uint16_t operation, void* posblk, void* databuf, uint16_t* datalen,
                        void* keybuf, uint16_t keylen, uint16_t keynum) KOR_NOEXCEPT;

/* Starts the record manager for the process; the options are accepted and
 * need no settings on this platform. */
KOR_API int16_t BTRVINIT(const char* options) KOR_NOEXCEPT;

/* Ends the process's use: aborts a running transaction, releases every lock
 * and closes every file the process has open. */
KOR_API int16_t BTRVSTOP(void) KOR_NOEXCEPT;

#endif
