// How an operation changes a file: inside the process-wide transaction when
// one runs (the file joins it on its first change), otherwise in a write
// transaction of its own that commits before the call returns, retried with
// a larger map when the storage engine's map is full.
#pragma once

#include "recmgr/engine.h"

namespace kor::recmgr {

// `body` makes the changes in the environment's write transaction and may
// run more than once, so it changes nothing outside the file.
template <class Body>
Status Engine::Write(Handle& h, Body&& body) {
  Environment& env = *h.env;
  if (!h.can_write) return BTR_STATUS_ACCESS_DENIED;
  if (transaction_.active) {
    if (const Status st = JoinTransaction(env, !h.accelerated); st != kOk) return st;
    const Outcome outcome = body();
    // A storage failure leaves the write transaction unusable, and with it
    // the whole transaction.
    if (env.write_failed()) AbortTransaction();
    return outcome.status;
  }
  for (int attempt = 0;; ++attempt) {
    if (const Status st = env.BeginWrite(false); st != kOk) return st;
    Status st = Recover(env);
    const Outcome outcome = st == kOk ? body() : Outcome(st);
    if (env.write_failed() || !outcome.keep) {
      const bool grow = env.map_full();
      env.AbortWrite();
      if (grow && attempt < 8 && env.GrowMap() == kOk) continue;
      return outcome.status;
    }
    st = env.CommitWrite(!h.accelerated);
    if (st != kOk && env.map_full() && attempt < 8 && env.GrowMap() == kOk) continue;
    return st != kOk ? st : outcome.status;
  }
}

}  // namespace kor::recmgr
