// The layer's own logic seen call by call against a scripted record
// manager: start-up options and failures, the task table, lock biases,
// status mappings, open retries, the lock rule and the batching of the
// extended moves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "btrv/korbtrv/reclinkd/test/fake_record_manager.h"
#include "btrv/korbtrv/reclinkd/test/test_support.h"
#include "btrv/korbtrv/status/korerror.h"
#include "platform/module/module.h"

namespace kor::reclinkd {
namespace {

using testing::Buffer;
using testing::FakeRecordManager;
using testing::FakeStateEntry;

// Process number handed to the layers built with &FakeProcess; tests change it between calls so
// that one layer sees several callers, each with its own task entry and its own handles.
std::uint32_t fakeProcess = 0;
std::uint32_t FakeProcess() { return fakeProcess; }

// Each test loads the RLFAKE module and takes the FakeRecordManager state it exports, so the test
// scripts its answers and reads back the calls the layer made; layer_ is bound to the same module
// name.
class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A retry count of 3 is written before any test starts the layer;
    // OpenRetriesOnlyWhileAnotherProcessHoldsTheFile counts exactly three opens from it.
    testing::UseConfiguration(dir_.path(), testing::RetryCountIni(3));
    char failName[100];
    // LoadModule fills failName when the load fails, and the assertion prints it.
    module_ = platform::LoadModule("RLFAKE", failName, sizeof failName);
    ASSERT_NE(module_, nullptr) << failName;
    // Resetting the state to a default FakeRecordManager clears scripted statuses, queued answers
    // and the call log, so nothing from an earlier test shapes this one.
    fake_ = reinterpret_cast<FakeStateEntry>(platform::QueryProcAddr(module_, "FakeRecordManagerState"))();
    *fake_ = FakeRecordManager{};
  }
  void TearDown() override { platform::FreeModule(module_); }

  // Starts the layer and opens a file; the calls so far are forgotten.
  LHANDLE Started() {
    // Started expects init and open to succeed, then zeroes callCount so that Operations and
    // Requested show only the calls the test itself causes.
    EXPECT_EQ(layer_.BtrInitialize(), 0);
    LHANDLE h = kNoHandle;
    std::string name = "file";
    EXPECT_EQ(layer_.BtrOpen(&h, testing::Bytes(name), nullptr, 0), 0);
    fake_->callCount = 0;
    return h;
  }
  // Operation codes of the recorded calls, oldest first.
  std::vector<int> Operations() const {
    std::vector<int> ops;
    for (int i = 0; i < fake_->callCount; ++i) ops.push_back(fake_->calls[i].operation);
    return ops;
  }
  // Record counts that each recorded call asked for; only the extended moves set them to anything
  // other than zero.
  std::vector<int> Requested() const {
    std::vector<int> counts;
    for (int i = 0; i < fake_->callCount; ++i) counts.push_back(static_cast<int>(fake_->calls[i].requested));
    return counts;
  }
  // The fake answers from this queue before it uses statusOf: two queued FILE_LOCKED statuses
  // followed by statusOf 0 give two failed opens and then a successful one.
  void Queue(std::initializer_list<std::int16_t> statuses) {
    for (std::int16_t st : statuses) fake_->queued[fake_->queuedCount++] = st;
  }

  platform::testing::ScratchDirectory dir_;
  platform::Module* module_ = nullptr;
  FakeRecordManager* fake_ = nullptr;
  // No process function is given here, unlike the layers built locally with &FakeProcess for the
  // task-table tests.
  BtrLayer layer_{BindingOptions{"RLFAKE", nullptr}};
};

// One source of start-up options: the profile text, the BTRPARMS value or nullptr for none, and
// the option string the fake should receive.
struct OptionsRow {
  const char* name;
  const char* ini;       // KORSQL.INI
  const char* btrparms;  // nullptr: unset
  const char* expected;
};

class OptionsTest : public FakeTest, public ::testing::WithParamInterface<OptionsRow> {};

// A non-empty profile value wins over BTRPARMS; an empty value or a missing key falls back to the
// environment; with neither set, the options are empty. A second start from the same process must
// not start the record manager again.
TEST_P(OptionsTest, StartsWithTheConfiguredOptions) {
  const OptionsRow& row = GetParam();
  testing::UseConfiguration(dir_.path(), row.ini);
  // BTRPARMS is set after the profile is written and removed at the end, so that later tests do
  // not see it.
  if (row.btrparms != nullptr) setenv("BTRPARMS", row.btrparms, 1);
  ASSERT_EQ(layer_.BtrInitialize(), 0);
  EXPECT_EQ(fake_->initCalls, 1);
  EXPECT_STREQ(fake_->options, row.expected);
  EXPECT_EQ(layer_.BtrInitialize(), 0) << "a second start of the same process does nothing";
  EXPECT_EQ(fake_->initCalls, 1);
  EXPECT_EQ(layer_.BtrTerminate(), 0);
  unsetenv("BTRPARMS");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, OptionsTest,
    ::testing::Values(OptionsRow{"Profile", "[btrieve]\noptions=/M:64 /P:4096\n", "/T:env", "/M:64 /P:4096"},
                      OptionsRow{"EnvironmentWhenProfileEmpty", "[btrieve]\noptions=\n", "/T:env", "/T:env"},
                      OptionsRow{"EnvironmentWhenNoProfileKey", "", "/T:env", "/T:env"},
                      OptionsRow{"NeitherGivesEmpty", "", nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A text of kOptionsSize characters is refused with kStatusNotStarted before the record manager is
// started. A text of kOptionsSize - 1 characters is passed on whole, so that is the longest
// accepted length.
TEST_F(FakeTest, OptionsLongerThanTheirBufferAreRefusedNotCut) {
  setenv("BTRPARMS", std::string(kOptionsSize, 'x').c_str(), 1);
  EXPECT_EQ(layer_.BtrInitialize(), kStatusNotStarted);
  EXPECT_EQ(fake_->initCalls, 0);
  setenv("BTRPARMS", std::string(kOptionsSize - 1, 'x').c_str(), 1);
  EXPECT_EQ(layer_.BtrInitialize(), 0);
  EXPECT_EQ(std::string(fake_->options).size(), kOptionsSize - 1);
  layer_.BtrTerminate();
  unsetenv("BTRPARMS");
}

// When start-up fails, the layer calls the record manager's stop once and drops the process's
// entry. A later CommitWork therefore answers kStatusNotStarted, and a second start that succeeds
// works normally.
TEST_F(FakeTest, FailedStartStopsAndReleasesTheEntry) {
  fake_->initStatus = BTR_STATUS_IO_ERROR;
  EXPECT_EQ(layer_.BtrInitialize(), BTR_STATUS_IO_ERROR);
  EXPECT_EQ(fake_->stopCalls, 1);
  EXPECT_EQ(layer_.BtrCommitWork(), kStatusNotStarted) << "no entry is left behind";
  fake_->initStatus = 0;
  EXPECT_EQ(layer_.BtrInitialize(), 0);
  EXPECT_EQ(layer_.BtrCommitWork(), 0);
  layer_.BtrTerminate();
}

// Before a start, calls answer kStatusNotStarted without reaching the fake, and BtrOpen still sets
// the handle to kNoHandle, even from 7. Terminate on a binding that was never started answers 0
// without a stop. After a proper terminate, calls are refused again.
TEST_F(FakeTest, CallsBeforeStartOrAfterEndReachNothing) {
  std::string name = "file";
  LHANDLE h = 7;
  EXPECT_EQ(layer_.BtrCommitWork(), kStatusNotStarted);
  EXPECT_EQ(layer_.BtrBeginWork(0), kStatusNotStarted);
  EXPECT_EQ(layer_.BtrOpen(&h, testing::Bytes(name), nullptr, 0), kStatusNotStarted);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(layer_.BtrTerminate(), 0) << "ending a binding that was never started";
  EXPECT_EQ(fake_->callCount, 0);
  EXPECT_EQ(fake_->stopCalls, 0);
  ASSERT_EQ(layer_.BtrInitialize(), 0);
  EXPECT_EQ(layer_.BtrTerminate(), 0);
  EXPECT_EQ(layer_.BtrCommitWork(), kStatusNotStarted);
}

// A library name that cannot be loaded makes start-up fail with kStatusNotStarted, and calls made
// afterwards are refused the same way.
TEST_F(FakeTest, MissingLibraryGives20) {
  BtrLayer layer{BindingOptions{"RLMISSING", nullptr}};
  EXPECT_EQ(layer.BtrInitialize(), kStatusNotStarted);
  EXPECT_EQ(layer.BtrCommitWork(), kStatusNotStarted);
}

// Processes 1000 up to 1000 + kTaskCount - 1 each take one entry, and the next process gets
// kErrTaskTableFull. A process that already has an entry keeps it, and terminating process 1000
// frees a slot that process 5000 then takes.
TEST_F(FakeTest, TaskTableHolds128ProcessesThenAnswers1013) {
  BtrLayer layer{BindingOptions{"RLFAKE", &FakeProcess}};
  for (fakeProcess = 1000; fakeProcess < 1000 + kTaskCount; ++fakeProcess) {
    ASSERT_EQ(layer.BtrInitialize(), 0) << fakeProcess;
  }
  EXPECT_EQ(layer.BtrInitialize(), kErrTaskTableFull);
  fakeProcess = 1000;
  EXPECT_EQ(layer.BtrInitialize(), 0) << "a process with an entry keeps it";
  EXPECT_EQ(layer.BtrTerminate(), 0);
  fakeProcess = 5000;
  EXPECT_EQ(layer.BtrInitialize(), 0) << "the freed entry serves a new process";
}

// Processes 11 and 22 each open the file. Process 22 cannot close 11's handle. Terminating 22
// issues close, end transaction and reset in that order and returns the stop's status 41, while
// 11's handle still answers.
TEST_F(FakeTest, TerminateClosesOnlyTheCallersFiles) {
  BtrLayer layer{BindingOptions{"RLFAKE", &FakeProcess}};
  std::string name = "file";
  LHANDLE first = kNoHandle;
  LHANDLE second = kNoHandle;
  fakeProcess = 11;
  ASSERT_EQ(layer.BtrInitialize(), 0);
  ASSERT_EQ(layer.BtrOpen(&first, testing::Bytes(name), nullptr, 0), 0);
  fakeProcess = 22;
  ASSERT_EQ(layer.BtrInitialize(), 0);
  ASSERT_EQ(layer.BtrOpen(&second, testing::Bytes(name), nullptr, 0), 0);
  EXPECT_EQ(layer.BtrClose(first), BTR_STATUS_FILE_NOT_OPEN) << "another process's handle";
  fake_->callCount = 0;
  fake_->stopStatus = 41;
  EXPECT_EQ(layer.BtrTerminate(), 41) << "the stop's status";
  EXPECT_EQ(Operations(), (std::vector<int>{BTR_OP_CLOSE, BTR_OP_END_TRANSACTION, BTR_OP_RESET}));
  fakeProcess = 11;
  // The key starts at 9 so that the later check for 0 proves QueryIndex wrote it.
  USHORT key = 9;
  EXPECT_EQ(layer.BtrQueryIndex(first, &key), 0);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(layer.BtrQueryIndex(second, &key), BTR_STATUS_FILE_NOT_OPEN);
}

// Close answers 2, yet terminate returns 0 and still forgets the handle, so after a restart the
// old number is refused.
TEST_F(FakeTest, TerminateFreesHandlesTheRecordManagerCannotClose) {
  const LHANDLE h = Started();
  fake_->statusOf[BTR_OP_CLOSE] = 2;
  EXPECT_EQ(layer_.BtrTerminate(), 0);
  fake_->statusOf[BTR_OP_CLOSE] = 0;
  ASSERT_EQ(layer_.BtrInitialize(), 0);
  USHORT key = 0;
  EXPECT_EQ(layer_.BtrQueryIndex(h, &key), BTR_STATUS_FILE_NOT_OPEN) << "no handle outlives its binding";
  layer_.BtrTerminate();
}

// keyNumber is checked on the last recorded call only, because a call such as Lock makes two.
struct CallRow {
  const char* name;
  std::function<USHORT(BtrLayer&, LHANDLE, BYTE*)> call;
  std::vector<int> operations;
  int keyNumber;  // of the last call
};

class BiasTest : public FakeTest, public ::testing::WithParamInterface<CallRow> {};

TEST_P(BiasTest, PassesTheOperationWithItsBias) {
  const LHANDLE h = Started();
  Buffer b(100);
  GetParam().call(layer_, h, b.get());
  EXPECT_EQ(Operations(), GetParam().operations);
  ASSERT_GT(fake_->callCount, 0);
  EXPECT_EQ(fake_->calls[fake_->callCount - 1].keyNumber, GetParam().keyNumber);
  layer_.BtrTerminate();
}

// Lock value 1 adds 400 to the operation, value 2 adds 300 and other values add nothing: GetEQU 5
// becomes 405, GetNext 6 becomes 306 and GetLast 13 stays 13. Lock makes two calls, 22 and then
// 423, which is 23 + 400.
INSTANTIATE_TEST_SUITE_P(
    Calls, BiasTest,
    ::testing::Values(
        CallRow{"GetEqualNoLock", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetEQU(h, p, 0); }, {5}, 0},
        CallRow{"GetEqualNoWait", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetEQU(h, p, 1); }, {405}, 0},
        CallRow{"GetNextWait", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetNext(h, p, 2); }, {306}, 0},
        CallRow{"OtherLockValuesAddNothing", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetLast(h, p, 3); },
                {13}, 0},
        CallRow{"StepNextNoWait", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrStepNext(h, p, 1); }, {424}, 0},
        CallRow{"StepPrevious", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrStepPrev(h, p, 0); }, {35}, 0},
        CallRow{"GetDirectWait", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetDirect(h, p, 7, 2); },
                {323}, 0},
        CallRow{"ExtendedHasNoBias", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrStepPrevEX(h, p); }, {39}, 0},
        CallRow{"LockReadsByPosition", [](BtrLayer& l, LHANDLE h, BYTE*) { return l.BtrLock(h, 1); }, {22, 423}, 0},
        CallRow{"UnlockAllMultiple", [](BtrLayer& l, LHANDLE h, BYTE*) { return l.BtrUnlock(h); }, {27}, -2},
        CallRow{"DeleteOnKeyZero", [](BtrLayer& l, LHANDLE h, BYTE*) { return l.BtrDelete(h); }, {4}, 0},
        CallRow{"BeginWorkNoWait", [](BtrLayer& l, LHANDLE, BYTE*) { return l.BtrBeginWork(1); }, {419}, 0},
        CallRow{"BeginWorkWait", [](BtrLayer& l, LHANDLE, BYTE*) { return l.BtrBeginWork(2); }, {319}, 0},
        CallRow{"DropIndexOnItsNumber", [](BtrLayer& l, LHANDLE h, BYTE*) { return l.BtrDropIndex(h, 3); },
                {32, 15}, 0},
        CallRow{"SetOwnerMode", [](BtrLayer& l, LHANDLE h, BYTE*) {
                  std::string owner = "me";
                  // The owner mode 1 reaches the record manager as the key number of operation 29.
                  return l.BtrSetOwner(h, testing::Bytes(owner), 1);
                }, {29}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// operation is the call whose status the fake is set to recordManager; reported is what the
// layer's caller should get back.
struct MappingRow {
  const char* name;
  std::function<USHORT(BtrLayer&, LHANDLE, BYTE*)> call;
  int operation;  // the call that answers recordManager
  int recordManager;
  int reported;
};

class MappingTest : public FakeTest, public ::testing::WithParamInterface<MappingRow> {};

TEST_P(MappingTest, ReportsTheStatus) {
  const LHANDLE h = Started();
  Buffer b(100);
  fake_->statusOf[GetParam().operation] = static_cast<std::int16_t>(GetParam().recordManager);
  EXPECT_EQ(GetParam().call(layer_, h, b.get()), GetParam().reported);
  layer_.BtrTerminate();
}

// 85 is reported as 84 for keyed reads (9, 12), step reads (33) and direct reads (23). 54 becomes
// 80 only for direct reads and for Lock, which reads through 23. Extended reads, inserts and
// updates pass both statuses unchanged.
INSTANTIATE_TEST_SUITE_P(
    Statuses, MappingTest,
    ::testing::Values(
        MappingRow{"KeyedRead85", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetGTE(h, p, 0); }, 9, 85, 84},
        MappingRow{"StepRead85", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrStepFirst(h, p, 0); }, 33, 85, 84},
        MappingRow{"KeyedRead54Unchanged", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetFirst(h, p, 0); }, 12,
                   54, 54},
        MappingRow{"Direct85", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetDirect(h, p, 1, 0); }, 23, 85, 84},
        MappingRow{"Direct54", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetDirect(h, p, 1, 0); }, 23, 54, 80},
        MappingRow{"Lock54", [](BtrLayer& l, LHANDLE h, BYTE*) { return l.BtrLock(h, 1); }, 23, 54, 80},
        MappingRow{"Extended85Unchanged", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrGetNextEX(h, p); }, 36, 85,
                   85},
        MappingRow{"Insert85Unchanged", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrInsert(h, p); }, 2, 85, 85},
        MappingRow{"Update54Unchanged", [](BtrLayer& l, LHANDLE h, BYTE* p) { return l.BtrUpdate(h, p); }, 3, 54, 54}),
    [](const auto& info) { return std::string(info.param.name); });

// The fake has 6000 bytes to give but the lock read offers 4096. With a 4096-byte fixed record
// length the lock still succeeds; with 4097 it answers 22. Each pass starts and terminates the
// layer again.
TEST_F(FakeTest, LockCountsAShortBufferAsSuccessWhenTheFixedPartCame) {
  for (const auto& [reclen, expected] : {std::pair<int, int>{4096, 0}, {4097, 22}}) {
    fake_->reclen = static_cast<std::uint16_t>(reclen);
    fake_->readLength = 6000;
    const LHANDLE h = Started();
    EXPECT_EQ(layer_.BtrLock(h, 1), expected) << "reclen " << reclen;
    EXPECT_EQ(fake_->calls[1].dataLength, 4096);
    layer_.BtrTerminate();
  }
}

// A 256-byte key is refused after open and stat with a close, so no handle is handed out. The
// later open with a 255-byte key gets handle 1, showing the refused open used up no number.
TEST_F(FakeTest, FileWithAKeyTooLongForTheKeyBuffersIsClosedAgain) {
  ASSERT_EQ(layer_.BtrInitialize(), 0);
  fake_->keyLength = 256;
  std::string name = "file";
  LHANDLE h = kNoHandle;
  EXPECT_EQ(layer_.BtrOpen(&h, testing::Bytes(name), nullptr, 0), BTR_STATUS_INVALID_KEY_LENGTH);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(Operations(), (std::vector<int>{BTR_OP_OPEN, BTR_OP_STAT, BTR_OP_CLOSE}));
  fake_->keyLength = 255;
  EXPECT_EQ(layer_.BtrOpen(&h, testing::Bytes(name), nullptr, 0), 0);
  EXPECT_EQ(h, 1u) << "the refused open left no handle behind";
  layer_.BtrTerminate();
}

// Only FILE_LOCKED is retried, up to the profile's retry count, and even a count of 0 makes one
// attempt. BtrOpen2 tries once. Because the count changes between opens without a restart, it is
// read at each open.
TEST_F(FakeTest, OpenRetriesOnlyWhileAnotherProcessHoldsTheFile) {
  ASSERT_EQ(layer_.BtrInitialize(), 0);
  std::string name = "file";
  LHANDLE h = kNoHandle;
  // Counts the open calls in the log and clears it, so each check sees only the latest BtrOpen.
  auto opens = [&] {
    int n = 0;
    for (int i = 0; i < fake_->callCount; ++i) n += fake_->calls[i].operation == BTR_OP_OPEN;
    fake_->callCount = 0;
    return n;
  };
  fake_->statusOf[BTR_OP_OPEN] = BTR_STATUS_FILE_LOCKED;
  EXPECT_EQ(layer_.BtrOpen(&h, testing::Bytes(name), nullptr, 0), BTR_STATUS_FILE_LOCKED);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(opens(), 3) << "the retry count of KORSQL.INI";
  EXPECT_EQ(layer_.BtrOpen2(&h, testing::Bytes(name), nullptr, 0), BTR_STATUS_FILE_LOCKED);
  EXPECT_EQ(opens(), 1);
  testing::UseConfiguration(dir_.path(), testing::RetryCountIni(0));
  EXPECT_EQ(layer_.BtrOpen(&h, testing::Bytes(name), nullptr, 0), BTR_STATUS_FILE_LOCKED);
  EXPECT_EQ(opens(), 1) << "at least one attempt";
  testing::UseConfiguration(dir_.path(), testing::RetryCountIni(5));
  fake_->statusOf[BTR_OP_OPEN] = BTR_STATUS_FILE_NOT_FOUND;
  EXPECT_EQ(layer_.BtrOpen(&h, testing::Bytes(name), nullptr, 0), BTR_STATUS_FILE_NOT_FOUND);
  EXPECT_EQ(opens(), 1) << "a missing file does not come by waiting";
  fake_->statusOf[BTR_OP_OPEN] = 0;
  Queue({BTR_STATUS_FILE_LOCKED, BTR_STATUS_FILE_LOCKED});
  EXPECT_EQ(layer_.BtrOpen(&h, testing::Bytes(name), nullptr, 0), 0);
  EXPECT_EQ(opens(), 3);
  EXPECT_EQ(h, 1u);
  layer_.BtrTerminate();
}

// records is how many records the fake can move past the current one. requested holds the counts
// asked by each call, and operation is the read each call imitates.
struct MoveRow {
  const char* name;
  bool step;
  LONG mpos;
  USHORT mode;
  std::uint32_t records;  // that the file holds past the current one
  int status;
  std::vector<int> requested;
  int operation;
};

class MoveTest : public FakeTest, public ::testing::WithParamInterface<MoveRow> {};

// A move is one call of the record manager however far it goes.
TEST_P(MoveTest, MovesInOneCall) {
  const MoveRow& row = GetParam();
  const LHANDLE h = Started();
  fake_->extendedRecords = row.records;
  // StepGetEX for physical moves, GetEX for keyed ones; 32 is the record length handed to both.
  const USHORT st =
      row.step ? layer_.BtrStepGetEX(h, row.mpos, row.mode, 32) : layer_.BtrGetEX(h, row.mpos, row.mode, 32);
  EXPECT_EQ(st, row.status);
  EXPECT_EQ(Requested(), row.requested);
  for (int i = 0; i < fake_->callCount; ++i) {
    EXPECT_EQ(fake_->calls[i].operation, BTR_OP_MOVE_EXTENDED);
    EXPECT_EQ(fake_->calls[i].like, row.operation);
    EXPECT_EQ(fake_->calls[i].fields, 0);
    EXPECT_EQ(fake_->calls[i].descriptorLength, 12);
  }
  layer_.BtrTerminate();
}

// Backward moves ask for the distance without its sign (-3000 asks 3000). A step move given keyed
// mode 37 is sent as 39. Asking 5000 of 3000 available answers 9. A distance of 0 makes no call
// and answers 0, and mode 12 makes no call and answers 1.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveTest,
    ::testing::Values(MoveRow{"Forward", false, 5000, 36, 9000, 0, {5000}, 36},
                      MoveRow{"EndOfFileFirst", false, 5000, 36, 3000, 9, {5000}, 36},
                      MoveRow{"BackwardKeyed", false, -3000, 37, 9000, 0, {3000}, 37},
                      MoveRow{"StepForward", true, 10, 38, 9000, 0, {10}, 38},
                      MoveRow{"StepBackwardModeOfAKeyedMove", true, -4090, 37, 9000, 0, {4090}, 39},
                      MoveRow{"NothingToMove", false, 0, 36, 9000, 0, {}, 0},
                      MoveRow{"ModeOutsideTheExtendedReads", false, 5, 12, 9000, 1, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The first answer brings 100 records and the second none, both ending at the reject count. Each
// next call asks for what is still missing (3000, then 2900, then 2900), and the final call brings
// 2900, so the total is 3000 = 100 + 0 + 2900.
TEST_F(FakeTest, FilteredMoveContinuesAfterTheRejectCountAndTotalsTheRecords) {
  const LHANDLE h = Started();
  fake_->answers[0] = {BTR_STATUS_REJECT_COUNT_REACHED, 100};
  fake_->answers[1] = {BTR_STATUS_REJECT_COUNT_REACHED, 0};
  fake_->answers[2] = {0, 2900};
  fake_->answerCount = 3;
  std::vector<BYTE> data = testing::FilterData();
  EXPECT_EQ(layer_.BtrGetFiltEX(h, 3000, 36, data.data(), 32), 0);
  // The total is written as a 32-bit count over the front of the caller's data, which is why a
  // fresh FilterData is built before each further move.
  EXPECT_EQ(testing::GetU32(data.data()), 3000u);
  EXPECT_EQ(Requested(), (std::vector<int>{3000, 2900, 2900}));
  for (int i = 0; i < fake_->callCount; ++i) {
    EXPECT_EQ(fake_->calls[i].operation, BTR_OP_MOVE_EXTENDED);
    EXPECT_EQ(fake_->calls[i].like, 36);
    EXPECT_EQ(fake_->calls[i].rejectCount, 10000);
    EXPECT_EQ(fake_->calls[i].fields, 0);
    // The descriptor sent is 2 + 4 bytes shorter than the caller's data.
    EXPECT_EQ(fake_->calls[i].descriptorLength, data.size() - 2 - 4) << "sent without its extractor";
  }
  layer_.BtrTerminate();
}

// A call that fails brings nothing to the total: 2045 from the first call stays the total, and the
// failing status is returned. With only 10 records left, asking for 50 in mode 38 ends with
// END_OF_FILE and totals 10.
TEST_F(FakeTest, FilteredMoveCountsOnlyRecordsThatCame) {
  const LHANDLE h = Started();
  fake_->answers[0] = {BTR_STATUS_REJECT_COUNT_REACHED, 2045};
  fake_->answers[1] = {BTR_STATUS_INCORRECT_DESCRIPTOR, 0};
  fake_->answerCount = 2;
  std::vector<BYTE> data = testing::FilterData();
  EXPECT_EQ(layer_.BtrGetFiltEX(h, 5000, 37, data.data(), 32), BTR_STATUS_INCORRECT_DESCRIPTOR);
  EXPECT_EQ(testing::GetU32(data.data()), 2045u) << "a refused call brings no records";
  EXPECT_EQ(fake_->calls[0].like, 37);
  fake_->extendedRecords = 10;
  data = testing::FilterData();
  EXPECT_EQ(layer_.BtrGetFiltEX(h, 50, 38, data.data(), 32), BTR_STATUS_END_OF_FILE);
  EXPECT_EQ(testing::GetU32(data.data()), 10u);
  layer_.BtrTerminate();
}

// Three malformed descriptors are all refused before the record manager is called: a length of 12,
// an extractor count of 2, and a descriptor 8 bytes larger than kExtendedBufferSize.
TEST_F(FakeTest, FilteredMoveRefusesADescriptorThatDoesNotFit) {
  const LHANDLE h = Started();
  std::vector<BYTE> data = testing::FilterData();
  testing::PutU16(data.data() + 2, 12);  // too short to hold an extractor
  EXPECT_EQ(layer_.BtrGetFiltEX(h, 5, 36, data.data(), 32), BTR_STATUS_INCORRECT_DESCRIPTOR);
  data = testing::FilterData();
  testing::PutU16(data.data() + 2 + 21, 2);  // two extractors where one is expected
  EXPECT_EQ(layer_.BtrGetFiltEX(h, 5, 36, data.data(), 32), BTR_STATUS_INCORRECT_DESCRIPTOR);
  // The huge descriptor sets its extractor count to 1, 6 bytes before its end, so only its size is
  // wrong.
  std::vector<BYTE> huge(2 + kExtendedBufferSize + 8, 0);
  testing::PutU16(huge.data() + 2, static_cast<std::uint16_t>(kExtendedBufferSize + 8));
  testing::PutU16(huge.data() + 2 + kExtendedBufferSize + 8 - 6, 1);
  EXPECT_EQ(layer_.BtrGetFiltEX(h, 5, 36, huge.data(), 32), BTR_STATUS_INCORRECT_DESCRIPTOR);
  EXPECT_EQ(fake_->callCount, 0);
  layer_.BtrTerminate();
}

}  // namespace
}  // namespace kor::reclinkd
