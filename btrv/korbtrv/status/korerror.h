// Engine detail numbers and their widening to the 32-bit API status: the
// detail number in the high 16 bits, the class of the condition (1 to 15)
// in the low 16 bits, so that callers can react to the class alone.
#pragma once

#include "kor/kortypes.h"

namespace kor {

// Detail numbers raised by the engine itself. Record-manager statuses (1-99)
// pass through unchanged; schema errors are 400-416.
enum KorErrNo : USHORT {
  kErrLoginHandleZero = 200,
  kErrUserNameTooLong = 201,           // more than 8 characters
  kErrBadTableNumber = 202,            // outside 1-48 or not open
  kErrTooManyTables = 203,             // 48 tables already open under the login
  kErrMemoFieldInFilter = 204,         // a memo or long-text field in a filter
  kErrBadFilterComparison = 205,
  kErrBadFilterConnector = 206,
  kErrConditionNotLogical = 209,
  kErrBadFetchMode = 211,              // not 0-6
  kErrPositionZero = 212,              // absolute or relative position 0
  kErrMemoTooLong = 213,               // more than 1024 characters
  kErrValueOutOfRange = 214,           // a value that its field cannot hold
  kErrBadFieldType = 215,              // above 6
  kErrMemoFieldInKey = 216,
  kErrUnsupportedMode = 217,
  kErrCreateRefused = 218,
  kErrNotInDefinitionMode = 219,       // schema change on a table not opened for definition
  kErrNoMemory = 220,
  kErrUnreachableBlock = 221,          // filter descriptor or P-code block; field type above 6
  kErrTooManyMemoFields = 225,         // more than one memo field in a table
  kErrRestoreFailed = 226,             // a failed rebuild could not put the backup back; the records stay aside
  kErrValuesNotCopied = 227,           // a rebuild done, but values the new fields cannot hold were left empty
  kErrSameTableFile = 228,             // two table names that share a file, where they must not
  kErrSystemCallBase = 600,            // 600 + the failing system call's return code
  kErrShortWrite = 629,
  kErrShortRead = 630,
  kErrNotSupported = 901,              // call not supported by this backend
  kErrTaskTableFull = 1013,            // record-manager task table full
};

// 0 for 0, otherwise wErrNo * 65536 + the class of wErrNo (15 when unlisted).
ULONG KorError(USHORT wErrNo);

}  // namespace kor
