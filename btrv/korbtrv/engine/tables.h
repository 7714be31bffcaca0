// The records of the table engine: one login record per login and one
// table record per open table, with the record buffer that the field layer
// reads and writes. The session and table-open layers own them; the fetch,
// change and filter layers work on their members.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "btrv/korbtrv/schema/schema.h"
#include "kor/exprcalc.h"
#include "kor/kortypes.h"

namespace kor {

// The record buffer of an open table: a 16-bit data length followed by the
// record bytes.
inline constexpr std::size_t kRecordBufferSize = 8194;
inline constexpr std::size_t kRecordAreaSize = kRecordBufferSize - 2;

// Tables open under one login, numbered 1 to kMaxTables.
inline constexpr USHORT kMaxTables = 48;
// hDbm of a table without an open data file (definition modes).
inline constexpr LHANDLE kNoDataFile = 0xFFFFFFFFu;
// The read capacity of a new table record.
inline constexpr USHORT kDefaultReadCapacity = 8190;
inline constexpr std::size_t kTableNameSize = 128;  // terminator included
inline constexpr std::size_t kKeyValueSize = 256;

// sIdxNo with no index serving a filter.
constexpr std::array<LONG, kScmMaxIndexes> NoKeyRanges() {
  std::array<LONG, kScmMaxIndexes> none{};
  none.fill(-1);
  return none;
}

// The key-range analysis of one filter (sIdxSts01, sIdxNo, sIdxOp, sIDesc
// and sIdxSeg of the table record, and the key image), built aside and
// installed into the table together with the filter it belongs to. Entries
// are by record-manager key number.
struct KeyRanges {
  ULONG partial = 0;
  std::array<LONG, kScmMaxIndexes> key = NoKeyRanges();
  std::array<USHORT, kScmMaxIndexes> comparison = {};
  std::array<USHORT, kScmMaxIndexes> descending = {};
  std::array<USHORT, kScmMaxIndexes> segments = {};
  BYTE image[kRecordBufferSize] = {};  // the constants at their fields' offsets
  std::size_t extent = kRecordBufferSize;  // the image's bytes from here on are zero
};

// The last filter built for a table whose definition cannot change, kept
// so that the same condition set again (a search sets one for every value
// it looks for) is not compiled and analysed again: what it was built from
// and for, and what was built.
struct FilterMemo {
  std::string condition;
  LONG useidx = -1;
  APPSUB pProc = nullptr;
  USHORT buflen = 0;
  std::string code;                   // the P-code
  std::string descriptor;             // empty: the P-code alone judges
  std::unique_ptr<KeyRanges> ranges;  // null: no key serves it
};

// One open table.
struct BTBL {
  char fname[kTableNameSize] = {};  // table name; the data-file extension appended for an extended schema
  USHORT scmd = 0;                  // schema mode: 0 read-only, 1 read-write, 2 new, 3 memory only
  LHANDLE hScm = 0;                 // schema of the table
  USHORT oMode = 0;                 // open mode given to the open call
  LHANDLE hDbm = kNoDataFile;       // record-manager handle of the data file
  USHORT idxcnt1 = 0;               // keys of the data file at open; later key numbers are temporary
  USHORT idxcnt2 = 0;               // indexes in the schema at open
  LONG useidx = -1;                 // current key number; -1: physical order
  USHORT varcnt = 0;
  USHORT imgcnt = 0;

  // Filter state: the P-code block, the record-manager filter descriptor,
  // the field callback of the expression executor and the key image.
  LHANDLE hFilt1 = 0;
  LHANDLE hFilt2 = 0;
  // hFilt2's address (its memory never moves), taken when the filter is set:
  // every filtered fetch reads the descriptor.
  const BYTE* filt2At = nullptr;
  APPSUB pProc = nullptr;
  LHANDLE hFilt = 0;
  std::size_t filtExtent = 0;  // hFilt's bytes from here on are zero
  std::shared_ptr<const FilterMemo> filterMemo;  // shared by copies of the record; never changed

  USHORT dBflg = 0;                           // bit 0: the record image differs from the stored record
  USHORT buflen = kDefaultReadCapacity;       // capacity of reads into dBuf

  // Key-range analysis of the filter, one entry per index position.
  ULONG sIdxSts01 = 0;  // bit i: index i serves the filter through a leading part of its segments
  std::array<LONG, kScmMaxIndexes> sIdxNo = NoKeyRanges();
  std::array<USHORT, kScmMaxIndexes> sIdxOp = {};
  std::array<USHORT, kScmMaxIndexes> sIDesc = {};
  std::array<USHORT, kScmMaxIndexes> sIdxSeg = {};  // segments of the key that the range fixes

  ULONG valuesNotCopied = 0;  // values that the record copy of the last rebuild could not carry over

  LONG absNo = -1;     // absolute number of the current record from 1; -1 unknown
  LONG allCount = -1;  // cached record count; -1 unknown
  BYTE sBuf[kKeyValueSize] = {};     // key value for keyed positioning
  BYTE dBuf[kRecordBufferSize] = {};  // data length word, then the record
};
using PTBL = BTBL*;

// One login.
struct BLOG {
  char user[10] = {};  // user name, at most 8 bytes; the owner name of the data files
  std::array<std::unique_ptr<BTBL>, kMaxTables> hTbl;  // entry n-1: table number n
  BYTE exsc[1024] = {};                // work area of the login
  BYTE dBuf[kRecordBufferSize] = {};   // record work buffer of the login
};
using PLOG = BLOG*;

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
