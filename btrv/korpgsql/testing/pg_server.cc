/*
 * Runs a private PostgreSQL server for tests. Launch finds initdb and postgres, picks an account
 * other than root to run them as, makes a short temporary directory, runs initdb with a random
 * password, can make a self-signed certificate with openssl, then starts postgres on a free
 * loopback port and tries again when another process takes that port first. Every child process
 * goes through Spawn, which reports a failure before exec back through a close-on-exec pipe.
 * PgServer keeps the pid, port, directory, password and a failure that repeats on each later
 * Start; Stop tears things down only in the process that started the server, so a forked copy
 * never kills its parent's server.
 */
#include "btrv/korpgsql/testing/pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

// Read by ChildEnvironment to copy this process's environment.
extern char** environ;

namespace kor::pgtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Time limits for initdb, for the server to accept connections, and for a fast shutdown before
// SIGKILL.
constexpr seconds kInitdbLimit{120};
constexpr seconds kReadyLimit{30};
constexpr seconds kShutdownLimit{20};
// Number of server launches Launch makes while the chosen port keeps turning out to be taken.
constexpr int kPortAttempts = 5;
// The longest Unix socket path the directory may lead to ("/sock/.s.PGSQL.NNNNN"
// after it); sun_path holds 108 bytes with the terminating NUL.
constexpr size_t kSocketPathLimit = 107;

std::string ErrnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// The account the server programs run as.
struct Account {
  bool change = false;  // true when running as root: switch to uid/gid
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

// A process not running as root runs the programs as itself, with change false. As root it takes
// the first of postgres and nobody whose uid is not 0, because the PostgreSQL server programs
// refuse to run as root.
bool FindAccount(Account* account, std::string* why) {
  if (geteuid() != 0) {
    account->uid = geteuid();
    account->gid = getegid();
    return true;
  }
  for (const char* name : {"postgres", "nobody"}) {
    // If the entry's strings do not fit in 16384 bytes, getpwnam_r fails and this name is skipped.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwnam_r(name, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && pw.pw_uid != 0) {
      *account = {true, pw.pw_uid, pw.pw_gid, name};
      return true;
    }
  }
  *why = "running as root, and neither a postgres nor a nobody account exists to run the server as";
  return false;
}

bool IsExecutable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// Searches PATH in order and returns the first directory with an executable `name`. Empty PATH
// entries are skipped, and an unset PATH falls back to the listed default.
std::optional<fs::path> FindInPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && IsExecutable(fs::path(dir) / name)) return fs::path(dir) / name;
  }
  return std::nullopt;
}

// The environment for the programs run: ours without the PG* variables, which
// would redirect them, and with HOME in the temporary directory.
std::vector<std::string> ChildEnvironment(const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    // Drops every variable that starts with "PG" (PGHOST, PGPORT and any other), plus HOME. With
    // an empty `home`, as Capture passes, the child gets no HOME at all.
    if (v.starts_with("PG") || v.starts_with("HOME=")) continue;
    env.emplace_back(v);
  }
  if (!home.empty()) env.push_back("HOME=" + home);
  return env;
}

// A program to run as a child process.
struct Program {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;
  const Account* account = nullptr;  // switch to it when it says so
  std::string cwd = "/";
  int out_fd = -1;  // standard output and error; -1: /dev/null
  int death_signal = SIGKILL;  // sent when the starting thread ends
};

// The pointers point into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged. The list ends in nullptr, as execve needs, and is built before fork so the child does
// not allocate.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What went wrong in a child before it ran its program.
struct SpawnFailure {
  // 0 to 4, in the order of kSpawnStages below, as passed to fail() in the child.
  int stage;  // an index in kSpawnStages
  int err;
};
constexpr const char* kSpawnStages[] = {"redirect output", "change directory", "change user",
                                        "set the parent death signal", "execute"};

// Starts `program` with fork and exec; between them only async-signal-safe
// calls. A failure in the child before exec comes back through a pipe.
pid_t Spawn(Program program, std::string* why) {
  std::vector<char*> argv = CStrings(program.argv);
  std::vector<char*> envp = CStrings(program.env);
  // Becomes the child's standard input, and its output too when out_fd is -1.
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    *why = ErrnoText("/dev/null", errno);
    return -1;
  }
  // The write end closes when execve succeeds, so the parent reads end-of-file. Only a failure
  // writes a SpawnFailure.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *why = ErrnoText("pipe", errno);
    close(null_fd);
    return -1;
  }
  const int out_fd = program.out_fd >= 0 ? program.out_fd : null_fd;
  // Taken before fork so the child can tell whether its parent has already gone.
  const pid_t parent = getpid();
  const bool change = program.account != nullptr && program.account->change;
  const uid_t uid = change ? program.account->uid : 0;
  const gid_t gid = change ? program.account->gid : 0;
  sigset_t none;
  sigemptyset(&none);

  const pid_t pid = fork();
  if (pid == 0) {
    // Captures errno at once. The struct is far smaller than PIPE_BUF, so the parent reads it
    // whole; the child then exits with 127.
    auto fail = [&](int stage) {
      const SpawnFailure f{stage, errno};
      [[maybe_unused]] ssize_t n = write(report[1], &f, sizeof f);
      _exit(127);
    };
    // The signal mask survives exec, so signals the parent blocks are unblocked for the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) fail(0);
    // Nothing else of ours reaches the program.
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    if (chdir(program.cwd.c_str()) != 0) fail(1);
    // Groups are set before the uid, because after setuid the process can no longer change its
    // groups.
    if (change && (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) fail(2);
    // After the credentials change, which clears it. A parent gone already
    // would never send the signal.
    if (prctl(PR_SET_PDEATHSIG, program.death_signal) != 0) fail(3);
    // Exits at once when the parent ended before prctl took effect.
    if (getppid() != parent) _exit(1);
    execve(argv[0], argv.data(), envp.data());
    fail(4);
  }
  // Saved because the close calls below may change errno.
  const int fork_errno = errno;
  // The parent must close its write end; otherwise read below would never see end-of-file.
  close(report[1]);
  close(null_fd);
  if (pid < 0) {
    close(report[0]);
    *why = ErrnoText("fork", fork_errno);
    return -1;
  }
  SpawnFailure f{};
  ssize_t n;
  // Blocks until the child has exec'd (0 bytes, end-of-file) or has reported a failure (a whole
  // struct); EINTR is retried.
  do n = read(report[0], &f, sizeof f);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  // A whole struct means the child failed and exited with 127, so it is reaped here and no pid is
  // returned.
  if (n == static_cast<ssize_t>(sizeof f)) {
    *why = ErrnoText(program.argv[0] + ": could not " + kSpawnStages[f.stage], f.err);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Waits at most `limit` for `pid` to end. True when it has (and is reaped).
bool WaitExit(pid_t pid, Clock::duration limit, int* status) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  WaitExit(pid, seconds(10), &status);
}

// For example exit(1) gives "exit status 1"; a kill gives "signal " followed by the signal's
// description.
std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::string FileTail(const fs::path& file, size_t lines, std::streamoff from = 0) {
  std::ifstream in(file);
  in.seekg(from);
  std::deque<std::string> tail;
  std::string line;
  while (std::getline(in, line)) {
    tail.push_back(line);
    if (tail.size() > lines) tail.pop_front();
  }
  std::string out;
  for (const std::string& l : tail) out += l + "\n";
  return out;
}

// Runs `program` to its end, its output to `log`; true when it exits with 0.
bool Run(Program program, const fs::path& log, Clock::duration limit, std::string* why) {
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = ErrnoText(log.string(), errno);
    return false;
  }
  // Copied before `program` is moved into Spawn.
  const std::string name = fs::path(program.argv[0]).filename();
  program.out_fd = fd;
  const pid_t pid = Spawn(std::move(program), why);
  // The child has its own copy of the descriptor, so the parent's is closed at once.
  close(fd);
  if (pid < 0) return false;
  int status = 0;
  if (!WaitExit(pid, limit, &status)) {
    KillAndReap(pid);
    *why = name + " did not finish in time; its output:\n" + FileTail(log, 20);
    return false;
  }
  // Any nonzero wait status, including death by a signal, counts as failure.
  if (status != 0) {
    *why = name + " failed (" + ExitText(status) + "); its output:\n" + FileTail(log, 20);
    return false;
  }
  return true;
}

// The standard output of a short command, or nothing.
std::string Capture(std::vector<std::string> argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  Program program{std::move(argv), ChildEnvironment("")};
  program.out_fd = out[1];
  std::string why;
  const pid_t pid = Spawn(std::move(program), &why);
  close(out[1]);
  std::string text;
  if (pid > 0) {
    const auto deadline = Clock::now() + seconds(10);
    pollfd p{out[0], POLLIN, 0};
    char buf[512];
    while (Clock::now() < deadline && poll(&p, 1, 100) >= 0) {
      if (p.revents == 0) continue;
      const ssize_t n = read(out[0], buf, sizeof buf);
      // 0 means the command closed its output.
      if (n <= 0) break;
      text.append(buf, n);
    }
    KillAndReap(pid);
  }
  close(out[0]);
  return text;
}

bool HasServerPrograms(const fs::path& dir) { return IsExecutable(dir / "initdb") && IsExecutable(dir / "postgres"); }

// The numeric parts of a version directory name ("15", "9.6").
std::vector<int> VersionOf(const std::string& name) {
  std::vector<int> parts;
  std::stringstream in(name);
  std::string part;
  while (std::getline(in, part, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    parts.push_back(std::stoi(part));
  }
  return parts;
}

// Looks in order at the configured directory (with no fallback when it is set), then pg_config
// --bindir, then the newest version under /usr/lib/postgresql that has both programs.
bool FindPrograms(const std::string& configured, fs::path* bin_dir, std::string* why) {
  if (!configured.empty()) {
    *bin_dir = configured;
    if (HasServerPrograms(*bin_dir)) return true;
    *why = "no initdb and postgres in " + configured;
    return false;
  }
  if (const auto pg_config = FindInPath("pg_config")) {
    std::string dir = Capture({pg_config->string(), "--bindir"});
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
    if (!dir.empty() && HasServerPrograms(dir)) {
      *bin_dir = dir;
      return true;
    }
  }
  std::vector<int> best;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::vector<int> version = VersionOf(entry.path().filename());
    // The vectors compare part by part: {9, 6} < {15} < {15, 1}. So the highest version wins
    // whatever order the directory lists in.
    if (!version.empty() && version > best && HasServerPrograms(entry.path() / "bin")) {
      best = version;
      *bin_dir = entry.path() / "bin";
    }
  }
  if (!best.empty()) return true;
  *why = "no initdb and postgres in pg_config --bindir or /usr/lib/postgresql/*/bin";
  return false;
}

// Whether `account` can reach `dir` through every directory above it.
bool Reachable(const fs::path& dir, const Account& account) {
  fs::path p;
  for (const fs::path& part : dir) {
    p /= part;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return false;
    const mode_t bit = st.st_uid == account.uid ? S_IXUSR : st.st_gid == account.gid ? S_IXGRP : S_IXOTH;
    if ((st.st_mode & bit) == 0) return false;
  }
  return true;
}

// Tries TMPDIR (only if it is absolute), then /tmp.
bool MakeTempDir(const Account& account, std::string* dir, std::string* why) {
  std::vector<std::string> bases;
  if (const char* t = getenv("TMPDIR"); t != nullptr && t[0] == '/') bases.emplace_back(t);
  bases.emplace_back("/tmp");
  const std::string name = "/kor-pg-XXXXXX";
  std::string failure;
  for (std::string base : bases) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // For /tmp: 4 + 14 ("/kor-pg-XXXXXX") + 20 ("/sock/.s.PGSQL.65535") = 38, within 107. Any base
    // longer than 73 characters is skipped.
    if (base.size() + name.size() + std::strlen("/sock/.s.PGSQL.65535") > kSocketPathLimit) continue;
    if (account.change && !Reachable(base, account)) continue;
    std::string path = base + name;
    if (mkdtemp(path.data()) != nullptr) {
      *dir = path;
      return true;
    }
    failure = ErrnoText("could not make a directory in " + base, errno);
  }
  *why = failure.empty() ? "no temporary directory that the server can reach with a short enough path" : failure;
  return false;
}

// Makes `path` (a directory, or a file with `contents`) owned by the account.
bool MakeOwned(const fs::path& path, const Account& account, const std::string* contents, std::string* why) {
  if (contents == nullptr) {
    if (mkdir(path.c_str(), 0700) != 0) {
      *why = ErrnoText(path.string(), errno);
      return false;
    }
  } else {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, contents->data(), contents->size()) != static_cast<ssize_t>(contents->size())) {
      *why = ErrnoText(path.string(), errno);
      if (fd >= 0) close(fd);
      return false;
    }
    close(fd);
  }
  if (account.change && chown(path.c_str(), account.uid, account.gid) != 0) {
    *why = ErrnoText("chown " + path.string(), errno);
    return false;
  }
  return true;
}

// Fills 24 bytes from getrandom, retrying until all arrive. Each byte modulo 62 picks one of the
// 62 letters and digits, giving a 24-character password.
std::string RandomPassword() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[24];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += n;
  }
  std::string password;
  for (unsigned char b : bytes) password += kChars[b % (sizeof kChars - 1)];
  return password;
}

// A TCP port on 127.0.0.1 that nobody listens on at the moment.
int FreePort(std::string* why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  } else {
    *why = ErrnoText("choosing a free port", errno);
  }
  if (fd >= 0) close(fd);
  return port;
}

enum class Outcome { kReady, kPortTaken, kFailed };

// Waits for the server `*pid` to take connections on `conninfo`; `*pid`
// becomes -1 when it has ended instead. Its output is in `log` from
// `log_start` on.
Outcome AwaitReady(pid_t* pid, const std::string& conninfo, const fs::path& log, std::streamoff log_start,
                   std::string* why) {
  const auto deadline = Clock::now() + kReadyLimit;
  for (;;) {
    int status = 0;
    if (waitpid(*pid, &status, WNOHANG) == *pid) {
      *pid = -1;
      const std::string output = FileTail(log, 20, log_start);
      *why = "the PostgreSQL server ended while starting (" + ExitText(status) + "); its log:\n" + output;
      // Only the log written since log_start is searched, so an earlier attempt's bind error does
      // not count.
      return output.find("could not bind") != std::string::npos ? Outcome::kPortTaken : Outcome::kFailed;
    }
    if (PQping(conninfo.c_str()) == PQPING_OK) return Outcome::kReady;
    if (Clock::now() >= deadline) {
      *why = "the PostgreSQL server was not ready within " + std::to_string(kReadyLimit.count()) + " s; its log:\n" +
             FileTail(log, 20, log_start);
      return Outcome::kFailed;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// Keeps the order of `base`, puts an override's value in place of its key, then appends the
// remaining overrides in key order. Empty values are left out, such as the password before Start.
// With base connect_timeout 10 and override connect_timeout 2, the string gets
// connect_timeout='2'.
std::string BuildConnInfo(const std::vector<std::pair<std::string, std::string>>& base,
                          const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> rest = overrides;
  std::string out;
  auto add = [&out](const std::string& key, const std::string& value) {
    if (value.empty()) return;
    if (!out.empty()) out += ' ';
    out += key + "=" + QuoteConnValue(value);
  };
  for (const auto& [key, value] : base) {
    const auto o = rest.find(key);
    add(key, o != rest.end() ? o->second : value);
    if (o != rest.end()) rest.erase(o);
  }
  for (const auto& [key, value] : rest) add(key, value);
  return out;
}

}  // namespace

std::string QuoteConnValue(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Doubles embedded double quotes: a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

PgServer::PgServer(PgServerOptions options) : options_(std::move(options)) {}

PgServer::~PgServer() { Stop(); }

// One server per process, created on first call. Its destructor runs Stop at exit.
PgServer* PgServer::Shared() {
  static PgServer server(PgServerOptions{.tls = true, .bin_dir = {}});
  return &server;
}

// A server that this process started counts as running; in a forked child it does not, and the
// child launches its own. After a failure, later calls return the same message without trying
// again until Stop clears it.
bool PgServer::Start(std::string* why) {
  if (pid_ > 0 && owner_ == getpid()) return true;
  if (!failure_.empty()) {
    *why = failure_;
    return false;
  }
  // Set before Launch so that Stop, called on failure, still removes this attempt's process and
  // directory.
  owner_ = getpid();
  why->clear();
  if (Launch(why)) return true;
  Stop();
  failure_ = why->empty() ? "the PostgreSQL server did not start" : *why;
  *why = failure_;
  return false;
}

bool PgServer::Launch(std::string* why) {
  fs::path bin_dir;
  if (!FindPrograms(options_.bin_dir, &bin_dir, why)) {
    // Recorded so a caller can skip its tests rather than fail them.
    programs_missing_ = true;
    *why = "PostgreSQL server programs not installed (" + *why + ")";
    return false;
  }
  programs_missing_ = false;
  Account account;
  if (!FindAccount(&account, why) || !MakeTempDir(account, &dir_, why)) return false;
  const fs::path dir = dir_;
  // mkdtemp made the directory owned by the current user, so the server's account gets it here.
  if (account.change && chown(dir.c_str(), account.uid, account.gid) != 0) {
    *why = ErrnoText("chown " + dir.string(), errno);
    return false;
  }
  const std::vector<std::string> env = ChildEnvironment(dir);
  // Every program gets the same environment and account, and runs in the temporary directory.
  auto program = [&](std::vector<std::string> argv) { return Program{std::move(argv), env, &account, dir}; };

  // The cluster, with the test user's password given through a private file.
  password_ = RandomPassword();
  const fs::path pwfile = dir / "pwfile";
  if (!MakeOwned(dir / "sock", account, nullptr, why) || !MakeOwned(pwfile, account, &password_, why)) return false;
  // Local socket logins need no password; TCP logins use scram-sha-256 with the password from
  // pwfile.
  const bool initdb_ok = Run(program({bin_dir / "initdb", "--pgdata=" + (dir / "data").string(), "--auth-local=trust",
                                      "--auth-host=scram-sha-256", "--username=" + User(),
                                      "--pwfile=" + pwfile.string(), "--encoding=UTF8", "--locale=C", "--no-sync"}),
                             dir / "initdb.log", kInitdbLimit, why);
  std::error_code ec;
  // Removed whether initdb succeeded or not, so the password stays on disk only while initdb runs.
  fs::remove(pwfile, ec);
  if (!initdb_ok) return false;

  // The port (args[2]) is chosen below.
  std::vector<std::string> args = {bin_dir / "postgres", "-p", "", "-D", dir / "data", "-k", dir / "sock", "-h", Host(),
                                   "-c", "fsync=off", "-c", "full_page_writes=off", "-c", "synchronous_commit=off"};
  tls_ = false;
  tls_unavailable_.clear();
  if (options_.tls) {
    if (const auto openssl = FindInPath("openssl")) {
      const fs::path cert = dir / "server.crt", key = dir / "server.key";
      // -nodes leaves the key without a passphrase, so the server can read it at start. The
      // program runs as the server's account, so that account owns the files.
      if (!Run(program({*openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "7", "-subj", "/CN=" + Host(), "-keyout", key, "-out", cert}),
               dir / "openssl.log", seconds(30), why)) {
        return false;
      }
      // The server refuses a key that others may read.
      if (chmod(key.c_str(), 0600) != 0) {
        *why = ErrnoText("chmod " + key.string(), errno);
        return false;
      }
      args.insert(args.end(), {"-c", "ssl=on", "-c", "ssl_cert_file=" + cert.string(), "-c",
                               "ssl_key_file=" + key.string()});
      tls_ = true;
    } else {
      tls_unavailable_ = "the openssl command is not installed";
    }
  } else {
    tls_unavailable_ = "TLS was not asked for";
  }

  // The server, on a free port; another process may take the port first.
  const fs::path log = dir / "server.log";
  // One log is shared by all attempts. log_start marks each attempt's own part for AwaitReady.
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    *why = ErrnoText(log.string(), errno);
    return false;
  }
  Outcome outcome = Outcome::kFailed;
  for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
    port_ = FreePort(why);
    if (port_ < 0) break;
    args[2] = std::to_string(port_);
    const auto log_start = static_cast<std::streamoff>(fs::file_size(log, ec));
    Program server = program(args);
    server.out_fd = log_fd;
    server.death_signal = SIGQUIT;  // immediate shutdown
    pid_ = Spawn(std::move(server), why);
    if (pid_ < 0) break;
    // Pings use a 2 s connect_timeout in place of the default 10.
    outcome = AwaitReady(&pid_, ConnInfo("postgres", {{"connect_timeout", "2"}}), log, log_start, why);
    // Only a port clash retries. A failure of FreePort or Spawn ends the loop, and only kReady
    // returns true.
    if (outcome != Outcome::kPortTaken) break;
  }
  close(log_fd);
  return outcome == Outcome::kReady;
}

// SIGINT asks for a fast shutdown; after 20 s SIGKILL follows. Another process holding a copy only
// clears its fields. failure_ is cleared so the next Start tries again, while programs_missing_
// and tls_unavailable_ are kept.
void PgServer::Stop() {
  if (owner_ == getpid()) {
    if (pid_ > 0) {
      kill(pid_, SIGINT);  // fast shutdown
      int status;
      if (!WaitExit(pid_, kShutdownLimit, &status)) KillAndReap(pid_);
    }
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  pid_ = -1;
  port_ = 0;
  dir_.clear();
  password_.clear();
  failure_.clear();
  tls_ = false;
}

bool PgServer::Running() const {
  return pid_ > 0 && owner_ == getpid();
}

bool PgServer::ProgramsMissing() const {
  return programs_missing_;
}

bool PgServer::TlsEnabled() const {
  return pid_ > 0 && tls_;
}

std::string PgServer::TlsUnavailable() const {
  return tls_unavailable_;
}

int PgServer::Port() const {
  return port_;
}

std::string PgServer::SocketDir() const {
  return dir_.empty() ? std::string() : dir_ + "/sock";
}

std::string PgServer::Password() const {
  return password_;
}

pid_t PgServer::ServerPid() const {
  return pid_;
}

std::string PgServer::Directory() const {
  return dir_;
}

// The whole log, across every port attempt.
std::string PgServer::LogTail(size_t lines) const {
  return dir_.empty() ? std::string() : FileTail(fs::path(dir_) / "server.log", lines);
}

std::string PgServer::ConnInfo(const std::string& dbname, const std::map<std::string, std::string>& overrides) const {
  return BuildConnInfo({{"host", Host()},
                        {"port", std::to_string(port_)},
                        {"dbname", dbname},
                        {"user", User()},
                        {"password", password_},
                        {"connect_timeout", "10"}},
                       overrides);
}

// A directory as host makes libpq use the Unix socket, where initdb set trust, so no password is
// given.
std::string PgServer::SocketConnInfo(const std::string& dbname) const {
  return BuildConnInfo({{"host", SocketDir()}, {"port", std::to_string(port_)}, {"dbname", dbname}, {"user", User()}},
                       {});
}

// Opens one connection per call and always finishes it, even after a failed connect. A result
// counts as success when it is either command-ok or tuples-ok.
bool PgServer::Execute(const std::string& dbname, const std::string& sql, std::string* why) const {
  PGconn* conn = PQconnectdb(ConnInfo(dbname).c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (!ok) {
    *why = std::string("could not connect to ") + dbname + ": " + PQerrorMessage(conn);
  } else {
    // Discards server notices instead of letting libpq print them.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);  // e.g. "does not exist, skipping"
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) *why = sql + ": " + PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(conn);
  return ok;
}

// Runs from the postgres database, because a database cannot be created from within itself. It
// uses template0, which PostgreSQL requires when the locale or encoding may differ from
// template1's.
bool PgServer::CreateDatabase(const std::string& name, std::string* why) const {
  return Execute("postgres",
                 "CREATE DATABASE " + QuoteIdentifier(name) +
                     " ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0",
                 why);
}

// IF EXISTS makes a missing database succeed with a silenced notice. WITH (FORCE) ends other
// sessions still connected to it.
bool PgServer::DropDatabase(const std::string& name, std::string* why) const {
  return Execute("postgres", "DROP DATABASE IF EXISTS " + QuoteIdentifier(name) + " WITH (FORCE)", why);
}

}  // namespace kor::pgtest
