// A damaged data file can make the storage engine touch its map past the
// end of the file (SIGBUS), follow a garbled page number out of the map
// (SIGSEGV) or stop on one of its own assertions. While a call runs under
// the guard, such a fault ends the call instead of the process: control
// comes back to where the guard was set, which learns whose map it was, so
// that only that file is given up.
//
// The guard is process-wide and serves the one thread that holds the
// engine's lock; faults anywhere else, or outside every watched map and the
// storage engine's code, go to whoever handled them before.
#pragma once

#include <lmdb.h>
#include <setjmp.h>

#include <cstdint>

namespace kor::recmgr::fault {

// Installs the signal handlers (once per process).
void Install();

// Where a fault returns to: sigsetjmp(Landing(), 0) in the frame that arms.
sigjmp_buf& Landing();
// Arms the guard for the calling thread; `current` is the owner the caller
// works on (may be null), named by a fault outside every watched map.
void Arm(const void* current);
void Disarm();
// Names the owner a fault outside every watched map is laid to from now on
// in the armed call (a file being opened).
void Attribute(const void* current);
// The owner of the map the last fault was in (null when unknown).
const void* FaultedOwner();

// Keeps the map of `env`, on the file `device`/`inode`, known under `owner`;
// called again whenever the map moves (a new map size). Forget ends it.
void Watch(const void* owner, MDB_env* env, std::uint64_t device, std::uint64_t inode);
void Forget(const void* owner);

}  // namespace kor::recmgr::fault
