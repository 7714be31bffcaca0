// Reads through the layer and the real record manager: which key buffer a
// keyed read uses (the value set for it, else the key of the current
// record), the record buffer's capacity, changing the current key, reads
// by position, and record changes.
#include <gtest/gtest.h>

#include "btrv/korbtrv/reclinkd/test/test_support.h"

namespace kor::reclinkd {
namespace {

using testing::Buffer;
using testing::IdKey;
using testing::IdOf;
using testing::Record;

using ReadCall = USHORT (BtrLayer::*)(LHANDLE, BYTE*, USHORT);

// Ids 10 to 40; the names run the other way, so key 1 orders them 40 ... 10.
class ReadsTest : public testing::LayerTest {
 protected:
  // Records go in out of id order, so every id order seen later comes from key 0 and not from
  // insertion; names run d, c, b, a for ids 10 to 40, so key 1 orders them 40, 30, 20, 10.
  void SetUp() override {
    LayerTest::SetUp();
    h_ = CreateTestFile("a.dat", {Record(20, "c"), Record(40, "a"), Record(10, "d"), Record(30, "b")});
  }
  // The buffer's leading length word carries its capacity into the layer and the record length
  // back out.
  USHORT Read(ReadCall call, Buffer& b) { return (layer_.*call)(h_, b.get(), 0); }

  LHANDLE h_ = kNoHandle;
};

struct KeyedRow {
  const char* name;
  ReadCall call;
  // A zero here skips SetKey, so the read falls back to the key of the current record, or to none
  // for first and last.
  std::int32_t keyValue;  // set before the read; 0 for none
  USHORT status;
  std::int32_t id;        // of the record read
};

class KeyedReadTest : public ReadsTest, public ::testing::WithParamInterface<KeyedRow> {};

TEST_P(KeyedReadTest, ReadsWithTheSetValueAndKeepsTheFoundKey) {
  const KeyedRow& row = GetParam();
  if (row.keyValue != 0) {
    ASSERT_EQ(SetKey(h_, IdKey(row.keyValue)), 0);
  }
  Buffer b(64);
  ASSERT_EQ(Read(row.call, b), row.status);
  // A failed read leaves no record to check.
  if (row.status != 0) return;
  EXPECT_EQ(IdOf(b.record()), row.id);
  // The first four bytes of the key value are key 0's integer, so they must equal the id of the
  // record just read.
  EXPECT_EQ(KeyValue(h_, 4), IdKey(row.id)) << "idxbuf holds the key of the record read";
}

// Traced on ids 10, 20, 30, 40: GTE 25 finds no 25 and gives 30; LTE 35 gives 30; GT 40 passes the
// last record and ends with end of file; first gives 10 although 30 was set.
INSTANTIATE_TEST_SUITE_P(
    Reads, KeyedReadTest,
    ::testing::Values(KeyedRow{"Equal", &BtrLayer::BtrGetEQU, 20, 0, 20},
                      KeyedRow{"EqualMissing", &BtrLayer::BtrGetEQU, 25, BTR_STATUS_KEY_NOT_FOUND, 0},
                      KeyedRow{"Greater", &BtrLayer::BtrGetGT, 20, 0, 30},
                      KeyedRow{"GreaterOrEqualBetween", &BtrLayer::BtrGetGTE, 25, 0, 30},
                      KeyedRow{"Less", &BtrLayer::BtrGetLT, 20, 0, 10},
                      KeyedRow{"LessOrEqualBetween", &BtrLayer::BtrGetLTE, 35, 0, 30},
                      KeyedRow{"GreaterBeyondTheLast", &BtrLayer::BtrGetGT, 40, BTR_STATUS_END_OF_FILE, 0},
                      KeyedRow{"FirstIgnoresTheValue", &BtrLayer::BtrGetFirst, 30, 0, 10},
                      KeyedRow{"Last", &BtrLayer::BtrGetLast, 0, 0, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// The set 25 serves only the first GTE, which finds 30; the second GTE starts from 30 and finds 30
// again; GT from 30 then gives 40.
TEST_F(ReadsTest, SetValueServesOneReadThenTheFoundKeyDoes) {
  ASSERT_EQ(SetKey(h_, IdKey(25)), 0);
  Buffer b(64);
  ASSERT_EQ(Read(&BtrLayer::BtrGetGTE, b), 0);
  EXPECT_EQ(IdOf(b.record()), 30);
  ASSERT_EQ(Read(&BtrLayer::BtrGetGTE, b), 0) << "the second read starts from the record found";
  EXPECT_EQ(IdOf(b.record()), 30);
  ASSERT_EQ(Read(&BtrLayer::BtrGetGT, b), 0);
  EXPECT_EQ(IdOf(b.record()), 40);
}

// The failed read of 99 still consumes the set value, and the current record stays 30, so the next
// GTE starts from 30.
TEST_F(ReadsTest, FailedReadAlsoUsesUpTheSetValue) {
  ASSERT_EQ(SetKey(h_, IdKey(30)), 0);
  Buffer b(64);
  ASSERT_EQ(Read(&BtrLayer::BtrGetEQU, b), 0);
  ASSERT_EQ(SetKey(h_, IdKey(99)), 0);
  EXPECT_EQ(Read(&BtrLayer::BtrGetEQU, b), BTR_STATUS_KEY_NOT_FOUND);
  ASSERT_EQ(Read(&BtrLayer::BtrGetGTE, b), 0) << "99 is not used again";
  EXPECT_EQ(IdOf(b.record()), 30);
}

// With capacity 100 and records of 32 bytes, the length word comes back as 32 and the 68 bytes
// behind it are zeroed; a 10-byte buffer gets the first 10 bytes of the last record and a length
// status.
TEST_F(ReadsTest, ReadZeroesTheBufferUpToItsCapacity) {
  Buffer b(100, 0xEE);
  ASSERT_EQ(Read(&BtrLayer::BtrGetFirst, b), 0);
  EXPECT_EQ(b.length(), testing::kReclen);
  EXPECT_EQ(b.tail(testing::kReclen), std::string(100 - testing::kReclen, '\0'));

  Buffer shortBuffer(10, 0xEE);
  EXPECT_EQ(Read(&BtrLayer::BtrGetLast, shortBuffer), BTR_STATUS_DATA_BUFFER_LENGTH);
  EXPECT_EQ(shortBuffer.length(), 10);
  EXPECT_EQ(IdOf(shortBuffer.record()), 40) << "what fits comes";
  EXPECT_EQ(layer_.BtrGetFirst(h_, nullptr, 0), BTR_STATUS_DATA_BUFFER_LENGTH);
}

// The file has keys 0 and 1 only, so key 2 is refused. Switching to key 1 keeps record 20 current
// and rebuilds the key value from its name "c". Next then gives d (id 10), and two prev steps give
// c and then b (id 30).
TEST_F(ReadsTest, SelectIndexContinuesFromTheCurrentRecordOnTheNewKey) {
  ASSERT_EQ(SetKey(h_, IdKey(20)), 0);
  Buffer b(64);
  ASSERT_EQ(Read(&BtrLayer::BtrGetEQU, b), 0);
  EXPECT_EQ(layer_.BtrSelectIndex(h_, 2), BTR_STATUS_INVALID_KEY_NUMBER);
  USHORT key = 9;
  ASSERT_EQ(layer_.BtrQueryIndex(h_, &key), 0);
  EXPECT_EQ(key, 0) << "a refused key keeps the current one";
  ASSERT_EQ(layer_.BtrSelectIndex(h_, 1), 0);
  ASSERT_EQ(layer_.BtrQueryIndex(h_, &key), 0);
  EXPECT_EQ(key, 1);
  EXPECT_EQ(KeyValue(h_, 2), std::string("c\0", 2));
  ASSERT_EQ(Read(&BtrLayer::BtrGetNext, b), 0);
  EXPECT_EQ(IdOf(b.record()), 10) << "after c comes d";
  ASSERT_EQ(Read(&BtrLayer::BtrGetPrev, b), 0);
  ASSERT_EQ(Read(&BtrLayer::BtrGetPrev, b), 0);
  EXPECT_EQ(IdOf(b.record()), 30);
}

// The record area's first four bytes carry the position into BtrGetDirect. After a failed read
// they are put back, and a 3-byte area cannot hold a position at all. A successful direct read
// makes its record current, so the next keyed read gives 40.
TEST_F(ReadsTest, ReadByPositionRestoresTheBufferOnFailure) {
  ASSERT_EQ(SetKey(h_, IdKey(30)), 0);
  Buffer b(64);
  ASSERT_EQ(Read(&BtrLayer::BtrGetEQU, b), 0);
  ULONG position = 0;
  ASSERT_EQ(layer_.BtrGetPosition(h_, &position), 0);
  ASSERT_EQ(Read(&BtrLayer::BtrGetFirst, b), 0);

  Buffer direct(64, 0xEE);
  ASSERT_EQ(layer_.BtrGetDirect(h_, direct.get(), position, 0), 0);
  EXPECT_EQ(IdOf(direct.record()), 30);
  EXPECT_EQ(direct.tail(testing::kReclen), std::string(64 - testing::kReclen, '\0'));
  ASSERT_EQ(Read(&BtrLayer::BtrGetNext, b), 0) << "keyed reads go on from the record read";
  EXPECT_EQ(IdOf(b.record()), 40);

  Buffer kept(64, 0xEE);
  EXPECT_NE(layer_.BtrGetDirect(h_, kept.get(), position + 1000, 0), 0);
  EXPECT_EQ(kept.tail(0).substr(0, 4), std::string(4, '\xEE')) << "the first four bytes come back";
  Buffer tiny(3, 0xEE);
  EXPECT_EQ(layer_.BtrGetDirect(h_, tiny.get(), position, 0), BTR_STATUS_DATA_BUFFER_LENGTH);
  EXPECT_EQ(tiny.tail(0), std::string(3, '\xEE')) << "no room for the position: nothing written";
  EXPECT_EQ(layer_.BtrGetPosition(h_, nullptr), BTR_STATUS_DATA_BUFFER_LENGTH);
}

// A file with no keys refuses key 0 and is stepped through in insertion order 3, 1, 2. After the
// direct read of record 1, the previous step gives 3, so the direct read also sets the step
// position.
TEST_F(ReadsTest, FileWithoutKeysIsReadInPhysicalOrderAndByPosition) {
  ASSERT_EQ(Create("plain.dat", testing::CreateBuffer(testing::kReclen, {})), 0);
  LHANDLE h = kNoHandle;
  ASSERT_EQ(Open("plain.dat", &h), 0);
  for (int id : {3, 1, 2}) {
    Buffer r = Buffer::Of(Record(id, "x"));
    ASSERT_EQ(layer_.BtrInsert(h, r.get()), 0);
  }
  EXPECT_EQ(layer_.BtrSelectIndex(h, 0), BTR_STATUS_INVALID_KEY_NUMBER);
  Buffer b(64);
  ASSERT_EQ(layer_.BtrStepFirst(h, b.get(), 0), 0);
  ASSERT_EQ(layer_.BtrStepNext(h, b.get(), 0), 0);
  EXPECT_EQ(IdOf(b.record()), 1);
  ULONG position = 0;
  ASSERT_EQ(layer_.BtrGetPosition(h, &position), 0);
  ASSERT_EQ(layer_.BtrStepLast(h, b.get(), 0), 0);
  Buffer direct(64);
  ASSERT_EQ(layer_.BtrGetDirect(h, direct.get(), position, 0), 0);
  EXPECT_EQ(IdOf(direct.record()), 1);
  ASSERT_EQ(layer_.BtrStepPrev(h, b.get(), 0), 0);
  EXPECT_EQ(IdOf(b.record()), 3);
}

// Key 0 is unique, so a second id 20 is refused. Four records plus 25 minus the deleted 30 leaves
// 4.
TEST_F(ReadsTest, ChangesGoThroughTheCurrentKey) {
  Buffer duplicate = Buffer::Of(Record(20, "z"));
  EXPECT_EQ(layer_.BtrInsert(h_, duplicate.get()), BTR_STATUS_DUPLICATE_KEY);
  Buffer fresh = Buffer::Of(Record(25, "e", 7));
  ASSERT_EQ(layer_.BtrInsert(h_, fresh.get()), 0);
  EXPECT_EQ(KeyValue(h_, 4), IdKey(25)) << "the inserted record is current";
  Buffer b(64);
  ASSERT_EQ(Read(&BtrLayer::BtrGetNext, b), 0);
  EXPECT_EQ(IdOf(b.record()), 30);
  Buffer changed = Buffer::Of(Record(30, "b", 8));
  ASSERT_EQ(layer_.BtrUpdate(h_, changed.get()), 0);
  ASSERT_EQ(layer_.BtrDelete(h_), 0);
  ASSERT_EQ(SetKey(h_, IdKey(30)), 0);
  EXPECT_EQ(Read(&BtrLayer::BtrGetEQU, b), BTR_STATUS_KEY_NOT_FOUND);
  EXPECT_EQ(RecordCount(h_), 4u);
  EXPECT_EQ(layer_.BtrInsert(h_, nullptr), BTR_STATUS_DATA_BUFFER_LENGTH);
}

// The descriptor has length 16, the letters EG, zero filter terms, 10 records wanted and one
// 4-byte field at offset 0, the id. Reading on from 10 yields 20, 30 and 40 before end of file.
// Each answer takes 10 bytes (length word, 4-byte position, id), so the third id sits at 2 + 20 +
// 6.
TEST_F(ReadsTest, ExtendedReadReturnsTheRecordsOfTheDescriptor) {
  Buffer b(64);
  ASSERT_EQ(Read(&BtrLayer::BtrGetFirst, b), 0);
  Buffer ex(512);
  BYTE* d = ex.record_bytes();
  testing::PutU16(d, 16);
  d[2] = 'E';
  d[3] = 'G';
  testing::PutU16(d + 8, 10);  // records
  testing::PutU16(d + 10, 1);  // one extractor: the id
  testing::PutU16(d + 12, 4);
  ASSERT_EQ(layer_.BtrGetNextEX(h_, ex.get()), BTR_STATUS_END_OF_FILE);
  EXPECT_EQ(testing::Word(d), 3) << "20, 30 and 40 follow 10";
  EXPECT_EQ(IdOf(d + 2 + 2 * 10 + 6), 40) << "each answer: length, position, the id";
  EXPECT_EQ(KeyValue(h_, 4), IdKey(40));
}

}  // namespace
}  // namespace kor::reclinkd
