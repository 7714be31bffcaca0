// Compaction and sorted copy of a 100,000-record table through the table
// engine (DbmPack, DbmSort) beside SQLite doing the same to the same rows in
// the same run (VACUUM, CREATE TABLE ... AS SELECT ... ORDER BY). Prints the
// times of each and our time over SQLite's; every figure is the median of
// the runs asked for on the command line (default 3).
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/timing.h"
#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/maintain/maintain.h"

namespace {

using kor::bench::Median;
using kor::bench::Seconds;

// Both the row count and the modulus for ID and NAME in MakeRow; the pack and sort checks expect
// exactly this many records afterwards.
constexpr long kRecords = 100'000;

struct Row {
  long id;
  std::string name;
  long group;
  std::string note;
};

// The rows of the maintenance tests: ID and NAME scrambled, a note on every
// tenth record.
Row MakeRow(long i) {
  char name[16];
  std::snprintf(name, sizeof name, "N%07ld", (i * 31337) % kRecords);
  // 7919 and 31337 share no factor with 100,000, so ID and the number in NAME each run through
  // 0..99,999 once, out of order. For example, i = 13 gives ID 102,947 % 100,000 = 2947, NAME
  // "N0013 * 31337 % 100000" = "N0407381", GROUP 6 and an empty note; i = 10 gives the note "note
  // 10".
  return Row{(i * 7919) % kRecords, name, i % 7, i % 10 == 0 ? "note " + std::to_string(i) : ""};
}

// Any failure ends the process with status 1 at once, leaving the scratch directory behind and the
// engine not terminated.
void Check(bool ok, const char* what, long detail = 0) {
  if (!ok) {
    std::fprintf(stderr, "bench_maintain: %s failed (%ld)\n", what, detail);
    std::exit(1);
  }
}

// A nonzero engine return code counts as failure and is printed as the detail.
void CheckRc(USHORT rc, const char* what) { Check(rc == 0, what, rc); }

// --- The table engine ------------------------------------------------------

struct FieldDef {
  const char* name;
  USHORT type;
  USHORT display;
};

void DefineTable(LHANDLE hLog, const std::string& table) {
  LHANDLE t = 0;
  CheckRc(kor::DbmOpen(hLog, &t, table.c_str(), 4), "define open");
  // The order here fixes the field numbers 0 to 3 that FillTable and the sort parameter use.
  const FieldDef fields[] = {{"ID", 1, 10}, {"NAME", 0, 12}, {"GROUP", 1, 4}, {"NOTE", 5, 1024}};
  for (const FieldDef& f : fields) {
    // The value is handed in and the call's result in fno is then used to modify the field just
    // added.
    USHORT fno = 0xFFFF;
    CheckRc(kor::DbmAddField(hLog, t, &fno, f.name), "add field");
    CheckRc(kor::DbmModifyField(hLog, t, fno, 2, &f.type), "field type");
    CheckRc(kor::DbmModifyField(hLog, t, fno, 4, &f.display), "field length");
  }
  USHORT ino = 0xFFFF;
  USHORT kno = 0xFFFF;
  // The one index is over ID, so the sort by NAME cannot simply follow an existing index.
  CheckRc(kor::DbmAddIndex(hLog, t, &ino, "ID"), "add index");
  CheckRc(kor::DbmAddKey(hLog, t, ino, &kno, 0), "add key");
  // The table is created from the definition built on this handle, and only then is the definition
  // handle closed.
  CheckRc(kor::DbmCreateTable(hLog, t, 0), "create table");
  CheckRc(kor::DbmClose(hLog, t), "close definition");
}

void FillTable(LHANDLE hLog, const std::string& table) {
  LHANDLE t = 0;
  CheckRc(kor::DbmOpen(hLog, &t, table.c_str(), 1), "open for filling");
  // All 100,000 inserts form one unit of work, committed before the table is closed.
  CheckRc(kor::DbmBeginWork(), "begin");
  for (long i = 0; i < kRecords; ++i) {
    const Row row = MakeRow(i);
    CheckRc(kor::DbmInitField(hLog, t, 0), "init record");
    // Every value, numeric ones included, is passed as text.
    CheckRc(kor::DbmSetValue(hLog, t, 0, std::to_string(row.id).c_str()), "set ID");
    CheckRc(kor::DbmSetValue(hLog, t, 1, row.name.c_str()), "set NAME");
    CheckRc(kor::DbmSetValue(hLog, t, 2, std::to_string(row.group).c_str()), "set GROUP");
    CheckRc(kor::DbmSetValue(hLog, t, 3, row.note.c_str()), "set NOTE");
    CheckRc(kor::DbmInsert2(hLog, t), "insert");
  }
  CheckRc(kor::DbmCommitWork(), "commit");
  CheckRc(kor::DbmClose(hLog, t), "close after filling");
}

ULONG RecordCount(LHANDLE hLog, const std::string& table) {
  LHANDLE t = 0;
  ULONG count = 0;
  // Opened in mode 0, unlike the mode 1 used for filling; the count is read without touching any
  // record.
  CheckRc(kor::DbmOpen(hLog, &t, table.c_str(), 0), "open for counting");
  CheckRc(kor::DbmQueryRecordCount(hLog, t, &count), "count");
  CheckRc(kor::DbmClose(hLog, t), "close after counting");
  return count;
}

// --- SQLite ----------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  // The message is printed before it is freed; sqlite3_free accepts the null left when there is no
  // message.
  if (rc != SQLITE_OK) std::fprintf(stderr, "bench_maintain: %s: %s\n", sql, message != nullptr ? message : "");
  sqlite3_free(message);
  Check(rc == SQLITE_OK, "sqlite statement", rc);
}

void FillSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
  // The index on id matches the engine table's single index, so VACUUM rebuilds comparable
  // structures.
  Exec(db, "CREATE TABLE t(id INTEGER, name TEXT, grp INTEGER, note TEXT); CREATE INDEX t_id ON t(id)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  for (long i = 0; i < kRecords; ++i) {
    const Row row = MakeRow(i);
    sqlite3_bind_int64(insert, 1, row.id);
    // SQLITE_TRANSIENT makes SQLite copy the text, since row is destroyed at the end of each
    // iteration.
    sqlite3_bind_text(insert, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, row.group);
    sqlite3_bind_text(insert, 4, row.note.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    // Resetting lets the same prepared statement run again; the next iteration overwrites all four
    // bindings.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// The timed lambdas call this, so each SQLite figure includes opening and closing the database.
void OnSqlite(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
  Exec(db, sql);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric or negative argument yields at most 0 from atoi and is raised to one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string pattern = kor::bench::ScratchDirectory("bench-maintain");
  const std::filesystem::path dir = pattern;
  // A configuration of the run's own: nothing of the user's is read.
  setenv("KOR_PROFILE_PATH", pattern.c_str(), 1);
  setenv("KOR_USER_PROFILE", (dir / "user.ini").c_str(), 1);
  setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
  setenv("XDG_CONFIG_DIRS", pattern.c_str(), 1);

  CheckRc(kor::DbmInitialize(0), "engine start");
  LHANDLE hLog = 0;
  CheckRc(kor::DbmLogin(&hLog, "BENCH"), "login");
  // P is filled once; each run copies it to T, so every pack starts from the same table.
  const std::string pristine = dir / "P";
  const std::string table = dir / "T";
  const std::string sorted = dir / "S";
  DefineTable(hLog, pristine);
  FillTable(hLog, pristine);
  const std::string sqlitePristine = dir / "pristine.db";
  const std::string sqlitePath = dir / "t.db";
  FillSqlite(sqlitePristine);

  std::vector<double> pack, sort, vacuum, ordered;
  for (int run = 0; run < runs; ++run) {
    CheckRc(kor::DbmCopy(0, pristine.c_str(), table.c_str()), "copy table");
    // The results are not checked, so leftovers from an earlier run are removed without failing
    // when nothing is there.
    kor::DbmDrop((table + ".BAK").c_str());
    kor::DbmDrop(sorted.c_str());
    // The check runs inside the timed lambda, but it costs only one comparison.
    pack.push_back(Seconds([&] { CheckRc(kor::DbmPack(hLog, table.c_str()), "DbmPack"); }));
    Check(RecordCount(hLog, table) == kRecords, "records after the pack");
    // Passed to DbmSort with a count of 1, as its one sort specification.
    char name[] = {1, 0};  // NAME ascending
    char* params[] = {name};
    sort.push_back(Seconds([&] { CheckRc(kor::DbmSort(hLog, 0, table.c_str(), sorted.c_str(), 1, params), "DbmSort"); }));
    Check(RecordCount(hLog, sorted) == kRecords, "records after the sort");

    // The copy restores a file without table s, so CREATE TABLE s does not fail on the second and
    // later runs, and VACUUM starts from the same file each time.
    std::filesystem::copy_file(sqlitePristine, sqlitePath, std::filesystem::copy_options::overwrite_existing);
    vacuum.push_back(Seconds([&] { OnSqlite(sqlitePath, "VACUUM"); }));
    ordered.push_back(Seconds([&] { OnSqlite(sqlitePath, "CREATE TABLE s AS SELECT * FROM t ORDER BY name"); }));
  }
  CheckRc(kor::DbmLogout(hLog), "logout");
  CheckRc(kor::DbmTerminate(), "engine end");
  // The error_code overload keeps a failed removal from throwing after the measurements are done.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  // A ratio is our median over SQLite's: 120 ms against 80 ms prints 1.50, meaning we are slower.
  const double p = Median(pack), s = Median(sort), v = Median(vacuum), o = Median(ordered);
  std::printf("%ld records, median of %d runs (SQLite with its default rollback journal, synchronous FULL)\n",
              kRecords, runs);
  std::printf("%-34s %10s %10s %8s\n", "operation", "ours ms", "SQLite ms", "ratio");
  std::printf("%-34s %10.1f %10.1f %8.2f\n", "pack / VACUUM", p * 1e3, v * 1e3, p / v);
  std::printf("%-34s %10.1f %10.1f %8.2f\n", "sort / CREATE TABLE AS ... ORDER BY", s * 1e3, o * 1e3, s / o);
  std::printf("ratio: our time over SQLite's (below 1: faster)\n");
  return 0;
}
