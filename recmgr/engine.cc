// The process's record manager: checking the call's arguments, finding the
// handle named by the position block, dispatching each operation code, and
// leaving the parent's files alone in a process created by fork.
#include "recmgr/engine.h"

#include <array>
#include <cstring>

#include "recmgr/fault_guard.h"

namespace kor::recmgr {

// Every operation code: what runs it, whether it works on an open file and
// whether a lock bias may be added to it.
const std::array<Engine::Operation, 43> Engine::kOperations = [] {
  std::array<Operation, 43> t{};
  auto on_file = [](Runner run, bool accepts_bias = false) { return Operation{run, true, accepts_bias}; };
  auto without_file = [](Runner run) { return Operation{run, false, false}; };
  t[BTR_OP_OPEN] = without_file([](Engine& e, const Call& c, Handle*) { return e.Open(c); });
  t[BTR_OP_CLOSE] = on_file([](Engine& e, const Call& c, Handle* h) { return e.Close(c, *h); });
  t[BTR_OP_INSERT] = on_file([](Engine& e, const Call& c, Handle* h) { return e.Insert(c, *h); });
  t[BTR_OP_UPDATE] = on_file([](Engine& e, const Call& c, Handle* h) { return e.Update(c, *h); });
  t[BTR_OP_DELETE] = on_file([](Engine& e, const Call& c, Handle* h) { return e.Delete(c, *h); });
  for (int op = BTR_OP_GET_EQUAL; op <= BTR_OP_GET_LAST; ++op) {
    t[op] = on_file([](Engine& e, const Call& c, Handle* h) { return e.KeyedRead(c, *h); }, true);
  }
  t[BTR_OP_CREATE] = without_file([](Engine& e, const Call& c, Handle*) { return e.Create(c); });
  t[BTR_OP_STAT] = on_file([](Engine& e, const Call& c, Handle* h) { return e.Stat(c, *h); });
  t[BTR_OP_SET_DIRECTORY] = without_file([](Engine& e, const Call& c, Handle*) { return e.SetDirectory(c); });
  t[BTR_OP_GET_DIRECTORY] = without_file([](Engine& e, const Call& c, Handle*) { return e.GetDirectory(c); });
  t[BTR_OP_BEGIN_TRANSACTION] = without_file([](Engine& e, const Call& c, Handle*) { return e.BeginTransaction(c); });
  t[BTR_OP_BEGIN_TRANSACTION].accepts_bias = true;
  t[BTR_OP_END_TRANSACTION] = without_file([](Engine& e, const Call&, Handle*) { return e.EndTransaction(); });
  t[BTR_OP_ABORT_TRANSACTION] = without_file([](Engine& e, const Call&, Handle*) { return e.AbortTransaction(); });
  t[BTR_OP_GET_POSITION] = on_file([](Engine& e, const Call& c, Handle* h) { return e.GetPosition(c, *h); });
  t[BTR_OP_GET_DIRECT] = on_file([](Engine& e, const Call& c, Handle* h) { return e.GetDirect(c, *h); }, true);
  for (int op : {BTR_OP_STEP_NEXT, BTR_OP_STEP_FIRST, BTR_OP_STEP_LAST, BTR_OP_STEP_PREVIOUS}) {
    t[op] = on_file([](Engine& e, const Call& c, Handle* h) { return e.StepRead(c, *h); }, true);
  }
  t[BTR_OP_STOP] = without_file([](Engine& e, const Call&, Handle*) { return e.Reset(); });
  t[BTR_OP_RESET] = t[BTR_OP_STOP];
  t[BTR_OP_VERSION] = without_file([](Engine& e, const Call& c, Handle*) { return e.Version(c); });
  t[BTR_OP_UNLOCK] = on_file([](Engine& e, const Call& c, Handle* h) { return e.Unlock(c, *h); });
  t[BTR_OP_SET_OWNER] = on_file([](Engine& e, const Call& c, Handle* h) { return e.SetOwner(c, *h); });
  t[BTR_OP_CLEAR_OWNER] = on_file([](Engine& e, const Call& c, Handle* h) { return e.ClearOwner(c, *h); });
  t[BTR_OP_CREATE_INDEX] = on_file([](Engine& e, const Call& c, Handle* h) { return e.CreateIndex(c, *h); });
  t[BTR_OP_DROP_INDEX] = on_file([](Engine& e, const Call& c, Handle* h) { return e.DropIndex(c, *h); });
  for (int op = BTR_OP_GET_NEXT_EXTENDED; op <= BTR_OP_STEP_PREVIOUS_EXTENDED; ++op) {
    t[op] = on_file([](Engine& e, const Call& c, Handle* h) { return e.ExtendedRead(c, *h); });
  }
  t[BTR_OP_INSERT_EXTENDED] = on_file([](Engine& e, const Call& c, Handle* h) { return e.InsertExtended(c, *h); });
  t[BTR_OP_COPY_RECORDS] = on_file([](Engine& e, const Call& c, Handle* h) { return e.CopyRecords(c, *h); });
  t[BTR_OP_MOVE_EXTENDED] = on_file([](Engine& e, const Call& c, Handle* h) { return e.MoveExtended(c, *h); });
  return t;
}();

Engine& Engine::Process() {
  static Engine* engine = new Engine;  // lives as long as the process: handles may be used until exit
  return *engine;
}

Engine::Engine() : process_(os::ProcessId()), secret_(os::RandomNumber()), directory_(os::CurrentDirectory()) {
  os::AtFork(&Engine::BeforeFork, &Engine::AfterForkInParent, &Engine::AfterForkInChild);
  fault::Install();
}

void Engine::BeforeFork() { Process().mutex_.lock(); }

void Engine::AfterForkInParent() { Process().mutex_.unlock(); }

void Engine::AfterForkInChild() {
  Engine& engine = Process();
  new (&engine.mutex_) std::mutex;
  engine.ForgetInheritedState();
}

// A child of fork must not use its parent's environments (the storage
// engine forbids it) and must not keep the parent's locks alive: it closes
// its copies of the lock descriptors and starts with no open files.
void Engine::ForgetInheritedState() {
  for (Slot& slot : slots_) {
    if (!slot.handle) continue;
    slot.handle->lock_fd = os::FileDescriptor();
    inherited_handles_.push_back(std::move(slot.handle));
  }
  for (auto& [identity, file] : files_) {
    file.env->DropInheritedLocks();
    inherited_environments_.push_back(std::move(file.env));
  }
  files_.clear();
  transaction_ = Transaction{};
  process_ = os::ProcessId();
  secret_ = os::RandomNumber();
  block_checked_ = false;
}

std::int16_t Engine::Dispatch(std::uint16_t operation, void* position_block, void* data, std::uint16_t* data_length,
                              void* key, std::uint16_t key_length, std::uint16_t key_number) {
  std::lock_guard<std::mutex> guard(mutex_);
  int code = operation;
  const bool concurrent = code >= BTR_BIAS_CONCURRENT_TRANSACTION;
  if (concurrent) code -= BTR_BIAS_CONCURRENT_TRANSACTION;
  Call c;
  c.operation = code % 100;
  c.bias = code / 100 * 100;
  const Operation* entry = c.operation < static_cast<int>(kOperations.size()) ? &kOperations[c.operation] : nullptr;
  if (entry == nullptr || entry->run == nullptr || c.bias > BTR_BIAS_MULTIPLE_NO_WAIT ||
      (concurrent && c.operation != BTR_OP_BEGIN_TRANSACTION) || (c.bias != 0 && !entry->accepts_bias)) {
    return BTR_STATUS_INVALID_OPERATION;
  }
  c.position_block = position_block;
  c.data = static_cast<std::uint8_t*>(data);
  c.data_length = data_length;
  c.key = static_cast<std::uint8_t*>(key);
  c.key_length = c.key != nullptr ? static_cast<std::uint16_t>(key_length & 0xFF) : 0;
  c.key_number = static_cast<std::int8_t>(key_number & 0xFF);
  return Run(c);
}

std::int16_t Engine::Stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  return Reset();
}

Handle* Engine::Find(const Call& c, std::uint32_t* slot) { return FindBlock(c.position_block, slot); }

Handle* Engine::FindBlock(const void* position_block, std::uint32_t* slot) {
  if (position_block == nullptr) return nullptr;
  PositionBlockRef ref;
  if (block_checked_ && std::memcmp(position_block, checked_block_.data(), checked_block_.size()) == 0) {
    ref = checked_ref_;
  } else {
    if (!ReadPositionBlock(position_block, process_, secret_, &ref)) return nullptr;
    std::memcpy(checked_block_.data(), position_block, checked_block_.size());
    checked_ref_ = ref;
    block_checked_ = true;
  }
  if (ref.slot >= slots_.size() || slots_[ref.slot].generation != ref.generation) return nullptr;
  if (slot != nullptr) *slot = ref.slot;
  return slots_[ref.slot].handle.get();
}

// A file name from a caller's buffer: NUL-terminated within `capacity`,
// relative names taken from the record manager's current directory.
std::string Engine::Resolve(const std::uint8_t* name, std::size_t capacity, Status* st) const {
  *st = BTR_STATUS_INVALID_FILE_NAME;
  if (name == nullptr) return {};
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(name, 0, capacity));
  if (end == nullptr || end == name) return {};
  std::string path(reinterpret_cast<const char*>(name), static_cast<std::size_t>(end - name));
  while (!path.empty() && path.back() == ' ') path.pop_back();
  if (path.empty()) return {};
  *st = kOk;
  if (path.front() != '/') path = directory_ + "/" + path;
  return path;
}

Status Engine::Run(const Call& c) {
  const Operation& entry = kOperations[c.operation];
  Handle* h = nullptr;
  if (entry.needs_handle && (h = Find(c)) == nullptr) return BTR_STATUS_FILE_NOT_OPEN;
  if (h != nullptr) {
    const int op = c.operation;
    const bool sequential =
        op == BTR_OP_GET_NEXT || op == BTR_OP_GET_PREVIOUS || op == BTR_OP_STEP_NEXT || op == BTR_OP_STEP_PREVIOUS;
    const bool from_an_end =
        op == BTR_OP_GET_FIRST || op == BTR_OP_GET_LAST || op == BTR_OP_STEP_FIRST || op == BTR_OP_STEP_LAST;
    // Records read ahead serve only the sequential reads that follow; they
    // and a walk go on through calls that only ask where the handle stands.
    const bool asks = op == BTR_OP_GET_POSITION || op == BTR_OP_STAT;
    const bool extended = op >= BTR_OP_GET_NEXT_EXTENDED && op <= BTR_OP_STEP_PREVIOUS_EXTENDED;
    if (!sequential && !asks) h->read_ahead.valid = false;
    if (!extended && !asks) h->extended_ahead.valid = false;
    if (!sequential && !from_an_end && !asks) h->walk.valid = false;
  }
  const Status st = Guarded(entry.run, c, h);
  // The block tells its caller where the handle now stands, so that asking
  // for the position needs no call (a close has cleared the block).
  if (entry.needs_handle || c.operation == BTR_OP_OPEN) {
    if (const Handle* after = Find(c); after != nullptr) {
      const Currency& at = after->currency;
      const bool on_record = at.has_record && !at.removed;
      PublishStanding(c.position_block, on_record ? Standing::kOnRecord : Standing::kNoPosition, at.id);
    }
  }
  return st;
}

Status Engine::Guarded(Runner run, const Call& c, Handle* h) {
  // The handlers leave the signal mask as it was (SA_NODEFER), so the jump
  // back need not restore it, and arming costs no system call.
  if (sigsetjmp(fault::Landing(), 0) != 0) return AfterFault();
  fault::Arm(h != nullptr ? h->env : nullptr);
  const Status st = run(*this, c, h);
  fault::Disarm();
  return st;
}

// The storage engine faulted on a file's contents in the middle of a call:
// that file is given up (with the process's transaction when the file was
// in it) and the call answers the damaged-file status. What the interrupted
// call had allocated on the way is lost; the file's own state is released.
Status Engine::AfterFault() {
  fault::Disarm();
  auto* env = static_cast<Environment*>(const_cast<void*>(fault::FaultedOwner()));
  copy_order_.reset();
  // What the call had begun on other files ends with it (a copy reads one
  // file while it writes another): its snapshots, and writes outside the
  // process's transaction.
  for (auto& [identity, file] : files_) {
    Environment& other = *file.env;
    if (&other == env || other.damaged()) continue;
    other.EndSnapshot();
    if (other.writing() && !other.in_transaction()) other.AbortWrite();
  }
  const bool counted_for_open = opening_ != nullptr && opening_env_ == env;
  opening_.reset();
  opening_env_ = nullptr;
  const bool open = std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f.second.env.get() == env; });
  if (!open) {
    delete env;  // still being opened: nothing else knows it
    return BTR_STATUS_IO_ERROR;
  }
  env->GiveUp();
  for (Slot& slot : slots_) {
    if (slot.handle && slot.handle->env == env) {
      slot.handle->read_ahead.valid = false;
      slot.handle->extended_ahead.valid = false;
    }
  }
  const auto& parts = transaction_.participants;
  const bool in_transaction =
      std::any_of(parts.begin(), parts.end(), [&](const Participant& p) { return p.env == env; });
  // The open that faulted had counted the file for a handle it never made.
  if (counted_for_open) ReleaseEnvironment(env);
  if (in_transaction) AbortTransaction();
  return BTR_STATUS_IO_ERROR;
}

}  // namespace kor::recmgr
