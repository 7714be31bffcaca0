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

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/figures.h"
#include "bench/common/kor_calls.h"
#include "bench/common/own_configuration.h"
#include "bench/common/three_field_rows.h"
#include "bench/common/three_field_table.h"
#include "bench/common/timing.h"
#include "bench/common/workloads.h"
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

namespace kor::bench {
namespace {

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

constexpr WorkloadInfo kWorkloads[] = {
#define KOR_PG_BENCH_INFO(name, label, unit) {label, unit},
    KOR_PG_BENCH_WORKLOADS(KOR_PG_BENCH_INFO)
#undef KOR_PG_BENCH_INFO
};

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

struct Measured {
  double seconds = 0;
  std::int64_t units = 0;  // work done: rows, or fetches
  double trips = 0;        // statements sent per run
  double clientCpu = 0;    // seconds this process was on a core, per run
  double serverCpu = 0;    // seconds the side's server process was on a core, per run
  Outcome outcome;
};

// --- The two sides -----------------------------------------------------------

// The workloads on one side: those of ThreeFieldSide.
class Side : public ThreeFieldSide {
 public:
  pid_t backend = -1;  // the server process of the side's connection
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
    DefineThreeFieldTable(login_, kKorTable);
    CheckKor(KorOpen(login_, &handle_, Text(kKorTable), kOpenShared), "KorOpen");
  }
  ~KorSide() override {
    KorClose(login_, handle_);
    KorLogout(login_);
    KorTerminate();
  }

  void Insert(long rows) override { InsertThreeFieldRows(login_, handle_, rows); }

  Outcome ScanNext() override {
    UseIndex(kNameIndex, "");
    Outcome outcome;
    for (KORSTATUS status = KorFetch(login_, handle_, kFetchFirst, 0); status == 0;
         status = KorFetch(login_, handle_, kFetchNext, 0)) {
      ++outcome.rows;
      outcome.sum += Cents(Value(kQuantityField));
    }
    return outcome;
  }

  Outcome FetchAbsolute(const std::vector<long>& positions) override {
    UseIndex(kNameIndex, "");
    Outcome outcome;
    for (long position : positions) {
      CheckKor(KorFetch(login_, handle_, kFetchAbsolute, position), "KorFetch absolute");
      ++outcome.rows;
      outcome.sum += NameNumber(Value(kNameField));
    }
    return outcome;
  }

  Outcome CountQuantityAbove99() override { return Count(kQuantityIndex, "QTY > 99"); }
  Outcome CountNameLike77() override { return Count(kNameIndex, "$LIKE(NAME,'%77%')"); }

 private:
  static constexpr USHORT kOpenShared = 0;
  static constexpr USHORT kFetchFirst = 1, kFetchNext = 4, kFetchAbsolute = 5;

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

void PrintReport(const Report& report, const Settings& settings) {
  std::printf("\n%ld rows; read workloads: median of %d runs, the sides taking turns\n", settings.rows, settings.runs);
  std::printf("%-42s %8s %13s %13s %7s  %-7s %s\n", "workload", "unit", "Kor /s", "libpq /s", "ratio", "Kor is",
              "rows found");
  for (int w = 0; w < kWorkloadCount; ++w) {
    if (!settings.wanted[w] && w != kInsert) continue;
    const Measured& a = report.kor[w];
    const Measured& b = report.pq[w];
    const double ratio = PerSecond(b) > 0 ? PerSecond(a) / PerSecond(b) : 0;
    std::printf("%-42s %8s %13s %13s %7.*f  %-7s %" PRId64 "\n", kWorkloads[w].label, kWorkloads[w].unit,
                Grouped(PerSecond(a)).c_str(), Grouped(PerSecond(b)).c_str(), ratio < 0.1 ? 4 : 2, ratio,
                Standing(ratio), a.outcome.rows);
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
  for (int w = 0; w < kWorkloadCount; ++w) CheckSameOutcome(kWorkloads[w], report.kor[w].outcome, report.pq[w].outcome);
}

// The run's server, stopped (and its directory removed) when the program
// ends, also through a failed Check. Without TLS: both sides talk plain TCP.
PgServer& Server() {
  static PgServer server;
  return server;
}

int Main(int argc, char** argv) {
  const Settings settings = ParseArguments(argc, argv, kWorkloads);
  // The run's own configuration: the engine "Pg" and nothing else.
  RunInOwnConfiguration(
      "bench-pgsql",
      [](const std::string& dir) {
        FILE* profile = std::fopen((dir + "/KORSQL.INI").c_str(), "w");
        Check(profile != nullptr, "cannot write KORSQL.INI");
        std::fputs("[sqlkorvans]\ndatabase=Pg:KORPGSQL\n", profile);
        std::fclose(profile);
      },
      argv);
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

}  // namespace
}  // namespace kor::bench

int main(int argc, char** argv) { return kor::bench::Main(argc, argv); }
