// The work journal of whole-table work and the recovery of work that a
// process left unfinished: each phase says which copy of the table holds
// its records whole, and recovery moves that copy under the table's name
// file by file, so that it can itself be stopped and run again.
#include "btrv/korbtrv/engine/table_work.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/engine/table_files_internal.h"
#include "btrv/korbtrv/front/trace.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

namespace pf = platform;
using engine_internal::FileExists;
using engine_internal::kFileKinds;
using engine_internal::TableFileNames;

constexpr char kMagic[8] = {'K', 'O', 'R', 'W', 'O', 'R', 'K', 1};
constexpr std::string_view kJournalSuffix = ".work";
// The record manager's "file in use by another process".
constexpr USHORT kFileInUse = 85;

WorkStepHook workStepHook = nullptr;
unsigned workSteps = 0;

// Journals this process holds: its own work, which a nested call of the
// work must not take for a dead process's.
std::set<std::string>& HeldJournals() {
  static std::set<std::string> held;
  return held;
}

// The journal of table fname: its schema file's name with ".work" added,
// the same for every name of the table ("X" and "X.DAT" of an extended
// schema share the schema file X.ZBS).
USHORT JournalPath(const char* fname, std::string* path) {
  char schema[kTableNameSize];
  if (const USHORT rc = DbmMakeFileName(schema, fname, 0); rc != 0) return rc;
  *path = std::string(schema) + std::string(kJournalSuffix);
  return 0;
}

// The directory part of a table name, with its '/' ("" for none).
std::string_view DirectoryOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

bool StoreName(char (&field)[128], std::string_view directory, const char* name) {
  const std::string_view full(name);
  if (DirectoryOf(full) != directory) return false;
  const std::string_view last = full.substr(directory.size());
  if (last.empty() || last.size() >= sizeof field) return false;
  std::memset(field, 0, sizeof field);
  std::memcpy(field, last.data(), last.size());
  return true;
}

std::uint32_t FileError(std::uint32_t rc) { return kDlbErrorBase + rc; }

// --- Recovery ------------------------------------------------------------------

class Recovery {
 public:
  Recovery(std::string_view directory, const WorkRecord& record) : directory_(directory), record_(record) {}

  // Whether the record is one that a journal of this engine holds.
  bool Readable() const {
    if (std::memcmp(record_.magic, kMagic, sizeof kMagic) != 0) return false;
    for (const char* name : {record_.table, record_.backup, record_.other}) {
      if (name[0] == '\0' || strnlen(name, 128) == 128) return false;
    }
    const auto phase = static_cast<WorkPhase>(record_.phase);
    switch (static_cast<TableWork>(record_.work)) {
      case TableWork::kRebuild:
        return phase == WorkPhase::kBackup || phase == WorkPhase::kKeysInPlace || phase == WorkPhase::kSetAside ||
               phase == WorkPhase::kFinishing;
      case TableWork::kPack:
        return phase == WorkPhase::kPackCopy || phase == WorkPhase::kPackSwap || phase == WorkPhase::kFinishing;
    }
    return false;
  }

  // Brings the table back whole; what was done goes into *done.
  USHORT Run(const char** done) {
    TableFileNames table;
    TableFileNames backup;
    TableFileNames other;
    if (const USHORT rc = Names(record_.table, &table); rc != 0) return rc;
    if (const USHORT rc = Names(record_.backup, &backup); rc != 0) return rc;
    if (const USHORT rc = Names(record_.other, &other); rc != 0) return rc;
    const bool pack = static_cast<TableWork>(record_.work) == TableWork::kPack;
    switch (static_cast<WorkPhase>(record_.phase)) {
      case WorkPhase::kBackup:
        *done = "a rebuild stopped before it changed the table; its unfinished backup was removed";
        return Drop(backup);
      case WorkPhase::kKeysInPlace:
        *done = "an interrupted rebuild of the keys was undone: the table is back from its backup as it was before";
        return PutBack(backup, table);
      case WorkPhase::kSetAside: {
        *done = "an interrupted rebuild was undone: the table is back as it was before, its backup kept";
        if (const USHORT rc = PutBack(other, table); rc != 0) return rc;
        // A restore that had begun to move the backup in leaves a part of it.
        return Count(backup) == 1 ? Drop(backup) : 0;
      }
      case WorkPhase::kFinishing: {
        *done = pack ? "the remains of an interrupted pack were removed"
                     : "the remains of an interrupted rebuild were removed; the table was already whole";
        if (const USHORT rc = Drop(other); rc != 0) return rc;
        return record_.dropBackup != 0 ? Drop(backup) : 0;
      }
      case WorkPhase::kPackCopy:
        *done = "an interrupted pack was undone: its temporary table was removed, the table is as it was";
        return Drop(other);
      case WorkPhase::kPackSwap:
        *done = "an interrupted pack was finished: the packed table is in place, the old files under the backup name";
        return MoveIn(other, table, backup);
    }
    return kErrUnsupportedMode;
  }

 private:
  USHORT Names(const char* name, TableFileNames* names) const {
    const std::string full = std::string(directory_) + name;
    for (USHORT kind = 0; kind < kFileKinds; ++kind) {
      if (const USHORT rc = DbmMakeFileName((*names)[kind].data(), full.c_str(), kind); rc != 0) return rc;
    }
    return 0;
  }

  static int Count(const TableFileNames& names) {
    int count = 0;
    for (const auto& name : names) count += FileExists(name.data()) ? 1 : 0;
    return count;
  }

  static USHORT Delete(const char* name) {
    if (!FileExists(name)) return 0;
    _DbmWorkStep();
    const USHORT rc = DlbUnlink(name);
    return rc == pf::ERROR_FILE_NOT_FOUND ? 0 : rc;
  }

  static USHORT Move(const char* from, const char* to) {
    _DbmWorkStep();
    return DlbRename(from, to);
  }

  static USHORT Drop(const TableFileNames& names) {
    for (const auto& name : names) {
      if (const USHORT rc = Delete(name.data()); rc != 0) return rc;
    }
    return 0;
  }

  // Each file of `from` that is there replaces the table's file of its
  // kind; a file no longer there was moved already.
  static USHORT PutBack(const TableFileNames& from, const TableFileNames& to) {
    for (USHORT kind = 0; kind < kFileKinds; ++kind) {
      if (!FileExists(from[kind].data())) continue;
      if (const USHORT rc = Delete(to[kind].data()); rc != 0) return rc;
      if (const USHORT rc = Move(from[kind].data(), to[kind].data()); rc != 0) return rc;
    }
    return 0;
  }

  // Each file of the packed copy that is still there moves in, the table's
  // file of its kind going to the backup name first.
  static USHORT MoveIn(const TableFileNames& copy, const TableFileNames& table, const TableFileNames& backup) {
    for (USHORT kind = 0; kind < kFileKinds; ++kind) {
      if (!FileExists(copy[kind].data())) continue;
      if (FileExists(table[kind].data())) {
        if (const USHORT rc = Move(table[kind].data(), backup[kind].data()); rc != 0) return rc;
      }
      if (const USHORT rc = Move(copy[kind].data(), table[kind].data()); rc != 0) return rc;
    }
    return 0;
  }

  std::string_view directory_;
  const WorkRecord& record_;
};

void Notice(USHORT status, const char* fname, const char* what) {
  char text[256];
  if (status == 0) {
    std::snprintf(text, sizeof text, "Recovery( \"%.40s\" ): %s", fname, what);
  } else {
    std::snprintf(text, sizeof text, "Recovery( \"%.40s\" ): %s failed; the work journal stays for the next open",
                  fname, what);
  }
  front::TraceNotice(KorError(status), text);
}

}  // namespace

// --- The journal -----------------------------------------------------------------

WorkJournal::~WorkJournal() { Release(); }

USHORT WorkJournal::Begin(TableWork work, const char* table, const char* backup, const char* other,
                          bool dropBackup) noexcept {
  if (table == nullptr || backup == nullptr || other == nullptr) return kErrUnreachableBlock;
  // Work a dead process left on the table comes first.
  if (const USHORT rc = _DbmRecoverTable(table); rc != 0) return rc;
  if (const USHORT rc = JournalPath(table, &path_); rc != 0) return rc;
  const std::string_view directory = DirectoryOf(table);
  record_ = WorkRecord{};
  std::memcpy(record_.magic, kMagic, sizeof kMagic);
  record_.work = static_cast<BYTE>(work);
  record_.phase = static_cast<BYTE>(work == TableWork::kPack ? WorkPhase::kPackCopy : WorkPhase::kBackup);
  record_.dropBackup = dropBackup ? 1 : 0;
  if (!StoreName(record_.table, directory, table) || !StoreName(record_.backup, directory, backup) ||
      !StoreName(record_.other, directory, other)) {
    return kScmNameTooLong;
  }
  if (const std::uint32_t rc =
          pf::FileOpen(path_.c_str(), pf::OPEN_ACTION_FAIL_IF_EXISTS | pf::OPEN_ACTION_CREATE_IF_NEW,
                       pf::OPEN_ACCESS_READWRITE | pf::OPEN_SHARE_DENYREADWRITE, &handle_);
      rc != pf::NO_ERROR) {
    handle_ = 0;
    return FileError(rc);
  }
  HeldJournals().insert(path_);
  if (const USHORT rc = Write(); rc != 0) {
    End();
    return rc;
  }
  _DbmWorkStep();
  return 0;
}

USHORT WorkJournal::Enter(WorkPhase phase) noexcept { return Enter(phase, record_.dropBackup != 0); }

USHORT WorkJournal::Enter(WorkPhase phase, bool dropBackup) noexcept {
  if (handle_ == 0) return kErrUnreachableBlock;
  record_.phase = static_cast<BYTE>(phase);
  record_.dropBackup = dropBackup ? 1 : 0;
  const USHORT rc = Write();
  _DbmWorkStep();
  return rc;
}

// The whole record at the start of the file, on the disk before the call
// returns: the next step may move files that only the record tells about.
USHORT WorkJournal::Write() noexcept {
  std::int64_t position = 0;
  if (const std::uint32_t rc = pf::FileSeek(handle_, 0, pf::FILE_BEGIN, &position); rc != pf::NO_ERROR) {
    return FileError(rc);
  }
  std::uint32_t written = 0;
  if (const std::uint32_t rc = pf::FileWrite(handle_, &record_, sizeof record_, &written); rc != pf::NO_ERROR) {
    return FileError(rc);
  }
  if (written != sizeof record_) return kErrShortWrite;
  if (const std::uint32_t rc = pf::FileFlush(handle_); rc != pf::NO_ERROR) return FileError(rc);
  return 0;
}

void WorkJournal::End() noexcept {
  if (handle_ == 0) return;
  Release();
  pf::FileDelete(path_.c_str());
}

void WorkJournal::Release() noexcept {
  if (handle_ == 0) return;
  pf::FileClose(handle_);
  handle_ = 0;
  HeldJournals().erase(path_);
}

// --- Recovery at the next open ------------------------------------------------------

USHORT _DbmRecoverTable(const char* fname) noexcept {
  if (fname == nullptr || fname[0] == '\0') return 0;
  std::string path;
  // A name that makes no file names is refused by the caller's own checks.
  if (JournalPath(fname, &path) != 0 || HeldJournals().count(path) != 0) return 0;
  pf::FileHandle handle = 0;
  const std::uint32_t opened = pf::FileOpen(path.c_str(), pf::OPEN_ACTION_OPEN_IF_EXISTS | pf::OPEN_ACTION_FAIL_IF_NEW,
                                            pf::OPEN_ACCESS_READWRITE | pf::OPEN_SHARE_DENYREADWRITE, &handle);
  if (opened == pf::ERROR_FILE_NOT_FOUND || opened == pf::ERROR_PATH_NOT_FOUND) return 0;
  if (opened == pf::ERROR_SHARING_VIOLATION) return kFileInUse;
  if (opened != pf::NO_ERROR) return FileError(opened);

  WorkRecord record{};
  std::uint32_t read = 0;
  const std::uint32_t readRc = pf::FileRead(handle, &record, sizeof record, &read);
  const std::string_view directory = DirectoryOf(fname);
  Recovery recovery(directory, record);
  USHORT rc = 0;
  const char* done = "an unreadable work journal was removed; it was written before the work changed any file";
  if (readRc != pf::NO_ERROR) {
    rc = FileError(readRc);
    done = "reading the work journal";
  } else if (read == sizeof record && recovery.Readable()) {
    rc = recovery.Run(&done);
  }
  pf::FileClose(handle);
  // A journal that cannot go is only done again at the next open, to no effect.
  if (rc == 0) pf::FileDelete(path.c_str());
  Notice(rc, fname, done);
  return rc;
}

void SetWorkStepHook(WorkStepHook hook) noexcept {
  workStepHook = hook;
  workSteps = 0;
}

void _DbmWorkStep() noexcept {
  if (workStepHook != nullptr) workStepHook(++workSteps);
}

}  // namespace kor
