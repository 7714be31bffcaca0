// The open-table record of the table engine, as far as the schema and field
// layers use it: the schema handle, the record buffer and its changed flag.
// The table-open layer owns the record and adds the rest of its members.
#pragma once

#include <cstddef>

#include "kor/kortypes.h"

namespace kor {

// The record buffer of an open table: a 16-bit data length followed by the
// record bytes.
inline constexpr std::size_t kRecordBufferSize = 8194;
inline constexpr std::size_t kRecordAreaSize = kRecordBufferSize - 2;

// One open table. Members still to come with the table-open, fetch and
// filter layers: fname, scmd, oMode, hDbm, idxcnt1, idxcnt2, useidx,
// varcnt, imgcnt, the filter state (hFilt1, hFilt2, pProc, hFilt and the
// key-range analysis), buflen, absNo, allCount and sBuf. The field layer
// relies only on the three members below.
struct BTBL {
  LHANDLE hScm = 0;                      // schema of the table
  USHORT dBflg = 0;                      // bit 0: the record image differs from the stored record
  BYTE dBuf[kRecordBufferSize] = {};     // data length word, then the record
};

// The data length word and the record bytes of a table's buffer.
inline USHORT RecordDataLength(const BTBL& table) {
  return static_cast<USHORT>(table.dBuf[0] | (table.dBuf[1] << 8));
}
inline void SetRecordDataLength(BTBL& table, USHORT length) {
  table.dBuf[0] = static_cast<BYTE>(length & 0xFF);
  table.dBuf[1] = static_cast<BYTE>(length >> 8);
}
inline BYTE* RecordBytes(BTBL& table) { return table.dBuf + 2; }
inline const BYTE* RecordBytes(const BTBL& table) { return table.dBuf + 2; }

}  // namespace kor
