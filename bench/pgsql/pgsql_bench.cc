// The Kor API over a PostgreSQL server, as a program uses it (linked against
// KORSQL, which loads KORPGSQL at run time), beside raw libpq doing the same
// work on a table of the same shape in the same run: inserts in one
// transaction, a scan in name order, absolute fetches at random places in
// name order, and two counts under a condition. Both talk to a private
// server that the run starts (initdb in a scratch directory, TCP on
// 127.0.0.1 with a password, no TLS) and stops at the end.
//
//   bench_pgsql [--rows N] [--runs R] [--only W,...]
//
// N rows in each table (default 100,000). Each read workload runs R times,
// the two sides taking turns, and the median counts (default 5). --only runs
// just the workloads named by their numbers (say 2,3; the tables are always
// filled first), for profiling one of them. Prints operations per second of
// both sides and the ratio of our speed to libpq's (above 1: we are ahead);
// then, per run of a workload, the wall time, the processor time of the
// program and of the server process of each side's connection, and the
// statements each side sent.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/common/timing.h"
#include "btrv/korpgsql/testing/pg_server.h"
#include "kor/korapi.h"

// Every message libpq sends goes through send(); counting the calls counts
// the round trips of both sides (they share the one libpq of the process),
// at no cost worth measuring. libpq sends a statement with its parameters
// in one call; waiting for the answer is the trip.
namespace {
std::atomic<long> sends{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t send(int socket, const void* buffer, size_t length,
                                                               int flags) {
  using Send = ssize_t (*)(int, const void*, size_t, int);
  static const Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  sends.fetch_add(1, std::memory_order_relaxed);
  return real(socket, buffer, length, flags);
}

namespace {

namespace fs = std::filesystem;
using kor::bench::Check;
using kor::bench::Median;
using kor::bench::Seconds;
using kor::pgtest::PgServer;

#define KOR_PG_BENCH_WORKLOADS(X)                                    \
  X(kInsert, "1   insert, one transaction", "rows")                  \
  X(kScanNext, "2   scan in name order, next", "rows")               \
  X(kAbsolute, "3   absolute fetch at 200 random places", "fetches") \
  X(kCountQuantity, "4   count QTY > 99", "rows")                    \
  X(kCountLike, "5   count $LIKE(NAME,'%77%')", "rows")

enum Workload {
#define KOR_PG_BENCH_ENUM(name, label, unit) name,
  KOR_PG_BENCH_WORKLOADS(KOR_PG_BENCH_ENUM)
#undef KOR_PG_BENCH_ENUM
      kWorkloadCount
};

struct WorkloadInfo {
  const char* label;
  const char* unit;
};

constexpr WorkloadInfo kWorkloads[] = {
#define KOR_PG_BENCH_INFO(name, label, unit) {label, unit},
    KOR_PG_BENCH_WORKLOADS(KOR_PG_BENCH_INFO)
#undef KOR_PG_BENCH_INFO
};

constexpr int kAbsoluteFetches = 200;
// libpq's scan reads pages of this many rows: the largest window the Kor
// side's scan reaches.
constexpr int kPageRows = 1024;
constexpr const char* kDatabase = "kor_bench";
constexpr const char* kKorTable = "KORBENCH";
constexpr const char* kPqTable = "pq_bench";
// Every statement of either side ends within this; the whole run within
// kRunLimitSeconds (then the kernel ends it, and the server with it).
constexpr const char* kStatementTimeout = "300s";
constexpr unsigned kRunLimitSeconds = 3600;

// What one workload found, the same on both sides when both did the same
// work: a number of rows and a sum over a field of them.
struct Outcome {
  std::int64_t rows = 0;
  std::int64_t sum = 0;
};

struct Measured {
  double seconds = 0;
  std::int64_t units = 0;  // work done: rows, or fetches
  double trips = 0;        // statements sent per run
  double clientCpu = 0;    // seconds this process was on a core, per run
  double serverCpu = 0;    // seconds the side's server process was on a core, per run
  Outcome outcome;
};

// --- The rows (the same as bench_kor's) --------------------------------------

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

// --- The two sides -----------------------------------------------------------

// The workloads on one side. The table has three fields, NAME (20
// characters), QTY (number, two decimals) and NOTE (120 characters), and an
// index on NAME and one on QTY.
class Side {
 public:
  virtual ~Side() = default;
  virtual void Insert(long rows) = 0;
  virtual Outcome ScanNext() = 0;                                         // the rows and the sum of QTY in cents
  virtual Outcome FetchAbsolute(const std::vector<long>& positions) = 0;  // the sum of the names' numbers
  virtual Outcome CountQuantityAbove99() = 0;
  virtual Outcome CountNameLike77() = 0;

  pid_t backend = -1;  // the server process of the side's connection
};

void CheckKor(KORSTATUS status, const std::string& what) {
  Check(status == 0, what + " answered " + std::to_string(status & 0xFFFF) + "/" + std::to_string(status >> 16));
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

// The Kor API through KORSQL, the way a program calls it, logged in to the
// engine "Pg" (KORSQL.INI names KORPGSQL for it); the server's address is in
// the environment (PGHOST, PGPORT).
class KorSide : public Side {
 public:
  explicit KorSide(const PgServer& server) {
    CheckKor(KorInitialize(0), "KorInitialize");
    CheckKor(KorLogin2(&login_, Text(server.User()), Text(server.Password()), Text(kDatabase), nullptr, Text("Pg")),
             "KorLogin2");
    Define();
    CheckKor(KorOpen(login_, &handle_, Text(kKorTable), kOpenShared), "KorOpen");
  }
  ~KorSide() override {
    KorClose(login_, handle_);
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

  Outcome ScanNext() override {
    UseIndex(kNameIndex, "");
    Outcome outcome;
    for (KORSTATUS status = KorFetch(login_, handle_, kFetchFirst, 0); status == 0;
         status = KorFetch(login_, handle_, kFetchNext, 0)) {
      ++outcome.rows;
      outcome.sum += Cents(Value(kQuantity));
    }
    return outcome;
  }

  Outcome FetchAbsolute(const std::vector<long>& positions) override {
    UseIndex(kNameIndex, "");
    Outcome outcome;
    for (long position : positions) {
      CheckKor(KorFetch(login_, handle_, kFetchAbsolute, position), "KorFetch absolute");
      ++outcome.rows;
      outcome.sum += NameNumber(Value(kName));
    }
    return outcome;
  }

  Outcome CountQuantityAbove99() override { return Count(kQuantityIndex, "QTY > 99"); }
  Outcome CountNameLike77() override { return Count(kNameIndex, "$LIKE(NAME,'%77%')"); }

 private:
  static constexpr USHORT kName = 0, kQuantity = 1, kNote = 2;
  static constexpr LONG kNameIndex = 0, kQuantityIndex = 1;
  static constexpr USHORT kOpenShared = 0, kOpenDefineNew = 4;
  static constexpr USHORT kFetchFirst = 1, kFetchNext = 4, kFetchAbsolute = 5;
  static constexpr USHORT kModifyWhole = 0, kKeyAttribute = 7, kSegmentModifiable = 0x04;

  void Define() {
    PHKORTABLE t = 0;
    CheckKor(KorOpen(login_, &t, Text(kKorTable), kOpenDefineNew), "KorOpen to define");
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

  const char* Value(USHORT field) {
    USHORT type = 0;
    CheckKor(KorGetValue(login_, handle_, field, reinterpret_cast<PBYTE>(value_), &type), "KorGetValue");
    return value_;
  }

  // Selects the index and sets the filter (none when empty; ASCII only).
  void UseIndex(LONG index, const std::string& filter) {
    CheckKor(KorSelectIndex(login_, handle_, index), "KorSelectIndex");
    if (filter.empty()) {
      CheckKor(KorClearFilter(login_, handle_), "KorClearFilter");
    } else {
      CheckKor(KorSetFilter(login_, handle_, Text(filter)), "KorSetFilter " + filter);
    }
  }

  Outcome Count(LONG index, const std::string& filter) {
    UseIndex(index, filter);
    ULONG count = 0;
    CheckKor(KorQueryRecordCount(login_, handle_, &count), "KorQueryRecordCount " + filter);
    CheckKor(KorClearFilter(login_, handle_), "KorClearFilter");
    return Outcome{count, 0};
  }

  PHKORLOGIN login_ = 0;
  PHKORTABLE handle_ = 0;
  char value_[2048] = {};
};

// libpq as a programmer who knows it would use it for the same work: a
// table of the same shape as the one KORPGSQL makes (a position column and
// one column per field, each index over its column and the position), every
// statement prepared once, texts both ways, the scan in keyset pages.
class PqSide : public Side {
 public:
  explicit PqSide(const PgServer& server) {
    const std::string info =
        server.ConnInfo(kDatabase, {{"sslmode", "disable"}, {"connect_timeout", "10"}, {"application_name", "bench"}, {"client_encoding", "SJIS"}});
    conn_ = PQconnectdb(info.c_str());
    Check(PQstatus(conn_) == CONNECTION_OK, std::string("libpq connect: ") + PQerrorMessage(conn_));
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    Command(std::string("CREATE TABLE ") + kPqTable +
            " (pos integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, name text, qty numeric(7,2), note text)");
    Command(std::string("CREATE INDEX ON ") + kPqTable + " (name, pos)");
    Command(std::string("CREATE INDEX ON ") + kPqTable + " (qty, pos)");
    const std::string table = kPqTable;
    Prepare("insert", "INSERT INTO " + table + " (name, qty, note) VALUES ($1, $2, $3)", 3);
    const std::string page = " ORDER BY name, pos LIMIT " + std::to_string(kPageRows);
    // A fetch delivers the whole record, as KorFetch does: every column.
    Prepare("first_page", "SELECT name, pos, qty, note FROM " + table + page, 0);
    Prepare("next_page", "SELECT name, pos, qty, note FROM " + table + " WHERE (name, pos) > ($1, $2)" + page, 2);
    Prepare("at_offset", "SELECT name, pos, qty, note FROM " + table + " ORDER BY name, pos OFFSET $1 LIMIT 1", 1);
    Prepare("count_qty", "SELECT count(*) FROM " + table + " WHERE qty > 99", 0);
    Prepare("count_like", "SELECT count(*) FROM " + table + " WHERE name LIKE '%77%'", 0);
  }
  ~PqSide() override { PQfinish(conn_); }

  // The server process of a connection: this side's, or that of the one
  // program whose application name is given.
  pid_t ServerPidOf(const std::string& application) {
    const std::string sql =
        application.empty()
            ? std::string("SELECT pg_backend_pid()")
            : "SELECT pid FROM pg_stat_activity WHERE application_name = '" + application + "'";
    PGresult* result = PQexec(conn_, sql.c_str());
    Check(PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1,
          "no single server process for " + (application.empty() ? std::string("libpq") : application));
    const pid_t pid = static_cast<pid_t>(std::atol(PQgetvalue(result, 0, 0)));
    PQclear(result);
    return pid;
  }

  void Insert(long rows) override {
    Command("BEGIN");
    for (long i = 0; i < rows; ++i) {
      const std::string name = Name(i), quantity = QuantityText(QuantityCents(i)), note = Note(i);
      const char* values[] = {name.c_str(), quantity.c_str(), note.c_str()};
      Run("insert", 3, values, PGRES_COMMAND_OK);
    }
    Command("COMMIT");
  }

  Outcome ScanNext() override {
    Outcome outcome;
    PGresult* page = Run("first_page", 0, nullptr, PGRES_TUPLES_OK);
    for (;;) {
      const int count = PQntuples(page);
      for (int r = 0; r < count; ++r) {
        ++outcome.rows;
        outcome.sum += Cents(PQgetvalue(page, r, 2));
      }
      if (count < kPageRows) break;
      const std::string name = PQgetvalue(page, count - 1, 0), pos = PQgetvalue(page, count - 1, 1);
      PQclear(page);
      const char* values[] = {name.c_str(), pos.c_str()};
      page = Run("next_page", 2, values, PGRES_TUPLES_OK);
    }
    PQclear(page);
    return outcome;
  }

  Outcome FetchAbsolute(const std::vector<long>& positions) override {
    Outcome outcome;
    for (long position : positions) {
      const std::string offset = std::to_string(position - 1);
      const char* values[] = {offset.c_str()};
      PGresult* row = Run("at_offset", 1, values, PGRES_TUPLES_OK);
      Check(PQntuples(row) == 1, "libpq: no row at an offset");
      ++outcome.rows;
      outcome.sum += NameNumber(PQgetvalue(row, 0, 0));
      PQclear(row);
    }
    return outcome;
  }

  Outcome CountQuantityAbove99() override { return Count("count_qty"); }
  Outcome CountNameLike77() override { return Count("count_like"); }

 private:
  void Command(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    Check(PQresultStatus(result) == PGRES_COMMAND_OK, "libpq " + sql + ": " + PQresultErrorMessage(result));
    PQclear(result);
  }

  void Prepare(const char* name, const std::string& sql, int parameters) {
    PGresult* result = PQprepare(conn_, name, sql.c_str(), parameters, nullptr);
    Check(PQresultStatus(result) == PGRES_COMMAND_OK, "libpq prepare " + sql + ": " + PQresultErrorMessage(result));
    PQclear(result);
  }

  // Runs a prepared statement; the caller clears a result with rows.
  PGresult* Run(const char* name, int count, const char* const* values, ExecStatusType expected) {
    PGresult* result = PQexecPrepared(conn_, name, count, values, nullptr, nullptr, 0);
    Check(PQresultStatus(result) == expected, std::string("libpq ") + name + ": " + PQresultErrorMessage(result));
    if (expected == PGRES_COMMAND_OK) {
      PQclear(result);
      return nullptr;
    }
    return result;
  }

  Outcome Count(const char* statement) {
    PGresult* result = Run(statement, 0, nullptr, PGRES_TUPLES_OK);
    const Outcome outcome{std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10), 0};
    PQclear(result);
    return outcome;
  }

  PGconn* conn_ = nullptr;
};

// --- The run -------------------------------------------------------------------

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

struct Report {
  Measured kor[kWorkloadCount];
  Measured pq[kWorkloadCount];
};

// Times work once on one side, with the statements it sent.
double ClientCpu() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor time of a server process so far (in clock ticks, 10 ms on
// most kernels: good enough for workloads of a second or more).
double ServerCpu(pid_t pid) {
  FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return 0;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* end = std::strrchr(line, ')');  // past the command name, which may hold blanks
  if (!read || end == nullptr) return 0;
  unsigned long user = 0, system = 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  if (std::sscanf(end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) return 0;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Measured Once(pid_t backend, const std::function<Outcome()>& work) {
  Measured m;
  const long before = sends.load();
  const double client = ClientCpu(), server = ServerCpu(backend);
  m.seconds = Seconds([&] { m.outcome = work(); });
  m.clientCpu = ClientCpu() - client;
  m.serverCpu = ServerCpu(backend) - server;
  m.trips = static_cast<double>(sends.load() - before);
  return m;
}

// Runs every wanted workload on both sides: the inserts once each, every
// read workload `runs` times, the sides taking turns, the median counting.
Report RunWorkloads(Side& kor, Side& pq, const Settings& settings, const std::function<void()>& afterInserts) {
  Report report;
  const long rows = settings.rows;
  report.kor[kInsert] = Once(kor.backend, [&] {
    kor.Insert(rows);
    return Outcome{rows, 0};
  });
  report.pq[kInsert] = Once(pq.backend, [&] {
    pq.Insert(rows);
    return Outcome{rows, 0};
  });
  report.kor[kInsert].units = report.pq[kInsert].units = rows;
  afterInserts();

  const std::vector<long> positions = AbsolutePositions(rows);
  auto median = [&](Workload w, std::int64_t units, const std::function<Outcome(Side&)>& work) {
    if (!settings.wanted[w]) return;
    std::vector<double> korTimes, pqTimes;
    for (int run = 0; run < settings.runs; ++run) {
      for (Side* side : {&kor, &pq}) {
        const Measured m = Once(side->backend, [&] { return work(*side); });
        Measured& kept = side == &kor ? report.kor[w] : report.pq[w];
        (side == &kor ? korTimes : pqTimes).push_back(m.seconds);
        kept.outcome = m.outcome;
        kept.trips = m.trips;
        kept.clientCpu += m.clientCpu / settings.runs;
        kept.serverCpu += m.serverCpu / settings.runs;
        kept.units = units;
      }
    }
    report.kor[w].seconds = Median(korTimes);
    report.pq[w].seconds = Median(pqTimes);
  };
  median(kScanNext, rows, [](Side& s) { return s.ScanNext(); });
  median(kAbsolute, kAbsoluteFetches, [&](Side& s) { return s.FetchAbsolute(positions); });
  median(kCountQuantity, rows, [](Side& s) { return s.CountQuantityAbove99(); });
  median(kCountLike, rows, [](Side& s) { return s.CountNameLike77(); });
  return report;
}

double PerSecond(const Measured& m) { return m.seconds > 0 ? m.units / m.seconds : 0; }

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

void PrintReport(const Report& report, const Settings& settings) {
  std::printf("\n%ld rows; read workloads: median of %d runs, the sides taking turns\n", settings.rows, settings.runs);
  std::printf("%-42s %8s %13s %13s %7s  %-7s %s\n", "workload", "unit", "Kor /s", "libpq /s", "ratio", "Kor is",
              "rows found");
  for (int w = 0; w < kWorkloadCount; ++w) {
    if (!settings.wanted[w] && w != kInsert) continue;
    const Measured& a = report.kor[w];
    const Measured& b = report.pq[w];
    const double ratio = PerSecond(b) > 0 ? PerSecond(a) / PerSecond(b) : 0;
    const char* standing = ratio > 1.05 ? "ahead" : ratio < 0.95 ? "behind" : "even";
    std::printf("%-42s %8s %13s %13s %7.*f  %-7s %" PRId64 "\n", kWorkloads[w].label, kWorkloads[w].unit,
                Grouped(PerSecond(a)).c_str(), Grouped(PerSecond(b)).c_str(), ratio < 0.1 ? 4 : 2, ratio, standing,
                a.outcome.rows);
  }
  std::printf("ratio: Kor's speed over libpq's (above 1: Kor is ahead; within 5%% of 1: even)\n");
  std::printf("\nwhere one run's time goes, in ms: wall (median), processor time of the program and of the server\n"
              "process of its connection (means), and the statements sent\n");
  std::printf("%-42s %9s %9s %9s %9s  %9s %9s %9s %9s\n", "workload", "Kor wall", "client", "server", "trips",
              "pq wall", "client", "server", "trips");
  for (int w = 0; w < kWorkloadCount; ++w) {
    if (!settings.wanted[w] && w != kInsert) continue;
    const Measured& a = report.kor[w];
    const Measured& b = report.pq[w];
    std::printf("%-42s %9s %9s %9s %9s  %9s %9s %9s %9s\n", kWorkloads[w].label, Grouped(a.seconds * 1e3).c_str(),
                Grouped(a.clientCpu * 1e3).c_str(), Grouped(a.serverCpu * 1e3).c_str(), Grouped(a.trips).c_str(),
                Grouped(b.seconds * 1e3).c_str(), Grouped(b.clientCpu * 1e3).c_str(),
                Grouped(b.serverCpu * 1e3).c_str(), Grouped(b.trips).c_str());
  }
}

void CheckSameWork(const Report& report) {
  for (int w = 0; w < kWorkloadCount; ++w) {
    const Outcome& a = report.kor[w].outcome;
    const Outcome& b = report.pq[w].outcome;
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

// The scratch directory goes when the run ends, also when it fails.
void RemoveAtExit(const std::string& dir) {
  static std::string removed;
  removed = dir;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(removed, ignored);
  });
}

constexpr const char* kScratchVariable = "KOR_BENCH_SCRATCH";

// KORSQL reads its configuration when it is loaded, so the run's own
// configuration (the engine "Pg" and nothing else, no user profile) must be
// in the environment before the program starts: the first start writes it
// and starts the program again.
void StartInOwnConfiguration(char** argv) {
  const std::string dir = kor::bench::ScratchDirectory("bench-pgsql");
  FILE* profile = std::fopen((dir + "/KORSQL.INI").c_str(), "w");
  Check(profile != nullptr, "cannot write KORSQL.INI");
  std::fputs("[sqlkorvans]\ndatabase=Pg:KORPGSQL\n", profile);
  std::fclose(profile);
  setenv("KOR_PROFILE_PATH", dir.c_str(), 1);
  setenv("KOR_USER_PROFILE", (dir + "/user.ini").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_DIRS", dir.c_str(), 1);
  setenv(kScratchVariable, dir.c_str(), 1);
  execv("/proc/self/exe", argv);
  Check(false, "cannot start again in the run's own configuration");
}

// The run's server, stopped (and its directory removed) when the program
// ends, also through a failed Check. Without TLS: both sides talk plain TCP.
PgServer& Server() {
  static PgServer server;
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseArguments(argc, argv);
  const char* scratch = std::getenv(kScratchVariable);
  if (scratch == nullptr) StartInOwnConfiguration(argv);
  RemoveAtExit(scratch);
  alarm(kRunLimitSeconds);

  PgServer& server = Server();
  std::string why;
  const double starting = Seconds([&] {
    Check(server.Start(&why), "the private server did not start: " + why);
    Check(server.CreateDatabase(kDatabase, &why), why);
    Check(server.Execute(kDatabase,
                         std::string("ALTER DATABASE ") + kDatabase + " SET statement_timeout = '" +
                             kStatementTimeout + "'",
                         &why),
          why);
  });
  std::printf("private server on %s:%d, started in %.1f s\n", server.Host().c_str(), server.Port(), starting);
  // How KORPGSQL finds the server: libpq's variables.
  setenv("PGHOST", server.Host().c_str(), 1);
  setenv("PGPORT", std::to_string(server.Port()).c_str(), 1);
  setenv("PGSSLMODE", "disable", 1);
  setenv("PGCONNECT_TIMEOUT", "10", 1);
  unsetenv("PGPASSWORD");
  unsetenv("PGSERVICE");

  Report report;
  {
    KorSide kor(server);
    PqSide pq(server);
    pq.backend = pq.ServerPidOf("");
    kor.backend = pq.ServerPidOf("KORPGSQL");
    const double running = Seconds([&] {
      report = RunWorkloads(kor, pq, settings, [&] {
        // Both tables as they settle after a load: visibility known, planner
        // statistics taken (untimed, outside every workload).
        const std::string tables = std::string("\"") + kKorTable + "\", " + kPqTable;
        Check(server.Execute(kDatabase, "VACUUM (ANALYZE) " + tables, &why), why);
      });
    });
    std::printf("both sides: %.1f s\n", running);
  }
  server.Stop();

  CheckSameWork(report);
  PrintReport(report, settings);
  return 0;
}
