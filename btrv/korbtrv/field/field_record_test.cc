// Field values in a whole record: offsets behind record and field headers,
// emptying a record, the record-changed flag, memo data lengths, buffers
// that are too small, errors that leave the record alone, and the
// number-null mode read from KORSQL.INI.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/schema/schema.h"
#include "platform/files/test_support.h"

namespace kor {
namespace {

enum Field : USHORT { kName, kQty, kOk, kAt, kOn, kNote, kLong };

// Record offsets of the fields' data with a 2-byte record header and a
// 1-byte header in front of every field that has bytes.
constexpr std::size_t kNameAt = 3, kQtyAt = 12, kOkAt = 21, kAtAt = 23, kOnAt = 28, kLongAt = 33;
// The offsets follow from the field lengths. NAME is at 3..10, then one header byte, QTY at
// 12..19, OK at 21, AT at 23..26, ON at 28..31 and LONG at 33..160. NOTE has length 0, so it takes
// no header and no fixed bytes. The fixed part therefore ends at 33 + 128 = 161 = 2 + 159, and
// memo text is written from there on.
constexpr std::size_t kFixedPart = 2 + 159;

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every field below is added to this handle. The table reaches the fields only through hScm,
    // which is set at the end of SetUp.
    ASSERT_EQ(ScmOpen(&h_, nullptr, kScmNoFile, 0), 0);
    // Each row carries the four attributes that ScmModifyField numbers 2 to 5 set, in that order:
    // type, leng, ldsp and lsyo.
    const struct {
      const char* name;
      USHORT type, leng, ldsp, lsyo;
    } fields[] = {{"NAME", 0, 8, 8, 0}, {"QTY", 1, 8, 7, 1},  {"OK", 2, 1, 1, 0},         {"AT", 3, 4, 6, 0},
                  {"ON", 4, 4, 8, 0},   {"NOTE", 5, 0, 1024, 0}, {"LONG", 6, 128, 128, 0}};
    for (const auto& f : fields) {
      // ScmModifyField addresses the number that ScmAddField leaves in fno. The rows are added in
      // enum order, so those numbers match kName..kLong.
      USHORT fno = 0xFFFF;
      ASSERT_EQ(ScmAddField(h_, &fno, f.name), 0);
      ASSERT_EQ(ScmModifyField(h_, fno, 2, &f.type), 0);
      ASSERT_EQ(ScmModifyField(h_, fno, 3, &f.leng), 0);
      ASSERT_EQ(ScmModifyField(h_, fno, 4, &f.ldsp), 0);
      ASSERT_EQ(ScmModifyField(h_, fno, 5, &f.lsyo), 0);
    }
    // Info 2 sets the 2-byte record header and info 3 the 1-byte field header, and the offsets at
    // the top are worked from both. Changing either value moves every offset.
    const USHORT reched = 2;
    const USHORT fldhed = 1;
    ASSERT_EQ(ScmModifyInfo(h_, 2, &reched), 0);
    ASSERT_EQ(ScmModifyInfo(h_, 3, &fldhed), 0);
    // Every _Dbm and _GetValue call finds its fields through hScm. The schema must therefore be
    // complete before the tests use the table, and must stay open until TearDown closes it.
    table_->hScm = h_;
  }
  void TearDown() override {
    // SetNumberNullMode takes no table, so the mode lives outside the fixture. It is put back to 0
    // here, otherwise a test that sets mode 1 would change how later tests write empty numbers.
    SetNumberNullMode(0);
    ScmClose(h_);
  }

  // The 1100-byte buffer is larger than the biggest text size any field here reports, which is
  // NOTE's 1025.
  std::string Get(USHORT fno) {
    char text[1100];
    EXPECT_EQ(_GetValue(table_.get(), fno, text, sizeof text, nullptr), 0);
    return text;
  }
  // Offsets count from the start of the record, with the record header included, so At(kNameAt -
  // 1) is NAME's header byte.
  BYTE* At(std::size_t offset) { return RecordBytes(*table_) + offset; }

  LHANDLE h_ = 0;
  std::unique_ptr<BTBL> table_ = std::make_unique<BTBL>();
};

TEST_F(RecordTest, InitialisingWritesEveryNullPatternAndNothingElse) {
  // Filling the buffer with 0xAB first exposes any byte that init leaves unwritten. The check
  // below runs one byte past the fixed part, so the first memo byte must also come out 0.
  std::memset(table_->dBuf, 0xAB, sizeof table_->dBuf);
  // An argument of 1 leaves dBflg at 1 after init, and 0 leaves it at 0, as the check after the
  // second call shows.
  ASSERT_EQ(_DbmInitRecord(table_.get(), 1), 0);
  EXPECT_EQ(table_->dBflg, 1);
  EXPECT_EQ(RecordDataLength(*table_), kFixedPart);
  for (std::size_t i = 0; i < kFixedPart + 1; ++i) {
    // In mode 0 only two fields have a non-zero null pattern: QTY starts with 0x80 and AT with
    // 0xFF. Every other byte, headers included, comes out 0.
    const bool nullByte = i == kQtyAt || i == kAtAt;
    EXPECT_EQ(*At(i), nullByte ? (i == kQtyAt ? 0x80 : 0xFF) : 0) << "record byte " << i;
  }
  // After init every field reads as empty except OK, whose logical type has no null and reads "0".
  for (USHORT f = kName; f <= kLong; ++f) EXPECT_EQ(Get(f), f == kOk ? "0" : "") << f;
  ASSERT_EQ(_DbmInitRecord(table_.get(), 0), 0);
  EXPECT_EQ(table_->dBflg, 0);
}

TEST_F(RecordTest, ValuesLandBehindTheirHeaders) {
  ASSERT_EQ(_DbmInitRecord(table_.get(), 0), 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kName, "abc"), 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kOk, "Y"), 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kOn, "20240229"), 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kLong, "long"), 0);
  // NAME's 8 bytes start with "abc" and then the terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(At(kNameAt)), 4), std::string("abc\0", 4));
  EXPECT_EQ(*At(kOkAt), 1);
  // The first byte of a date holds the day, so 2024-02-29 leaves 29 there.
  EXPECT_EQ(*At(kOnAt), 29);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(At(kLongAt))), "long");
  // Setting a value writes only data; the header byte in front of NAME keeps the 0 that init put
  // there.
  EXPECT_EQ(*At(kNameAt - 1), 0) << "field headers stay untouched";
  EXPECT_EQ(Get(kOn), "20240229");
  USHORT type = 0;
  char text[16];
  // With 0x8000 set, the call still reads field kOn, and type comes back as the field's own type.
  ASSERT_EQ(_GetValue(table_.get(), 0x8000 | kOn, text, sizeof text, &type), 0) << "the top bit is ignored";
  EXPECT_STREQ(text, "20240229");
  EXPECT_EQ(type, kTypeDate);
}

TEST_F(RecordTest, ChangedFlagOnlyWhenBytesChange) {
  ASSERT_EQ(_DbmInitRecord(table_.get(), 0), 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kName, "abc"), 0);
  EXPECT_EQ(table_->dBflg, 1);
  // The flag is cleared by hand so that each following call can be checked on its own.
  table_->dBflg = 0;
  ASSERT_EQ(_DbmSetValue(table_.get(), kName, "abc"), 0);
  // OK already holds 0 from init, and "n" stores 0, so no byte changes.
  ASSERT_EQ(_DbmSetValue(table_.get(), kOk, "n"), 0);
  // An empty text writes QTY's null pattern, which init has already written.
  ASSERT_EQ(_DbmSetValue(table_.get(), kQty, ""), 0);
  EXPECT_EQ(table_->dBflg, 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kQty, "1.5"), 0);
  EXPECT_EQ(table_->dBflg, 1);
  table_->dBflg = 0;
  ASSERT_EQ(_DbmSetValue(table_.get(), kQty, "1.50"), 0);
  // QTY keeps one decimal, so "1.50" and "1.54" both store 1.5, the bytes already held. Only a
  // difference in bytes raises the flag.
  ASSERT_EQ(_DbmSetValue(table_.get(), kQty, "1.54"), 0) << "rounds to the value held";
  EXPECT_EQ(table_->dBflg, 0);
  // A stored record may fill its text fields with zeros, not blanks.
  std::memcpy(At(kNameAt), "xyz\0\0\0\0\0", 8);
  // The standard text form fills with blanks after the terminator. Yet the flag stays down here,
  // so a zero-filled field that holds the same text counts as unchanged.
  ASSERT_EQ(_DbmSetValue(table_.get(), kName, "xyz"), 0);
  // NOTE is still empty from init, so an empty memo changes nothing.
  ASSERT_EQ(_DbmSetValue(table_.get(), kNote, ""), 0);
  EXPECT_EQ(table_->dBflg, 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kName, ""), 0);
  EXPECT_EQ(table_->dBflg, 1);
  EXPECT_EQ(Get(kName), "");
}

TEST_F(RecordTest, MemoTextFollowsTheFixedPartAndSetsTheDataLength) {
  ASSERT_EQ(_DbmInitRecord(table_.get(), 0), 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kNote, "hello world"), 0);
  // The data length counts the memo text without its terminator: 161 + 11 = 172.
  EXPECT_EQ(RecordDataLength(*table_), kFixedPart + 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(At(kFixedPart))), "hello world");
  ASSERT_EQ(_DbmSetValue(table_.get(), kNote, "hi"), 0);
  // A shorter memo shrinks the length again: 161 + 2 = 163.
  EXPECT_EQ(RecordDataLength(*table_), kFixedPart + 2);
  EXPECT_EQ(Get(kNote), "hi");
  // A record read with a shorter memo than the one before it: the text ends
  // with the record's data, whatever bytes follow in the buffer.
  std::memcpy(At(kFixedPart), "by earlier", 10);
  // Only the first two of the ten copied bytes lie inside the data length. Get therefore returns
  // "by", even though "earlier" follows in the buffer.
  SetRecordDataLength(*table_, static_cast<USHORT>(kFixedPart + 2));
  EXPECT_EQ(Get(kNote), "by");
  // A memo of exactly kMaxMemoLength characters is accepted and read back whole; one character
  // more is refused in the next test.
  const std::string longest(kMaxMemoLength, 'm');
  ASSERT_EQ(_DbmSetValue(table_.get(), kNote, longest.c_str()), 0);
  EXPECT_EQ(Get(kNote), longest);
}

TEST_F(RecordTest, RefusedValuesLeaveTheRecordAlone) {
  ASSERT_EQ(_DbmInitRecord(table_.get(), 0), 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kNote, "kept"), 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kQty, "12.5"), 0);
  table_->dBflg = 0;
  // This byte copy of the whole table is taken after the flag is cleared. The memcmp below
  // therefore also proves that dBflg stays 0 through each refusal.
  BTBL before = *table_;
  const std::string tooLong(kMaxMemoLength + 1, 'm');
  EXPECT_EQ(_DbmSetValue(table_.get(), kNote, tooLong.c_str()), kErrMemoTooLong);
  // QTY has 7 digits with 1 decimal, which leaves 6 before the point, so 1000000 is out of range.
  // "1e999" overflows and is refused the same way.
  EXPECT_EQ(_DbmSetValue(table_.get(), kQty, "1000000"), kErrValueOutOfRange);
  EXPECT_EQ(_DbmSetValue(table_.get(), kQty, "1e999"), kErrValueOutOfRange);
  // Field 7 is one past LONG, the last field.
  EXPECT_EQ(_DbmSetValue(table_.get(), 7, "x"), kScmBadField);
  EXPECT_EQ(std::memcmp(&before, table_.get(), sizeof before), 0);
  EXPECT_EQ(Get(kQty), "12.5");
  // "999999.94" is cut to one decimal and then fits, which gives the 999999.9 read back below.
  ASSERT_EQ(_DbmSetValue(table_.get(), kQty, "999999.94"), 0);
  EXPECT_EQ(Get(kQty), "999999.9");

  char text[8];
  EXPECT_EQ(_GetValue(table_.get(), 7, text, sizeof text, nullptr), kScmBadField);
  EXPECT_EQ(_DbmInitField(table_.get(), 7, nullptr), kScmBadField);
  BTBL stray;
  // A table whose hScm is not an open handle makes get, set and init fail with kScmBadHandle. A
  // null table fails the same way.
  stray.hScm = 12345;
  EXPECT_EQ(_GetValue(&stray, 0, text, sizeof text, nullptr), kScmBadHandle);
  EXPECT_EQ(_DbmSetValue(&stray, 0, "x"), kScmBadHandle);
  EXPECT_EQ(_DbmInitRecord(&stray, 0), kScmBadHandle);
  EXPECT_EQ(_DbmSetValue(nullptr, 0, "x"), kScmBadHandle);
}

TEST_F(RecordTest, UnknownTypesStopInitialisationAfterTheFieldsBeforeThem) {
  USHORT fno = 0xFFFF;
  // ODD follows LONG, so it gets field number 7 and sits after every other field in the record.
  ASSERT_EQ(ScmAddField(h_, &fno, "ODD"), 0);
  const USHORT type = 7;
  // Type 7 matches no field type, and init, get and set all return kErrUnreachableBlock for it.
  ASSERT_EQ(ScmModifyField(h_, fno, 2, &type), 0);
  std::memset(table_->dBuf, 0xAB, sizeof table_->dBuf);
  // Init works through the fields in order and stops at ODD. The fields in front of it are already
  // written, as QTY's 0x80 shows.
  EXPECT_EQ(_DbmInitRecord(table_.get(), 1), kErrUnreachableBlock);
  EXPECT_EQ(*At(kQtyAt), 0x80);
  char text[8];
  EXPECT_EQ(_GetValue(table_.get(), fno, text, sizeof text, nullptr), kErrUnreachableBlock);
  EXPECT_EQ(_DbmSetValue(table_.get(), fno, "1"), kErrUnreachableBlock);
}

TEST_F(RecordTest, TextsThatDoNotFitTheCallersBufferAreRefused) {
  ASSERT_EQ(_DbmInitRecord(table_.get(), 0), 0);
  ASSERT_EQ(_DbmSetValue(table_.get(), kName, "abcdefgh"), 0);
  char text[9];
  // "abcdefgh" needs 9 bytes with its terminator, so an 8-byte buffer is refused and left holding
  // an empty string.
  EXPECT_EQ(_GetValue(table_.get(), kName, text, 8, nullptr), kErrValueOutOfRange);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(_GetValue(table_.get(), kName, text, 9, nullptr), 0);
  // A null buffer is refused whatever size is passed with it.
  EXPECT_EQ(_GetValue(table_.get(), kName, nullptr, 0, nullptr), kErrValueOutOfRange);
  EXPECT_EQ(_GetValue(table_.get(), kName, nullptr, 100, nullptr), kErrValueOutOfRange);

  // The size each field promises holds its longest value.
  const struct {
    // field is the field number, longest the widest text the field can hold, and size the buffer
    // size _DbmValueTextSize should report.
    USHORT field;
    const char* longest;
    std::size_t size;
  } rows[] = {{kName, "abcdefgh", 9}, {kQty, "-999999.9", 10}, {kOk, "Y", 2}, {kAt, "235959", 7},
              {kOn, "99991231", 9},  {kNote, "", 1025},         {kLong, "", 129}};
  // For each field the reported size is one more than its longest text: QTY's "-999999.9" is 9
  // characters, so 10, and NOTE and LONG report ldsp + 1, which is 1025 and 129. A get into a
  // buffer of exactly that size must then succeed.
  for (const auto& row : rows) {
    std::size_t size = 0;
    ASSERT_EQ(_DbmValueTextSize(table_.get(), row.field, &size), 0);
    EXPECT_EQ(size, row.size) << row.field;
    ASSERT_EQ(_DbmSetValue(table_.get(), row.field, row.longest), 0);
    std::string buffer(size, '\0');
    EXPECT_EQ(_GetValue(table_.get(), row.field, buffer.data(), size, nullptr), 0) << row.field;
  }
}

TEST_F(RecordTest, InitialisingOneFieldIntoAnotherImage) {
  BYTE image[kRecordAreaSize];
  std::memset(image, 0xAB, sizeof image);
  // _DbmInitField writes the field's null pattern into the given image at the field's record
  // offset, not into the table.
  ASSERT_EQ(_DbmInitField(table_.get(), kAt, image), 0);
  EXPECT_EQ(image[kAtAt], 0xFF);
  EXPECT_EQ(image[kAtAt + 1], 0);
  // The byte in front of AT, its header, keeps 0xAB, so only the field's own bytes are written.
  EXPECT_EQ(image[kAtAt - 1], 0xAB);
}

TEST_F(RecordTest, NumberNullModeChangesWhatIsWrittenNotWhatIsRecognised) {
  SetNumberNullMode(1);
  // Init under mode 1 writes QTY's null as the eight-byte pattern below instead of a leading 0x80.
  ASSERT_EQ(_DbmInitRecord(table_.get(), 0), 0);
  const BYTE modeOne[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF7, 0x7F};
  EXPECT_EQ(std::memcmp(At(kQtyAt), modeOne, 8), 0);
  EXPECT_EQ(Get(kQty), "");
  // Only the first byte is given and the other seven are zero, which is the mode-0 pattern that
  // init writes.
  const BYTE modeZero[8] = {0x80};
  std::memcpy(At(kQtyAt), modeZero, 8);
  EXPECT_EQ(Get(kQty), "") << "a record written under mode 0 still reads as empty";
  SetNumberNullMode(0);
  // Back in mode 0, the mode-1 pattern still reads as empty, so both patterns are recognised in
  // either mode.
  std::memcpy(At(kQtyAt), modeOne, 8);
  EXPECT_EQ(Get(kQty), "");
}

TEST(NumberNullModeTest, ReadFromTheProfile) {
  platform::testing::ScratchDirectory dir;
  // All four variables point into the scratch directory, which holds no KORSQL.INI until the loop
  // writes one.
  setenv("KOR_PROFILE_PATH", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir / "system").c_str(), 1);
  setenv("KOR_USER_PROFILE", (dir / "user.ini").c_str(), 1);
  EXPECT_EQ(_DbmReadNumberNullMode(), 0) << "no KORSQL.INI";
  // A value of 3 comes back as 3, so the mode is not limited to 0 and 1. An empty value and a
  // missing key both give 0.
  const struct {
    const char* content;
    USHORT mode;
  } rows[] = {{"[DirectBtrieve]\nNumberTypeNullValue=1\n", 1},
              {"[DirectBtrieve]\nNumberTypeNullValue=\n", 0},
              {"[DirectBtrieve]\nNumberTypeNullValue=3\n", 3},
              {"[DirectBtrieve]\nOther=1\n", 0}};
  for (const auto& row : rows) {
    // Each row overwrites the same file, so each read sees only that row's content.
    platform::testing::WriteWholeFile(dir / "KORSQL.INI", row.content);
    EXPECT_EQ(_DbmReadNumberNullMode(), row.mode) << row.content;
  }
}

}  // namespace
}  // namespace kor
