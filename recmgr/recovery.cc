// Atomic commit of a transaction over several files, and its recovery.
//
// The storage engine commits each file on its own, so the commit goes in
// three steps: (1) every file but the first gets a log beside it holding the
// images of the records the transaction changed there, synced; (2) the first
// file commits its changes together with a commit mark naming the
// transaction: this is the decision; (3) the other files commit and their
// logs go. A file that finds a log beside it when it is next opened or
// written (by any process) looks for the mark in the first file: with the
// mark it replays the log, without it the transaction never committed and
// the log is dropped. Marks whose logs are all gone are pruned later.
#include <algorithm>

#include "recmgr/cursor.h"
#include "recmgr/engine.h"
#include "recmgr/record_writer.h"
#include "recmgr/redo_log.h"

namespace kor::recmgr {
namespace {

constexpr const char* kCommitMarkPrefix = "commit.";

std::string NewTransactionId() {
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (int part = 0; part < 2; ++part) {
    std::uint64_t n = os::RandomNumber();
    for (int i = 0; i < 16; ++i, n >>= 4) id.push_back(digits[n & 15]);
  }
  return id;
}

// The log of `env`'s part: the current images of the records it changed.
RedoLog LogOf(Environment& env, const std::string& transaction, const Environment& coordinator) {
  RedoLog log;
  log.transaction = transaction;
  log.file = env.identity();
  log.coordinator = coordinator.identity();
  log.coordinator_path = coordinator.path();
  std::vector<std::uint32_t> ids = env.touched();
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::uint32_t id : ids) {
    PositionKey position(id);
    MDB_val k = position.val();
    MDB_val v{};
    RedoRecord r{id, std::nullopt};
    if (mdb_get(env.write_txn(), env.records(), &k, &v) == 0)
      r.stored.emplace(static_cast<const char*>(v.mv_data), v.mv_size);
    log.records.push_back(std::move(r));
  }
  return log;
}

bool HasMark(Environment& env, const std::string& transaction) {
  MDB_txn* txn = nullptr;
  if (env.BeginSnapshot(&txn) != kOk) return false;
  const bool found = env.ReadMeta(txn, CommitMarkName(transaction)).has_value();
  env.EndSnapshot();
  return found;
}

}  // namespace

Status Engine::CommitSeveral() {
  auto& parts = transaction_.participants;
  Environment& coordinator = *parts.front().env;
  const std::string transaction = NewTransactionId();
  std::vector<std::string> logs;
  std::string participants;
  Status st = kOk;
  for (std::size_t i = 1; i < parts.size() && st == kOk; ++i) {
    const std::string path = RedoPathOf(parts[i].env->path());
    st = os::WriteFileDurably(path, EncodeRedoLog(LogOf(*parts[i].env, transaction, coordinator)));
    logs.push_back(path);
    participants += path + '\0';
  }
  if (st == kOk) st = coordinator.WriteMeta(CommitMarkName(transaction), participants);
  // The decision: durable whatever the files' modes.
  if (st == kOk) st = coordinator.CommitWrite(true);
  if (st != kOk) {
    for (const Participant& p : parts) p.env->AbortWrite();
    for (const std::string& path : logs) os::RemoveFile(path);
    return st;
  }
  // Committed. A file that fails here keeps its log and is completed by
  // recovery; the failure is still reported.
  Status first_failure = kOk;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const Status committed = parts[i].env->CommitWrite(parts[i].sync);
    if (committed == kOk) {
      os::RemoveFile(logs[i - 1]);
    } else if (first_failure == kOk) {
      first_failure = committed;
    }
  }
  return first_failure;
}

// Runs at the start of every write transaction of `env`, with its writer
// lock held, so that no transaction of a live process is mistaken for a
// dead one's.
Status Engine::Recover(Environment& env) {
  const std::string path = RedoPathOf(env.path());
  std::string bytes;
  if (!os::ReadFile(path, &bytes)) return PruneCommitMarks(env);
  RedoLog log;
  if (!DecodeRedoLog(bytes, &log) || !(log.file == env.identity())) {
    // Cut short before the decision, or left by a file since replaced.
    os::RemoveFile(path);
    return PruneCommitMarks(env);
  }
  bool committed = false;
  if (auto found = files_.find(log.coordinator); found != files_.end()) {
    committed = HasMark(*found->second.env, log.transaction);
  } else {
    os::FileIdentity at_path;
    std::unique_ptr<Environment> coordinator;
    if (os::IdentityOf(log.coordinator_path, &at_path) && at_path == log.coordinator &&
        Environment::Open(log.coordinator_path, log.coordinator, &coordinator) == kOk) {
      committed = HasMark(*coordinator, log.transaction);
      coordinator->Close();
    }
  }
  if (!committed) {
    os::RemoveFile(path);
    return PruneCommitMarks(env);
  }
  RecordWriter writer(env);
  for (const RedoRecord& r : log.records) {
    if (const Status st = writer.Apply(r.id, r.stored); st != kOk) return st;
  }
  env.RemoveAfterCommit(path);
  return kOk;
}

// Drops commit marks of this file that no log needs any more.
Status Engine::PruneCommitMarks(Environment& env) {
  const std::string prefix = kCommitMarkPrefix;
  std::vector<std::string> finished;
  {
    Cursor cursor(env.write_txn(), env.meta());
    MDB_val k = ValOf(prefix);
    MDB_val v{};
    int rc = cursor.rc() == 0 ? mdb_cursor_get(cursor.get(), &k, &v, MDB_SET_RANGE) : cursor.rc();
    for (; rc == 0 && StartsWith(k, prefix); rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_NEXT)) {
      const std::string name(static_cast<const char*>(k.mv_data), k.mv_size);
      const std::string transaction = name.substr(prefix.size());
      const std::string list(static_cast<const char*>(v.mv_data), v.mv_size);
      bool needed = false;
      for (std::size_t start = 0, end; !needed && (end = list.find('\0', start)) != std::string::npos;
           start = end + 1) {
        std::string bytes;
        RedoLog log;
        needed = os::ReadFile(list.substr(start, end - start), &bytes) && DecodeRedoLog(bytes, &log) &&
                 log.transaction == transaction;
      }
      if (!needed) finished.push_back(name);
    }
  }
  for (const std::string& name : finished) {
    if (const Status st = env.RemoveMeta(name); st != kOk) return st;
  }
  return kOk;
}

// A log found when the file is opened is replayed at once when the file can
// be written; otherwise the first write does it.
void Engine::RecoverAtOpen(Environment& env) {
  if (!os::Exists(RedoPathOf(env.path())) || env.BeginWrite(false) != kOk) return;
  if (Recover(env) == kOk) {
    env.CommitWrite(true);
  } else {
    env.AbortWrite();
  }
}

}  // namespace kor::recmgr
