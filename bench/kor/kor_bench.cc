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

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/catalogue.h"
#include "bench/common/timing.h"
#include "kor/korapi.h"
#include "platform/text/cp932.h"

namespace {

namespace fs = std::filesystem;
using kor::bench::Check;
using kor::bench::CheckKor;
using kor::bench::Median;
using kor::bench::Seconds;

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

struct WorkloadInfo {
  const char* label;
  const char* unit;
};

constexpr WorkloadInfo kWorkloads[] = {
#define KOR_BENCH_INFO(name, label, unit) {label, unit},
    KOR_BENCH_WORKLOADS(KOR_BENCH_INFO)
#undef KOR_BENCH_INFO
};

constexpr int kAbsoluteFetches = 200;
constexpr const char* kKanaPrefixes[] = {"ア", "ガイ"};  // wide and narrow
constexpr int kWideSearches = 10, kNarrowSearches = 200;  // per timed run
// Updated: the rows 0, 10, 20 ... in name order; deleted afterwards: the
// rows 5, 15, 25 ... of what is left, so that the update shows in the end.
constexpr long kUpdatedFrom = 0, kDeletedFrom = 5;
constexpr const char* kUpdatedQuantity = "150.25";

// What one workload found, the same on both sides when both did the same
// work: a number of rows and a sum over a field of them.
struct Outcome {
  std::int64_t rows = 0;
  std::int64_t sum = 0;
};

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

// --- The rows --------------------------------------------------------------

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Twelve random capital letters and the row's number in eight digits: 20
// characters, unique, in random order.
std::string Name(long i) {
  std::string name(20, ' ');
  std::uint64_t bits = Mix(static_cast<std::uint64_t>(i));
  for (int c = 0; c < 12; ++c, bits /= 26) name[c] = static_cast<char>('A' + bits % 26);
  std::snprintf(name.data() + 12, 9, "%08ld", i % 100'000'000);
  return name;
}

// 0.00 to 199.99: QTY > 99 holds for about half the rows.
long QuantityCents(long i) { return static_cast<long>(Mix(static_cast<std::uint64_t>(i) + 1'000'000'007) % 20'000); }

std::string QuantityText(long cents) {
  char text[16];
  std::snprintf(text, sizeof text, "%ld.%02ld", cents / 100, cents % 100);
  return text;
}

// 120 characters starting with a random capital letter.
std::string Note(long i) {
  std::string note(1, static_cast<char>('A' + Mix(static_cast<std::uint64_t>(i) + 2'000'000'011) % 26));
  note += " note of row " + std::to_string(i) + ":";
  while (note.size() < 120) note += " all work and no play";
  note.resize(120);
  return note;
}

// The two terms of workload 8 on the note: about 4 rows in 26.
constexpr const char* kNoteLow = "G";
constexpr const char* kNoteHigh = "K";

// The eight-digit number at the end of a name.
std::int64_t NameNumber(const char* name) {
  const std::size_t length = std::strlen(name);
  return length >= 8 ? std::strtoll(name + length - 8, nullptr, 10) : -1;
}

std::int64_t Cents(const char* text) { return std::llround(std::strtod(text, nullptr) * 100); }

std::vector<long> AbsolutePositions(long rows) {
  std::mt19937 random(4242);
  std::uniform_int_distribution<long> position(1, rows);
  std::vector<long> positions(kAbsoluteFetches);
  for (long& p : positions) p = position(random);
  return positions;
}

// --- The two sides ---------------------------------------------------------

// The workloads on one side. The table has three fields, NAME (20
// characters), QTY (two decimals) and NOTE (120 characters), and an index on
// NAME and one on QTY.
class Side {
 public:
  virtual ~Side() = default;
  virtual void Insert(long rows) = 0;
  virtual Outcome ScanNext() = 0;                                         // the rows and the sum of QTY in cents
  virtual Outcome FetchAbsolute(const std::vector<long>& positions) = 0;  // the sum of the names' numbers
  virtual Outcome CountQuantityAbove99() = 0;
  virtual Outcome CountNameLike77() = 0;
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

// The API takes texts as non-constant pointers: a copy that lives to the end
// of the call.
class Text {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {}
  operator PSZ() { return text_.data(); }

 private:
  std::string text_;
};

// The Kor API through KORSQL, the way an application calls it.
class KorSide : public Side {
 public:
  KorSide(const std::string& dir, const std::string& kanaTable) : table_(dir + "/T"), sorted_(dir + "/S") {
    CheckKor(KorInitialize(0), "KorInitialize");
    // The engine is the first of KORSQL.INI.
    CheckKor(KorLogin(&login_, Text(""), Text(""), Text(""), Text("")), "KorLogin");
    Define();
    CheckKor(KorOpen(login_, &handle_, Text(table_), kOpenShared), "KorOpen");
    CheckKor(KorOpen(login_, &kana_, Text(kanaTable), kOpenReadOnly), "KorOpen of WWW");
  }
  ~KorSide() override {
    if (handle_ != 0) KorClose(login_, handle_);
    KorClose(login_, kana_);
    KorLogout(login_);
    KorTerminate();
  }

  void Insert(long rows) override {
    CheckKor(KorBeginWork(login_), "KorBeginWork");
    for (long i = 0; i < rows; ++i) {
      CheckKor(KorInitField(login_, handle_, 0), "KorInitField");
      SetValue(kName, Name(i));
      SetValue(kQuantity, QuantityText(QuantityCents(i)));
      SetValue(kNote, Note(i));
      CheckKor(KorInsert2(login_, handle_), "KorInsert2");
    }
    CheckKor(KorCommitWork(login_), "KorCommitWork");
  }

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
      outcome.sum += NameNumber(Value(handle_, kName));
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
      SetValue(kQuantity, kUpdatedQuantity);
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
    char nameAscending[] = {kName, 0};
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
      outcome.sum += Cents(Value(t, kQuantity));
    }
    CheckKor(KorClose(login_, t), "KorClose after reading back");
    return outcome;
  }

 private:
  static constexpr USHORT kName = 0, kQuantity = 1, kNote = 2;
  static constexpr LONG kNameIndex = 0, kQuantityIndex = 1;
  static constexpr LONG kReadingIndex = 0;  // WWW: カナ順
  static constexpr USHORT kEntryNumber = 0;
  static constexpr USHORT kOpenShared = 0, kOpenReadOnly = 2, kOpenDefineNew = 4;
  static constexpr USHORT kFetchFirst = 1, kFetchLast = 2, kFetchPrevious = 3, kFetchNext = 4, kFetchAbsolute = 5,
                          kFetchRelative = 6;
  static constexpr USHORT kModifyWhole = 0, kKeyAttribute = 7, kSegmentModifiable = 0x04;

  void Define() {
    PHKORTABLE t = 0;
    CheckKor(KorOpen(login_, &t, Text(table_), kOpenDefineNew), "KorOpen to define");
    struct Field {
      const char* name;
      BYTE type;
      USHORT length, decimals;
    };
    const Field fields[] = {{"NAME", 0, 20, 0}, {"QTY", 1, 7, 2}, {"NOTE", 0, 120, 0}};
    for (USHORT f = 0; f < std::size(fields); ++f) {
      USHORT number = f;
      CheckKor(KorAddField(login_, t, &number, Text(fields[f].name)), "KorAddField");
      SCMPARAMS params{};
      params.ldsp = fields[f].length;
      params.lsyo = fields[f].decimals;
      params.type = fields[f].type;
      CheckKor(KorModifyField(login_, t, number, kModifyWhole, &params), "KorModifyField");
    }
    const struct {
      const char* name;
      USHORT field;
    } indexes[] = {{"BYNAME", kName}, {"BYQTY", kQuantity}};
    for (USHORT i = 0; i < std::size(indexes); ++i) {
      USHORT number = i, segment = 0, attribute = kSegmentModifiable;
      CheckKor(KorAddIndex(login_, t, &number, Text(indexes[i].name)), "KorAddIndex");
      CheckKor(KorAddKey(login_, t, number, &segment, indexes[i].field), "KorAddKey");
      CheckKor(KorModifyKey(login_, t, number, segment, kKeyAttribute, &attribute), "KorModifyKey");
    }
    CheckKor(KorCreateTable(login_, t), "KorCreateTable");
    CheckKor(KorClose(login_, t), "KorClose after defining");
  }

  void SetValue(USHORT field, const std::string& value) {
    CheckKor(KorSetValue(login_, handle_, field, reinterpret_cast<PBYTE>(static_cast<PSZ>(Text(value)))),
             "KorSetValue");
  }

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
      outcome.sum += Cents(Value(handle_, kQuantity));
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
      Check(sqlite3_step(statement) == SQLITE_DONE, "sqlite " + change);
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

struct Settings {
  long rows = 100'000;
  int runs = 5;
  bool wanted[kWorkloadCount];

  Settings() { std::fill(std::begin(wanted), std::end(wanted), true); }
};

// The number a workload goes by: its label up to the first blank.
std::string NumberOf(Workload w) {
  const std::string label = kWorkloads[w].label;
  return label.substr(0, label.find(' '));
}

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

// Thousands grouped; one decimal below 100.
std::string Grouped(double value) {
  if (value < 100) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
  }
  const std::string digits = std::to_string(std::llround(value));
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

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
    const char* standing = ratio > 1.05 ? "ahead" : ratio < 0.95 ? "behind" : "even";
    std::printf("%s %8s %14s %14s %7.*f  %-7s %" PRId64 "\n", label.c_str(), kWorkloads[w].unit,
                Grouped(RowsPerSecond(a)).c_str(), Grouped(RowsPerSecond(b)).c_str(), ratio < 0.1 ? 4 : 2, ratio,
                standing, a.outcome.rows);
  }
  std::printf("ratio: Kor's speed over SQLite's (above 1: Kor is ahead; within 5%% of 1: even)\n");
  std::printf("peak resident memory: Kor %.1f MiB, SQLite %.1f MiB (each in its own child of a %.1f MiB parent)\n",
              ours.peakKilobytes / 1024.0, theirs.peakKilobytes / 1024.0, parentKilobytes / 1024.0);
}

void CheckSameWork(const SideReport& ours, const SideReport& theirs) {
  for (int w = 0; w < kWorkloadCount; ++w) {
    const Outcome& a = ours.workloads[w].outcome;
    const Outcome& b = theirs.workloads[w].outcome;
    Check(a.rows == b.rows && a.sum == b.sum, std::string("the two sides disagree on \"") + kWorkloads[w].label +
                                                  "\": " + std::to_string(a.rows) + "/" + std::to_string(a.sum) +
                                                  " against " + std::to_string(b.rows) + "/" + std::to_string(b.sum));
  }
}

Settings ParseArguments(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--rows" || argument == "--runs") && i + 1 < argc) {
      const long value = std::atol(argv[++i]);
      Check(value > 0, argument + " takes a positive number");
      if (argument == "--rows")
        settings.rows = value;
      else
        settings.runs = static_cast<int>(value);
    } else if (argument == "--only" && i + 1 < argc) {
      std::fill(std::begin(settings.wanted), std::end(settings.wanted), false);
      std::string list = std::string(argv[++i]) + ",";
      for (std::size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
        const std::string number = list.substr(at, comma - at);
        bool known = false;
        for (int w = 0; w < kWorkloadCount; ++w) {
          if (NumberOf(static_cast<Workload>(w)) == number) settings.wanted[w] = known = true;
        }
        Check(known, "--only: no workload " + number);
      }
    } else {
      std::fprintf(stderr, "usage: %s [--rows N] [--runs R] [--only W,...]\n", argv[0]);
      std::exit(2);
    }
  }
  Check(settings.rows >= 10, "--rows takes at least 10");
  return settings;
}

// The scratch directory goes when the run ends, also when it fails, but
// not when one of its child processes ends.
void RemoveAtExit(const std::string& dir) {
  static std::string removed;
  static pid_t owner;
  removed = dir;
  owner = getpid();
  std::atexit([] {
    if (getpid() != owner) return;
    std::error_code ignored;
    fs::remove_all(removed, ignored);
  });
}

constexpr const char* kScratchVariable = "KOR_BENCH_SCRATCH";

// KORSQL reads its configuration when it is loaded, so the run's own
// configuration (a copy of the shipped KORSQL.INI, no user profile) must be
// in the environment before the program starts: the first start writes it
// and starts the program again.
void StartInOwnConfiguration(const std::string& shippedProfile, char** argv) {
  const std::string dir = kor::bench::ScratchDirectory("bench-kor");
  std::error_code error;
  fs::copy_file(shippedProfile, dir + "/KORSQL.INI", error);
  Check(!error, "cannot copy " + shippedProfile);
  setenv("KOR_PROFILE_PATH", dir.c_str(), 1);
  setenv("KOR_USER_PROFILE", (dir + "/user.ini").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_DIRS", dir.c_str(), 1);
  setenv(kScratchVariable, dir.c_str(), 1);
  execv("/proc/self/exe", argv);
  Check(false, "cannot start again in the run's own configuration");
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseArguments(argc, argv);
  const char* root = std::getenv("KOR_SOURCE_DIR");
  const std::string data = std::string(root != nullptr ? root : ".") + "/data";
  const std::string shipped = data + "/catalogue";
  Check(fs::exists(shipped + "/WWW.def"), "run from the source tree, or set KOR_SOURCE_DIR");
  const char* scratch = std::getenv(kScratchVariable);
  if (scratch == nullptr) StartInOwnConfiguration(data + "/KORSQL.INI", argv);
  const std::string dir = scratch;
  RemoveAtExit(dir);

  std::printf("building the catalogue of %ld entries for the kana search ...", settings.rows);
  const std::string kanaProgram = dir + "/kana/program";
  const std::string kanaSqlite = dir + "/kana.sqlite";
  const double building = Seconds([&] {
    InChild("the catalogue build", [&] {
      const auto rows = kor::bench::MakeCatalogueRows(static_cast<int>(settings.rows));
      kor::bench::LoadCatalogue(rows, shipped, dir + "/kana", kanaProgram);
      kor::bench::LoadCatalogueSqlite(rows, kanaSqlite);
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
