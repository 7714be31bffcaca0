// The fault guard: signal handlers for SIGBUS and SIGSEGV, the storage
// engine's assertion hook, and the table of watched maps. The handlers read
// only plain words that the armed thread itself writes, so they need no lock.
#include "recmgr/fault_guard.h"

#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <sys/sysmacros.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace kor::recmgr::fault {
namespace {

struct Watched {
  const void* owner = nullptr;
  MDB_env* env = nullptr;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// More files than a process ever has open at once; one past it is simply not guarded.
constexpr std::size_t kMaxWatched = 1024;
std::array<Watched, kMaxWatched> watched;

struct Range {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};
// The storage engine's code, where a fault outside every map still means a garbled page number.
std::array<Range, 8> engine_code;

sigjmp_buf landing;
std::atomic<std::uintptr_t> armed_thread{0};
const void* current_owner = nullptr;
const void* faulted_owner = nullptr;
struct sigaction previous_bus;
struct sigaction previous_segv;

// The calling thread, without a system call (the thread pointer).
std::uintptr_t ThisThread() { return static_cast<std::uintptr_t>(::pthread_self()); }

int NoteEngineCode(dl_phdr_info* info, std::size_t, void*) {
  const auto probe = reinterpret_cast<std::uintptr_t>(&mdb_txn_begin);
  bool holds_engine = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && probe >= begin && probe < begin + ph.p_memsz) holds_engine = true;
  }
  if (!holds_engine) return 0;
  std::size_t n = 0;
  for (int i = 0; i < info->dlpi_phnum && n < engine_code.size(); ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    engine_code[n++] = Range{info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
  }
  return 1;
}

std::uintptr_t InstructionOf(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

bool InEngineCode(std::uintptr_t pc) {
  for (const Range& r : engine_code) {
    if (pc >= r.begin && pc < r.end) return true;
  }
  return false;
}

// The owner whose map holds `address`, or null.
const void* OwnerOfAddress(std::uintptr_t address) {
  for (const Watched& w : watched) {
    if (w.owner != nullptr && address >= w.begin && address < w.end) return w.owner;
  }
  return nullptr;
}

void OnFault(int signal, siginfo_t* info, void* context) {
  if (armed_thread.load(std::memory_order_relaxed) == ThisThread() && info->si_code > 0) {
    const void* owner = OwnerOfAddress(reinterpret_cast<std::uintptr_t>(info->si_addr));
    if (owner == nullptr && current_owner != nullptr && InEngineCode(InstructionOf(context))) owner = current_owner;
    if (owner != nullptr) {
      faulted_owner = owner;
      armed_thread.store(0, std::memory_order_relaxed);
      siglongjmp(landing, 1);
    }
  }
  // Not a damaged file: whoever handled the signal before handles it now.
  ::sigaction(signal, signal == SIGBUS ? &previous_bus : &previous_segv, nullptr);
  if (info->si_code <= 0) ::raise(signal);
}

void OnAssertion(MDB_env* env, const char*) {
  if (armed_thread.load(std::memory_order_relaxed) != ThisThread()) return;
  for (const Watched& w : watched) {
    if (w.owner != nullptr && w.env == env) {
      faulted_owner = w.owner;
      armed_thread.store(0, std::memory_order_relaxed);
      siglongjmp(landing, 1);
    }
  }
}

}  // namespace

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    dl_iterate_phdr(NoteEngineCode, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_bus);
    ::sigaction(SIGSEGV, &action, &previous_segv);
  });
}

sigjmp_buf& Landing() { return landing; }

void Arm(const void* current) {
  current_owner = current;
  faulted_owner = nullptr;
  armed_thread.store(ThisThread(), std::memory_order_relaxed);
}

void Attribute(const void* current) { current_owner = current; }

void Disarm() {
  armed_thread.store(0, std::memory_order_relaxed);
  current_owner = nullptr;
}

const void* FaultedOwner() { return faulted_owner; }

namespace {

// The address range the process maps the file `device`/`inode` at (the
// storage engine does not say where its map is).
bool FindMap(std::uint64_t device, std::uint64_t inode, std::uintptr_t* begin, std::uintptr_t* end) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long from = 0, to = 0, offset = 0, ino = 0;
    unsigned major_number = 0, minor_number = 0;
    char perms[8];
    if (std::sscanf(line, "%lx-%lx %7s %lx %x:%x %lu", &from, &to, perms, &offset, &major_number, &minor_number,
                    &ino) == 7 &&
        ino == inode && makedev(major_number, minor_number) == device) {
      *begin = from;
      *end = to;
      found = true;
    }
  }
  std::fclose(maps);
  return found;
}

}  // namespace

void Watch(const void* owner, MDB_env* env, std::uint64_t device, std::uint64_t inode) {
  mdb_env_set_assert(env, OnAssertion);
  Watched* slot = nullptr;
  for (Watched& w : watched) {
    if (w.owner == owner) {
      slot = &w;
      break;
    }
    if (slot == nullptr && w.owner == nullptr) slot = &w;
  }
  if (slot == nullptr) return;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  if (!FindMap(device, inode, &begin, &end)) return;
  *slot = Watched{owner, env, begin, end};
}

void Forget(const void* owner) {
  for (Watched& w : watched) {
    if (w.owner == owner) w = Watched{};
  }
  if (current_owner == owner) current_owner = nullptr;
}

}  // namespace kor::recmgr::fault
