// A storage-engine cursor that is closed when it goes out of scope, and the
// small helpers every reader of sorted entries needs.
#pragma once

#include <lmdb.h>

#include <cstring>
#include <string>

namespace kor::recmgr {

class Cursor {
 public:
  Cursor(MDB_txn* txn, MDB_dbi dbi) { rc_ = mdb_cursor_open(txn, dbi, &cursor_); }
  ~Cursor() {
    if (cursor_ != nullptr) mdb_cursor_close(cursor_);
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  int rc() const { return rc_; }
  MDB_cursor* get() const { return cursor_; }

 private:
  MDB_cursor* cursor_ = nullptr;
  int rc_ = 0;
};

inline MDB_val ValOf(const std::string& s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }

inline bool StartsWith(const MDB_val& key, const std::string& prefix) {
  return key.mv_size >= prefix.size() && std::memcmp(key.mv_data, prefix.data(), prefix.size()) == 0;
}

inline bool Equals(const MDB_val& key, const std::string& bytes) {
  return key.mv_size == bytes.size() && std::memcmp(key.mv_data, bytes.data(), bytes.size()) == 0;
}

}  // namespace kor::recmgr
