// The armed fault of the fault seam and the decision whether a call is hit.
#include "platform/files/file_faults.h"

#include <mutex>

#include "platform/files/file_internal.h"

namespace kor::platform {
namespace {

// Shared by the arming calls and TakeFault under its mutex; passed counts matching calls let
// through by skip, hits counts matching calls faulted, and both restart at zero when a fault is
// armed.
struct FaultState {
  std::mutex mutex;
  std::optional<FileFault> fault;
  std::uint32_t passed = 0;
  std::uint32_t hits = 0;
};

FaultState& State() {
  // Created once and never deleted, so file calls made while statics are being destroyed still
  // find a live state.
  static FaultState* state = new FaultState;
  return *state;
}

// Flush errors apply to general operations; the last return covers a kind value outside the
// enumerators.
bool Matches(FileFaultKind kind, files_internal::FileOperation operation) {
  using files_internal::FileOperation;
  switch (kind) {
    case FileFaultKind::kWriteError:
    case FileFaultKind::kShortWrite:
      return operation == FileOperation::kWrite;
    case FileFaultKind::kReadError:
    case FileFaultKind::kShortRead:
      return operation == FileOperation::kRead;
    case FileFaultKind::kFlushError:
      return operation == FileOperation::kGeneral;
  }
  return false;
}

}  // namespace

void SetFileFault(const FileFault& fault) {
  FaultState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.fault = fault;
  state.passed = 0;
  state.hits = 0;
}

void ClearFileFault() {
  FaultState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  // Leaves hits as it is, so FileFaultHits still reports after clearing.
  state.fault.reset();
}

std::uint32_t FileFaultHits() {
  FaultState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.hits;
}

namespace files_internal {

// Calls of another kind leave both counters alone. With skip 2 and count 1, the first two matching
// calls pass, the third gets the fault and later ones pass.
std::optional<FileFault> TakeFault(FileOperation operation) {
  FaultState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (!state.fault || !Matches(state.fault->kind, operation)) return std::nullopt;
  if (state.passed < state.fault->skip) {
    ++state.passed;
    return std::nullopt;
  }
  if (state.hits >= state.fault->count) return std::nullopt;
  ++state.hits;
  return state.fault;
}

}  // namespace files_internal
}  // namespace kor::platform
