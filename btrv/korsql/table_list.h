// The per-process cache of the last complete table list a backend returned,
// keyed by backend, database, sub-database and user name. Records live in
// blocks of 185 (65305 bytes each), at most 20 blocks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "kor/korapi.h"

namespace kor::korsql {

class TableList {
 public:
  static constexpr int kRecordsPerBlock = 185;
  static constexpr int kBlocks = 20;
  static constexpr int kCapacity = kRecordsPerBlock * kBlocks;
  static constexpr int kStatusFull = 219;
  static constexpr int kStatusNoMemory = 220;
  static constexpr int kStatusEnd = 9;

  // 1 when a complete list for exactly this key is cached; otherwise the
  // cache is emptied, keyed to these names, and 0 is returned.
  int TableListInit(const char* lpszBackend, const char* lpszDataBase, const char* lpszSubDataBase,
                    const char* lpszUserId);
  int TableListAddStart();
  int TableListAdd(const TBNAME* pTbname);
  // Closes the appending. endStatus is what the backend answered after the
  // last record; the list counts as complete only when that was the end of the data.
  int TableListAddEnd(KORSTATUS endStatus);
  // wMode 1 restarts at the first record. 0 and the next record, or the
  // status the backend ended the list with, or 220 when a block is missing.
  KORSTATUS TableListGetData(USHORT wMode, TBNAME* lpTbname);
  void TableListTerm();

  int Count() const { return wDataCount; }

 private:
  using Block = std::array<TBNAME, kRecordsPerBlock>;
  std::string key_;
  int wDataCount = 0;
  bool complete_ = false;
  KORSTATUS endStatus_ = kStatusEnd;
  std::array<std::unique_ptr<Block>, kBlocks> pTableList;
  int readRow_ = 0;
};

}  // namespace kor::korsql
