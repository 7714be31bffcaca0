// The scripted record manager RLFAKE: the three entries of the record
// manager's library over a FakeRecordManager, and FakeRecordManagerState
// through which a test scripts and reads it.
#include "btrv/korbtrv/reclinkd/test/fake_record_manager.h"

#include <algorithm>
#include <cstring>

#include "kor/kortypes.h"

namespace {

using kor::reclinkd::testing::FakeCall;
using kor::reclinkd::testing::FakeRecordManager;

// The single shared state behind all three entries. FakeRecordManagerState hands out its address,
// so a test scripts statuses and answers before the calls and reads the recorded calls and
// counters after them.
FakeRecordManager state;

// Reads 16 bits little-endian: the bytes 0x34, 0x12 give 0x1234.
std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Stores low byte first, matching Load16: Store16(p, 4096) writes 0x00 then 0x10.
void Store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Fills in what the call asked of an extended descriptor.
void ReadDescriptor(const std::uint8_t* d, std::uint16_t capacity, FakeCall* call) {
  // A descriptor needs at least 12 bytes: an 8-byte header and, with no terms, the 4-byte trailer
  // at offset 8. A shorter one leaves every field of the call at zero.
  if (capacity < 12) return;
  call->descriptorLength = Load16(d);
  call->rejectCount = Load16(d + 4);
  std::size_t at = 8;
  // Each term takes 7 fixed bytes plus a value. The value is 2 bytes when bit 0x40 of the term's
  // sixth byte is set, and otherwise the length stored at term offset 1. For example, one term of
  // length 4 without the bit moves at from 8 to 19. The walk stops early if the 7 fixed bytes
  // would run past capacity.
  for (std::uint16_t term = Load16(d + 6); term > 0 && at + 7 <= capacity; --term) {
    at += 7 + ((d[at + 5] & 0x40) ? 2 : Load16(d + at + 1));
  }
  // The requested count and field count follow the last term. If the descriptor is cut short
  // before them, both stay zero.
  if (at + 4 > capacity) return;
  call->requested = Load16(d + at);
  call->fields = Load16(d + at + 2);
}

// The records an extended read or a move passes, and its status.
std::uint32_t Passed(std::uint32_t requested, std::int16_t* status) {
  std::uint32_t count = 0;
  // Scripted answers are used in order. Only once they run out does the extendedRecords pool
  // decide.
  if (state.answerCount > 0) {
    const kor::reclinkd::testing::FakeAnswer answer = state.answers[0];
    // Shifts the queue left by one. The last slot keeps its old value, and only answerCount says
    // how many entries are live.
    std::memmove(state.answers, state.answers + 1, sizeof state.answers - sizeof state.answers[0]);
    --state.answerCount;
    *status = answer.status;
    // Any status but 0, 9 or 60 passes no records, and the caller returns it without touching the
    // buffer.
    if (*status != 0 && *status != 9 && *status != 60) return 0;
    count = answer.count;
  } else {
    // Drains the pool. With 5 records left and 8 requested, 5 pass, the pool drops to 0 and the
    // status becomes 9; the next call then passes 0 records with 9 again. When all requested
    // records are there, the incoming status is kept.
    count = std::min(requested, state.extendedRecords);
    state.extendedRecords -= count;
    if (count < requested) *status = 9;
  }
  return count;
}

// Answers an extended read with a 2-byte count and 6 zero bytes per record. Three records give a
// length of 2 + 18 = 20. The incoming status is the one BTRCALL picked, and Passed may replace it.
std::int16_t Extended(std::uint8_t* data, std::uint16_t* length, std::uint32_t requested, std::int16_t status) {
  const auto count = static_cast<std::uint16_t>(Passed(requested, &status));
  if (status != 0 && status != 9 && status != 60) return status;
  Store16(data, count);
  std::memset(data + 2, 0, std::size_t{count} * 6);
  *length = static_cast<std::uint16_t>(2 + count * 6);
  return status;
}

// A move: the read it goes like, how far, a descriptor; the answer is the
// number of records moved over.
std::int16_t Move(std::uint8_t* data, std::uint16_t* length, std::uint32_t requested, std::int16_t status) {
  // Answers a move with the count as 4 bytes in host order and a length of 4.
  const std::uint32_t count = Passed(requested, &status);
  if (status != 0 && status != 9 && status != 60) return status;
  std::memcpy(data, &count, 4);
  *length = 4;
  return status;
}

}  // namespace

KOR_API FakeRecordManager* FakeRecordManagerState() noexcept { return &state; }

KOR_API std::int16_t BTRCALL(std::uint16_t operation, void*, void* databuf, std::uint16_t* datalen,
                             void* keybuf, std::uint16_t, std::uint16_t keynum) noexcept {
  auto* data = static_cast<std::uint8_t*>(databuf);
  // Taking the code modulo 100 drops the bias, so operation 106 acts as 6. statusOf is indexed by
  // this code.
  const int code = operation % 100;
  FakeCall call;
  call.operation = operation;
  // Only the low byte of keynum is kept, read as signed, so 0xFF records as -1.
  call.keyNumber = static_cast<std::int8_t>(keynum & 0xFF);
  call.dataLength = datalen != nullptr ? *datalen : 0;
  if (code >= 36 && code <= 39 && data != nullptr) ReadDescriptor(data, call.dataLength, &call);
  // A move's buffer holds the 2-byte code of the read it goes like, a 4-byte count at offset 2,
  // and the descriptor from offset 6. The count is copied last, so it overrides the requested
  // value read from the descriptor.
  if (code == 42 && data != nullptr && call.dataLength >= 6) {
    call.like = Load16(data);
    ReadDescriptor(data + 6, static_cast<std::uint16_t>(call.dataLength - 6), &call);
    std::memcpy(&call.requested, data + 2, 4);
  }
  // Calls past the 4096 slots are still answered but no longer recorded.
  if (state.callCount < static_cast<int>(sizeof state.calls / sizeof state.calls[0])) {
    state.calls[state.callCount++] = call;
  }
  // A queued status, when there is one, wins over statusOf. Each queued entry is used up by one
  // call of any code.
  std::int16_t status = state.statusOf[code];
  if (state.queuedCount > 0) {
    status = state.queued[0];
    std::memmove(state.queued, state.queued + 1, sizeof state.queued - sizeof state.queued[0]);
    --state.queuedCount;
  }
  const bool read = (code >= 5 && code <= 13) || code == 23 || code == 24 || (code >= 33 && code <= 35);
  // For extended reads and moves, the chosen status is only a starting point that Passed may
  // change.
  if (code >= 36 && code <= 39) return Extended(data, datalen, call.requested, status);
  if (code == 42) return Move(data, datalen, call.requested, status);
  // The stat answer is 32 bytes, zero except for the words written below; the record length and
  // key length come from the script.
  if (code == 15 && status == 0) {
    std::memset(data, 0, 32);
    Store16(data, state.reclen);
    Store16(data + 2, 4096);
    Store16(data + 4, 1);
    Store16(data + 6, 7);
    Store16(data + 16, 1);
    Store16(data + 18, state.keyLength);
    *datalen = 32;
  } else if (code == 22 && status == 0) {
    std::memset(data, 0, 4);
    *datalen = 4;
  } else if (read && (status == 0 || status == 22)) {
    // Read data is readLength bytes of 'R', clipped to the caller's length. With readLength 10 and
    // a length of 6, six bytes come back with status 22.
    const std::uint16_t n = std::min(state.readLength, *datalen);
    std::memset(data, 'R', n);
    *datalen = n;
    if (n < state.readLength) status = 22;
    // This holds only for codes below 23, so reads 5 to 13 fill the key buffer with keyLength 'K'
    // bytes, while 23, 24 and 33 to 35 leave it as it was.
    if (code != 23 && code < 24) std::memset(keybuf, 'K', state.keyLength);
  }
  return status;
}

KOR_API std::int16_t BTRVINIT(const char* options) noexcept {
  ++state.initCalls;
  // Copies at most sizeof options - 1 bytes, so the last byte keeps its initial zero and the text
  // stays terminated.
  std::strncpy(state.options, options, sizeof state.options - 1);
  return state.initStatus;
}

KOR_API std::int16_t BTRVSTOP() noexcept {
  // Counts the stop and answers with the scripted stopStatus.
  ++state.stopCalls;
  return state.stopStatus;
}
