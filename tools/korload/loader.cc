// The Kor side of korload: one login, the definition calls for each table,
// the rows inserted and read back value by value, and the move of the
// finished tables into the target directory with everything undone on a
// failure.
#include "tools/korload/loader.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "kor/korapi.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/text/cp932.h"
#include "tools/korsh/explain.h"
#include "tools/korsh/status_text.h"

namespace kor::korload {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxTableName = 127;  // the engine keeps table names in 128 bytes
constexpr std::size_t kValueBufferSize = 2048;  // longer than any field text with its NUL
constexpr USHORT kModifyWhole = 0;              // field descriptor as a whole
constexpr USHORT kKeyAttribute = 7;
constexpr USHORT kOpenExclusive = 1;
constexpr USHORT kOpenDefineNew = 4;
constexpr USHORT kExistsTest = 1;  // the copy call only tests the target name
constexpr USHORT kFileExists = 80;
constexpr std::size_t kProgressStep = 1000;
// The name a table is built under on a server, beside its own.
constexpr const char* kServerWorkSuffix = "$korload";

// The work directories of runs in the target: ".korload-<pid>" or
// ".korload-<pid>-<n>", holding the lock file while their run lives and the
// marker file while their tables move into the target.
constexpr std::string_view kWorkPrefix = ".korload-";
constexpr const char* kLockFile = "lock";
constexpr const char* kMovingFile = "moving";
constexpr std::array<const char*, 2> kTableFileExtensions = {".ZBS", ".ZBD"};

// A failed step: what was being done and the status it got.
std::string Failed(const std::string& what, KORSTATUS status) {
  return what + ": " + korsh::StatusMessage(status);
}

std::optional<std::string> ToCp932(const std::string& utf8) {
  platform::TextConversion converted = platform::Utf8ToCp932(utf8);
  if (!converted.ok || utf8.find('\0') != std::string::npos) return std::nullopt;
  return std::move(converted.text);
}

std::string ToUtf8(const std::string& cp932) {
  platform::TextConversion converted = platform::Cp932ToUtf8(cp932);
  return converted.ok ? converted.text : cp932;
}

class Session {
 public:
  Session() { KorInitialize(0); }
  ~Session() {
    if (loggedIn_) KorLogout(login_);
    KorTerminate();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  KORSTATUS Login(const std::string& engine932) {
    // No user name: the catalogue program logs in without one, and a table
    // whose data file names an owner would refuse it.
    char empty[1] = "";
    std::string engine = engine932;
    const KORSTATUS status = engine.empty() ? KorLogin(&login_, empty, empty, empty, empty)
                                            : KorLogin2(&login_, empty, empty, empty, empty, engine.data());
    loggedIn_ = status == 0;
    return status;
  }
  PHKORLOGIN login() const { return login_; }

 private:
  PHKORLOGIN login_ = 0;
  bool loggedIn_ = false;
};

class OpenTable {
 public:
  OpenTable(PHKORLOGIN login, const std::string& name932, USHORT mode) : login_(login) {
    std::string name = name932;
    status_ = KorOpen(login_, &handle_, name.data(), mode);
  }
  ~OpenTable() {
    if (status_ == 0) KorClose(login_, handle_);
  }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  KORSTATUS status() const { return status_; }
  PHKORTABLE handle() const { return handle_; }

 private:
  PHKORLOGIN login_;
  PHKORTABLE handle_ = 0;
  KORSTATUS status_ = 0;
};

// A file opened through the file layer denying all others, closed at the
// end of the scope: the lock of a work directory.
class LockFile {
 public:
  LockFile() = default;
  ~LockFile() { Release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // The system's return code: ERROR_SHARING_VIOLATION while another holds it.
  std::uint32_t Take(const fs::path& path, bool create) {
    const std::optional<std::string> name = ToCp932(path.string());
    if (!name) return platform::ERROR_INVALID_NAME;
    const std::uint32_t action =
        platform::OPEN_ACTION_OPEN_IF_EXISTS | (create ? platform::OPEN_ACTION_CREATE_IF_NEW : 0);
    const std::uint32_t rc = platform::FileOpen(
        name->c_str(), action, platform::OPEN_ACCESS_READWRITE | platform::OPEN_SHARE_DENYREADWRITE, &handle_);
    if (rc != platform::NO_ERROR) handle_ = 0;
    return rc;
  }
  void Release() {
    if (handle_ != 0) platform::FileClose(handle_);
    handle_ = 0;
  }

 private:
  platform::FileHandle handle_ = 0;
};

// The work directory inside the target, locked while the run lives;
// removed at the end unless it must keep tables that could not be put back.
class WorkDirectory {
 public:
  explicit WorkDirectory(const fs::path& target) {
    const std::string base = std::string(kWorkPrefix) + std::to_string(platform::CurrentProcessId());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate = target / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
      std::error_code error;
      if (fs::create_directory(candidate, error)) path_ = candidate;
      if (error) break;
    }
    if (!path_.empty() && lock_.Take(path_ / kLockFile, true) != platform::NO_ERROR) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
      path_.clear();
    }
  }
  ~WorkDirectory() {
    std::error_code ignored;
    if (!path_.empty() && !keep_) fs::remove_all(path_, ignored);
    lock_.Release();
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  const fs::path& path() const { return path_; }
  void Keep() { keep_ = true; }

 private:
  fs::path path_;
  LockFile lock_;
  bool keep_ = false;
};

// Writes the marker that the tables are moving into the target, on the
// disk before the first move: "replace" when old tables may be moved aside.
bool MarkMoving(const fs::path& work, bool replace) {
  const std::optional<std::string> name = ToCp932((work / kMovingFile).string());
  if (!name) return false;
  platform::FileHandle file = 0;
  if (platform::FileOpen(name->c_str(), platform::OPEN_ACTION_CREATE_IF_NEW | platform::OPEN_ACTION_REPLACE_IF_EXISTS,
                         platform::OPEN_ACCESS_WRITEONLY | platform::OPEN_SHARE_DENYNONE, &file) != platform::NO_ERROR) {
    return false;
  }
  const std::string text = replace ? "replace\n" : "add\n";
  std::uint32_t written = 0;
  const bool ok = platform::FileWrite(file, text.data(), static_cast<std::uint32_t>(text.size()), &written) ==
                      platform::NO_ERROR &&
                  written == text.size() && platform::FileFlush(file) == platform::NO_ERROR;
  platform::FileClose(file);
  return ok;
}

// Moves one file without replacing another (names in UTF-8).
std::uint32_t MoveFile(const fs::path& from, const fs::path& to) {
  const std::optional<std::string> source = ToCp932(from.string());
  const std::optional<std::string> target = ToCp932(to.string());
  if (!source || !target) return platform::ERROR_INVALID_NAME;
  return platform::FileMove(source->c_str(), target->c_str());
}

// The work directory of an ended run: the tables that were moving in move
// in, file by file (the old ones aside into its "old" directory when the
// run replaced them), and the directory goes.
class LeftWork {
 public:
  LeftWork(fs::path target, fs::path work) : target_(std::move(target)), work_(std::move(work)) {}

  bool Tidy(std::string& said, std::string& error) {
    std::error_code ignored;
    const bool moving = fs::exists(work_ / kMovingFile, ignored);
    if (moving && !FinishMoves(error)) return false;
    fs::remove_all(work_, ignored);
    if (fs::exists(work_, ignored)) {
      error = "cannot remove " + work_.string() + ", which an ended korload left";
      return false;
    }
    said = moving ? "finished moving the tables of an ended korload into place (" + std::to_string(moved_) +
                        " files) and removed its work directory " + work_.filename().string()
                  : "removed the work directory " + work_.filename().string() + " of an ended korload";
    return true;
  }

 private:
  bool FinishMoves(std::string& error) {
    std::error_code ignored;
    std::string marker(16, '\0');
    {
      std::ifstream in(work_ / kMovingFile);
      in.read(marker.data(), static_cast<std::streamsize>(marker.size()));
    }
    const bool replace = marker.rfind("replace", 0) == 0;
    // The tables are named by their files: plain names without a '.'.
    std::set<std::string> tables;
    for (const auto& entry : fs::directory_iterator(work_, ignored)) {
      const fs::path name = entry.path().filename();
      for (const char* extension : kTableFileExtensions) {
        if (entry.is_regular_file(ignored) && name.extension() == extension) tables.insert(name.stem().string());
      }
    }
    for (const std::string& table : tables) {
      for (const char* extension : kTableFileExtensions) {
        const fs::path fresh = work_ / (table + extension);
        const fs::path final = target_ / (table + extension);
        if (!fs::exists(fresh, ignored)) continue;
        if (fs::exists(final, ignored)) {
          if (!replace) {
            error = "the target holds " + final.filename().string() + ", which an ended korload was moving in";
            return false;
          }
          fs::create_directory(work_ / "old", ignored);
          if (MoveFile(final, work_ / "old" / final.filename()) != platform::NO_ERROR) {
            error = "cannot move " + final.string() + " aside to finish what an ended korload began";
            return false;
          }
        }
        if (MoveFile(fresh, final) != platform::NO_ERROR) {
          error = "cannot move " + fresh.string() + " into place to finish what an ended korload began";
          return false;
        }
        ++moved_;
      }
    }
    return true;
  }

  fs::path target_;
  fs::path work_;
  int moved_ = 0;
};

// The work directories in the target whose runs have ended are tidied; a
// live run's (its lock held) is left alone. A directory without a lock file
// is a live run's while a process of the number in its name runs.
bool TidyEndedRuns(const fs::path& target, const fs::path& own, const std::function<void(const std::string&)>& say,
                   std::string& error) {
  std::error_code ignored;
  std::vector<fs::path> candidates;
  for (const auto& entry : fs::directory_iterator(target, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kWorkPrefix, 0) != 0 || entry.path() == own) continue;
    if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
    candidates.push_back(entry.path());
  }
  for (const fs::path& work : candidates) {
    const bool locked = fs::exists(work / kLockFile, ignored);
    if (!locked) {
      const std::string digits = work.filename().string().substr(kWorkPrefix.size());
      const unsigned long pid = std::strtoul(digits.c_str(), nullptr, 10);
      if (pid != 0 && platform::ProcessExists(static_cast<std::uint32_t>(pid))) continue;
    }
    LockFile lock;
    const std::uint32_t rc = lock.Take(work / kLockFile, !locked);
    if (rc == platform::ERROR_SHARING_VIOLATION) continue;  // its run lives
    if (rc != platform::NO_ERROR) continue;                  // not ours to judge: left alone
    std::string said;
    if (!LeftWork(target, work).Tidy(said, error)) return false;
    say(said);
  }
  return true;
}

struct TablePlan {
  const Table* table;
  std::string final932;    // the table's name in the target
  std::string work932;     // where it is built
  std::string old932;      // where a replaced table waits until the end
  bool exists = false;     // the target holds the table already
};

class Loader {
 public:
  Loader(const LoadOptions& options, std::string& error) : options_(options), error_(error) {}

  bool Run(const std::vector<Table>& tables, const std::string& target) {
    const fs::path targetPath(target);
    std::error_code ignored;
    if (!fs::is_directory(targetPath, ignored)) return Fail("the target directory " + target + " does not exist");
    std::optional<std::string> engine = ToCp932(options_.engine);
    if (!engine) return Fail("the engine name " + options_.engine + " has no code page 932 form");
    if (const KORSTATUS status = session_.Login(*engine); status != 0) {
      std::string failed = Failed(options_.engine.empty() ? "login to the first engine of KORSQL.INI"
                                                          : "login to the engine " + options_.engine,
                                  status);
      if (const std::string why = korsh::EngineProblem(*engine); !why.empty()) failed += "; " + why;
      return Fail(failed);
    }
    if (OnServer()) return RunOnServer(tables);
    WorkDirectory work(targetPath);
    if (work.path().empty()) return Fail("cannot make a work directory in " + target);
    std::string tidyError;
    if (!TidyEndedRuns(targetPath, work.path(), [this](const std::string& line) { Progress(line); }, tidyError)) {
      return Fail(tidyError);
    }
    if (!Plan(tables, targetPath, work.path())) return false;
    for (TablePlan& plan : plans_) {
      if (!Define(plan) || !Fill(plan)) {
        DropWork();
        return false;
      }
    }
    if (!MarkMoving(work.path(), options_.replace)) {
      DropWork();
      return Fail("cannot write in the work directory " + work.path().string());
    }
    Step();
    if (!MoveIntoPlace()) {
      if (Restore()) {
        DropWork();
      } else {
        work.Keep();
        leftInWork_ = true;
        error_ += "; not every table could be put back: the target may lack tables, which are kept in " +
                  work.path().string() + " until the next korload run on this target moves them in";
      }
      return false;
    }
    DropWork();
    return true;
  }
  bool leftInWork() const { return leftInWork_; }

 private:
  bool Fail(const std::string& message) {
    error_ = message;
    return false;
  }
  void Progress(const std::string& line) {
    if (options_.progress) options_.progress(line);
  }
  PHKORLOGIN login() const { return session_.login(); }
  void Step() {
    if (options_.moveStep) options_.moveStep(++steps_);
  }

  // Whether the engine keeps its tables on a database server, where a
  // directory names nothing: tables go to the login's database.
  bool OnServer() {
    DBQUERYINFO info{};
    return KorDataBaseInfo(login(), &info) == 0 && std::string_view(info.etype) == "PostgreSQL";
  }

  // On a server every table is built under a work name beside its own, and
  // all move into place in one transaction: the server's own undo covers a
  // failure at any point, and a work table a stopped run left is dropped
  // before it is built again.
  bool RunOnServer(const std::vector<Table>& tables) {
    for (const Table& table : tables) {
      TablePlan plan{&table, {}, {}, {}, false};
      std::optional<std::string> final932 = ToCp932(table.def.name);
      if (!final932) return Fail("the table name " + table.def.name + " has no code page 932 form");
      plan.final932 = *final932;
      plan.work932 = *final932 + kServerWorkSuffix;
      const KORSTATUS status = KorCopy(login(), kExistsTest, plan.final932.data(), plan.final932.data());
      if (KOR_STATUS_DETAIL(status) == kFileExists) {
        if (!options_.replace) {
          return Fail("the database already holds the table " + table.def.name +
                      " (give --replace to replace the tables it holds)");
        }
        plan.exists = true;
      } else if (status != 0) {
        return Fail(Failed("looking for the table " + table.def.name + " in the database", status));
      }
      KorDrop(login(), plan.work932.data());
      plans_.push_back(std::move(plan));
    }
    for (TablePlan& plan : plans_) {
      if (!Define(plan) || !Fill(plan)) {
        DropWork();
        return false;
      }
    }
    if (const KORSTATUS status = KorBeginWork(login()); status != 0) {
      DropWork();
      return Fail(Failed("starting the move of the new tables", status));
    }
    for (TablePlan& plan : plans_) {
      Step();
      KORSTATUS status = plan.exists ? KorDrop(login(), plan.final932.data()) : 0;
      if (status == 0) status = Rename(login(), plan.work932, plan.final932);
      if (status != 0) {
        KorRollbackWork(login());
        DropWork();
        return Fail(Failed("moving the new table " + plan.table->def.name + " into place", status));
      }
    }
    if (const KORSTATUS status = KorCommitWork(login()); status != 0) {
      DropWork();
      return Fail(Failed("moving the new tables into place", status));
    }
    return true;
  }

  std::optional<std::string> TableName(const fs::path& directory, const std::string& name) {
    const std::string utf8 = (directory / name).string();
    std::optional<std::string> name932 = ToCp932(utf8);
    if (!name932) {
      Fail("the path " + utf8 + " has no code page 932 form");
    } else if (name932->size() > kMaxTableName) {
      Fail("the table path " + utf8 + " is longer than " + std::to_string(kMaxTableName) + " bytes");
      name932.reset();
    }
    return name932;
  }

  bool Plan(const std::vector<Table>& tables, const fs::path& target, const fs::path& work) {
    for (const Table& table : tables) {
      TablePlan plan{&table, {}, {}, {}, false};
      std::optional<std::string> final932 = TableName(target, table.def.name);
      std::optional<std::string> work932 = TableName(work, table.def.name);
      std::optional<std::string> old932 = TableName(work / "old", table.def.name);
      if (!final932 || !work932 || !old932) return false;
      plan.final932 = std::move(*final932);
      plan.work932 = std::move(*work932);
      plan.old932 = std::move(*old932);
      const KORSTATUS status = KorCopy(login(), kExistsTest, plan.final932.data(), plan.final932.data());
      if (KOR_STATUS_DETAIL(status) == kFileExists) {
        if (!options_.replace) {
          return Fail("the target already holds the table " + table.def.name +
                      " (give --replace to replace the tables it holds)");
        }
        plan.exists = true;
      } else if (status != 0) {
        return Fail(Failed("looking for the table " + table.def.name + " in the target", status));
      }
      plans_.push_back(std::move(plan));
    }
    std::error_code error;
    if (options_.replace && !fs::create_directory(work / "old", error)) {
      return Fail("cannot make a work directory in " + work.string());
    }
    return true;
  }

  bool Define(const TablePlan& plan) {
    const TableDef& def = plan.table->def;
    const std::string& name = def.name;
    OpenTable table(login(), plan.work932, kOpenDefineNew);
    if (table.status() != 0) return Fail(Failed("defining the table " + name, table.status()));
    const PHKORTABLE h = table.handle();
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      const FieldDef& field = def.fields[i];
      const std::string what = "field " + std::to_string(i) + " " + field.name + " of " + name;
      USHORT number = static_cast<USHORT>(i);
      std::string fieldName = field.name932;
      if (const KORSTATUS status = KorAddField(login(), h, &number, fieldName.data()); status != 0) {
        return Fail(Failed("adding " + what, status));
      }
      SCMPARAMS params{};
      params.ldsp = field.displayLength;
      params.lsyo = field.decimals;
      params.type = static_cast<BYTE>(field.type);
      if (const KORSTATUS status = KorModifyField(login(), h, number, kModifyWhole, &params); status != 0) {
        return Fail(Failed("setting the type of " + what, status));
      }
      SCMPARAMS stored{};
      if (const KORSTATUS status = KorQueryField(login(), h, &number, kModifyWhole, &stored); status != 0) {
        return Fail(Failed("reading back " + what, status));
      }
      if (number != i || stored.type != params.type || stored.ldsp != params.ldsp || stored.lsyo != params.lsyo) {
        return Fail("the engine did not take " + what + " as defined");
      }
    }
    for (std::size_t i = 0; i < def.indexes.size(); ++i) {
      const IndexDef& index = def.indexes[i];
      const std::string what = "index " + std::to_string(i) + " " + index.name + " of " + name;
      USHORT number = static_cast<USHORT>(i);
      std::string indexName = index.name932;
      if (const KORSTATUS status = KorAddIndex(login(), h, &number, indexName.data()); status != 0) {
        return Fail(Failed("adding " + what, status));
      }
      for (std::size_t s = 0; s < index.segments.size(); ++s) {
        USHORT segment = static_cast<USHORT>(s);
        const KORSTATUS added =
            KorAddKey(login(), h, number, &segment, static_cast<USHORT>(index.segments[s].field));
        USHORT attribute = index.segments[s].attribute;
        const KORSTATUS status =
            added != 0 ? added : KorModifyKey(login(), h, number, segment, kKeyAttribute, &attribute);
        if (status != 0) return Fail(Failed("adding segment " + std::to_string(s) + " of " + what, status));
      }
    }
    if (const KORSTATUS status = KorCreateTable(login(), h); status != 0) {
      return Fail(Failed("creating the table " + name, status));
    }
    Progress(name + ": defined, " + std::to_string(def.fields.size()) + " fields and " +
             std::to_string(def.indexes.size()) + " indexes");
    return true;
  }

  bool Fill(const TablePlan& plan) {
    const Table& data = *plan.table;
    const TableDef& def = data.def;
    OpenTable table(login(), plan.work932, kOpenExclusive);
    if (table.status() != 0) return Fail(Failed("opening the new table " + def.name, table.status()));
    const PHKORTABLE h = table.handle();
    std::string buffer(kValueBufferSize, '\0');
    std::size_t done = 0;
    for (const Row& row : data.rows) {
      const std::string where = data.rowFile + ":" + std::to_string(row.line);
      if (const KORSTATUS status = KorInitField(login(), h, 0); status != 0) {
        return Fail(Failed(where + ": preparing the record", status));
      }
      for (std::size_t f = 0; f < def.fields.size(); ++f) {
        if (row.values[f].empty()) continue;
        std::string value = row.values[f];
        const KORSTATUS status =
            KorSetValue(login(), h, static_cast<USHORT>(f), reinterpret_cast<PBYTE>(value.data()));
        if (status != 0) return Fail(Failed(where + ": storing field " + std::to_string(f), status));
      }
      // Read every value back: a value the table changed on the way in
      // would be lost without a word.
      for (std::size_t f = 0; f < def.fields.size(); ++f) {
        buffer.assign(kValueBufferSize, '\0');
        USHORT type = 0;
        const KORSTATUS status =
            KorGetValue(login(), h, static_cast<USHORT>(f), reinterpret_cast<PBYTE>(buffer.data()), &type);
        if (status != 0) return Fail(Failed(where + ": reading back field " + std::to_string(f), status));
        buffer.resize(buffer.find('\0'));
        if (!SameValue(def.fields[f], buffer, row.values[f])) {
          return Fail(where + ": field " + std::to_string(f) + " " + def.fields[f].name + " was stored as \"" +
                      ToUtf8(buffer) + "\" instead of \"" + ToUtf8(row.values[f]) + "\"");
        }
      }
      if (const KORSTATUS status = KorInsert(login(), h); status != 0) {
        return Fail(Failed(where + ": inserting the row", status));
      }
      if (++done % kProgressStep == 0) {
        Progress(def.name + ": " + std::to_string(done) + " of " + std::to_string(data.rows.size()) + " rows");
      }
    }
    ULONG count = 0;
    if (const KORSTATUS status = KorQueryRecordCount(login(), h, &count); status != 0) {
      return Fail(Failed("counting the rows of " + def.name, status));
    }
    if (count != data.rows.size()) {
      return Fail("the new table " + def.name + " holds " + std::to_string(count) + " rows instead of " +
                  std::to_string(data.rows.size()));
    }
    Progress(def.name + ": " + std::to_string(count) + " rows loaded");
    return true;
  }

  static KORSTATUS Rename(PHKORLOGIN login, const std::string& from, const std::string& to) {
    std::string oldName = from;
    std::string newName = to;
    return KorRename(login, oldName.data(), newName.data());
  }

  // Old tables step aside first, then the new ones move in; each step is
  // recorded so that Restore can undo exactly what was done.
  bool MoveIntoPlace() {
    for (TablePlan& plan : plans_) {
      if (!plan.exists) continue;
      Step();
      if (const KORSTATUS status = Rename(login(), plan.final932, plan.old932); status != 0) {
        return Fail(Failed("moving the old table " + plan.table->def.name + " aside", status));
      }
      movedAside_.push_back(&plan);
    }
    for (TablePlan& plan : plans_) {
      Step();
      if (const KORSTATUS status = Rename(login(), plan.work932, plan.final932); status != 0) {
        return Fail(Failed("moving the new table " + plan.table->def.name + " into place", status));
      }
      placed_.push_back(&plan);
    }
    return true;
  }

  bool Restore() {
    bool restored = true;
    for (const TablePlan* plan : placed_) restored &= Rename(login(), plan->final932, plan->work932) == 0;
    for (const TablePlan* plan : movedAside_) restored &= Rename(login(), plan->old932, plan->final932) == 0;
    return restored;
  }

  // Drops what the work directory holds: the new tables not moved in and
  // the old tables that were replaced. A failed Restore leaves both where
  // they are.
  void DropWork() {
    for (TablePlan& plan : plans_) {
      KorDrop(login(), plan.work932.data());
      if (!plan.old932.empty()) KorDrop(login(), plan.old932.data());
    }
  }

  const LoadOptions& options_;
  std::string& error_;
  Session session_;
  std::vector<TablePlan> plans_;
  std::vector<TablePlan*> movedAside_;
  std::vector<TablePlan*> placed_;
  bool leftInWork_ = false;
  unsigned steps_ = 0;
};

}  // namespace

LoadResult LoadTables(const std::vector<Table>& tables, const std::string& target, const LoadOptions& options,
                      std::string& error) {
  Loader loader(options, error);
  if (loader.Run(tables, target)) return LoadResult::kLoaded;
  return loader.leftInWork() ? LoadResult::kLeftInWork : LoadResult::kUnchanged;
}

}  // namespace kor::korload
