// The Kor API as a program uses it (linked against KORSQL, which loads the
// backend KORBTRVD at run time) beside SQLite (WAL, prepared statements) doing
// the same work on the same rows in the same run: inserts, scans through an
// index in both directions, absolute fetches, counts under filters, a kana
// prefix search over the catalogue's WWW table, updates and deletes, pack and
// sort. Each side runs in a child process of its own, so that the peak
// resident memory of each is its own. Prints rows per second of both sides
// and the ratio of our speed to SQLite's (above 1: we are ahead).
//
//   bench_kor [--rows N] [--runs R] [--only W,...]
//
// N rows in the table (default 100,000; the kana search uses as many catalogue
// entries); each read workload runs R times and the median counts (default 5).
// --only runs just the workloads named by their numbers (say 3,9b; the table
// is always filled first), for profiling one of them.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/catalogue.h"
#include "bench/common/figures.h"
#include "bench/common/kor_calls.h"
#include "bench/common/own_configuration.h"
#include "bench/common/three_field_rows.h"
#include "bench/common/three_field_table.h"
#include "bench/common/timing.h"
#include "bench/common/workloads.h"
#include "kor/korapi.h"
#include "platform/text/cp932.h"

namespace kor::bench {
namespace {

namespace fs = std::filesystem;

// The workloads: X(name, label, what a unit of work is: rows inserted, read,
// changed or counted over, fetches, or whole searches). Printed in this order.
#define KOR_BENCH_WORKLOADS(X)                                       \
  X(kInsert, "1   insert, one transaction", "rows")                  \
  X(kScanNext, "2   scan in name order, next", "rows")               \
  X(kAbsolute, "3   absolute fetch at 200 random places", "fetches") \
  X(kCountIndexed, "4   count QTY > 99, index on QTY", "rows")       \
  X(kCountLike, "5   count $LIKE(NAME,'%77%')", "rows")              \
  X(kScanPrevious, "6   scan in name order, previous", "rows")       \
  X(kUpdate, "7a  update every tenth row", "rows")                   \
  X(kDelete, "7b  delete every tenth row", "rows")                   \
  X(kCountNote, "8   count, two terms on the note", "rows")          \
  X(kKanaWide, "9a  kana prefix search \"ア\"", "searches")          \
  X(kKanaNarrow, "9b  kana prefix search \"ガイ\"", "searches")      \
  X(kPack, "10a pack / VACUUM", "rows")                              \
  X(kSort, "10b sort / CREATE TABLE AS ORDER BY", "rows")

enum Workload {
#define KOR_BENCH_ENUM(name, label, unit) name,
  KOR_BENCH_WORKLOADS(KOR_BENCH_ENUM)
#undef KOR_BENCH_ENUM
      kWorkloadCount
};

constexpr WorkloadInfo kWorkloads[] = {
#define KOR_BENCH_INFO(name, label, unit) {label, unit},
    KOR_BENCH_WORKLOADS(KOR_BENCH_INFO)
#undef KOR_BENCH_INFO
};

constexpr const char* kKanaPrefixes[] = {"ア", "ガイ"};  // wide and narrow
constexpr int kWideSearches = 10, kNarrowSearches = 200;  // per timed run
// Updated: the rows 0, 10, 20 ... in name order; deleted afterwards: the
// rows 5, 15, 25 ... of what is left, so that the update shows in the end.
constexpr long kUpdatedFrom = 0, kDeletedFrom = 5;
constexpr const char* kUpdatedQuantity = "150.25";

struct Measured {
  double seconds = 0;
  std::int64_t units = 0;  // work done: rows, or fetches
  Outcome outcome;
};

// Sent from a side's child process to the parent through a pipe.
struct SideReport {
  Measured workloads[kWorkloadCount];
  long peakKilobytes = 0;
};

// --- The rows (bench/common/three_field_rows.h) -----------------------------

// The two terms of workload 8 on the note: about 4 rows in 26.
constexpr const char* kNoteLow = "G";
constexpr const char* kNoteHigh = "K";

// --- The two sides ---------------------------------------------------------

// The workloads on one side: those of ThreeFieldSide (1 to 5) and these.
class Side : public ThreeFieldSide {
 public:
  virtual Outcome ScanPrevious() = 0;
  virtual Outcome UpdateEveryTenth() = 0;  // QTY of every tenth row in name order becomes kUpdatedQuantity
  virtual Outcome DeleteEveryTenth() = 0;
  virtual Outcome CountNoteRange() = 0;
  virtual Outcome KanaPrefix(const std::string& prefixUtf8) = 0;  // the entries and the sum of their numbers
  virtual void Pack() = 0;
  virtual void Sort() = 0;  // into a second table
  // The rows of the table (or of the sorted copy) and the sum of QTY in cents.
  virtual Outcome Contents(bool sorted) = 0;
};

std::string Cp932(const std::string& utf8) {
  const auto converted = kor::platform::Utf8ToCp932(utf8);
  Check(converted.ok, "no code page 932 form of " + utf8);
  return converted.text;
}

// The Kor API through KORSQL, the way an application calls it.
class KorSide : public Side {
 public:
  KorSide(const std::string& dir, const std::string& kanaTable) : table_(dir + "/T"), sorted_(dir + "/S") {
    CheckKor(KorInitialize(0), "KorInitialize");
    // The engine is the first of KORSQL.INI.
    CheckKor(KorLogin(&login_, Text(""), Text(""), Text(""), Text("")), "KorLogin");
    DefineThreeFieldTable(login_, table_);
    CheckKor(KorOpen(login_, &handle_, Text(table_), kOpenShared), "KorOpen");
    CheckKor(KorOpen(login_, &kana_, Text(kanaTable), kOpenReadOnly), "KorOpen of WWW");
  }
  ~KorSide() override {
    if (handle_ != 0) KorClose(login_, handle_);
    KorClose(login_, kana_);
    KorLogout(login_);
    KorTerminate();
  }

  void Insert(long rows) override { InsertThreeFieldRows(login_, handle_, rows); }

  Outcome ScanNext() override { return Scan(kFetchFirst, kFetchNext); }
  Outcome ScanPrevious() override { return Scan(kFetchLast, kFetchPrevious); }

  Outcome FetchAbsolute(const std::vector<long>& positions) override {
    UseIndex(handle_, kNameIndex, "");
    // With the record count known the engine moves from the nearer end.
    ULONG count = 0;
    CheckKor(KorQueryRecordCount(login_, handle_, &count), "KorQueryRecordCount");
    Outcome outcome;
    for (long position : positions) {
      CheckKor(KorFetch(login_, handle_, kFetchAbsolute, position), "KorFetch absolute");
      ++outcome.rows;
      outcome.sum += NameNumber(Value(handle_, kNameField));
    }
    return outcome;
  }

  Outcome CountQuantityAbove99() override { return Count(kQuantityIndex, "QTY > 99"); }
  Outcome CountNameLike77() override { return Count(kNameIndex, "$LIKE(NAME,'%77%')"); }
  Outcome CountNoteRange() override {
    return Count(kNameIndex, std::string("NOTE >= '") + kNoteLow + "' AND NOTE < '" + kNoteHigh + "'");
  }

  Outcome UpdateEveryTenth() override {
    const std::vector<ULONG> positions = EveryTenthPosition(kUpdatedFrom);
    CheckKor(KorBeginWork(login_), "KorBeginWork");
    for (ULONG position : positions) {
      CheckKor(KorSetCurrentPos(login_, handle_, position), "KorSetCurrentPos");
      SetFieldText(login_, handle_, kQuantityField, kUpdatedQuantity);
      CheckKor(KorUpdateCurrent(login_, handle_), "KorUpdateCurrent");
    }
    CheckKor(KorCommitWork(login_), "KorCommitWork");
    return Outcome{static_cast<std::int64_t>(positions.size()), 0};
  }

  Outcome DeleteEveryTenth() override {
    const std::vector<ULONG> positions = EveryTenthPosition(kDeletedFrom);
    CheckKor(KorBeginWork(login_), "KorBeginWork");
    for (ULONG position : positions) {
      CheckKor(KorSetCurrentPos(login_, handle_, position), "KorSetCurrentPos");
      CheckKor(KorDeleteCurrent(login_, handle_), "KorDeleteCurrent");
    }
    CheckKor(KorCommitWork(login_), "KorCommitWork");
    return Outcome{static_cast<std::int64_t>(positions.size()), 0};
  }

  Outcome KanaPrefix(const std::string& prefixUtf8) override {
    UseIndex(kana_, kReadingIndex, "$LIKE(カナ,'" + prefixUtf8 + "%')");
    Outcome outcome;
    for (KORSTATUS status = KorFetch(login_, kana_, kFetchFirst, 0); status == 0;
         status = KorFetch(login_, kana_, kFetchNext, 0)) {
      ++outcome.rows;
      outcome.sum += std::strtoll(Value(kana_, kEntryNumber), nullptr, 10);
    }
    CheckKor(KorClearFilter(login_, kana_), "KorClearFilter");
    return outcome;
  }

  // Both maintenance calls need the table to themselves.
  void Pack() override {
    CloseTable();
    CheckKor(KorPack(login_, Text(table_)), "KorPack");
  }

  void Sort() override {
    CloseTable();
    KorDrop(login_, Text(sorted_));
    char nameAscending[] = {kNameField, 0};
    PSZ fields[] = {nameAscending};
    CheckKor(KorSort(login_, 0, Text(table_), Text(sorted_), 1, fields), "KorSort");
  }

  Outcome Contents(bool sorted) override {
    PHKORTABLE t = 0;
    CheckKor(KorOpen(login_, &t, Text(sorted ? sorted_ : table_), kOpenReadOnly), "KorOpen to read back");
    Outcome outcome;
    for (KORSTATUS status = KorFetch(login_, t, kFetchFirst, 0); status == 0;
         status = KorFetch(login_, t, kFetchNext, 0)) {
      ++outcome.rows;
      outcome.sum += Cents(Value(t, kQuantityField));
    }
    CheckKor(KorClose(login_, t), "KorClose after reading back");
    return outcome;
  }

 private:
  static constexpr LONG kReadingIndex = 0;  // WWW: カナ順
  static constexpr USHORT kEntryNumber = 0;
  static constexpr USHORT kOpenShared = 0, kOpenReadOnly = 2;
  static constexpr USHORT kFetchFirst = 1, kFetchLast = 2, kFetchPrevious = 3, kFetchNext = 4, kFetchAbsolute = 5,
                          kFetchRelative = 6;

  const char* Value(PHKORTABLE table, USHORT field) {
    USHORT type = 0;
    CheckKor(KorGetValue(login_, table, field, reinterpret_cast<PBYTE>(value_), &type), "KorGetValue");
    return value_;
  }

  // Selects the index and sets the filter (UTF-8; none when empty).
  void UseIndex(PHKORTABLE table, LONG index, const std::string& filterUtf8) {
    CheckKor(KorSelectIndex(login_, table, index), "KorSelectIndex");
    if (filterUtf8.empty()) {
      CheckKor(KorClearFilter(login_, table), "KorClearFilter");
    } else {
      CheckKor(KorSetFilter(login_, table, Text(Cp932(filterUtf8))), "KorSetFilter " + filterUtf8);
    }
  }

  Outcome Scan(USHORT from, USHORT step) {
    UseIndex(handle_, kNameIndex, "");
    Outcome outcome;
    for (KORSTATUS status = KorFetch(login_, handle_, from, 0); status == 0;
         status = KorFetch(login_, handle_, step, 0)) {
      ++outcome.rows;
      outcome.sum += Cents(Value(handle_, kQuantityField));
    }
    return outcome;
  }

  // The record positions of every tenth row in name order, found before the
  // transaction that changes them (as on SQLite's side): inside a
  // transaction every record read is locked. Each is ten rows on from the
  // one before (a relative fetch), as a program takes every tenth row.
  std::vector<ULONG> EveryTenthPosition(long first) {
    UseIndex(handle_, kNameIndex, "");
    std::vector<ULONG> positions;
    KORSTATUS status = KorFetch(login_, handle_, kFetchAbsolute, first + 1);
    for (; status == 0; status = KorFetch(login_, handle_, kFetchRelative, 10)) {
      ULONG position = 0;
      CheckKor(KorGetCurrentPos(login_, handle_, &position), "KorGetCurrentPos");
      positions.push_back(position);
    }
    constexpr KORSTATUS kEndOfData = (KORSTATUS{9} << 16) | 10;
    Check(status == kEndOfData, "the relative fetch ends at the end of the data");
    return positions;
  }

  Outcome Count(LONG index, const std::string& filter) {
    UseIndex(handle_, index, filter);
    ULONG count = 0;
    CheckKor(KorQueryRecordCount(login_, handle_, &count), "KorQueryRecordCount " + filter);
    CheckKor(KorClearFilter(login_, handle_), "KorClearFilter");
    return Outcome{count, 0};
  }

  void CloseTable() {
    if (handle_ == 0) return;
    CheckKor(KorClose(login_, handle_), "KorClose");
    handle_ = 0;
  }

  std::string table_, sorted_;
  PHKORLOGIN login_ = 0;
  PHKORTABLE handle_ = 0, kana_ = 0;
  char value_[2048] = {};
};

// SQLite in WAL mode with its default synchronous setting (FULL), every
// statement prepared once.
class SqliteSide : public Side {
 public:
  SqliteSide(const std::string& dir, const std::string& kanaPath) {
    Check(sqlite3_open((dir + "/t.sqlite").c_str(), &db_) == SQLITE_OK, "sqlite open");
    Exec(db_, "PRAGMA journal_mode=WAL");
    Exec(db_, "CREATE TABLE t(name TEXT, qty REAL, note TEXT)");
    Exec(db_, "CREATE INDEX t_name ON t(name)");
    Exec(db_, "CREATE INDEX t_qty ON t(qty)");
    Check(sqlite3_open_v2(kanaPath.c_str(), &kana_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "sqlite open of www");
    // LIKE compares case-blind by default, and so cannot use an index; kana
    // have no case.
    Exec(kana_, "PRAGMA case_sensitive_like=ON");
  }
  ~SqliteSide() override {
    statements_.clear();
    sqlite3_close(db_);
    sqlite3_close(kana_);
  }

  void Insert(long rows) override {
    sqlite3_stmt* insert = Prepare(db_, "INSERT INTO t VALUES(?, ?, ?)");
    Exec(db_, "BEGIN");
    for (long i = 0; i < rows; ++i) {
      const std::string name = Name(i), note = Note(i);
      sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_double(insert, 2, QuantityCents(i) / 100.0);
      sqlite3_bind_text(insert, 3, note.data(), static_cast<int>(note.size()), SQLITE_STATIC);
      Check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(insert);
    }
    Exec(db_, "COMMIT");
  }

  Outcome ScanNext() override { return Scan("SELECT qty FROM t ORDER BY name"); }
  Outcome ScanPrevious() override { return Scan("SELECT qty FROM t ORDER BY name DESC"); }

  Outcome FetchAbsolute(const std::vector<long>& positions) override {
    Count("SELECT COUNT(*) FROM t");
    sqlite3_stmt* fetch = Prepare(db_, "SELECT name FROM t ORDER BY name LIMIT 1 OFFSET ?");
    Outcome outcome;
    for (long position : positions) {
      sqlite3_bind_int64(fetch, 1, position - 1);
      Check(sqlite3_step(fetch) == SQLITE_ROW, "sqlite fetch at an offset");
      ++outcome.rows;
      outcome.sum += NameNumber(reinterpret_cast<const char*>(sqlite3_column_text(fetch, 0)));
      sqlite3_reset(fetch);
    }
    return outcome;
  }

  Outcome CountQuantityAbove99() override { return Count("SELECT COUNT(*) FROM t WHERE qty > 99"); }
  Outcome CountNameLike77() override { return Count("SELECT COUNT(*) FROM t WHERE name LIKE '%77%'"); }
  Outcome CountNoteRange() override {
    return Count(std::string("SELECT COUNT(*) FROM t WHERE note >= '") + kNoteLow + "' AND note < '" + kNoteHigh + "'");
  }

  Outcome UpdateEveryTenth() override {
    return ChangeEveryTenth(kUpdatedFrom, "UPDATE t SET qty = " + std::string(kUpdatedQuantity) + " WHERE rowid = ?");
  }
  Outcome DeleteEveryTenth() override { return ChangeEveryTenth(kDeletedFrom, "DELETE FROM t WHERE rowid = ?"); }

  Outcome KanaPrefix(const std::string& prefixUtf8) override {
    sqlite3_stmt* search = Prepare(kana_, "SELECT f0 FROM www WHERE f10 LIKE ?");
    const std::string pattern = prefixUtf8 + "%";
    sqlite3_bind_text(search, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
    Outcome outcome;
    while (sqlite3_step(search) == SQLITE_ROW) {
      ++outcome.rows;
      outcome.sum += sqlite3_column_int64(search, 0);
    }
    sqlite3_reset(search);
    return outcome;
  }

  void Pack() override {
    statements_.clear();  // VACUUM wants no statement running
    Exec(db_, "VACUUM");
  }

  void Sort() override {
    Exec(db_, "DROP TABLE IF EXISTS s");
    Exec(db_, "CREATE TABLE s AS SELECT * FROM t ORDER BY name");
  }

  Outcome Contents(bool sorted) override { return Scan(sorted ? "SELECT qty FROM s" : "SELECT qty FROM t"); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };

  static void Exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    Check(rc == SQLITE_OK, sql + ": " + text);
  }

  // Prepared once, kept until the side ends (or a VACUUM).
  sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
    for (const auto& [text, statement] : statements_) {
      if (text == sql) return statement.get();
    }
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK, "sqlite prepare " + sql);
    statements_.emplace_back(sql, std::unique_ptr<sqlite3_stmt, Finalize>(statement));
    return statement;
  }

  Outcome Count(const std::string& sql) {
    sqlite3_stmt* count = Prepare(db_, sql);
    Check(sqlite3_step(count) == SQLITE_ROW, "sqlite " + sql);
    const Outcome outcome{sqlite3_column_int64(count, 0), 0};
    sqlite3_reset(count);
    return outcome;
  }

  Outcome Scan(const std::string& sql) {
    sqlite3_stmt* scan = Prepare(db_, sql);
    Outcome outcome;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      ++outcome.rows;
      outcome.sum += std::llround(sqlite3_column_double(scan, 0) * 100);
    }
    sqlite3_reset(scan);
    return outcome;
  }

  // Finds every tenth row in name order, then changes each by its row id in
  // one transaction.
  Outcome ChangeEveryTenth(long first, const std::string& change) {
    sqlite3_stmt* order = Prepare(db_, "SELECT rowid FROM t ORDER BY name");
    sqlite3_stmt* statement = Prepare(db_, change);
    std::vector<std::int64_t> rowids;
    for (long n = 0; sqlite3_step(order) == SQLITE_ROW; ++n) {
      if (n % 10 == first) rowids.push_back(sqlite3_column_int64(order, 0));
    }
    sqlite3_reset(order);
    Exec(db_, "BEGIN");
    for (std::int64_t rowid : rowids) {
      sqlite3_bind_int64(statement, 1, rowid);
      if (sqlite3_step(statement) != SQLITE_DONE) Check(false, "sqlite " + change);
      sqlite3_reset(statement);
    }
    Exec(db_, "COMMIT");
    return Outcome{static_cast<std::int64_t>(rowids.size()), 0};
  }

  sqlite3* db_ = nullptr;
  sqlite3* kana_ = nullptr;
  std::vector<std::pair<std::string, std::unique_ptr<sqlite3_stmt, Finalize>>> statements_;
};

// --- The run ---------------------------------------------------------------

// Runs every workload on one side; read workloads `runs` times (the median
// counts), the changing ones once.
SideReport RunWorkloads(Side& side, const Settings& settings) {
  SideReport report;
  auto once = [&](Workload w, std::int64_t units, const std::function<Outcome()>& work) {
    if (!settings.wanted[w] && w != kInsert) return;
    Measured& m = report.workloads[w];
    m.seconds = Seconds([&] { m.outcome = work(); });
    m.units = units;
  };
  auto median = [&](Workload w, std::int64_t units, const std::function<Outcome()>& work) {
    if (!settings.wanted[w]) return;
    std::vector<double> times;
    Measured& m = report.workloads[w];
    for (int run = 0; run < settings.runs; ++run) times.push_back(Seconds([&] { m.outcome = work(); }));
    m.seconds = Median(times);
    m.units = units;
  };
  const long rows = settings.rows;
  once(kInsert, rows, [&] {
    side.Insert(rows);
    return Outcome{rows, 0};
  });
  median(kScanNext, rows, [&] { return side.ScanNext(); });
  const std::vector<long> positions = AbsolutePositions(rows);
  median(kAbsolute, kAbsoluteFetches, [&] { return side.FetchAbsolute(positions); });
  median(kCountIndexed, rows, [&] { return side.CountQuantityAbove99(); });
  median(kCountLike, rows, [&] { return side.CountNameLike77(); });
  median(kScanPrevious, rows, [&] { return side.ScanPrevious(); });
  median(kCountNote, rows, [&] { return side.CountNoteRange(); });
  // A search is short: each run makes several, so that a run is long enough
  // to time (the rows found are those of one search).
  auto searches = [&](const char* prefix, int count) {
    Outcome outcome;
    for (int i = 0; i < count; ++i) outcome = side.KanaPrefix(prefix);
    return outcome;
  };
  median(kKanaWide, kWideSearches, [&] { return searches(kKanaPrefixes[0], kWideSearches); });
  median(kKanaNarrow, kNarrowSearches, [&] { return searches(kKanaPrefixes[1], kNarrowSearches); });
  once(kUpdate, rows, [&] { return side.UpdateEveryTenth(); });
  once(kDelete, rows, [&] { return side.DeleteEveryTenth(); });
  const long left = rows - (settings.wanted[kDelete] ? (rows + 9 - kDeletedFrom) / 10 : 0);
  once(kPack, left, [&] {
    side.Pack();
    return Outcome{};
  });
  if (settings.wanted[kPack]) report.workloads[kPack].outcome = side.Contents(false);
  once(kSort, left, [&] {
    side.Sort();
    return Outcome{};
  });
  if (settings.wanted[kSort]) report.workloads[kSort].outcome = side.Contents(true);
  return report;
}

long PeakKilobytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs work in a child process and returns the report it sends back.
SideReport InChild(const char* what, const std::function<SideReport()>& work) {
  int channel[2];
  Check(pipe(channel) == 0, "no pipe");
  std::fflush(stdout);
  const pid_t child = fork();
  Check(child >= 0, "no child process");
  if (child == 0) {
    close(channel[0]);
    SideReport report = work();
    report.peakKilobytes = PeakKilobytes();
    const char* bytes = reinterpret_cast<const char*>(&report);
    for (std::size_t sent = 0; sent < sizeof report;) {
      const ssize_t n = write(channel[1], bytes + sent, sizeof report - sent);
      if (n <= 0) _exit(2);
      sent += static_cast<std::size_t>(n);
    }
    std::fflush(nullptr);
    _exit(0);
  }
  close(channel[1]);
  SideReport report;
  char* bytes = reinterpret_cast<char*>(&report);
  std::size_t received = 0;
  for (ssize_t n; received < sizeof report && (n = read(channel[0], bytes + received, sizeof report - received)) > 0;)
    received += static_cast<std::size_t>(n);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0 && received == sizeof report,
        std::string("the child running ") + what + " failed");
  return report;
}

double RowsPerSecond(const Measured& m) { return m.seconds > 0 ? m.units / m.seconds : 0; }

void PrintReport(const SideReport& ours, const SideReport& theirs, const Settings& settings, long parentKilobytes) {
  std::printf("\n%ld rows; read workloads: median of %d runs\n", settings.rows, settings.runs);
  std::printf("%-42s %8s %14s %14s %7s  %-7s %s\n", "workload", "unit", "Kor /s", "SQLite /s", "ratio", "Kor is",
              "rows found");
  for (int w = 0; w < kWorkloadCount; ++w) {
    if (!settings.wanted[w]) continue;
    const Measured& a = ours.workloads[w];
    const Measured& b = theirs.workloads[w];
    const double ratio = RowsPerSecond(b) > 0 ? RowsPerSecond(a) / RowsPerSecond(b) : 0;
    // (labels hold multibyte characters: pad by hand)
    std::string label = kWorkloads[w].label;
    const auto shown = kor::platform::Utf8ToCp932(label).text.size();  // two columns for each kana
    label += std::string(shown < 42 ? 42 - shown : 0, ' ');
    std::printf("%s %8s %14s %14s %7.*f  %-7s %" PRId64 "\n", label.c_str(), kWorkloads[w].unit,
                Grouped(RowsPerSecond(a)).c_str(), Grouped(RowsPerSecond(b)).c_str(), ratio < 0.1 ? 4 : 2, ratio,
                Standing(ratio), a.outcome.rows);
  }
  std::printf("ratio: Kor's speed over SQLite's (above 1: Kor is ahead; within 5%% of 1: even)\n");
  std::printf("peak resident memory: Kor %.1f MiB, SQLite %.1f MiB (each in its own child of a %.1f MiB parent)\n",
              ours.peakKilobytes / 1024.0, theirs.peakKilobytes / 1024.0, parentKilobytes / 1024.0);
}

void CheckSameWork(const SideReport& ours, const SideReport& theirs) {
  for (int w = 0; w < kWorkloadCount; ++w) {
    CheckSameOutcome(kWorkloads[w], ours.workloads[w].outcome, theirs.workloads[w].outcome);
  }
}

int Main(int argc, char** argv) {
  const Settings settings = ParseArguments(argc, argv, kWorkloads);
  const char* root = std::getenv("KOR_SOURCE_DIR");
  const std::string data = std::string(root != nullptr ? root : ".") + "/data";
  const std::string shipped = data + "/catalogue";
  Check(fs::exists(shipped + "/WWW.def"), "run from the source tree, or set KOR_SOURCE_DIR");
  // The run's own configuration: a copy of the shipped KORSQL.INI.
  const std::string dir = RunInOwnConfiguration(
      "bench-kor",
      [&](const std::string& profileDir) {
        const std::string shippedProfile = data + "/KORSQL.INI";
        std::error_code error;
        fs::copy_file(shippedProfile, profileDir + "/KORSQL.INI", error);
        Check(!error, "cannot copy " + shippedProfile);
      },
      argv);

  std::printf("building the catalogue of %ld entries for the kana search ...", settings.rows);
  const std::string kanaProgram = dir + "/kana/program";
  const std::string kanaSqlite = dir + "/kana.sqlite";
  const double building = Seconds([&] {
    InChild("the catalogue build", [&] {
      const auto rows = MakeCatalogueRows(static_cast<int>(settings.rows));
      LoadCatalogue(rows, shipped, dir + "/kana", kanaProgram);
      LoadCatalogueSqlite(rows, kanaSqlite);
      sqlite3* db = nullptr;
      sqlite3_open(kanaSqlite.c_str(), &db);
      Check(sqlite3_exec(db, "CREATE INDEX www_reading ON www(f10)", nullptr, nullptr, nullptr) == SQLITE_OK,
            "sqlite index on the reading");
      sqlite3_close(db);
      return SideReport{};
    });
  });
  std::printf(" %.1f s\n", building);

  const long parentKilobytes = PeakKilobytes();
  SideReport ours, theirs;
  std::printf("Kor ...");
  fs::create_directories(dir + "/kor");
  const double korSeconds = Seconds([&] {
    ours = InChild("the Kor side", [&] {
      KorSide side(dir + "/kor", kanaProgram + "/WWW");
      return RunWorkloads(side, settings);
    });
  });
  std::printf(" %.1f s\nSQLite ...", korSeconds);
  fs::create_directories(dir + "/sqlite");
  const double sqliteSeconds = Seconds([&] {
    theirs = InChild("the SQLite side", [&] {
      SqliteSide side(dir + "/sqlite", kanaSqlite);
      return RunWorkloads(side, settings);
    });
  });
  std::printf(" %.1f s\n", sqliteSeconds);

  CheckSameWork(ours, theirs);
  PrintReport(ours, theirs, settings, parentKilobytes);
  return 0;
}

}  // namespace
}  // namespace kor::bench

int main(int argc, char** argv) { return kor::bench::Main(argc, argv); }
