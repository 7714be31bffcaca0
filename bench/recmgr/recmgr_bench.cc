// One workload four ways in one run: the table engine's call layer RECLINKD
// (the Btr calls) over the record manager, the record manager through its
// own call entry (so that the layer's cost shows), raw LMDB with the record
// manager's layout (records by 4-byte position, one sorted sub-database per
// key holding the ordering form and, for the duplicate key, an insertion
// sequence), and SQLite in WAL mode with prepared statements and the same two
// keys. 100,000 records of 200 bytes: bulk insert in one transaction, random
// get-equal, full keyed scan, full physical scan, a keyed scan that locks
// every record in one transaction, a filtered scan that
// matches 1% of the records fetched one at a time as the table engine does,
// moving over those matching records without reading them, and random
// updates each in its own durable transaction. Prints records per second and
// the ratios after the table; run with --benchmark_repetitions for medians.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kor/btr.h"
#include "kor/btrcalls.h"

namespace {

constexpr int kRecords = 100'000;
constexpr int kUpdates = 300;           // each one synced to disk
constexpr std::uint16_t kLength = 200;  // id 4, name 30, value 4, payload 162
constexpr std::uint16_t kReadCapacity = 256;
constexpr int kNameOffset = 4;
constexpr int kNameLength = 30;
constexpr int kValueOffset = 34;
constexpr std::int32_t kValueLimit = 1000;  // value < 1000 matches 1% (values 0..99999)

struct Row {
  std::int32_t id;
  std::string name;  // NUL-padded, duplicates
  std::int32_t value;
};

std::vector<Row> MakeRows() {
  std::mt19937 random(42);
  std::vector<Row> rows(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    rows[i].id = i + 1;
    rows[i].name = "name" + std::to_string(random() % 20000);
    rows[i].value = static_cast<std::int32_t>(random() % 100000);
  }
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = MakeRows();
  return rows;
}

// How many records the filter matches; every way must find exactly these.
int MatchingRows() {
  static const int n = static_cast<int>(
      std::count_if(Rows().begin(), Rows().end(), [](const Row& row) { return row.value < kValueLimit; }));
  return n;
}

std::vector<std::int32_t> RandomIds(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::int32_t> ids(n);
  for (auto& id : ids) id = static_cast<std::int32_t>(random() % kRecords) + 1;
  return ids;
}

std::string Image(const Row& row, std::uint32_t stamp = 0) {
  std::string r(kLength, '\0');
  std::memcpy(r.data(), &row.id, 4);
  std::memcpy(r.data() + kNameOffset, row.name.data(), row.name.size());
  std::memcpy(r.data() + kValueOffset, &row.value, 4);
  for (int i = 38; i < kLength; ++i) r[i] = static_cast<char>('a' + (row.id + i + stamp) % 26);
  return r;
}

// The record as an update writes it: the same keys, a new payload.
std::string UpdatedImage(const std::uint8_t* record, std::uint32_t stamp) {
  Row row{0, std::string(reinterpret_cast<const char*>(record) + kNameOffset), 0};
  std::memcpy(&row.id, record, 4);
  std::memcpy(&row.value, record + kValueOffset, 4);
  return Image(row, stamp);
}

std::int32_t ValueOf(const void* record) {
  std::int32_t v = 0;
  std::memcpy(&v, static_cast<const char*>(record) + kValueOffset, 4);
  return v;
}

std::string Directory() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "recmgr-bench-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return dir;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

void Put16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
std::uint16_t Get16(const std::uint8_t* p) {
  std::uint16_t v = 0;
  std::memcpy(&v, p, 2);
  return v;
}

// File and key specifications: key 0 the unique integer id, key 1 the name
// (zstring, duplicates).
std::vector<std::uint8_t> CreateSpec() {
  std::vector<std::uint8_t> spec(16 * 3, 0);
  Put16(&spec[0], kLength);
  Put16(&spec[2], 4096);
  Put16(&spec[4], 2);
  Put16(&spec[16], 1);
  Put16(&spec[18], 4);
  Put16(&spec[20], 0x0100);
  spec[26] = 1;  // integer
  Put16(&spec[32], kNameOffset + 1);
  Put16(&spec[34], kNameLength);
  Put16(&spec[36], 0x0100 | 0x0001);
  spec[42] = 11;  // zstring, duplicates
  return spec;
}

// The filter "value < 1000" as an extended-call descriptor the way the table
// engine builds it: reject count 0 (the record manager's default), one
// record per call, the whole record extracted.
constexpr std::uint16_t kDescriptorSize = 8 + 11 + 4 + 4;
std::vector<std::uint8_t> EngineDescriptor() {
  std::vector<std::uint8_t> d(kDescriptorSize, 0);
  Put16(&d[0], kDescriptorSize);
  d[2] = 'E';
  d[3] = 'G';
  Put16(&d[4], 0);
  Put16(&d[6], 1);
  d[8] = 1;  // integer
  Put16(&d[9], 4);
  Put16(&d[11], kValueOffset);
  d[13] = 3;  // less than
  d[14] = 0;
  std::memcpy(&d[15], &kValueLimit, 4);
  Put16(&d[19], 1);
  Put16(&d[21], 1);
  Put16(&d[23], kLength);
  Put16(&d[25], 0);
  return d;
}

// The size of the login's work buffer that receives a filtered fetch.
constexpr std::uint16_t kFetchBufferSize = 8192;
// Moving over matching records: batches of 2045 in a 12288-byte buffer.
constexpr std::uint16_t kMoveBatch = 2045;
constexpr std::uint16_t kMoveBufferSize = 12288;

// ---------------------------------------------------------------- the record manager two ways
// Direct and Linked offer the same operations, one through the record
// manager's call entry, one through the call layer's Btr calls as the table
// engine makes them, so that every workload runs the same steps both ways.

PBYTE Name(std::string& name) { return reinterpret_cast<PBYTE>(name.data()); }

std::int16_t CallWithoutFile(int operation) {
  std::uint16_t none = 0;
  return BTRCALL(static_cast<std::uint16_t>(operation), nullptr, nullptr, &none, nullptr, 0, 0);
}

class Direct {
 public:
  static std::string Path() { return Directory() + "/direct.dat"; }
  static int Create() {
    std::vector<std::uint8_t> spec = CreateSpec();
    auto length = static_cast<std::uint16_t>(spec.size());
    std::string name = Path();
    return BTRCALL(BTR_OP_CREATE, nullptr, spec.data(), &length, Name(name), 255, 0);
  }
  static int Begin() { return CallWithoutFile(BTR_OP_BEGIN_TRANSACTION); }
  static int BeginLocking() { return CallWithoutFile(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT); }
  static int Commit() { return CallWithoutFile(BTR_OP_END_TRANSACTION); }

  int Open() {
    std::string name = Path();
    std::uint16_t length = 0;
    return BTRCALL(BTR_OP_OPEN, block_, nullptr, &length, Name(name), 255, 0);
  }
  int Close() {
    std::uint16_t length = 0;
    return BTRCALL(BTR_OP_CLOSE, block_, nullptr, &length, nullptr, 0, 0);
  }
  // The record read, or the record to write.
  std::uint8_t* Record() { return data_; }
  int Insert() { return Call(BTR_OP_INSERT, kLength); }
  int Update() { return Call(BTR_OP_UPDATE, kLength); }
  int GetEqual(std::int32_t id) {
    std::memcpy(key_, &id, 4);
    return Call(BTR_OP_GET_EQUAL, kReadCapacity);
  }
  int UseKey(int key) {
    key_number_ = key;
    return 0;
  }
  int GetFirst() { return Call(BTR_OP_GET_FIRST, kReadCapacity); }
  int GetNext() { return Call(BTR_OP_GET_NEXT, kReadCapacity); }
  int StepFirst() { return Call(BTR_OP_STEP_FIRST, kReadCapacity); }
  int StepNext() { return Call(BTR_OP_STEP_NEXT, kReadCapacity); }
  int StepNextExtended(std::uint16_t capacity) { return Call(BTR_OP_STEP_NEXT_EXTENDED, capacity); }
  // Moves to the end over the records matching the engine's descriptor in
  // the batches the call layer sends: the descriptor without its extractor,
  // reject count 10000, 2045 records of no bytes each.
  int MoveOverMatching(std::vector<std::uint8_t> descriptor, int* moved) {
    const auto sent = static_cast<std::uint16_t>(descriptor.size() - 4);
    descriptor.resize(sent);
    Put16(&descriptor[0], sent);
    Put16(&descriptor[4], 10000);
    Put16(&descriptor[sent - 4], kMoveBatch);
    Put16(&descriptor[sent - 2], 0);
    int st = 0;
    do {
      std::memcpy(data_, descriptor.data(), descriptor.size());
      st = Call(BTR_OP_STEP_NEXT_EXTENDED, kMoveBufferSize);
      *moved += Get16(data_);
    } while (st == 0 || st == BTR_STATUS_REJECT_COUNT_REACHED);
    return st;
  }

 private:
  int Call(int operation, std::uint16_t capacity) {
    length_ = capacity;
    return BTRCALL(static_cast<std::uint16_t>(operation), block_, data_, &length_, key_, 255,
                   static_cast<std::uint16_t>(key_number_));
  }

  std::uint8_t block_[BTR_POSITION_BLOCK_SIZE] = {};
  std::uint8_t key_[256] = {};
  std::uint8_t data_[kMoveBufferSize] = {};
  std::uint16_t length_ = 0;
  int key_number_ = 0;
};

class Linked {
 public:
  static std::string Path() { return Directory() + "/reclinkd.dat"; }
  static int Create() {
    std::vector<std::uint8_t> spec = CreateSpec();
    std::string name = Path();
    return BtrCreate(Name(name), spec.data(), static_cast<USHORT>(spec.size()), 0);
  }
  static int Begin() { return BtrBeginWork(0); }
  static int BeginLocking() { return BtrBeginWork(1); }  // multiple locks without wait, as the table engine begins
  static int Commit() { return BtrCommitWork(); }

  int Open() {
    std::string name = Path();
    return BtrOpen(&handle_, Name(name), nullptr, 0);
  }
  int Close() { return BtrClose(handle_); }
  std::uint8_t* Record() { return buffer_ + 2; }
  int Insert() { return BtrInsert(handle_, Buffer(kLength)); }
  int Update() { return BtrUpdate(handle_, Buffer(kLength)); }
  int GetEqual(std::int32_t id) {
    BtrSetKeyValue(handle_, reinterpret_cast<PBYTE>(&id));
    return BtrGetEQU(handle_, Buffer(kReadCapacity), 0);
  }
  int UseKey(int key) { return BtrSelectIndex(handle_, static_cast<USHORT>(key)); }
  int GetFirst() { return BtrGetFirst(handle_, Buffer(kReadCapacity), 0); }
  int GetNext() { return BtrGetNext(handle_, Buffer(kReadCapacity), 0); }
  int StepFirst() { return BtrStepFirst(handle_, Buffer(kReadCapacity), 0); }
  int StepNext() { return BtrStepNext(handle_, Buffer(kReadCapacity), 0); }
  int StepNextExtended(std::uint16_t capacity) { return BtrStepNextEX(handle_, Buffer(capacity)); }
  int MoveOverMatching(const std::vector<std::uint8_t>& descriptor, int* moved) {
    Put16(buffer_, 0);
    std::memcpy(buffer_ + 2, descriptor.data(), descriptor.size());
    const int st = BtrGetFiltEX(handle_, kRecords, BTR_OP_STEP_NEXT_EXTENDED, buffer_, kLength);
    std::uint32_t total = 0;
    std::memcpy(&total, buffer_, 4);
    *moved = static_cast<int>(total);
    return st;
  }

 private:
  // The record buffer's length word: the capacity of a read, the length of
  // a write.
  PBYTE Buffer(std::uint16_t capacity) {
    Put16(buffer_, capacity);
    return buffer_;
  }

  LHANDLE handle_ = 0;
  std::uint8_t buffer_[2 + kMoveBufferSize] = {};
};

// A file of one way, open for the life of the object.
template <class File>
class OpenFile : public File {
 public:
  OpenFile() { Check(File::Open() == 0, "open"); }
  ~OpenFile() { Check(File::Close() == 0, "close"); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
};

template <class File>
void RecmgrLoad() {
  Check(File::Create() == 0, "create");
  OpenFile<File> f;
  Check(File::Begin() == 0, "begin");
  for (const Row& row : Rows()) {
    const std::string image = Image(row);
    std::memcpy(f.Record(), image.data(), kLength);
    Check(f.Insert() == 0, "insert");
  }
  Check(File::Commit() == 0, "commit");
}

// Configuration lookups stay in the scratch directory, never the user's.
void StartLayer() {
  const std::string dir = Directory();
  setenv("KOR_PROFILE_PATH", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir + "/system").c_str(), 1);
  setenv("KOR_USER_PROFILE", (dir + "/user.ini").c_str(), 1);
  unsetenv("BTRPARMS");
  std::ofstream(dir + "/KORSQL.INI") << "[btrieve]\noptions=\n";
  Check(BtrInitialize() == 0, "BtrInitialize (is BTRCALLS.so beside RECLINKD.so or on KOR_MODULE_PATH?)");
}

// ---------------------------------------------------------------- raw LMDB

struct Lmdb {
  MDB_env* env = nullptr;
  MDB_dbi records = 0, by_id = 0, by_name = 0;
  std::uint64_t sequence = 0;
  ~Lmdb() {
    if (env != nullptr) mdb_env_close(env);
  }
};

std::string LmdbPath() { return Directory() + "/lmdb.mdb"; }

void BigEndian(std::uint32_t v, char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (24 - 8 * i));
}

std::string IdForm(std::int32_t id) {
  std::string form(4, '\0');
  BigEndian(static_cast<std::uint32_t>(id) ^ 0x80000000u, form.data());
  return form;
}

std::string NameForm(const std::string& name, std::uint64_t sequence) {
  std::string form(kNameLength + 8, '\0');
  std::memcpy(form.data(), name.data(), name.size());
  BigEndian(static_cast<std::uint32_t>(sequence >> 32), form.data() + kNameLength);
  BigEndian(static_cast<std::uint32_t>(sequence), form.data() + kNameLength + 4);
  return form;
}

MDB_val Val(const std::string& s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }

void LmdbOpen(Lmdb* db, bool fresh) {
  if (fresh) {
    std::filesystem::remove(LmdbPath());
    std::filesystem::remove(LmdbPath() + "-lock");
  }
  Check(mdb_env_create(&db->env) == 0, "lmdb env");
  mdb_env_set_maxdbs(db->env, 8);
  mdb_env_set_mapsize(db->env, std::size_t{1} << 30);
  Check(mdb_env_open(db->env, LmdbPath().c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644) == 0, "lmdb open");
  MDB_txn* txn = nullptr;
  mdb_txn_begin(db->env, nullptr, 0, &txn);
  mdb_dbi_open(txn, "rec", MDB_CREATE, &db->records);
  mdb_dbi_open(txn, "k1", MDB_CREATE, &db->by_id);
  mdb_dbi_open(txn, "k2", MDB_CREATE, &db->by_name);
  Check(mdb_txn_commit(txn) == 0, "lmdb dbis");
}

void LmdbLoad() {
  Lmdb db;
  LmdbOpen(&db, true);
  MDB_txn* txn = nullptr;
  mdb_txn_begin(db.env, nullptr, 0, &txn);
  std::uint32_t position = 0;
  for (const Row& row : Rows()) {
    char key[4];
    BigEndian(++position, key);
    MDB_val k{4, key};
    const std::string image = Image(row);
    MDB_val v = Val(image);
    mdb_put(txn, db.records, &k, &v, 0);
    const std::string id = IdForm(row.id);
    MDB_val ik = Val(id);
    MDB_val pv{4, &position};
    Check(mdb_put(txn, db.by_id, &ik, &pv, MDB_NOOVERWRITE) == 0, "lmdb unique");
    const std::string name = NameForm(row.name, ++db.sequence);
    MDB_val nk = Val(name);
    mdb_put(txn, db.by_name, &nk, &pv, 0);
  }
  Check(mdb_txn_commit(txn) == 0, "lmdb commit");
}

// Reads the record a key entry points to.
bool LmdbRecord(MDB_txn* txn, const Lmdb& db, const MDB_val& entry_value, MDB_val* record) {
  std::uint32_t position = 0;
  std::memcpy(&position, entry_value.mv_data, 4);
  char key[4];
  BigEndian(position, key);
  MDB_val k{4, key};
  return mdb_get(txn, db.records, &k, record) == 0;
}

// Walks every entry of `dbi` in one read transaction (or, with `flags` 0,
// one write transaction); returns how many.
template <class Visit>
int LmdbWalk(const Lmdb& db, MDB_dbi dbi, Visit&& visit, unsigned flags = MDB_RDONLY) {
  MDB_txn* txn = nullptr;
  mdb_txn_begin(db.env, nullptr, flags, &txn);
  MDB_cursor* cursor = nullptr;
  mdb_cursor_open(txn, dbi, &cursor);
  MDB_val k{};
  MDB_val v{};
  int n = 0;
  for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    visit(txn, v);
    ++n;
  }
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  return n;
}

// ---------------------------------------------------------------- SQLite

std::string SqlitePath() { return Directory() + "/sqlite.db"; }

sqlite3* SqliteOpen(bool fresh) {
  if (fresh) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(SqlitePath() + suffix);
  }
  sqlite3* db = nullptr;
  Check(sqlite3_open(SqlitePath().c_str(), &db) == SQLITE_OK, "sqlite open");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  return db;
}

void SqliteLoad() {
  sqlite3* db = SqliteOpen(true);
  sqlite3_exec(db,
               "CREATE TABLE t(id INTEGER NOT NULL, name TEXT NOT NULL, value INTEGER NOT NULL, payload BLOB);"
               "CREATE UNIQUE INDEX t_id ON t(id); CREATE INDEX t_name ON t(name); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  for (const Row& row : Rows()) {
    const std::string image = Image(row);
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, row.value);
    sqlite3_bind_blob(insert, 4, image.data() + 38, kLength - 38, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite commit");
  sqlite3_close(db);
}

// Every workload reports the records it handled; the reporter divides.
void Items(benchmark::State& state, std::int64_t per_iteration) {
  state.SetItemsProcessed(state.iterations() * per_iteration);
}

// Runs a query over the loaded SQLite file once per iteration; `bind` gives
// the value of its one parameter, if it has one. Returns the rows of the
// last run, or the value of its first column when `count` is set.
int SqliteQuery(benchmark::State& state, const char* sql, int bind = -1, bool count = false) {
  sqlite3* db = SqliteOpen(false);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &query, nullptr);
  int rows = 0;
  for (auto _ : state) {
    if (bind >= 0) sqlite3_bind_int(query, 1, bind);
    rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW) {
      if (count) {
        rows = sqlite3_column_int(query, 0);
      } else {
        benchmark::DoNotOptimize(sqlite3_column_blob(query, 3));
        ++rows;
      }
    }
    sqlite3_reset(query);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  Items(state, kRecords);
  return rows;
}

// ---------------------------------------------------------------- bulk insert

template <class File>
void BulkInsert(benchmark::State& state) {
  for (auto _ : state) RecmgrLoad<File>();
  Items(state, kRecords);
}
void BulkInsert_reclinkd(benchmark::State& state) { BulkInsert<Linked>(state); }
void BulkInsert_btrcall(benchmark::State& state) { BulkInsert<Direct>(state); }
void BulkInsert_lmdb(benchmark::State& state) {
  for (auto _ : state) LmdbLoad();
  Items(state, kRecords);
}
void BulkInsert_sqlite(benchmark::State& state) {
  for (auto _ : state) SqliteLoad();
  Items(state, kRecords);
}

// ---------------------------------------------------------------- get equal

template <class File>
void GetEqual(benchmark::State& state) {
  const auto ids = RandomIds(kRecords, 7);
  OpenFile<File> f;
  for (auto _ : state) {
    for (std::int32_t id : ids) {
      Check(f.GetEqual(id) == 0, "get equal");
      benchmark::DoNotOptimize(f.Record()[kValueOffset]);
    }
  }
  Items(state, kRecords);
}
void GetEqual_reclinkd(benchmark::State& state) { GetEqual<Linked>(state); }
void GetEqual_btrcall(benchmark::State& state) { GetEqual<Direct>(state); }
void GetEqual_lmdb(benchmark::State& state) {
  const auto ids = RandomIds(kRecords, 7);
  Lmdb db;
  LmdbOpen(&db, false);
  MDB_txn* txn = nullptr;
  char buffer[256];
  for (auto _ : state) {
    for (std::int32_t id : ids) {
      // A snapshot per read, as a call-at-a-time engine takes.
      mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
      const std::string form = IdForm(id);
      MDB_val k = Val(form);
      MDB_val entry{};
      MDB_val record{};
      Check(mdb_get(txn, db.by_id, &k, &entry) == 0 && LmdbRecord(txn, db, entry, &record), "lmdb get");
      std::memcpy(buffer, record.mv_data, record.mv_size);
      benchmark::DoNotOptimize(buffer[kValueOffset]);
      mdb_txn_abort(txn);
    }
  }
  Items(state, kRecords);
}
void GetEqual_sqlite(benchmark::State& state) {
  const auto ids = RandomIds(kRecords, 7);
  sqlite3* db = SqliteOpen(false);
  sqlite3_stmt* get = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, value, payload FROM t WHERE id = ?", -1, &get, nullptr);
  for (auto _ : state) {
    for (std::int32_t id : ids) {
      sqlite3_bind_int(get, 1, id);
      Check(sqlite3_step(get) == SQLITE_ROW, "sqlite get");
      benchmark::DoNotOptimize(sqlite3_column_blob(get, 3));
      sqlite3_reset(get);
    }
  }
  sqlite3_finalize(get);
  sqlite3_close(db);
  Items(state, kRecords);
}

// ---------------------------------------------------------------- keyed and physical scans

// Reads every record in one order (first, then next): by key 1, or in
// physical order.
template <class File>
void Scan(benchmark::State& state, bool keyed) {
  OpenFile<File> f;
  if (keyed) Check(f.UseKey(1) == 0, "select key");
  for (auto _ : state) {
    int n = 0;
    for (int st = keyed ? f.GetFirst() : f.StepFirst(); st == 0; st = keyed ? f.GetNext() : f.StepNext()) ++n;
    Check(n == kRecords, "scan");
  }
  Items(state, kRecords);
}

void KeyedScan_reclinkd(benchmark::State& state) { Scan<Linked>(state, true); }
void KeyedScan_btrcall(benchmark::State& state) { Scan<Direct>(state, true); }
// Every record by the name key, in a read transaction (`flags` MDB_RDONLY)
// or a write transaction (0).
void LmdbKeyedScan(benchmark::State& state, unsigned flags) {
  Lmdb db;
  LmdbOpen(&db, false);
  char buffer[256];
  for (auto _ : state) {
    const int n = LmdbWalk(
        db, db.by_name,
        [&](MDB_txn* txn, const MDB_val& entry) {
          MDB_val record{};
          LmdbRecord(txn, db, entry, &record);
          std::memcpy(buffer, record.mv_data, record.mv_size);
          benchmark::DoNotOptimize(buffer[0]);
        },
        flags);
    Check(n == kRecords, "lmdb keyed scan");
  }
  Items(state, kRecords);
}
void KeyedScan_lmdb(benchmark::State& state) { LmdbKeyedScan(state, MDB_RDONLY); }
void KeyedScan_sqlite(benchmark::State& state) {
  Check(SqliteQuery(state, "SELECT id, name, value, payload FROM t ORDER BY name") == kRecords, "sqlite keyed scan");
}

void PhysicalScan_reclinkd(benchmark::State& state) { Scan<Linked>(state, false); }
void PhysicalScan_btrcall(benchmark::State& state) { Scan<Direct>(state, false); }
void PhysicalScan_lmdb(benchmark::State& state) {
  Lmdb db;
  LmdbOpen(&db, false);
  char buffer[256];
  for (auto _ : state) {
    const int n = LmdbWalk(db, db.records, [&](MDB_txn*, const MDB_val& record) {
      std::memcpy(buffer, record.mv_data, record.mv_size);
      benchmark::DoNotOptimize(buffer[0]);
    });
    Check(n == kRecords, "lmdb physical scan");
  }
  Items(state, kRecords);
}
void PhysicalScan_sqlite(benchmark::State& state) {
  Check(SqliteQuery(state, "SELECT id, name, value, payload FROM t") == kRecords, "sqlite physical scan");
}

// ---------------------------------------------------------------- locked scan
// The keyed scan inside a transaction that locks every record it reads (as
// the table engine's transactions do), all locks released when it ends;
// the peers scan inside a write transaction.

template <class File>
void LockedScan(benchmark::State& state) {
  OpenFile<File> f;
  Check(f.UseKey(1) == 0, "select key");
  for (auto _ : state) {
    Check(File::BeginLocking() == 0, "begin");
    int n = 0;
    for (int st = f.GetFirst(); st == 0; st = f.GetNext()) ++n;
    Check(n == kRecords, "locked scan");
    Check(File::Commit() == 0, "end");
  }
  Items(state, kRecords);
}

void LockedScan_reclinkd(benchmark::State& state) { LockedScan<Linked>(state); }
void LockedScan_btrcall(benchmark::State& state) { LockedScan<Direct>(state); }
void LockedScan_lmdb(benchmark::State& state) { LmdbKeyedScan(state, 0); }
void LockedScan_sqlite(benchmark::State& state) {
  sqlite3* db = SqliteOpen(false);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, value, payload FROM t ORDER BY name", -1, &query, nullptr);
  for (auto _ : state) {
    Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite begin");
    int n = 0;
    for (; sqlite3_step(query) == SQLITE_ROW; ++n) benchmark::DoNotOptimize(sqlite3_column_blob(query, 3));
    sqlite3_reset(query);
    Check(n == kRecords && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite locked scan");
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  Items(state, kRecords);
}

// ---------------------------------------------------------------- filtered scan
// The table engine's fetch with a record-manager filter: step first and test
// the record itself, then one step-next-extended call per matching record
// (repeated while the reject count is reached), each answer's record copied
// into the table's record buffer.

template <class File>
void FilteredScan(benchmark::State& state) {
  const auto descriptor = EngineDescriptor();
  OpenFile<File> f;
  std::uint8_t table_record[kLength];
  int matched = 0;
  for (auto _ : state) {
    matched = 0;
    Check(f.StepFirst() == 0, "step first");
    if (ValueOf(f.Record()) < kValueLimit) ++matched;
    for (;;) {
      int st = 0;
      do {
        std::memcpy(f.Record(), descriptor.data(), descriptor.size());
        st = f.StepNextExtended(kFetchBufferSize);
      } while (st == BTR_STATUS_REJECT_COUNT_REACHED);
      if (st != 0) break;
      std::memcpy(table_record, f.Record() + 8, Get16(f.Record() + 2));
      matched += ValueOf(table_record) < kValueLimit;
    }
  }
  Check(matched == MatchingRows(), "filtered scan");
  state.counters["matched"] = matched;
  Items(state, kRecords);
}

void FilteredScan_reclinkd(benchmark::State& state) { FilteredScan<Linked>(state); }
void FilteredScan_btrcall(benchmark::State& state) { FilteredScan<Direct>(state); }
void FilteredScan_lmdb(benchmark::State& state) {
  Lmdb db;
  LmdbOpen(&db, false);
  std::vector<char> answer(kRecords / 50 * kLength);
  int matched = 0;
  for (auto _ : state) {
    matched = 0;
    LmdbWalk(db, db.records, [&](MDB_txn*, const MDB_val& record) {
      if (ValueOf(record.mv_data) < kValueLimit) {
        std::memcpy(&answer[static_cast<std::size_t>(matched % (kRecords / 50)) * kLength], record.mv_data,
                    record.mv_size);
        ++matched;
      }
    });
  }
  Check(matched == MatchingRows(), "lmdb filtered scan");
  state.counters["matched"] = matched;
  Items(state, kRecords);
}
void FilteredScan_sqlite(benchmark::State& state) {
  const int matched = SqliteQuery(state, "SELECT id, name, value, payload FROM t WHERE value < ?", kValueLimit);
  Check(matched == MatchingRows(), "sqlite filtered scan");
  state.counters["matched"] = matched;
}

// ---------------------------------------------------------------- moving over matching records
// An absolute fetch with a record-manager filter moves over the matching
// records without reading them: from the first record to the end here.

template <class File>
void FilteredMove(benchmark::State& state) {
  const auto descriptor = EngineDescriptor();
  OpenFile<File> f;
  int matched = 0;
  for (auto _ : state) {
    Check(f.StepFirst() == 0, "step first");
    matched = ValueOf(f.Record()) < kValueLimit ? 1 : 0;
    int moved = 0;
    Check(f.MoveOverMatching(descriptor, &moved) == BTR_STATUS_END_OF_FILE, "move over matching records");
    matched += moved;
  }
  Check(matched == MatchingRows(), "filtered move");
  state.counters["matched"] = matched;
  Items(state, kRecords);
}
void FilteredMove_reclinkd(benchmark::State& state) { FilteredMove<Linked>(state); }
void FilteredMove_btrcall(benchmark::State& state) { FilteredMove<Direct>(state); }
void FilteredMove_lmdb(benchmark::State& state) {
  Lmdb db;
  LmdbOpen(&db, false);
  int matched = 0;
  for (auto _ : state) {
    matched = 0;
    LmdbWalk(db, db.records, [&](MDB_txn*, const MDB_val& record) { matched += ValueOf(record.mv_data) < kValueLimit; });
  }
  Check(matched == MatchingRows(), "lmdb filtered move");
  state.counters["matched"] = matched;
  Items(state, kRecords);
}
void FilteredMove_sqlite(benchmark::State& state) {
  const int matched = SqliteQuery(state, "SELECT count(*) FROM t WHERE value < ?", kValueLimit, true);
  Check(matched == MatchingRows(), "sqlite filtered move");
  state.counters["matched"] = matched;
}

// ---------------------------------------------------------------- random update

template <class File>
void RandomUpdate(benchmark::State& state) {
  const auto ids = RandomIds(kUpdates, 11);
  OpenFile<File> f;
  std::uint32_t stamp = 0;
  for (auto _ : state) {
    for (std::int32_t id : ids) {
      Check(File::Begin() == 0, "begin");
      Check(f.GetEqual(id) == 0, "update read");
      const std::string image = UpdatedImage(f.Record(), ++stamp);
      std::memcpy(f.Record(), image.data(), kLength);
      Check(f.Update() == 0, "update");
      Check(File::Commit() == 0, "commit");
    }
  }
  Items(state, kUpdates);
}
void RandomUpdate_reclinkd(benchmark::State& state) { RandomUpdate<Linked>(state); }
void RandomUpdate_btrcall(benchmark::State& state) { RandomUpdate<Direct>(state); }
void RandomUpdate_lmdb(benchmark::State& state) {
  const auto ids = RandomIds(kUpdates, 11);
  Lmdb db;
  LmdbOpen(&db, false);
  std::uint32_t stamp = 0;
  for (auto _ : state) {
    for (std::int32_t id : ids) {
      MDB_txn* txn = nullptr;
      mdb_txn_begin(db.env, nullptr, 0, &txn);
      const std::string form = IdForm(id);
      MDB_val k = Val(form);
      MDB_val entry{};
      MDB_val record{};
      Check(mdb_get(txn, db.by_id, &k, &entry) == 0 && LmdbRecord(txn, db, entry, &record), "lmdb update read");
      const std::string image = UpdatedImage(static_cast<const std::uint8_t*>(record.mv_data), ++stamp);
      std::uint32_t position = 0;
      std::memcpy(&position, entry.mv_data, 4);
      char key[4];
      BigEndian(position, key);
      MDB_val rk{4, key};
      MDB_val rv = Val(image);
      mdb_put(txn, db.records, &rk, &rv, 0);
      Check(mdb_txn_commit(txn) == 0, "lmdb update");
    }
  }
  Items(state, kUpdates);
}
void RandomUpdate_sqlite(benchmark::State& state) {
  const auto ids = RandomIds(kUpdates, 11);
  sqlite3* db = SqliteOpen(false);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET payload = ? WHERE id = ?", -1, &update, nullptr);
  std::uint32_t stamp = 0;
  for (auto _ : state) {
    for (std::int32_t id : ids) {
      const std::string image = Image(Row{id, "", 0}, ++stamp);
      sqlite3_bind_blob(update, 1, image.data() + 38, kLength - 38, SQLITE_TRANSIENT);
      sqlite3_bind_int(update, 2, id);
      Check(sqlite3_step(update) == SQLITE_DONE, "sqlite update");
      sqlite3_reset(update);
    }
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  Items(state, kUpdates);
}

// The read workloads run on files loaded once.
void LoadAll() {
  RecmgrLoad<Linked>();
  RecmgrLoad<Direct>();
  LmdbLoad();
  SqliteLoad();
}

// Prints records per second of each workload four ways and the ratios,
// after the usual table, and names the read workloads that miss a target.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for the workload.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      const auto split = name.rfind('_');
      const auto items = run.counters.find("items_per_second");
      if (split == std::string::npos || items == run.counters.end()) continue;
      rates_[name.substr(0, split)][name.substr(split + 1)] = items->second;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nrecords per second (RECLINKD; record manager called directly; raw LMDB; SQLite WAL):\n");
    std::printf("  %-13s %10s %10s %10s %10s | %9s %9s %9s | %9s %9s\n", "workload", "reclinkd", "btrcall", "lmdb",
                "sqlite", "RL/sqlite", "RL/lmdb", "RL/BC", "BC/sqlite", "BC/lmdb");
    std::vector<std::string> short_of_target;
    for (const auto& [workload, by] : rates_) {
      const double linked = Rate(by, "reclinkd");
      const double direct = Rate(by, "btrcall");
      const double lmdb = Rate(by, "lmdb");
      const double sqlite = Rate(by, "sqlite");
      std::printf("  %-13s %10.0f %10.0f %10.0f %10.0f | %8.2fx %8.2fx %8.2fx | %8.2fx %8.2fx\n", workload.c_str(),
                  linked, direct, lmdb, sqlite, Ratio(linked, sqlite), Ratio(lmdb, linked), Ratio(direct, linked),
                  Ratio(direct, sqlite), Ratio(lmdb, direct));
      if (IsRead(workload) && Ratio(linked, sqlite) < 2.0) short_of_target.push_back(workload + " (vs SQLite)");
      if (IsRead(workload) && Ratio(lmdb, linked) > 1.5) short_of_target.push_back(workload + " (vs raw LMDB)");
    }
    std::printf(
        "  RL/sqlite, BC/sqlite: speed over SQLite's (target on reads: 2x or more)\n"
        "  RL/lmdb, BC/lmdb: time over raw LMDB's (target on reads: 1.5x or less)\n"
        "  RL/BC: RECLINKD's time over the direct call's (the layer's own cost)\n");
    std::printf("  read workloads short of a target:");
    for (const std::string& miss : short_of_target) std::printf(" %s", miss.c_str());
    std::printf("%s\n", short_of_target.empty() ? " none" : "");
  }

 private:
  static double Rate(const std::map<std::string, double>& by, const char* way) {
    const auto found = by.find(way);
    return found != by.end() ? found->second : 0.0;
  }
  static double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }
  static bool IsRead(const std::string& workload) {
    return workload != "BulkInsert" && workload != "RandomUpdate";
  }

  std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

#define WORKLOAD(name, ...)                                                         \
  BENCHMARK(name##_reclinkd)->Unit(benchmark::kMillisecond)->UseRealTime() __VA_ARGS__; \
  BENCHMARK(name##_btrcall)->Unit(benchmark::kMillisecond)->UseRealTime() __VA_ARGS__;  \
  BENCHMARK(name##_lmdb)->Unit(benchmark::kMillisecond)->UseRealTime() __VA_ARGS__;     \
  BENCHMARK(name##_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime() __VA_ARGS__

WORKLOAD(BulkInsert, ->Iterations(3));
WORKLOAD(GetEqual);
WORKLOAD(KeyedScan);
WORKLOAD(PhysicalScan);
WORKLOAD(LockedScan);
WORKLOAD(FilteredScan);
WORKLOAD(FilteredMove);
WORKLOAD(RandomUpdate, ->Iterations(2));

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  StartLayer();
  LoadAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  BtrTerminate();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Directory(), ignored);
  return 0;
}
