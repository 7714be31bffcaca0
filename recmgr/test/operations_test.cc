// The operations through the call entry, grouped by subject, with the
// statuses callers rely on: opening and creating, positioning errors,
// currency after deletes and updates, record lengths, stat, owners, the
// directory, null keys, added and dropped keys, automatic increments.
#include <gtest/gtest.h>

#include <fstream>

#include "btr_test_util.h"

namespace kor::recmgr {
namespace {

using testing::Btr;
using testing::IntKey;
using testing::Seg;

// Records of 32 bytes: an integer id (unique modifiable key 0), a 10-byte name
// (key 1, duplicates, modifiable), an integer group (key 2, duplicates,
// not modifiable), the rest free.
constexpr std::uint16_t kRecordLength = 32;

// Builds a zero-filled 32-byte record: id at offset 0, the name cut to 10 bytes at offset 4, group
// at offset 14, bytes 18 to 31 left zero. A name such as "alice" fills offsets 4 to 8, and 9 to 13
// stay zero, which ends the zstring.
std::string Record(std::int32_t id, const std::string& name, std::int32_t group) {
  std::string r(kRecordLength, '\0');
  StoreU32(r.data(), static_cast<std::uint32_t>(id));
  r.replace(4, std::min<std::size_t>(name.size(), 10), name.substr(0, 10));
  StoreU32(r.data() + 14, static_cast<std::uint32_t>(group));
  return r;
}

std::int32_t IdOf(const std::string& record) { return static_cast<std::int32_t>(LoadU32(record.data())); }

class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("people.dat");
    // Positions are 1-based: 1, 5 and 15 are offsets 0, 4 and 14 of Record.
    ASSERT_EQ(testing::Create(path_, testing::CreateBuffer(kRecordLength, 3,
                                                           {{1, 4, kKeyModifiable, kInteger},
                                                            {5, 10, kKeyDuplicates | kKeyModifiable, kZstring},
                                                            {15, 4, kKeyDuplicates, kInteger}},
                                                           file_flags_)),
              0);
  }
  // Groups alternate with i % 2, so ids 1, 3 and 5 fall in group 0 and ids 2 and 4 in group 1;
  // names alice appear twice (ids 2 and 4).
  void Fill(Btr& f) {
    ASSERT_EQ(f.Open(path_), 0);
    const char* names[] = {"carol", "alice", "bob", "alice", "dave"};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(f.Insert(Record(i + 1, names[i], i % 2)), 0);
  }
  std::vector<std::int32_t> Scan(Btr& f, int key) {
    std::vector<std::int32_t> ids;
    // Any nonzero status ends the scan, whether end of file or an error, so a failed read shows as
    // a shorter list.
    for (int st = f.Read(BTR_OP_GET_FIRST, key); st == 0; st = f.Read(BTR_OP_GET_NEXT, key)) {
      ids.push_back(IdOf(f.record()));
    }
    return ids;
  }
  std::vector<std::int32_t> Steps(Btr& f) {
    std::vector<std::int32_t> ids;
    // Walks physical order rather than a key, for checks that must not depend on any key.
    for (int st = f.Read(BTR_OP_STEP_FIRST); st == 0; st = f.Read(BTR_OP_STEP_NEXT)) ids.push_back(IdOf(f.record()));
    return ids;
  }

  testing::ScratchDir dir_;
  std::string path_;
  // Passed to CreateBuffer as the file flags; 0 unless a test changes it before SetUp.
  std::uint16_t file_flags_ = 0;
};

TEST_F(Operations, OpenAndCreateRefuseWhatTheyCannotServe) {
  Btr f;
  EXPECT_EQ(f.Open(dir_.File("missing.dat")), BTR_STATUS_FILE_NOT_FOUND);
  EXPECT_EQ(f.Open(""), BTR_STATUS_INVALID_FILE_NAME);
  // A directory is refused as a name, as is an empty name.
  EXPECT_EQ(f.Open(dir_.path().string()), BTR_STATUS_INVALID_FILE_NAME);
  std::ofstream(dir_.File("text.dat")) << std::string(20000, 'x');
  EXPECT_EQ(f.Open(dir_.File("text.dat")), BTR_STATUS_NOT_A_DATA_FILE);
  // Creates an empty file, so opening it meets a zero-length file as well as the 20000-byte text
  // above.
  std::ofstream(dir_.File("empty.dat")).flush();
  EXPECT_EQ(f.Open(dir_.File("empty.dat")), BTR_STATUS_NOT_A_DATA_FILE);
  EXPECT_EQ(std::filesystem::file_size(dir_.File("empty.dat")), 0u) << "a foreign file is left as it was";
  EXPECT_EQ(f.Open(path_, 3), BTR_STATUS_OPERATION_NOT_ALLOWED) << "unknown open mode";
  ASSERT_EQ(f.Open(path_), 0);
  // The refusal comes from the block already being open, not from the file.
  EXPECT_EQ(f.Open(path_), BTR_STATUS_OPERATION_NOT_ALLOWED) << "the block still holds an open file";
  EXPECT_EQ(testing::Create(path_, testing::CreateBuffer(10, 0, {})), BTR_STATUS_FILE_LOCKED)
      << "an open file is not replaced";
  // With the no-replace flag the existing file is reported as existing rather than locked.
  EXPECT_EQ(testing::Create(path_, testing::CreateBuffer(10, 0, {}), BTR_CREATE_NO_REPLACE), BTR_STATUS_FILE_EXISTS);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.Close(), BTR_STATUS_FILE_NOT_OPEN);
  EXPECT_EQ(testing::Create(path_, testing::CreateBuffer(10, 0, {})), 0) << "replaced once closed";
  // The "-lock" file may exist while the file is open, but none is left after the close.
  EXPECT_FALSE(std::filesystem::exists(path_ + "-lock")) << "nothing but the data file stays at rest";
  EXPECT_EQ(testing::Create(dir_.File("no/such/dir.dat"), testing::CreateBuffer(10, 0, {})),
            BTR_STATUS_CREATE_IO_ERROR);
}

TEST_F(Operations, DamagedOrForeignPositionBlocksAreRefused) {
  Btr f;
  Fill(f);
  Btr copy;
  std::memcpy(copy.position_block, f.position_block, sizeof f.position_block);
  EXPECT_EQ(copy.Read(BTR_OP_GET_FIRST), 0) << "an intact copy names the same open";
  // Each of these bytes of the block, with one bit flipped, is enough for the block to be refused
  // as not naming an open file.
  for (int byte : {0, 5, 9, 13, 17}) {
    Btr damaged;
    std::memcpy(damaged.position_block, f.position_block, sizeof f.position_block);
    damaged.position_block[byte] ^= 0x20;
    EXPECT_EQ(damaged.Read(BTR_OP_GET_FIRST), BTR_STATUS_FILE_NOT_OPEN) << "byte " << byte;
  }
  Btr zero;
  EXPECT_EQ(zero.Read(BTR_OP_STEP_FIRST), BTR_STATUS_FILE_NOT_OPEN);
  // A null position block is also reported as not open rather than failing in some other way.
  EXPECT_EQ(BTRCALL(BTR_OP_GET_FIRST, nullptr, nullptr, nullptr, nullptr, 0, 0), BTR_STATUS_FILE_NOT_OPEN);
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(copy.Read(BTR_OP_GET_FIRST), BTR_STATUS_FILE_NOT_OPEN) << "a copy of a closed block is dead";
  std::memset(copy.position_block, 0, sizeof copy.position_block);
}

TEST_F(Operations, PositioningErrors) {
  Btr filler;
  Fill(filler);
  Btr f;
  ASSERT_EQ(f.Open(path_), 0);
  EXPECT_EQ(f.Read(BTR_OP_GET_NEXT), BTR_STATUS_INVALID_POSITIONING) << "nothing read yet";
  EXPECT_EQ(f.Read(BTR_OP_STEP_NEXT), BTR_STATUS_INVALID_POSITIONING);
  std::uint32_t position = 0;
  EXPECT_EQ(f.Position(&position), BTR_STATUS_INVALID_POSITIONING);
  // The file has keys 0 to 2, so 3 and -1 are both out of range.
  EXPECT_EQ(f.Read(BTR_OP_GET_FIRST, 3), BTR_STATUS_INVALID_KEY_NUMBER);
  EXPECT_EQ(f.Read(BTR_OP_GET_FIRST, -1), BTR_STATUS_INVALID_KEY_NUMBER);
  ASSERT_EQ(f.Read(BTR_OP_GET_FIRST, 1), 0);
  // The handle is positioned in key 1; a next in another key is refused, and the following line
  // shows the position stays usable.
  EXPECT_EQ(f.Read(BTR_OP_GET_NEXT, 0), BTR_STATUS_DIFFERENT_KEY_NUMBER);
  EXPECT_EQ(f.Read(BTR_OP_GET_NEXT, 1), 0) << "the position survives the refused call";
  EXPECT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(99)), BTR_STATUS_KEY_NOT_FOUND);
  // 5 is the largest id, so nothing is greater and the answer is end of file rather than key not
  // found.
  EXPECT_EQ(f.ReadKey(BTR_OP_GET_GREATER, IntKey(5)), BTR_STATUS_END_OF_FILE);
  EXPECT_EQ(f.Direct(12345), BTR_STATUS_INVALID_RECORD_ADDRESS);
  EXPECT_EQ(f.Direct(1, 7), BTR_STATUS_INVALID_KEY_NUMBER);
  std::uint16_t length = 0;
  // Key 1 is 10 bytes long, so a key buffer of 3 bytes is refused before anything is read.
  EXPECT_EQ(BTRCALL(BTR_OP_GET_FIRST, f.position_block, f.data.data(), &length, f.key, 3, 0),
            BTR_STATUS_KEY_BUFFER_TOO_SHORT);
  EXPECT_EQ(BTRCALL(77, f.position_block, nullptr, &length, nullptr, 0, 0), BTR_STATUS_INVALID_OPERATION);
  // An operation code with an added value outside the accepted biases is refused like an unknown
  // code.
  EXPECT_EQ(BTRCALL(BTR_OP_INSERT + 200, f.position_block, nullptr, &length, nullptr, 0, 0),
            BTR_STATUS_INVALID_OPERATION);
  EXPECT_EQ(BTRCALL(BTR_OP_GET_FIRST + 500, f.position_block, nullptr, &length, nullptr, 0, 0),
            BTR_STATUS_INVALID_OPERATION);
}

TEST_F(Operations, ShortDataBufferGivesWhatFitsAndPositions) {
  Btr f;
  Fill(f);
  // The last argument gives a 10-byte data buffer for a 32-byte record: the status reports the
  // shortfall, length becomes 10, and those first bytes still hold id 3.
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(3), 0, 10), BTR_STATUS_DATA_BUFFER_LENGTH);
  EXPECT_EQ(f.length, 10);
  EXPECT_EQ(IdOf(f.record()), 3);
  EXPECT_EQ(f.Read(BTR_OP_GET_NEXT), 0) << "the short read positioned the handle";
  EXPECT_EQ(IdOf(f.record()), 4);
}

TEST_F(Operations, DeletedRecordLeavesItsPlaceForNextAndPrevious) {
  Btr f;
  Fill(f);
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(3)), 0);
  ASSERT_EQ(f.Op(BTR_OP_DELETE), 0);
  std::uint32_t position = 0;
  // After a delete there is no current record to report, update or delete, but next still
  // continues from where the deleted record was.
  EXPECT_EQ(f.Position(&position), BTR_STATUS_INVALID_POSITIONING);
  EXPECT_EQ(f.Op(BTR_OP_UPDATE), BTR_STATUS_INVALID_POSITIONING);
  EXPECT_EQ(f.Op(BTR_OP_DELETE), BTR_STATUS_INVALID_POSITIONING);
  ASSERT_EQ(f.Read(BTR_OP_GET_NEXT), 0);
  EXPECT_EQ(IdOf(f.record()), 4);
  // Step next after a delete returns what followed the deleted record.
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)), 0);
  ASSERT_EQ(f.Op(BTR_OP_DELETE), 0);
  // Ids 2 and 3 are both gone, so the next record in physical order after the deleted id 2 is id
  // 4.
  ASSERT_EQ(f.Read(BTR_OP_STEP_NEXT), 0);
  EXPECT_EQ(IdOf(f.record()), 4);
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(4)), 0);
  ASSERT_EQ(f.Op(BTR_OP_DELETE), 0);
  // Ids 2, 3 and 4 are gone, so the previous record in key 0 from the place of id 4 is id 1.
  ASSERT_EQ(f.Read(BTR_OP_GET_PREVIOUS), 0);
  EXPECT_EQ(IdOf(f.record()), 1);
  EXPECT_EQ(Steps(f), (std::vector<std::int32_t>{1, 5}));
}

TEST_F(Operations, UpdatesKeepKeysRightAndMoveChangedDuplicatesBehind) {
  Btr f;
  Fill(f);
  // Names sort alice, alice, bob, carol, dave, and the two alices keep insertion order: ids 2 then
  // 4.
  EXPECT_EQ(Scan(f, 1), (std::vector<std::int32_t>{2, 4, 3, 1, 5}));
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(3)), 0);
  ASSERT_EQ(f.Update(Record(3, "alice", 0)), 0);
  // Id 3 changes from bob to alice and goes behind ids 2 and 4, so with bob gone the list is the
  // same.
  EXPECT_EQ(Scan(f, 1), (std::vector<std::int32_t>{2, 4, 3, 1, 5})) << "a changed value goes behind its duplicates";
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
  ASSERT_EQ(f.Update(Record(1, "carol", 0)), 0);
  EXPECT_EQ(Scan(f, 1), (std::vector<std::int32_t>{2, 4, 3, 1, 5})) << "an unchanged value keeps its place";
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)), 0);
  ASSERT_EQ(f.Update(Record(2, "zed", 1)), 0);
  // Id 2 becomes zed, the largest name, and moves to the end.
  EXPECT_EQ(Scan(f, 1), (std::vector<std::int32_t>{4, 3, 1, 5, 2}));
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(4)), 0);
  // Id 4 is in group 1 and the group key is not modifiable, so changing it to 0 is refused.
  EXPECT_EQ(f.Update(Record(4, "alice", 0)), BTR_STATUS_MODIFIABLE_KEY) << "group is not modifiable";
  EXPECT_EQ(f.Update(Record(5, "alice", 1)), BTR_STATUS_DUPLICATE_KEY) << "id 5 exists";
  EXPECT_EQ(f.Update(Record(4, "alice", 1) + "x"), BTR_STATUS_DATA_BUFFER_LENGTH) << "fixed-length file";
  EXPECT_EQ(Scan(f, 0), (std::vector<std::int32_t>{1, 2, 3, 4, 5})) << "refused updates changed nothing";
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(4)), 0);
  // The extra argument makes key 1 the handle's key after the update; aaron now sorts first, so
  // its next is the first alice, id 3.
  ASSERT_EQ(f.Update(Record(4, "aaron", 1), 1), 0);
  ASSERT_EQ(f.Read(BTR_OP_GET_NEXT, 1), 0) << "the update placed the handle in key 1";
  EXPECT_EQ(IdOf(f.record()), 3);
  // The duplicate check on id 4 still holds after the update changed its name.
  EXPECT_EQ(f.Insert(Record(4, "x", 0)), BTR_STATUS_DUPLICATE_KEY);
}

TEST_F(Operations, StatAnswersDefinitionAndCounts) {
  Btr f;
  Fill(f);
  // 74 bytes: room for the 64 bytes that come back, a 16-byte file block followed by one 16-byte
  // block for each of the three keys.
  std::vector<std::uint8_t> stat(16 * 4 + 10, 0);
  std::uint16_t length = static_cast<std::uint16_t>(stat.size());
  // The first byte starts as 'x' so the check below shows the call wrote 0 there.
  char extension[64] = {'x'};
  ASSERT_EQ(BTRCALL(BTR_OP_STAT, f.position_block, stat.data(), &length, extension, 64, 0), 0);
  EXPECT_EQ(length, 64);
  EXPECT_EQ(extension[0], 0);
  EXPECT_EQ(LoadU16(&stat[0]), kRecordLength);
  EXPECT_EQ(LoadU16(&stat[4]), 3);
  // Offset 0 is the record length, 4 the key count and 6 the record count; each key block repeats
  // the count of distinct values at its offset 6 and holds the key type at 10.
  EXPECT_EQ(LoadU32(&stat[6]), 5u);
  EXPECT_EQ(LoadU32(&stat[16 + 6]), 5u) << "distinct ids";
  EXPECT_EQ(LoadU32(&stat[32 + 6]), 4u) << "distinct names";
  EXPECT_EQ(LoadU32(&stat[48 + 6]), 2u) << "distinct groups";
  EXPECT_EQ(stat[32 + 10], kZstring);
  // 40 bytes cannot hold the 64 bytes of answer, so the call reports the data buffer length.
  length = 40;
  EXPECT_EQ(BTRCALL(BTR_OP_STAT, f.position_block, stat.data(), &length, extension, 64, 0),
            BTR_STATUS_DATA_BUFFER_LENGTH);
}

// The distinct values of a key with duplicates follow deletes, updates and
// inserts, survive a reopen and come back with an aborted transaction.
TEST_F(Operations, DistinctValuesFollowEveryChange) {
  auto distinctNames = [](Btr& f) -> std::uint32_t {
    std::vector<std::uint8_t> stat(16 * 4 + 10, 0);
    std::uint16_t length = static_cast<std::uint16_t>(stat.size());
    char extension[64] = {};
    EXPECT_EQ(BTRCALL(BTR_OP_STAT, f.position_block, stat.data(), &length, extension, 64, 0), 0);
    // Key 1 is the name key, so its block starts at 16 + 16 = 32 and its distinct count is at 32 +
    // 6.
    return LoadU32(&stat[32 + 6]);
  };
  auto deleteId = [](Btr& f, std::int32_t id) {
    ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(id)), 0) << id;
    ASSERT_EQ(f.Op(BTR_OP_DELETE), 0) << id;
  };
  Btr f;
  Fill(f);  // carol alice bob alice dave
  ASSERT_EQ(distinctNames(f), 4u);
  deleteId(f, 2);
  EXPECT_EQ(distinctNames(f), 4u) << "one alice is left";
  deleteId(f, 4);
  EXPECT_EQ(distinctNames(f), 3u) << "no alice is left";
  ASSERT_EQ(f.Insert(Record(6, "alice", 0)), 0);
  EXPECT_EQ(distinctNames(f), 4u);
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
  ASSERT_EQ(f.Update(Record(1, "bob", 0)), 0);
  // Carol was the only carol, so changing her to bob drops one distinct value: alice, bob, dave.
  EXPECT_EQ(distinctNames(f), 3u) << "carol became a second bob";
  ASSERT_EQ(f.Insert(Record(7, "erin", 0)), 0);
  ASSERT_EQ(f.Insert(Record(8, "erin", 0)), 0);
  EXPECT_EQ(distinctNames(f), 4u);
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(f.Open(path_), 0);
  EXPECT_EQ(distinctNames(f), 4u) << "after a reopen";

  ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION), 0);
  deleteId(f, 5);
  deleteId(f, 7);
  // Deleting dave removes a name; deleting one of the two erins keeps it, so the count goes from 4
  // to 3.
  EXPECT_EQ(distinctNames(f), 3u) << "dave gone, one erin left";
  ASSERT_EQ(testing::Call(BTR_OP_ABORT_TRANSACTION), 0);
  EXPECT_EQ(distinctNames(f), 4u) << "the abort brings dave back";
  deleteId(f, 8);
  deleteId(f, 7);
  // With the abort undone, deleting both erins removes that name and leaves 3.
  EXPECT_EQ(distinctNames(f), 3u);
}

TEST_F(Operations, OwnerNameGuardsTheFile) {
  {
    Btr f;
    Fill(f);
    std::string owner = "alice";
    owner.push_back('\0');
    std::string other = "bob";
    other.push_back('\0');
    std::uint16_t length = static_cast<std::uint16_t>(owner.size());
    // The owner name is given in both the data and the key buffer, and the two must match.
    EXPECT_EQ(BTRCALL(BTR_OP_SET_OWNER, f.position_block, owner.data(), &length, other.data(), 255, 0),
              BTR_STATUS_INVALID_OWNER)
        << "data and key buffers must agree";
    // The last argument is the owner mode; mode 2 is refused, while modes 0 and 1 are accepted
    // below.
    EXPECT_EQ(BTRCALL(BTR_OP_SET_OWNER, f.position_block, owner.data(), &length, owner.data(), 255, 2),
              BTR_STATUS_OPERATION_NOT_ALLOWED)
        << "encrypted modes are not offered";
    std::string too_long = "ninechars";
    too_long.push_back('\0');
    length = static_cast<std::uint16_t>(too_long.size());
    // Nine characters plus the terminating zero make 10 bytes, which is refused as an owner name.
    EXPECT_EQ(BTRCALL(BTR_OP_SET_OWNER, f.position_block, too_long.data(), &length, too_long.data(), 255, 0),
              BTR_STATUS_INVALID_OWNER);
    length = static_cast<std::uint16_t>(owner.size());
    ASSERT_EQ(BTRCALL(BTR_OP_SET_OWNER, f.position_block, owner.data(), &length, owner.data(), 255, 1), 0);
    EXPECT_EQ(BTRCALL(BTR_OP_SET_OWNER, f.position_block, owner.data(), &length, owner.data(), 255, 1),
              BTR_STATUS_OWNER_ALREADY_SET);
  }
  Btr reader;
  // Opening under another name is allowed for reading only; the insert below is refused and the
  // owner cannot be cleared.
  ASSERT_EQ(reader.Open(path_, 0, "mallory"), 0) << "mode 1 lets others read";
  EXPECT_EQ(reader.Read(BTR_OP_GET_FIRST), 0);
  EXPECT_EQ(reader.Insert(Record(9, "x", 0)), BTR_STATUS_ACCESS_DENIED);
  EXPECT_EQ(reader.Op(BTR_OP_CLEAR_OWNER), BTR_STATUS_INVALID_OWNER);
  Btr owner;
  ASSERT_EQ(owner.Open(path_, 0, "alice"), 0);
  EXPECT_EQ(owner.Insert(Record(9, "x", 0)), 0);
  EXPECT_EQ(owner.Op(BTR_OP_CLEAR_OWNER), 0);
  ASSERT_EQ(reader.Close(), 0);
  // The reader closes and reopens after the owner is cleared, and then writes are allowed.
  ASSERT_EQ(reader.Open(path_, 0, "mallory"), 0);
  EXPECT_EQ(reader.Insert(Record(10, "y", 0)), 0) << "no owner any more";
  // An owner without read access for others.
  std::string name = "alice";
  name.push_back('\0');
  std::uint16_t length = static_cast<std::uint16_t>(name.size());
  // Mode 0 is set through the owner's handle, so only opens naming alice are let in from then on.
  ASSERT_EQ(BTRCALL(BTR_OP_SET_OWNER, owner.position_block, name.data(), &length, name.data(), 255, 0), 0);
  Btr stranger;
  EXPECT_EQ(stranger.Open(path_, 0, "mallory"), BTR_STATUS_INVALID_OWNER);
  // Giving no owner name is refused just like giving a wrong one.
  EXPECT_EQ(stranger.Open(path_), BTR_STATUS_INVALID_OWNER);
  EXPECT_EQ(stranger.Open(path_, 0, "alice"), 0);
}

TEST_F(Operations, ReadOnlyAndExclusiveOpens) {
  Btr f;
  Fill(f);
  Btr read_only;
  ASSERT_EQ(read_only.Open(path_, BTR_MODE_READ_ONLY), 0);
  EXPECT_EQ(read_only.Read(BTR_OP_GET_LAST), 0);
  EXPECT_EQ(read_only.Update(read_only.record()), BTR_STATUS_ACCESS_DENIED);
  Btr exclusive;
  // Other handles still have the file open, including the read-only one.
  EXPECT_EQ(exclusive.Open(path_, BTR_MODE_EXCLUSIVE), BTR_STATUS_FILE_LOCKED) << "others have it open";
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(read_only.Close(), 0);
  ASSERT_EQ(exclusive.Open(path_, BTR_MODE_EXCLUSIVE), 0);
  EXPECT_EQ(f.Open(path_), BTR_STATUS_FILE_LOCKED) << "refused while held exclusively";
  EXPECT_EQ(f.Open(path_, BTR_MODE_READ_ONLY), BTR_STATUS_FILE_LOCKED);
}

TEST_F(Operations, DirectoryVersionAndRelativeNames) {
  char directory[256] = {};
  std::uint16_t none = 0;
  std::string target = dir_.path().string();
  target.push_back('\0');
  // The directory is given as a zero-terminated path in the key buffer.
  ASSERT_EQ(BTRCALL(BTR_OP_SET_DIRECTORY, nullptr, nullptr, &none, target.data(), 255, 0), 0);
  ASSERT_EQ(BTRCALL(BTR_OP_GET_DIRECTORY, nullptr, nullptr, &none, directory, 255, 0), 0);
  EXPECT_EQ(std::string(directory), dir_.path().string());
  // A key buffer of 3 bytes cannot hold the directory, so the call is refused.
  EXPECT_EQ(BTRCALL(BTR_OP_GET_DIRECTORY, nullptr, nullptr, &none, directory, 3, 0), BTR_STATUS_KEY_BUFFER_TOO_SHORT);
  std::string missing = dir_.File("nope") + '\0';
  EXPECT_EQ(BTRCALL(BTR_OP_SET_DIRECTORY, nullptr, nullptr, &none, missing.data(), 255, 0), BTR_STATUS_DIRECTORY_ERROR);
  Btr f;
  // Opening by a bare file name finds the file in the directory set above.
  EXPECT_EQ(f.Open("people.dat"), 0) << "relative to the directory set";
  std::uint8_t version[5] = {};
  std::uint16_t length = sizeof version;
  ASSERT_EQ(BTRCALL(BTR_OP_VERSION, nullptr, version, &length, nullptr, 0, 0), 0);
  EXPECT_EQ(length, 5);
  // The version answer takes 5 bytes and starts with a 16-bit value of 1; 4 bytes are too few.
  EXPECT_EQ(LoadU16(version), 1);
  length = 4;
  EXPECT_EQ(BTRCALL(BTR_OP_VERSION, nullptr, version, &length, nullptr, 0, 0), BTR_STATUS_DATA_BUFFER_LENGTH);
}

TEST(OperationsStandalone, VariableLengthRecordsKeepTheirTails) {
  testing::ScratchDir dir;
  const std::string path = dir.File("memo.dat");
  // The fixed part is 8 bytes with one integer key; anything past it is the record's variable
  // tail.
  ASSERT_EQ(testing::Create(path, testing::CreateBuffer(8, 1, {{1, 4, 0, kInteger}}, kFileVariableLength)), 0);
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  // 7 bytes are shorter than the 8-byte fixed part, so the insert is refused.
  EXPECT_EQ(f.Insert(std::string(7, '\1')), BTR_STATUS_DATA_BUFFER_LENGTH) << "shorter than the fixed part";
  std::string big = IntKey(1) + std::string(4, 'f') + std::string(60000, 'm');
  ASSERT_EQ(f.Insert(big), 0);
  ASSERT_EQ(f.Insert(IntKey(2) + std::string(4, 'g')), 0);
  // A 65535-byte buffer holds the whole 60008-byte record, so the read returns it unchanged.
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(1), 0, 65535), 0);
  EXPECT_EQ(f.record(), big);
  ASSERT_EQ(f.Read(BTR_OP_GET_NEXT, 0, 100), 0);
  // Id 2 has no tail, so a 100-byte buffer comes back holding just its 8 bytes.
  EXPECT_EQ(f.length, 8);
  ASSERT_EQ(f.Update(IntKey(2) + std::string(4, 'g') + "tail"), 0);
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)), 0);
  // The update added a tail to a record that had none; it comes back after the 8-byte fixed part.
  EXPECT_EQ(f.record().substr(8), "tail");
}

TEST(OperationsStandalone, NullKeysLeaveRecordsOutOfTheKey) {
  testing::ScratchDir dir;
  const std::string path = dir.File("nulls.dat");
  // Key 0: all segments null (blank) leaves the record out; key 1: any.
  ASSERT_EQ(
      testing::Create(path, testing::CreateBuffer(8, 2,
                                                  {{1, 4, kKeyNullAllSegments | kKeyDuplicates, kString},
                                                   {1, 2, kKeyNullAnySegment | kKeySegmented | kKeyDuplicates, kString},
                                                   {3, 2, kKeyNullAnySegment | kKeyDuplicates, kString}})),
      0);
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  // The null value of these segments is 0.
  ASSERT_EQ(f.Insert(std::string("ab\0\0zzzz", 8)), 0);
  ASSERT_EQ(f.Insert(std::string(8, '\0')), 0);
  ASSERT_EQ(f.Insert(std::string("abcdzzzz", 8)), 0);
  int in_key0 = 0;
  for (int st = f.Read(BTR_OP_GET_FIRST, 0); st == 0; st = f.Read(BTR_OP_GET_NEXT, 0)) ++in_key0;
  int in_key1 = 0;
  for (int st = f.Read(BTR_OP_GET_FIRST, 1); st == 0; st = f.Read(BTR_OP_GET_NEXT, 1)) ++in_key1;
  // Key 0 leaves out only the all-zero record, so 2 remain; key 1 also leaves out the ab record,
  // whose second segment is zero, so only abcd remains.
  EXPECT_EQ(in_key0, 2);
  EXPECT_EQ(in_key1, 1);
  // A record outside the key still positions next and previous.
  ASSERT_EQ(f.Direct(2, 0), 0);
  ASSERT_EQ(f.Read(BTR_OP_GET_NEXT, 0), 0);
  EXPECT_EQ(f.record().substr(0, 2), "ab");
}

TEST_F(Operations, AddedKeysAreBuiltFromTheRecordsAndDroppedKeysRenumber) {
  Btr f;
  Fill(f);
  // A unique key over names meets the two alices: refused, nothing changes.
  auto by_name = testing::SegmentBlocks({{5, 10, 0, kZstring}});
  std::uint16_t length = static_cast<std::uint16_t>(by_name.size());
  // Ids 2 and 4 share the name alice, so a unique key over names cannot be built.
  EXPECT_EQ(BTRCALL(BTR_OP_CREATE_INDEX, f.position_block, by_name.data(), &length, f.key, 255, 0),
            BTR_STATUS_DUPLICATE_KEY);
  auto too_long = testing::SegmentBlocks({{1, 200, kKeySegmented, kString}, {1, 60, 0, kString}});
  length = static_cast<std::uint16_t>(too_long.size());
  // The two segments make a 260-byte key, and the first reaches far past the 32-byte record; the
  // key is refused.
  EXPECT_EQ(BTRCALL(BTR_OP_CREATE_INDEX, f.position_block, too_long.data(), &length, f.key, 255, 0),
            BTR_STATUS_INVALID_KEY_POSITION);
  // A descending key over group with duplicates: in physical order within a group.
  auto by_group = testing::SegmentBlocks({{15, 4, kKeyDescending | kKeyDuplicates, kInteger}});
  length = static_cast<std::uint16_t>(by_group.size());
  ASSERT_EQ(BTRCALL(BTR_OP_CREATE_INDEX, f.position_block, by_group.data(), &length, f.key, 255, 0), 0);
  // Descending by group puts group 1 (ids 2, 4) before group 0 (ids 1, 3, 5), each group in
  // physical order.
  EXPECT_EQ(Scan(f, 3), (std::vector<std::int32_t>{2, 4, 1, 3, 5}));
  ASSERT_EQ(f.Insert(Record(6, "erin", 1)), 0);
  EXPECT_EQ(Scan(f, 3), (std::vector<std::int32_t>{2, 4, 6, 1, 3, 5}));
  ASSERT_EQ(f.Read(BTR_OP_GET_FIRST, 2), 0);
  // The last argument names the key to drop: key 1, the name key, so the keys after it move down
  // by one.
  EXPECT_EQ(BTRCALL(BTR_OP_DROP_INDEX, f.position_block, nullptr, &length, nullptr, 0, 1), 0);
  // The handle was positioned in key 2 before the drop, and key 2 is now a different key, so next
  // is refused.
  EXPECT_EQ(f.Read(BTR_OP_GET_NEXT, 2), BTR_STATUS_DIFFERENT_KEY_NUMBER) << "key 2 is another key now";
  EXPECT_EQ(Scan(f, 2), (std::vector<std::int32_t>{2, 4, 6, 1, 3, 5})) << "the added key is key 2 now";
  // Key 1 is now the old ascending group key: group 0 (ids 1, 3, 5) before group 1 (ids 2, 4, 6).
  EXPECT_EQ(Scan(f, 1), (std::vector<std::int32_t>{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(f.Read(BTR_OP_GET_FIRST, 3), BTR_STATUS_INVALID_KEY_NUMBER);
  EXPECT_EQ(BTRCALL(BTR_OP_DROP_INDEX, f.position_block, nullptr, &length, nullptr, 0, 3),
            BTR_STATUS_INVALID_KEY_NUMBER);
  // Survives reopening.
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(f.Open(path_), 0);
  EXPECT_EQ(Scan(f, 2), (std::vector<std::int32_t>{2, 4, 6, 1, 3, 5}));
  ASSERT_EQ(f.Insert(Record(7, "fay", 0)), 0);
  // The new id 7 is in group 0 and joins the end of that group after the reopen.
  EXPECT_EQ(Scan(f, 1), (std::vector<std::int32_t>{1, 3, 5, 7, 2, 4, 6}));
}

TEST(OperationsStandalone, AutomaticIncrementFillsZeroValues) {
  testing::ScratchDir dir;
  const std::string path = dir.File("auto.dat");
  ASSERT_EQ(testing::Create(path, testing::CreateBuffer(8, 1, {{1, 4, 0, kAutoIncrement}})), 0);
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  // A zero id is replaced by the next value, here 1 in an empty file, and the assigned value is
  // written back into the data buffer.
  ASSERT_EQ(f.Insert(IntKey(0) + "aaaa"), 0);
  EXPECT_EQ(IdOf(f.record()), 1) << "the value comes back in the data buffer";
  ASSERT_EQ(f.Insert(IntKey(10) + "bbbb"), 0);
  ASSERT_EQ(f.Insert(IntKey(0) + "cccc"), 0);
  // After the explicit 10, a zero takes the largest value plus one: 11, which also comes back in
  // the key buffer.
  EXPECT_EQ(IdOf(f.record()), 11);
  EXPECT_EQ(LoadU32(f.key), 11u);
}

}  // namespace
}  // namespace kor::recmgr
