// Filter evaluation speed: PEXECUTE over one million records whose fields a
// callback delivers the way the table engine does (number fields as text,
// looked up by name once and then through the P-code's slot bytes), against
// SQLite counting the same rows of an in-memory table. Two conditions: two
// field comparisons joined by AND, and a "%word%" LIKE on Shift-JIS kana.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kor/exprcalc.h"
#include "platform/text/cp932.h"

namespace {

constexpr std::size_t kRows = 1'000'000;
// Values are uniform over 0 to 999,999. A > 500000 holds for about half the rows and B < 250000
// for about a quarter, so about one row in eight matches.
constexpr int kThresholdA = 500000;
constexpr int kThresholdB = 250000;

struct Row {
  // Eight bytes hold up to six digits plus the terminating null.
  char a[8];  // number fields as the table engine delivers them: text
  char b[8];
  // These are the same values as doubles, for the variant whose callback delivers binary numbers.
  double binaryA, binaryB;
  std::string kana;  // code page 932
};

std::string Cp932(const std::string& utf8) { return kor::platform::Utf8ToCp932(utf8).text; }

struct Data {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  std::string likeWordUtf8;

  Data() {
    // Each letter is 3 bytes, so substr(3 * letter, 3) picks one whole letter.
    const std::string alphabet = "アイウエオカキクケコサシスセソタチツテト";  // 3 bytes each in UTF-8
    likeWordUtf8 = "アイ";
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> value(0, 999999);
    std::uniform_int_distribution<int> length(4, 12);
    std::uniform_int_distribution<int> letter(0, 19);
    // One pass fills both stores from the same random values, so both see identical rows.
    sqlite3_open(":memory:", &db);
    // BEGIN runs in the same exec call. COMMIT follows only after every row is inserted.
    sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, kana TEXT); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    rows.resize(kRows);
    for (Row& row : rows) {
      const int a = value(random), b = value(random);
      std::snprintf(row.a, sizeof row.a, "%d", a);
      std::snprintf(row.b, sizeof row.b, "%d", b);
      row.binaryA = a;
      row.binaryB = b;
      std::string utf8;
      for (int i = length(random); i > 0; --i) utf8 += alphabet.substr(3 * letter(random), 3);
      // The exprcalc side gets the code page 932 form of the text, while SQLite gets the UTF-8
      // form of the same letters.
      row.kana = Cp932(utf8);
      sqlite3_bind_int(insert, 1, a);
      sqlite3_bind_int(insert, 2, b);
      // SQLITE_TRANSIENT makes SQLite copy the text, because utf8 is destroyed at the end of each
      // loop pass.
      sqlite3_bind_text(insert, 3, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

Data& TheData() {
  // The data is built on the first call only. main calls this before the benchmarks so the build
  // is never timed.
  static Data data;
  return data;
}

// The record callback: a field is found by name on first use and its number
// kept in the slot bytes after the name, as the table engine's callback does.
struct Cursor {
  const Row* row = nullptr;
  bool binaryNumbers = false;
};

enum Field : std::uint8_t { kA, kB, kKana };

USHORT Callback(PVOID context, PSZ name, PVOID data, PUSHORT word) {
  auto* cursor = static_cast<Cursor*>(context);
  // The slot bytes follow the name's terminating null inside the P-code. slot[0] == 0xFF marks a
  // field that has not been resolved yet.
  auto* slot = reinterpret_cast<std::uint8_t*>(name) + std::strlen(name) + 1;
  Field field;
  // A null data pointer is the compile-time query: only the field's type is reported. At run time,
  // the first call for a slot resolves the name once.
  if (data == nullptr || slot[0] == 0xFF) {
    static const std::map<std::string, Field> kFields = {
        {"A", kA}, {"B", kB}, {Cp932("カナ"), kKana}};
    const auto it = kFields.find(name);
    // An unknown field name gets a nonzero return.
    if (it == kFields.end()) return 1;
    field = it->second;
    if (data == nullptr) {
      *word = field == kKana ? EXPR_TYPE_STRING : EXPR_TYPE_NUMBER;
      return 0;
    }
    // The field number is stored in the P-code, so later rows skip the map lookup.
    slot[0] = field;
    slot[1] = 0;
  } else {
    field = static_cast<Field>(slot[0]);
  }
  const Row& row = *cursor->row;
  if (field == kKana) {
    *word = EXPR_TYPE_STRING;
    // The copy includes the terminating null.
    std::memcpy(data, row.kana.c_str(), row.kana.size() + 1);
  } else if (cursor->binaryNumbers) {
    *word = EXPR_TYPE_NUMBER | EXPR_TYPE_BINARY;
    std::memcpy(data, field == kA ? &row.binaryA : &row.binaryB, sizeof(double));
  } else {
    *word = EXPR_TYPE_NUMBER;
    std::strcpy(static_cast<char*>(data), field == kA ? row.a : row.b);
  }
  return 0;
}

// PCOMPILE runs twice: first with a null buffer to learn the size, then to fill a buffer of that
// size.
std::vector<BYTE> Compile(const std::string& text) {
  Cursor cursor;
  USHORT size = 0;
  if (PCOMPILE(&Callback, &cursor, text.c_str(), nullptr, &size) != EXPR_OK) std::abort();
  std::vector<BYTE> code(size);
  PCOMPILE(&Callback, &cursor, text.c_str(), code.data(), &size);
  return code;
}

std::string CompareText() {
  return "A > " + std::to_string(kThresholdA) + " AND B < " + std::to_string(kThresholdB);
}

std::string LikeText() {
  return Cp932("$LIKE(カナ,'%" + TheData().likeWordUtf8 + "%')");
}

void RunExprcalc(benchmark::State& state, const std::string& text, bool binaryNumbers) {
  const Data& data = TheData();
  std::vector<BYTE> code = Compile(text);
  Cursor cursor;
  cursor.binaryNumbers = binaryNumbers;
  BYTE result[EXPR_RESULT_SIZE];
  std::size_t matches = 0;
  for (auto _ : state) {
    // matches is reset on every iteration, so the counter reports a single pass over all rows.
    matches = 0;
    for (const Row& row : data.rows) {
      cursor.row = &row;
      const USHORT status = PEXECUTE(&Callback, &cursor, code.data(), result);
      // A row is counted when execution succeeds and result byte 1 is nonzero. Using & instead of
      // && avoids a branch.
      matches += static_cast<std::size_t>((status == EXPR_OK) & (result[1] != 0));
    }
    benchmark::DoNotOptimize(matches);
  }
  // Items are iterations times rows, so the reported rate is records per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.counters["matches"] = static_cast<double>(matches);
}

void RunSqlite(benchmark::State& state, const std::string& where) {
  sqlite3* db = TheData().db;
  sqlite3_stmt* query = nullptr;
  const std::string sql = "SELECT count(*) FROM t WHERE " + where;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) std::abort();
  std::int64_t matches = 0;
  for (auto _ : state) {
    // count(*) yields one row. The reset lets the statement run again on the next iteration.
    sqlite3_step(query);
    matches = sqlite3_column_int64(query, 0);
    sqlite3_reset(query);
  }
  sqlite3_finalize(query);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.counters["matches"] = static_cast<double>(matches);
}

void Compare_exprcalc(benchmark::State& state) { RunExprcalc(state, CompareText(), false); }
void Compare_exprcalc_binary(benchmark::State& state) { RunExprcalc(state, CompareText(), true); }
void Compare_sqlite(benchmark::State& state) {
  RunSqlite(state, "a > " + std::to_string(kThresholdA) + " AND b < " + std::to_string(kThresholdB));
}
void Like_exprcalc(benchmark::State& state) { RunExprcalc(state, LikeText(), false); }
void Like_sqlite(benchmark::State& state) {
  RunSqlite(state, "kana LIKE '%" + TheData().likeWordUtf8 + "%'");
}

BENCHMARK(Compare_exprcalc)->Unit(benchmark::kMillisecond);
BENCHMARK(Compare_exprcalc_binary)->Unit(benchmark::kMillisecond);
BENCHMARK(Compare_sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(Like_exprcalc)->Unit(benchmark::kMillisecond);
BENCHMARK(Like_sqlite)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's rate and match count (the median when repetitions
// are asked for), and prints the ratios to SQLite after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A run is kept when it is a plain run or a median. Other aggregates are skipped. When
      // repetitions are asked for, the median comes after the runs and overwrites their entry.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const auto rate = run.counters.find("items_per_second");
      const auto matches = run.counters.find("matches");
      if (rate == run.counters.end() || matches == run.counters.end()) continue;
      // Results are keyed by function name, e.g. "Compare_exprcalc", which PrintRatios builds
      // again from condition and variant.
      results_[run.run_name.function_name] = {rate->second.value, matches->second.value};
    }
  }

  int PrintRatios() const {
    int status = 0;
    std::printf("\nrecords per second, exprcalc vs sqlite:\n");
    for (const char* condition : {"Compare", "Like"}) {
      const auto sqlite = results_.find(std::string(condition) + "_sqlite");
      if (sqlite == results_.end()) continue;
      // Each exprcalc variant is paired with the SQLite result for the same condition. Like has no
      // binary variant, so that lookup is skipped.
      for (const char* variant : {"_exprcalc", "_exprcalc_binary"}) {
        const auto ours = results_.find(condition + std::string(variant));
        if (ours == results_.end()) continue;
        std::printf("  %-24s %12.0f  sqlite %12.0f  ratio %.2f\n", ours->first.c_str(),
                    ours->second.rate, sqlite->second.rate, ours->second.rate / sqlite->second.rate);
        // Any difference in match counts makes the program's exit status 1.
        if (ours->second.matches != sqlite->second.matches) {
          std::printf("  MISMATCH: %s counted %.0f rows, sqlite %.0f\n", ours->first.c_str(),
                      ours->second.matches, sqlite->second.matches);
          status = 1;
        }
      }
    }
    return status;
  }

 private:
  struct Result {
    double rate;
    double matches;
  };
  std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Arguments the benchmark library does not recognize end the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The data is built before any benchmark, so the build time is not measured.
  TheData();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The exit status is nonzero when exprcalc and SQLite counted different rows.
  return reporter.PrintRatios();
}
