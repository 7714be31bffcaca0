// Create and create-index buffers: which definitions are refused with which
// status (at definition time, never later), the stat answer, and the stored
// form of a description.
#include "recmgr/file_spec.h"

#include <gtest/gtest.h>

#include <vector>

#include "recmgr/bytes.h"
#include "recmgr/key_types.h"

namespace kor::recmgr {
namespace {

// One key segment as the test writes it; CreateBuffer puts the fields at offsets 0, 2, 4 and 10 of
// a segment block.
struct SegmentSpec {
  std::uint16_t position;  // from 1
  std::uint16_t length;
  std::uint16_t flags;
  std::uint8_t type;
};

// Lays out a create buffer as one file block followed by one block per segment, each
// kSpecBlockSize long. The buffer is sized exactly to the segments given, so any status comes from
// the definition and never from stray bytes.
std::vector<std::uint8_t> CreateBuffer(std::uint16_t record_length, std::uint16_t page_size, std::uint16_t keys,
                                       std::uint16_t file_flags, const std::vector<SegmentSpec>& segments) {
  // The buffer starts zeroed, so every field not stored stays zero: bytes 6 to 9 of each block,
  // and the padding after the type byte.
  std::vector<std::uint8_t> b(kSpecBlockSize * (1 + segments.size()), 0);
  StoreU16(&b[0], record_length);
  StoreU16(&b[2], page_size);
  StoreU16(&b[4], keys);
  // Bytes 6 to 9 of the file block stay zero here; in the stat answer they hold a 32-bit count
  // (see the stat test).
  StoreU16(&b[10], file_flags);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::uint8_t* s = &b[kSpecBlockSize * (1 + i)];
    StoreU16(s, segments[i].position);
    StoreU16(s + 2, segments[i].length);
    StoreU16(s + 4, segments[i].flags);
    s[10] = segments[i].type;
  }
  return b;
}

// Most segments in the table carry this flag. The last case leaves it out and sets only kKeyBinary
// with a type byte of zero, and that definition is still accepted.
constexpr std::uint16_t kExt = kKeyExtendedType;

// One row of the table. The name becomes the gtest test name through the lambda below, so it must
// be unique and made of letters, digits and underscores.
struct CreateCase {
  const char* name;
  std::uint16_t record_length;
  std::uint16_t page_size;
  std::uint16_t keys;
  std::uint16_t file_flags;
  std::vector<SegmentSpec> segments;
  Status expected;
};

class CreateBufferStatus : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateBufferStatus, IsRefusedOrAccepted) {
  const CreateCase& c = GetParam();
  const auto buffer = CreateBuffer(c.record_length, c.page_size, c.keys, c.file_flags, c.segments);
  FileSpec spec;
  EXPECT_EQ(ParseCreateBuffer(buffer.data(), buffer.size(), &spec), c.expected);
}

// Worked cases: 95 + 10 reaches byte 104 of a 100-byte record; 200 + 56 = 256 bytes is over 255;
// 1000 is not a multiple of 512. A record length of 0 passes only with file flag 1.
// "too_many_keys" gives 120 keys and no segments, yet answers the key count rather than the buffer
// length, so the key count is checked first.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateBufferStatus,
    ::testing::Values(
        CreateCase{"no_keys", 100, 4096, 0, 0, {}, kOk},
        CreateCase{"variable_without_fixed_part", 0, 4096, 0, 1, {}, kOk},
        CreateCase{"fixed_without_length", 0, 4096, 0, 0, {}, BTR_STATUS_INVALID_RECORD_LENGTH},
        CreateCase{"page_size_not_multiple_of_512", 100, 1000, 0, 0, {}, BTR_STATUS_PAGE_SIZE},
        CreateCase{"page_size_zero", 100, 0, 0, 0, {}, BTR_STATUS_PAGE_SIZE},
        CreateCase{"one_key", 100, 1024, 1, 0, {{1, 10, kExt, kZstring}}, kOk},
        CreateCase{
            "two_segment_key", 100, 4096, 1, 0, {{1, 4, kExt | kKeySegmented, kInteger}, {5, 8, kExt, kFloat}}, kOk},
        CreateCase{"segment_past_record", 100, 4096, 1, 0, {{95, 10, kExt, kString}}, BTR_STATUS_INVALID_KEY_POSITION},
        CreateCase{"segment_position_zero", 100, 4096, 1, 0, {{0, 4, kExt, kString}}, BTR_STATUS_INVALID_KEY_POSITION},
        CreateCase{"integer_of_three_bytes", 100, 4096, 1, 0, {{1, 3, kExt, kInteger}}, BTR_STATUS_INVALID_KEY_LENGTH},
        CreateCase{"key_over_255",
                   600,
                   4096,
                   1,
                   0,
                   {{1, 200, kExt | kKeySegmented, kString}, {201, 56, kExt, kString}},
                   BTR_STATUS_INVALID_KEY_LENGTH},
        CreateCase{"unknown_type", 100, 4096, 1, 0, {{1, 4, kExt, 12}}, BTR_STATUS_INVALID_KEY_TYPE},
        CreateCase{"collating_sequence",
                   100,
                   4096,
                   1,
                   0,
                   {{1, 4, kExt | kKeyCollatingSequence, kString}},
                   BTR_STATUS_INVALID_COLLATING_SEQUENCE},
        CreateCase{"segments_disagree_on_duplicates",
                   100,
                   4096,
                   1,
                   0,
                   {{1, 4, kExt | kKeySegmented | kKeyDuplicates, kString}, {5, 4, kExt, kString}},
                   BTR_STATUS_INCONSISTENT_KEY_FLAGS},
        CreateCase{"buffer_ends_inside_key", 100, 4096, 2, 0, {{1, 4, kExt, kString}}, BTR_STATUS_DATA_BUFFER_LENGTH},
        CreateCase{"too_many_keys", 100, 4096, 120, 0, {}, BTR_STATUS_NUMBER_OF_KEYS},
        CreateCase{"binary_flag_without_extended_type", 100, 4096, 1, 0, {{1, 3, kKeyBinary, 0}}, kOk}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

// The first segment is segmented, so key 0 is segments one and two (4 + 10 = 14 bytes), and key 1
// is the third segment alone.
TEST(FileSpec, StatAnswersTheDefinitionWithCounts) {
  const auto buffer = CreateBuffer(120, 2048, 2, 1,
                                   {{1, 4, kExt | kKeySegmented | kKeyDuplicates, kInteger},
                                    {5, 10, kExt | kKeyDuplicates | kKeyDescending, kZstring},
                                    {20, 8, kExt | kKeyModifiable, kFloat}});
  FileSpec spec;
  ASSERT_EQ(ParseCreateBuffer(buffer.data(), buffer.size(), &spec), kOk);
  ASSERT_EQ(spec.keys.size(), 2u);
  EXPECT_EQ(spec.keys[0].length, 14);
  EXPECT_EQ(spec.keys[0].sequence_index, 0);
  EXPECT_EQ(spec.keys[1].sequence_index, -1);
  std::vector<std::uint8_t> stat(StatLength(spec));
  // The stat answer has the same layout as the create buffer, one block per segment.
  ASSERT_EQ(stat.size(), buffer.size());
  // 77 lands as a 32-bit value at offset 6 of the file block. The per-key values {5, 77} land at
  // offset 6 of every segment of that key.
  WriteStat(spec, 77, {5, 77}, stat.data());
  EXPECT_EQ(LoadU16(&stat[0]), 120);
  EXPECT_EQ(LoadU16(&stat[2]), 2048);
  EXPECT_EQ(LoadU16(&stat[4]), 2);
  EXPECT_EQ(LoadU32(&stat[6]), 77u);
  EXPECT_EQ(LoadU16(&stat[10]), 1);
  for (int s = 0; s < 3; ++s) {
    const std::uint8_t* block = &stat[kSpecBlockSize * (1 + s)];
    const std::uint8_t* given = &buffer[kSpecBlockSize * (1 + s)];
    EXPECT_EQ(LoadU16(block), LoadU16(given)) << "segment " << s;
    EXPECT_EQ(LoadU16(block + 2), LoadU16(given + 2));
    EXPECT_EQ(LoadU16(block + 4), LoadU16(given + 4));
    EXPECT_EQ(block[10], given[10]);
    // Segments 0 and 1 both belong to key 0 and so get 5; segment 2 is key 1 and gets 77.
    EXPECT_EQ(LoadU32(block + 6), s < 2 ? 5u : 77u);
  }
}

TEST(FileSpec, StoredFormRoundTripsAndRefusesDamage) {
  const auto buffer = CreateBuffer(
      64, 4096, 2, 0, {{1, 4, kExt | kKeyDuplicates, kInteger}, {5, 10, kExt | kKeyNullAnySegment, kString}});
  FileSpec spec;
  ASSERT_EQ(ParseCreateBuffer(buffer.data(), buffer.size(), &spec), kOk);
  const std::string stored = SerializeSpec(spec);
  FileSpec back;
  ASSERT_TRUE(DeserializeSpec(stored, &back));
  EXPECT_EQ(SerializeSpec(back), stored);
  EXPECT_EQ(back.keys[1].slot, 2u);
  // Both a stored form one byte short and one with a trailing byte are refused, so only the exact
  // length parses.
  EXPECT_FALSE(DeserializeSpec(stored.substr(0, stored.size() - 1), &back));
  EXPECT_FALSE(DeserializeSpec(stored + "x", &back));
  std::string wrong_length = stored;
  // The keys use bytes 1 to 14 of the 64-byte record, so a record length of 2 cannot hold them.
  wrong_length[1] = 2;  // record length 2: the keys no longer fit
  EXPECT_FALSE(DeserializeSpec(wrong_length, &back));
}

// A key added to an existing file is checked against that file's 50-byte record and must fill its
// buffer exactly.
TEST(FileSpec, NewKeyMustFitAndEndExactly) {
  const auto create = CreateBuffer(50, 4096, 0, 0, {});
  FileSpec spec;
  ASSERT_EQ(ParseCreateBuffer(create.data(), create.size(), &spec), kOk);
  Key key;
  auto one = CreateBuffer(0, 0, 0, 0, {{1, 8, kExt, kFloat}});
  // The pointer skips the zeroed file block, and the length covers exactly one segment block.
  EXPECT_EQ(ParseKeyBuffer(one.data() + kSpecBlockSize, kSpecBlockSize, spec, &key), kOk);
  // The parse marks a key defined after creation as supplemental.
  EXPECT_TRUE(key.segments[0].flags & kKeySupplemental);
  // The segmented flag on the only segment promises a next segment that the one-block buffer
  // lacks.
  auto open_chain = CreateBuffer(0, 0, 0, 0, {{1, 8, kExt | kKeySegmented, kFloat}});
  EXPECT_EQ(ParseKeyBuffer(open_chain.data() + kSpecBlockSize, kSpecBlockSize, spec, &key),
            BTR_STATUS_DATA_BUFFER_LENGTH);
  // Bytes 45 through 52 run past the 50-byte record.
  auto past = CreateBuffer(0, 0, 0, 0, {{45, 8, kExt, kFloat}});
  EXPECT_EQ(ParseKeyBuffer(past.data() + kSpecBlockSize, kSpecBlockSize, spec, &key), BTR_STATUS_INVALID_KEY_POSITION);
}

}  // namespace
}  // namespace kor::recmgr
