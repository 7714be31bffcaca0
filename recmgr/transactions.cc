// The process-wide transaction. Files join it on their first change and
// keep their write transaction (and the writer lock) until it ends; reads
// of the process see its changes. One file commits on its own; several
// commit through the logged protocol of recovery.cc.
#include <algorithm>

#include "recmgr/engine.h"

namespace kor::recmgr {

Status Engine::BeginTransaction(const Call& c) {
  if (transaction_.active) return BTR_STATUS_TRANSACTION_ACTIVE;
  transaction_ = Transaction{};
  transaction_.active = true;
  transaction_.default_bias = c.bias;
  return kOk;
}

Status Engine::JoinTransaction(Environment& env, bool sync) {
  auto& parts = transaction_.participants;
  const auto found = std::find_if(parts.begin(), parts.end(), [&](const Participant& p) { return p.env == &env; });
  if (found != parts.end()) {
    found->sync = found->sync || sync;
    return kOk;
  }
  if (const Status st = env.BeginWrite(true); st != kOk) return st;
  if (const Status st = Recover(env); st != kOk) {
    env.AbortWrite();
    return st;
  }
  parts.push_back(Participant{&env, sync});
  return kOk;
}

Status Engine::EndTransaction() {
  if (!transaction_.active) return BTR_STATUS_NO_TRANSACTION;
  auto& parts = transaction_.participants;
  Status st = kOk;
  if (parts.size() == 1) {
    st = parts.front().env->CommitWrite(parts.front().sync);
  } else if (parts.size() > 1) {
    st = CommitSeveral();
  }
  FinishTransaction();
  return st;
}

Status Engine::AbortTransaction() {
  if (!transaction_.active) return BTR_STATUS_NO_TRANSACTION;
  for (const Participant& p : transaction_.participants) p.env->AbortWrite();
  FinishTransaction();
  return kOk;
}

void Engine::FinishTransaction() {
  for (const auto& [handle, id] : transaction_.locks) ReleaseLocksOf(*handle, id, true);
  transaction_ = Transaction{};
  // Files whose handles were all closed during the transaction.
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->second.handles > 0) {
      ++it;
      continue;
    }
    it->second.env->Close();
    it = files_.erase(it);
  }
}

}  // namespace kor::recmgr
