// Adding a key to a file that holds records (built from the records, in
// physical order for the order of duplicates) and dropping a key (later
// keys move down one number).
#include "recmgr/engine.h"
#include "recmgr/engine_write.h"
#include "recmgr/record_writer.h"

namespace kor::recmgr {

Status Engine::CreateIndex(const Call& c, Handle& h) {
  if (transaction_.active) return BTR_STATUS_OPERATION_NOT_ALLOWED;
  return Write(h, [&]() -> Outcome {
    Environment& env = *h.env;
    FileSpec spec = env.spec();
    Key key;
    if (const Status st = ParseKeyBuffer(c.data, c.capacity(), spec, &key); st != kOk) return st;
    spec.next_slot = key.slot + 1;
    spec.keys.push_back(std::move(key));
    FinishSpec(&spec);
    const std::uint32_t slot = spec.keys.back().slot;
    env.StageSpec(std::move(spec));
    MDB_dbi dbi = 0;
    if (const Status st = env.OpenKeyDatabase(slot, true, &dbi); st != kOk) return st;
    return RecordWriter(env).BuildKey(env.write_spec().keys.size() - 1);
  });
}

Status Engine::DropIndex(const Call& c, Handle& h) {
  if (transaction_.active) return BTR_STATUS_OPERATION_NOT_ALLOWED;
  return Write(h, [&]() -> Outcome {
    Environment& env = *h.env;
    FileSpec spec = env.spec();
    const int k = c.key_number;
    if (k < 0 || static_cast<std::size_t>(k) >= spec.keys.size()) return BTR_STATUS_INVALID_KEY_NUMBER;
    const Key dropped = spec.keys[k];
    spec.keys.erase(spec.keys.begin() + k);
    FinishSpec(&spec);
    env.StageSpec(std::move(spec));
    env.counters().distinct.erase(dropped.slot);
    if (const Status st = env.DropKeyDatabase(dropped.slot); st != kOk) return st;
    if (dropped.sequence_index >= 0) return RecordWriter(env).DropSequence(dropped.sequence_index);
    return kOk;
  });
}

}  // namespace kor::recmgr
