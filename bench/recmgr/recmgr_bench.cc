// One workload three ways in one run: the record manager through its call
// entry, raw LMDB with the record manager's layout (records by 4-byte
// position, one sorted sub-database per key holding the ordering form and,
// for the duplicate key, an insertion sequence), and SQLite in WAL mode with
// prepared statements and the same two keys. 100,000 records of 200 bytes:
// bulk insert in one transaction, random get-equal, full keyed scan, full
// physical scan, a filtered scan that matches 1% of the records, and random
// updates each in its own durable transaction. Prints records per second
// and the ratios after the table.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kor/btrcalls.h"

namespace {

constexpr int kRecords = 100'000;
constexpr int kUpdates = 300;           // each one synced to disk
constexpr std::uint16_t kLength = 200;  // id 4, name 30, value 4, payload 162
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

std::int32_t ValueOf(const char* record) {
  std::int32_t v = 0;
  std::memcpy(&v, record + kValueOffset, 4);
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
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::exit(1);
  }
}

// ---------------------------------------------------------------- record manager

struct Btr {
  std::uint8_t block[BTR_POSITION_BLOCK_SIZE] = {};
  std::uint8_t key[256] = {};
  std::uint8_t data[65535] = {};
  std::uint16_t length = 0;
  std::int16_t Call(int operation, std::uint16_t capacity, int key_number = 0) {
    length = capacity;
    return BTRCALL(static_cast<std::uint16_t>(operation), block, data, &length, key, 255,
                   static_cast<std::uint16_t>(key_number));
  }
};

std::string RecmgrPath() { return Directory() + "/recmgr.dat"; }

void RecmgrCreate() {
  std::uint8_t spec[16 * 3] = {};
  auto put16 = [](std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); };
  put16(spec, kLength);
  put16(spec + 2, 4096);
  put16(spec + 4, 2);
  put16(spec + 16, 1);
  put16(spec + 18, 4);
  put16(spec + 20, 0x0100);
  spec[26] = 1;  // integer
  put16(spec + 32, kNameOffset + 1);
  put16(spec + 34, kNameLength);
  put16(spec + 36, 0x0100 | 0x0001);
  spec[42] = 11;  // zstring, duplicates
  std::uint16_t length = sizeof spec;
  std::string name = RecmgrPath();
  name.push_back('\0');
  Check(BTRCALL(BTR_OP_CREATE, nullptr, spec, &length, name.data(), 255, 0) == 0, "create");
}

void RecmgrOpen(Btr* f) {
  std::string name = RecmgrPath();
  name.push_back('\0');
  std::uint16_t length = 0;
  Check(BTRCALL(BTR_OP_OPEN, f->block, nullptr, &length, name.data(), 255, 0) == 0, "open");
}

void RecmgrClose(Btr* f) {
  std::uint16_t length = 0;
  BTRCALL(BTR_OP_CLOSE, f->block, nullptr, &length, nullptr, 0, 0);
}

void RecmgrLoad() {
  RecmgrCreate();
  Btr f;
  RecmgrOpen(&f);
  std::uint16_t none = 0;
  BTRCALL(BTR_OP_BEGIN_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0);
  for (const Row& row : Rows()) {
    const std::string image = Image(row);
    std::memcpy(f.data, image.data(), kLength);
    Check(f.Call(BTR_OP_INSERT, kLength) == 0, "insert");
  }
  Check(BTRCALL(BTR_OP_END_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0) == 0, "commit");
  RecmgrClose(&f);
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

// Walks every entry of `dbi` in one read transaction; returns how many.
template <class Visit>
int LmdbWalk(const Lmdb& db, MDB_dbi dbi, Visit&& visit) {
  MDB_txn* txn = nullptr;
  mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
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

// Runs a query over the loaded SQLite file once per iteration; `bind` gives
// the value of its one parameter, if it has one. Returns the rows of the last run.
int SqliteQuery(benchmark::State& state, const char* sql, int bind = -1) {
  sqlite3* db = SqliteOpen(false);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &query, nullptr);
  int rows = 0;
  for (auto _ : state) {
    if (bind >= 0) sqlite3_bind_int(query, 1, bind);
    rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(query, 3));
      ++rows;
    }
    sqlite3_reset(query);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  Items(state, kRecords);
  return rows;
}

// Reads the records in one order through the call entry (first, then next).
void RecmgrScan(benchmark::State& state, int first, int next, int key) {
  Btr f;
  RecmgrOpen(&f);
  for (auto _ : state) {
    int n = 0;
    for (int st = f.Call(first, 256, key); st == 0; st = f.Call(next, 256, key)) ++n;
    Check(n == kRecords, "scan");
  }
  RecmgrClose(&f);
  Items(state, kRecords);
}

// ---------------------------------------------------------------- workloads

void BulkInsert_recmgr(benchmark::State& state) {
  for (auto _ : state) RecmgrLoad();
  Items(state, kRecords);
}
void BulkInsert_lmdb(benchmark::State& state) {
  for (auto _ : state) LmdbLoad();
  Items(state, kRecords);
}
void BulkInsert_sqlite(benchmark::State& state) {
  for (auto _ : state) SqliteLoad();
  Items(state, kRecords);
}

void GetEqual_recmgr(benchmark::State& state) {
  const auto ids = RandomIds(kRecords, 7);
  Btr f;
  RecmgrOpen(&f);
  for (auto _ : state) {
    for (std::int32_t id : ids) {
      std::memcpy(f.key, &id, 4);
      Check(f.Call(BTR_OP_GET_EQUAL, 256) == 0, "get equal");
      benchmark::DoNotOptimize(f.data[kValueOffset]);
    }
  }
  RecmgrClose(&f);
  Items(state, kRecords);
}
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

void KeyedScan_recmgr(benchmark::State& state) { RecmgrScan(state, BTR_OP_GET_FIRST, BTR_OP_GET_NEXT, 1); }
void KeyedScan_lmdb(benchmark::State& state) {
  Lmdb db;
  LmdbOpen(&db, false);
  char buffer[256];
  for (auto _ : state) {
    const int n = LmdbWalk(db, db.by_name, [&](MDB_txn* txn, const MDB_val& entry) {
      MDB_val record{};
      LmdbRecord(txn, db, entry, &record);
      std::memcpy(buffer, record.mv_data, record.mv_size);
      benchmark::DoNotOptimize(buffer[0]);
    });
    Check(n == kRecords, "lmdb keyed scan");
  }
  Items(state, kRecords);
}
void KeyedScan_sqlite(benchmark::State& state) {
  Check(SqliteQuery(state, "SELECT id, name, value, payload FROM t ORDER BY name") == kRecords, "sqlite keyed scan");
}

void PhysicalScan_recmgr(benchmark::State& state) { RecmgrScan(state, BTR_OP_STEP_FIRST, BTR_OP_STEP_NEXT, 0); }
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

// The filter "value < 1000" as an extended-call descriptor: up to 300
// records per call, the whole record extracted.
std::vector<std::uint8_t> FilterDescriptor() {
  std::vector<std::uint8_t> d(8 + 11 + 4 + 4, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&d[at], &v, 2); };
  put16(0, static_cast<std::uint16_t>(d.size()));
  d[2] = 'E';
  d[3] = 'G';
  put16(4, 65535);
  put16(6, 1);
  d[8] = 1;  // integer
  put16(9, 4);
  put16(11, kValueOffset);
  d[13] = 3;  // less than
  d[14] = 0;
  std::memcpy(&d[15], &kValueLimit, 4);
  put16(19, 300);
  put16(21, 1);
  put16(23, kLength);
  put16(25, 0);
  return d;
}

void FilteredScan_recmgr(benchmark::State& state) {
  const auto descriptor = FilterDescriptor();
  Btr f;
  RecmgrOpen(&f);
  int matched = 0;
  for (auto _ : state) {
    matched = 0;
    Check(f.Call(BTR_OP_STEP_FIRST, 256) == 0, "step first");
    if (ValueOf(reinterpret_cast<char*>(f.data)) < kValueLimit) ++matched;
    for (;;) {
      std::memcpy(f.data, descriptor.data(), descriptor.size());
      const int st = f.Call(BTR_OP_STEP_NEXT_EXTENDED, 65000);
      std::uint16_t count = 0;
      std::memcpy(&count, f.data, 2);
      matched += count;
      if (st != 0 && st != BTR_STATUS_REJECT_COUNT_REACHED) break;
    }
  }
  Check(matched > kRecords / 200 && matched < kRecords / 50, "filtered scan matches about 1%");
  RecmgrClose(&f);
  state.counters["matched"] = matched;
  Items(state, kRecords);
}
void FilteredScan_lmdb(benchmark::State& state) {
  Lmdb db;
  LmdbOpen(&db, false);
  std::vector<char> answer(kRecords / 50 * kLength);
  int matched = 0;
  for (auto _ : state) {
    matched = 0;
    LmdbWalk(db, db.records, [&](MDB_txn*, const MDB_val& record) {
      if (ValueOf(static_cast<const char*>(record.mv_data)) < kValueLimit) {
        std::memcpy(&answer[static_cast<std::size_t>(matched % (kRecords / 50)) * kLength], record.mv_data,
                    record.mv_size);
        ++matched;
      }
    });
  }
  state.counters["matched"] = matched;
  Items(state, kRecords);
}
void FilteredScan_sqlite(benchmark::State& state) {
  state.counters["matched"] = SqliteQuery(state, "SELECT id, name, value, payload FROM t WHERE value < ?", kValueLimit);
}

void RandomUpdate_recmgr(benchmark::State& state) {
  const auto ids = RandomIds(kUpdates, 11);
  Btr f;
  RecmgrOpen(&f);
  std::uint32_t stamp = 0;
  for (auto _ : state) {
    for (std::int32_t id : ids) {
      std::memcpy(f.key, &id, 4);
      Check(f.Call(BTR_OP_GET_EQUAL, 256) == 0, "update read");
      const Row row{id, std::string(reinterpret_cast<char*>(f.data) + kNameOffset),
                    ValueOf(reinterpret_cast<char*>(f.data))};
      const std::string image = Image(row, ++stamp);
      std::memcpy(f.data, image.data(), kLength);
      Check(f.Call(BTR_OP_UPDATE, kLength) == 0, "update");
    }
  }
  RecmgrClose(&f);
  Items(state, kUpdates);
}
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
      const char* old = static_cast<const char*>(record.mv_data);
      const Row row{id, std::string(old + kNameOffset), ValueOf(old)};
      const std::string image = Image(row, ++stamp);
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
  static const bool loaded = [] {
    RecmgrLoad();
    LmdbLoad();
    SqliteLoad();
    return true;
  }();
  benchmark::DoNotOptimize(loaded);
}

// Prints records per second of each workload and the ratios of the record
// manager to SQLite and to raw LMDB, after the usual table.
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
    std::printf("\nrecords per second (record manager through its call entry; raw LMDB; SQLite WAL):\n");
    std::printf("  %-14s %14s %14s %14s %10s %10s\n", "workload", "recmgr", "lmdb", "sqlite", "vs sqlite", "lmdb cost");
    for (const auto& [workload, by] : rates_) {
      const double ours = by.count("recmgr") ? by.at("recmgr") : 0;
      const double lmdb = by.count("lmdb") ? by.at("lmdb") : 0;
      const double sqlite = by.count("sqlite") ? by.at("sqlite") : 0;
      std::printf("  %-14s %14.0f %14.0f %14.0f %9.2fx %9.2fx\n", workload.c_str(), ours, lmdb, sqlite,
                  sqlite > 0 ? ours / sqlite : 0.0, ours > 0 ? lmdb / ours : 0.0);
    }
    std::printf("  (vs sqlite: record manager speed / SQLite speed; lmdb cost: record manager time / raw LMDB time)\n");
  }

 private:
  std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

BENCHMARK(BulkInsert_recmgr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BulkInsert_lmdb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BulkInsert_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(GetEqual_recmgr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GetEqual_lmdb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GetEqual_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KeyedScan_recmgr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KeyedScan_lmdb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KeyedScan_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PhysicalScan_recmgr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PhysicalScan_lmdb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PhysicalScan_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FilteredScan_recmgr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FilteredScan_lmdb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FilteredScan_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RandomUpdate_recmgr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(RandomUpdate_lmdb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(RandomUpdate_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  LoadAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Directory(), ignored);
  return 0;
}
