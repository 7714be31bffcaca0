// The table-list cache: filled while an enumeration runs through the
// backend, served on the next enumeration for the same login names.
#include "btrv/korsql/table_list.h"

#include <new>

namespace kor::korsql {
namespace {

// The key joins the names with a byte that cannot occur inside a name.
std::string MakeKey(const char* backend, const char* db, const char* sub, const char* user) {
  std::string key;
  // A null name adds nothing but its separator, so a null name and an empty name give the same
  // key.
  for (const char* part : {backend, db, sub, user}) {
    key += part ? part : "";
    key += '\n';
  }
  return key;
}

bool IsEndOfData(KORSTATUS status) { return KOR_STATUS_CLASS(status) == 10; }

}  // namespace

int TableList::TableListInit(const char* lpszBackend, const char* lpszDataBase,
                             const char* lpszSubDataBase, const char* lpszUserId) {
  std::string key = MakeKey(lpszBackend, lpszDataBase, lpszSubDataBase, lpszUserId);
  // A cached list that is empty is never served, even when complete, so it is fetched again.
  if (complete_ && wDataCount > 0 && key == key_) return 1;
  TableListTerm();
  key_ = std::move(key);
  return 0;
}

int TableList::TableListAddStart() {
  complete_ = false;
  if (wDataCount == 0) return 0;
  // Appending resumes at wDataCount, and when that falls inside a block the block must still
  // exist. With 190 records, block 1 (190 / 185) holds slot 5 and must be present; at exactly 185
  // the next Add allocates block 1 itself.
  if (!pTableList[wDataCount / kRecordsPerBlock] && wDataCount % kRecordsPerBlock != 0) return kStatusFull;
  return 0;
}

int TableList::TableListAdd(const TBNAME* pTbname) {
  if (wDataCount >= kCapacity) return kStatusFull;
  const int block = wDataCount / kRecordsPerBlock;
  if (!pTableList[block]) {
    // std::nothrow turns a failed allocation into status 220 and leaves the count unchanged.
    pTableList[block].reset(new (std::nothrow) Block);
    if (!pTableList[block]) return kStatusNoMemory;
  }
  (*pTableList[block])[wDataCount % kRecordsPerBlock] = *pTbname;
  ++wDataCount;
  return 0;
}

int TableList::TableListAddEnd(KORSTATUS endStatus) {
  // Any other end status leaves the list incomplete, so the next TableListInit for the same key
  // empties it instead of serving it.
  complete_ = IsEndOfData(endStatus);
  endStatus_ = endStatus;
  return 0;
}

KORSTATUS TableList::TableListGetData(USHORT wMode, TBNAME* lpTbname) {
  if (wMode == 1) readRow_ = 0;
  // Past the last record every call answers the stored end status, and readRow_ stays where it is.
  if (readRow_ >= wDataCount) return endStatus_;
  const auto& block = pTableList[readRow_ / kRecordsPerBlock];
  if (!block) return kStatusNoMemory;
  *lpTbname = (*block)[readRow_ % kRecordsPerBlock];
  ++readRow_;
  return 0;
}

void TableList::TableListTerm() {
  for (auto& block : pTableList) block.reset();
  key_.clear();
  wDataCount = 0;
  complete_ = false;
  endStatus_ = kStatusEnd;
  readRow_ = 0;
}

}  // namespace kor::korsql
