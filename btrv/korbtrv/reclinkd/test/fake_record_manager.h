// A scripted stand-in for the record manager's library (module RLFAKE):
// it records every call the layer makes and answers with the statuses and
// data the test scripted, so that the layer's own logic (biases, status
// mappings, batches, retries, the task table) is seen call by call.
#pragma once

#include <cstdint>

namespace kor::reclinkd::testing {

struct FakeCall {
  std::uint16_t operation = 0;  // with its bias
  std::int8_t keyNumber = 0;
  std::uint16_t dataLength = 0;  // on entry
  std::uint32_t requested = 0;   // extended reads and moves: records asked for
  std::uint16_t like = 0;        // moves: the extended read moved like
  std::uint16_t rejectCount = 0; // extended reads
  std::uint16_t fields = 0;      // extended reads: number of extractors
  std::uint16_t descriptorLength = 0;
};

struct FakeAnswer {
  std::int16_t status = 0;
  std::uint32_t count = 0;  // records in an extended answer or moved over
};

struct FakeRecordManager {
  // Script.
  std::int16_t initStatus = 0;
  std::int16_t stopStatus = 0;
  std::int16_t statusOf[64] = {};  // by operation code without bias
  std::int16_t queued[16] = {};    // statuses for the next calls, before statusOf
  int queuedCount = 0;
  FakeAnswer answers[16] = {};     // extended reads, in turn; then extendedRecords
  int answerCount = 0;
  std::uint32_t extendedRecords = 0;  // records extended reads and moves pass before end of file
  std::uint16_t readLength = 10;      // bytes a read returns
  std::uint16_t reclen = 10;          // stat answer: one key of keyLength bytes
  std::uint16_t keyLength = 4;
  // Record.
  char options[8192] = {};
  int initCalls = 0;
  int stopCalls = 0;
  FakeCall calls[4096] = {};
  int callCount = 0;
};

using FakeStateEntry = FakeRecordManager* (*)();

}  // namespace kor::reclinkd::testing
