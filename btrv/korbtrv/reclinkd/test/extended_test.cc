// Batched extended calls through the layer and the real record manager: a
// file of 13000 records for moves across the 2045-record batches and for
// filtered moves past the reject count, and copies of variable-length
// records, some longer than a copy batch.
#include <gtest/gtest.h>

#include <memory>

#include "btrv/korbtrv/reclinkd/test/test_support.h"

namespace kor::reclinkd {
namespace {

using testing::Buffer;
using testing::IdKey;
using testing::IdOf;
using testing::Record;

// Of these ids, Matches passes 500 (every third id up to 1500) and 250 (the even ids from 12502 to
// 13000), 750 in all.
constexpr std::int32_t kRecords = 13000;

// Value 1 marks the records the filter passes: every third up to 1500, then
// none for 11000 records, then every second.
bool Matches(std::int32_t id) { return (id <= 1500 && id % 3 == 0) || (id > 12500 && id % 2 == 0); }

// The suite builds big.dat once. Each test then opens it through the fixture's layer_ into h_ and
// positions itself before moving.
class ExtendedTest : public testing::LayerTest {
 protected:
  // A separate layer is started and terminated here, so the file is complete and closed before any
  // test opens it.
  static void SetUpTestSuite() {
    suiteDir_ = new platform::testing::ScratchDirectory;
    testing::UseConfiguration(suiteDir_->path(), "");
    BtrLayer layer;
    ASSERT_EQ(layer.BtrInitialize(), 0);
    std::string path = *suiteDir_ / "big.dat";
    std::vector<BYTE> spec = testing::CreateBuffer(testing::kReclen, testing::kTestKeys);
    ASSERT_EQ(layer.BtrCreate(testing::Bytes(path), spec.data(), static_cast<USHORT>(spec.size()), 0), 0);
    LHANDLE h = kNoHandle;
    ASSERT_EQ(layer.BtrOpen(&h, testing::Bytes(path), nullptr, 0), 0);
    // All 130 insert calls of 100 records each run in one transaction. 13000 is a multiple of 100,
    // so the last call ends exactly at kRecords.
    ASSERT_EQ(layer.BtrBeginWork(0), 0);
    constexpr int kPerCall = 100;
    for (std::int32_t first = 1; first <= kRecords; first += kPerCall) {
      // The buffer holds a 16-bit record count, then for each record a 16-bit length followed by
      // its bytes.
      Buffer inserts(2 + kPerCall * (2 + testing::kReclen));
      BYTE* at = inserts.record_bytes();
      testing::PutU16(at, kPerCall);
      at += 2;
      for (std::int32_t id = first; id < first + kPerCall; ++id) {
        // Field value 1 when Matches(id) holds, else 0; the filtered moves count these records.
        const std::string r = Record(id, "n" + std::to_string(id % 50), Matches(id) ? 1 : 0);
        testing::PutU16(at, testing::kReclen);
        std::memcpy(at + 2, r.data(), r.size());
        // The write position advances by the record's own size, while the length field always says
        // kReclen.
        at += 2 + r.size();
      }
      ASSERT_EQ(layer.BtrInsertEX(h, inserts.get()), 0);
    }
    ASSERT_EQ(layer.BtrCommitWork(), 0);
    ASSERT_EQ(layer.BtrTerminate(), 0);
  }
  static void TearDownTestSuite() {
    delete suiteDir_;
    suiteDir_ = nullptr;
  }

  // Each test opens the shared file again, so a move always starts from a fresh handle.
  void SetUp() override {
    LayerTest::SetUp();
    std::string path = *suiteDir_ / "big.dat";
    ASSERT_EQ(layer_.BtrOpen(&h_, testing::Bytes(path), nullptr, 0), 0);
  }

  // The id of the current record, read by its position.
  std::int32_t CurrentId() {
    // The physical position of the current record is read and then used to re-read that record, so
    // the check depends only on where the move ended.
    ULONG position = 0;
    EXPECT_EQ(layer_.BtrGetPosition(h_, &position), 0);
    Buffer b(64);
    EXPECT_EQ(layer_.BtrGetDirect(h_, b.get(), position, 0), 0);
    return IdOf(b.record());
  }
  // Positions on the first or last record, by key or physically, before a move.
  void Start(bool last, bool physical) {
    Buffer b(64);
    const USHORT st = physical ? (last ? layer_.BtrStepLast(h_, b.get(), 0) : layer_.BtrStepFirst(h_, b.get(), 0))
                               : (last ? layer_.BtrGetLast(h_, b.get(), 0) : layer_.BtrGetFirst(h_, b.get(), 0));
    ASSERT_EQ(st, 0);
  }

  static platform::testing::ScratchDirectory* suiteDir_;
  LHANDLE h_ = kNoHandle;
};

platform::testing::ScratchDirectory* ExtendedTest::suiteDir_ = nullptr;

struct MoveRow {
  const char* name;
  bool physical;
  bool fromLast;
  LONG mpos;
  USHORT mode;
  USHORT status;
  std::int32_t id;  // where the move ends
};

class MoveTest : public ExtendedTest, public ::testing::WithParamInterface<MoveRow> {};

// Keyed moves that succeed are also checked on key 4 and on a following GetNext or GetPrev, which
// must continue from the record reached. Mode 36 counts as forward and anything else as backward.
TEST_P(MoveTest, EndsOnTheRecordMposAway) {
  const MoveRow& row = GetParam();
  Start(row.fromLast, row.physical);
  const USHORT st = row.physical ? layer_.BtrStepGetEX(h_, row.mpos, row.mode, testing::kReclen)
                                 : layer_.BtrGetEX(h_, row.mpos, row.mode, testing::kReclen);
  ASSERT_EQ(st, row.status);
  EXPECT_EQ(CurrentId(), row.id);
  if (row.physical || row.status != 0) return;
  EXPECT_EQ(KeyValue(h_, 4), IdKey(row.id));
  // There is no next record after the last one, so the continuation check stops here.
  if (row.id == kRecords) return;
  Buffer b(64);
  const bool forward = row.mode == 36;
  ASSERT_EQ(forward ? layer_.BtrGetNext(h_, b.get(), 0) : layer_.BtrGetPrev(h_, b.get(), 0), 0);
  EXPECT_EQ(IdOf(b.record()), forward ? row.id + 1 : row.id - 1) << "keyed reads go on from there";
}

// From id 1, a move of 2045 ends on 2046, and 4090 ends on 4091. Backward from 13000, a move of
// -4091 ends on 8909. A move of kRecords asks one more than exists, so it answers END_OF_FILE and
// stays on 13000.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveTest,
    ::testing::Values(MoveRow{"OneBatch", false, false, 2045, 36, 0, 2046},
                      MoveRow{"OneMoreThanABatch", false, false, 2046, 36, 0, 2047},
                      MoveRow{"TwoBatches", false, false, 4090, 36, 0, 4091},
                      MoveRow{"ThreeBatches", false, false, 5000, 36, 0, 5001},
                      MoveRow{"ToTheLast", false, false, kRecords - 1, 36, 0, kRecords},
                      MoveRow{"PastTheEnd", false, false, kRecords, 36, BTR_STATUS_END_OF_FILE, kRecords},
                      MoveRow{"Backward", false, true, -4091, 37, 0, kRecords - 4091},
                      MoveRow{"PhysicalForward", true, false, 5000, 38, 0, 5001},
                      MoveRow{"PhysicalBackward", true, true, -2046, 39, 0, kRecords - 2046}),
    [](const auto& info) { return std::string(info.param.name); });

// total is the count the move writes into the data; id is the record it ends on.
struct FilterRow {
  const char* name;
  bool fromLast;
  LONG mpos;
  USHORT mode;
  USHORT status;
  ULONG total;
  std::int32_t id;
};

class FilterTest : public ExtendedTest, public ::testing::WithParamInterface<FilterRow> {};

TEST_P(FilterTest, PassesMposMatchingRecords) {
  const FilterRow& row = GetParam();
  // Modes 38 and above are physical, so the start is physical too.
  Start(row.fromLast, row.mode >= 38);
  std::vector<BYTE> data = testing::FilterData();
  ASSERT_EQ(layer_.BtrGetFiltEX(h_, row.mpos, row.mode, data.data(), testing::kReclen), row.status);
  EXPECT_EQ(testing::GetU32(data.data()), row.total);
  EXPECT_EQ(CurrentId(), row.id);
}

// The starting record is not counted. From id 1, 100 matches end on 300 (100 × 3), and 600 matches
// end on 12702 - 2 = 12700. All 750 give END_OF_FILE on 13000. Backward from 13000, the tenth
// match is 12980.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterTest,
    ::testing::Values(FilterRow{"WithinTheFirstBatch", false, 100, 36, 0, 100, 300},
                      // 10000 rejected records end a call with 60; the move goes on.
                      FilterRow{"PastTheRejectCount", false, 600, 36, 0, 600, 12700},
                      FilterRow{"FewerThanAsked", false, 1000, 36, BTR_STATUS_END_OF_FILE, 750, kRecords},
                      FilterRow{"Backward", true, 10, 37, 0, 10, 12980},
                      FilterRow{"Physical", false, 100, 38, 0, 100, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// Copies: records of 32 fixed bytes and a tail of up to 3000, one of 7000.
class CopyTest : public testing::LayerTest, public ::testing::WithParamInterface<USHORT> {
 protected:
  // The tail is id × 37 mod 3000 letters (id 100 gives 700), except id 150, which gets 7000.
  static std::string Long(std::int32_t id) {
    std::string r = Record(id, "v");
    const std::size_t tail = id == 150 ? 7000 : static_cast<std::size_t>(id * 37 % 3000);
    for (std::size_t i = 0; i < tail; ++i) r.push_back(static_cast<char>('a' + (id + i) % 26));
    return r;
  }
  // Creates and opens a file with variable-length records, so the tails are stored.
  LHANDLE CreateVariable(const std::string& name) {
    EXPECT_EQ(Create(name, testing::CreateBuffer(testing::kReclen, testing::kTestKeys, testing::kVariableLength)), 0);
    LHANDLE h = kNoHandle;
    EXPECT_EQ(Open(name, &h), 0);
    return h;
  }
  std::vector<std::string> Records(LHANDLE h) {
    std::vector<std::string> records;
    Buffer b(8000);
    // The buffer length goes back to 8000 before each following read, which is room enough for
    // record 150 at 7000 tail bytes.
    for (USHORT st = layer_.BtrStepFirst(h, b.get(), 0); st == 0; st = layer_.BtrStepNext(h, b.get(), 0)) {
      records.push_back(b.record());
      b.SetLength(8000);
    }
    return records;
  }
};

// Only the first record is copied by hand, and GetInsert must bring the other 299 whole. The rows
// pass 32 and 7000 as the length, and both must copy the tails.
TEST_P(CopyTest, CopiesEveryFollowingRecordWhole) {
  const LHANDLE source = CreateVariable("source.dat");
  for (std::int32_t id = 1; id <= 300; ++id) {
    Buffer r = Buffer::Of(Long(id));
    ASSERT_EQ(layer_.BtrInsert(source, r.get()), 0);
  }
  const LHANDLE target = CreateVariable("target.dat");
  Buffer first(8000);
  ASSERT_EQ(layer_.BtrStepFirst(source, first.get(), 0), 0);
  ASSERT_EQ(layer_.BtrInsert(target, first.get()), 0);
  ASSERT_EQ(layer_.BtrGetInsert(source, target, GetParam(), 0, 0), 0);
  const std::vector<std::string> copied = Records(target);
  ASSERT_EQ(copied.size(), 300u);
  EXPECT_EQ(copied, Records(source)) << "tails beyond the fixed length come along";
}

INSTANTIATE_TEST_SUITE_P(RecordLengths, CopyTest, ::testing::Values(USHORT{32}, USHORT{7000}));

// An unpositioned source answers INVALID_POSITIONING and copies nothing. A target handle of 0
// answers FILE_NOT_OPEN. Positioned on the only record, the call answers 0 and copies nothing.
TEST_F(CopyTest, FailingSourceIsReportedNotTakenForTheEnd) {
  const LHANDLE source = CreateVariable("source.dat");
  Buffer r = Buffer::Of(Long(1));
  ASSERT_EQ(layer_.BtrInsert(source, r.get()), 0);
  LHANDLE unpositioned = kNoHandle;
  ASSERT_EQ(Open("source.dat", &unpositioned), 0);
  const LHANDLE target = CreateVariable("target.dat");
  EXPECT_EQ(layer_.BtrGetInsert(unpositioned, target, 32, 0, 0), BTR_STATUS_INVALID_POSITIONING);
  EXPECT_EQ(RecordCount(target), 0u);
  EXPECT_EQ(layer_.BtrGetInsert(source, 0, 32, 0, 0), BTR_STATUS_FILE_NOT_OPEN);
  Buffer b(8000);
  ASSERT_EQ(layer_.BtrStepFirst(source, b.get(), 0), 0);
  EXPECT_EQ(layer_.BtrGetInsert(source, target, 32, 0, 0), 0) << "nothing follows the last record";
  EXPECT_EQ(RecordCount(target), 0u);
}

// The record manager's copy of a whole file in one call: whole records, in
// physical order or in the order of a key given as its segment blocks.
TEST_F(CopyTest, CopyRecordsInOneCall) {
  // Null ordering copies in physical order. The 16-byte block orders by id descending and needs
  // 8000 bytes of room, because 3000 is refused. A handle of 0 on either side, or a length of 16
  // given with no block, is refused, and the refused target stays empty.
  const LHANDLE source = CreateVariable("source.dat");
  for (std::int32_t id = 1; id <= 300; ++id) {
    Buffer r = Buffer::Of(Long(id));
    ASSERT_EQ(layer_.BtrInsert(source, r.get()), 0);
  }
  const std::vector<std::string> records = Records(source);
  const LHANDLE physical = CreateVariable("physical.dat");
  ASSERT_EQ(layer_.BtrCopyRecords(source, physical, nullptr, 0, 0), 0);
  EXPECT_EQ(Records(physical), records);

  // The id descending.
  std::vector<BYTE> order(16, 0);
  testing::PutU16(&order[0], 1);
  testing::PutU16(&order[2], 4);
  testing::PutU16(&order[4], testing::kExtendedType | testing::kDuplicates | 0x0040);
  order[10] = testing::kInteger;
  const LHANDLE descending = CreateVariable("descending.dat");
  ASSERT_EQ(layer_.BtrCopyRecords(source, descending, order.data(), 16, 8000), 0);
  EXPECT_EQ(Records(descending), std::vector<std::string>(records.rbegin(), records.rend()));

  const LHANDLE refused = CreateVariable("refused.dat");
  EXPECT_EQ(layer_.BtrCopyRecords(source, refused, order.data(), 16, 3000), BTR_STATUS_DATA_BUFFER_LENGTH)
      << "record 150 is longer";
  EXPECT_EQ(layer_.BtrCopyRecords(source, 0, nullptr, 0, 0), BTR_STATUS_FILE_NOT_OPEN);
  EXPECT_EQ(layer_.BtrCopyRecords(0, refused, nullptr, 0, 0), BTR_STATUS_FILE_NOT_OPEN);
  EXPECT_EQ(layer_.BtrCopyRecords(source, refused, nullptr, 16, 0), BTR_STATUS_DATA_BUFFER_LENGTH);
  EXPECT_EQ(RecordCount(refused), 0u);
}

}  // namespace
}  // namespace kor::reclinkd
