// Schema files: golden byte images of both layouts, reading them back, the
// file modes and their share modes, refused files, and writes that fail or
// stop half-way at every step without ever leaving an unreadable schema.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "btrv/korbtrv/schema/fuzz/schema_roundtrip.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/schema/schema_test_util.h"
#include "platform/files/file_faults.h"
#include "platform/files/test_support.h"

namespace kor {
namespace {

namespace pf = platform;
using pf::testing::HoldingChild;
using pf::testing::ReadWholeFile;
using pf::testing::ScratchDirectory;
using pf::testing::WriteWholeFile;
using testing::Bytes;
using testing::FixedClock;
using testing::kCreateStamp;
using testing::kLaterStamp;
using testing::SchemaFixture;

// Tests for schema files, driven through the public Scm calls and the fault hooks of the platform
// file layer. A fixture points the profile lookup at a scratch directory and writes a sample
// schema of four fields and two indexes under a fixed clock; golden byte images built with Bytes
// pin both layouts. Further tests cover reading back, the open and share modes, attaching to other
// files, and injected faults on writes and reads that must leave either the old or the new schema.
// Other tests feed patched or hand-built images to the parser and round-trip checker, and replay
// the kept fuzz corpus.
constexpr char kKana[] = "\x83\x4A\x83\x69";  // the field name "kana" in code page 932
// Open statuses are kDlbErrorBase plus the platform error code, so a share conflict and a missing
// file each map to one fixed value.
constexpr USHORT kSharingViolation = kDlbErrorBase + pf::ERROR_SHARING_VIOLATION;
constexpr USHORT kFileNotFound = kDlbErrorBase + pf::ERROR_FILE_NOT_FOUND;

// Four fields (text, number, text with a double-byte name, memo) and two
// indexes, one of them with two segments.
void BuildSample(LHANDLE h, bool extended) {
  // ASSERT inside a void helper returns from BuildSample only, so a failed step leaves the calling
  // test running with a partial schema.
  ASSERT_EQ(ScmModifyInfo(h, 4, "GOLDEN SAMPLE"), 0);
  testing::AddField(h, "CODE", 0, 6);
  testing::AddField(h, "PRICE", 1, 8);
  testing::AddField(h, kKana, 0, 10);
  testing::AddField(h, "MEMO", 5, 0);
  // Rows are {field, item, value}; traced against kSampleFields, {1, 5, 2} gives PRICE lsyo 2, {1,
  // 7, 1} attr 1, {1, 8, 2} init 2 and {3, 4, 1024} MEMO ldsp 1024.
  const USHORT values[][3] = {{0, 4, 6}, {1, 4, 9}, {1, 5, 2}, {1, 7, 1}, {1, 8, 2}, {2, 4, 10}, {3, 4, 1024}};
  for (const auto& v : values) ASSERT_EQ(ScmModifyField(h, v[0], v[1], &v[2]), 0);
  if (extended) {
    // Item 10 sets the xtype column, giving 11, 2, 21 and 0 in field order; the standard layout
    // has no place for it.
    const USHORT xtypes[] = {11, 2, 21, 0};
    for (USHORT f = 0; f < 4; ++f) ASSERT_EQ(ScmModifyField(h, f, 10, &xtypes[f]), 0);
  }
  testing::AddIndex(h, "BYCODE", {0});
  testing::AddIndex(h, "BYKANA", {2, 0});
  BYTE unique = 0x02;
  BYTE descending = 0x08;
  // These flag octets land as the first octet of each index record, 0x02 for BYCODE and 0x08 for
  // BYKANA.
  ASSERT_EQ(ScmModifyKey(h, 0, 0, 7, &unique), 0);
  ASSERT_EQ(ScmModifyKey(h, 1, 0, 7, &descending), 0);
}

// kref counts the indexes that use a field: CODE is in both (2), the kana field only in BYKANA
// (1).
struct FieldRecord {
  const char* name;
  unsigned offs, leng, ldsp, lsyo, type, attr, init, kref, xtype;
};
// Offsets follow the lengths 6, 8, 10 and 0, so they run 0, 6, 14, 24, and the header's record
// length is 24.
const FieldRecord kSampleFields[] = {
    {"CODE", 0, 6, 6, 0, 0, 0, 0, 2, 11},
    {"PRICE", 6, 8, 9, 2, 1, 1, 2, 0, 2},
    {kKana, 14, 10, 10, 0, 0, 0, 0, 1, 21},
    {"MEMO", 24, 0, 1024, 0, 5, 0, 0, 0, 0},
};

// Title of 32 bytes, version word at 32, comment of 62 bytes from 34, two stamps, then five words;
// the bad-image rows patch 112, 118 and 120 as the record length and the two counts.
Bytes SampleHeader(unsigned version, const STIM& create, const STIM& update) {
  Bytes b;
  b.Text(" DATABASE SCHEMA FOR DB-KORVAN ", 32).U16(version).Text("GOLDEN SAMPLE", 62);
  b.Stamp(create).Stamp(update).U16(24).U16(0).U16(0).U16(4).U16(2);
  return b;
}

std::string StandardSampleImage(const STIM& create, const STIM& update) {
  Bytes b = SampleHeader(0x0201, create, update);
  for (const FieldRecord& f : kSampleFields) {
    // A standard field record is 22 + 4 * 2 + 4 = 34 bytes, so the second field's offs word sits
    // at kFields + 34 + 22.
    b.Text(f.name, 22).U16(f.offs).U16(f.leng).U16(f.ldsp).U16(f.lsyo).U8(f.type).U8(f.attr).U8(f.init).U8(f.kref);
  }
  // A standard index is name, key length, segment count, 16 field-number words and 16 flag octets;
  // BYKANA's key length 16 is 10 + 6.
  b.Text("BYCODE", 22).U16(6).U16(1).Words({0}, 16).Octets({0x02}, 16);
  b.Text("BYKANA", 22).U16(16).U16(2).Words({2, 0}, 16).Octets({0x08, 0}, 16);
  return b.str();
}

std::string ExtendedSampleImage(const STIM& create, const STIM& update) {
  Bytes b = SampleHeader(0x0202, create, update);
  for (const FieldRecord& f : kSampleFields) {
    // The extended record gives the name 21 bytes and spends the 22nd on xtype, so the words keep
    // their standard offsets.
    b.Text(f.name, 21).U8(f.xtype).U16(f.offs).U16(f.leng).U16(f.ldsp).U16(f.lsyo);
    b.U8(f.type).U8(f.attr).U8(f.init).U8(f.kref);
  }
  // Extended indexes store each segment's offset and length in place of field numbers: BYKANA
  // holds offsets 14 and 0 with lengths 10 and 6.
  b.Text("BYCODE", 22).U16(6).U16(1).Words({0}, 16).Words({6}, 16).Octets({0x02}, 16);
  b.Text("BYKANA", 22).U16(16).U16(2).Words({14, 0}, 16).Words({10, 6}, 16).Octets({0x08, 0}, 16);
  // The four-byte trailer is queried as info 9; it must end in a zero byte, as the
  // unterminated-trailer row shows.
  b.Text("ZBD", 4);
  return b.str();
}

std::vector<BYTE> AsBytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

class ScmFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The overwrite flag is 1, so each test's lookups go to its own scratch directory whatever the
    // environment held.
    setenv("KOR_PROFILE_PATH", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "system").c_str(), 1);
    setenv("KOR_USER_PROFILE", (dir_ / "user.ini").c_str(), 1);
    // One attempt per open: a denied open answers at once.
    WriteWholeFile(dir_ / "KORSQL.INI", "[リトライ回数]\nファイルオープン=1\n");
  }
  // Clearing here keeps a fault from a failed assertion out of later tests.
  void TearDown() override { pf::ClearFileFault(); }

  std::string Path(const std::string& name) const { return dir_ / name; }

  // Writes the sample schema with the fixed clock into a new file.
  std::string WriteSample(const std::string& name, bool extended) {
    const std::string path = Path(name);
    LHANDLE h = 0;
    // The fourth argument picks the extended layout; EXPECT keeps going so the path comes back
    // even when a step fails.
    EXPECT_EQ(ScmOpen(&h, path.c_str(), kScmNew, extended ? 1 : 0), 0);
    BuildSample(h, extended);
    EXPECT_EQ(ScmUpdate(h), 0);
    EXPECT_EQ(ScmClose(h), 0);
    return path;
  }

  // The field names of the schema in a file, read read-only; empty when the
  // file does not read.
  std::vector<std::string> FieldNames(const std::string& path) {
    LHANDLE h = 0;
    std::vector<std::string> names;
    if (ScmOpen(&h, path.c_str(), kScmReadOnly, 0) != 0) return names;
    USHORT count = 0;
    // The count comes first through kScmModeCount, then each name by query mode 1 into a 22-byte
    // buffer.
    ScmQueryField(h, nullptr, kScmModeCount, &count);
    for (USHORT f = 0; f < count; ++f) {
      char name[22] = {};
      USHORT fno = f;
      ScmQueryField(h, &fno, 1, name);
      names.push_back(name);
    }
    EXPECT_EQ(ScmClose(h), 0);
    return names;
  }

  // Every write stamps kCreateStamp until a test calls FixedClock::Set, so fresh files carry equal
  // create and update stamps.
  FixedClock clock_{kCreateStamp};
  ScratchDirectory dir_;
};

TEST_F(ScmFileTest, StandardLayoutGoldenImage) {
  const std::string path = WriteSample("SAMPLE.ZBS", false);
  EXPECT_EQ(ReadWholeFile(path), StandardSampleImage(kCreateStamp, kCreateStamp));
}

TEST_F(ScmFileTest, ExtendedLayoutGoldenImage) {
  const std::string path = WriteSample("SAMPLE.ZBS", true);
  EXPECT_EQ(ReadWholeFile(path), ExtendedSampleImage(kCreateStamp, kCreateStamp));
}

TEST_F(ScmFileTest, BothLayoutsReadBackAsWritten) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "standard");
    const std::string path = WriteSample(extended ? "X.ZBS" : "S.ZBS", extended);
    LHANDLE h = 0;
    ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmReadOnly, 0), 0);
    for (USHORT f = 0; f < 4; ++f) {
      SCMPARAMS p{};
      USHORT fno = f;
      // Query mode 0 fills the whole SCMPARAMS record for one field.
      ASSERT_EQ(ScmQueryField(h, &fno, 0, &p), 0);
      const FieldRecord& want = kSampleFields[f];
      EXPECT_STREQ(p.name, want.name);
      EXPECT_EQ(p.offs, want.offs);
      EXPECT_EQ(p.leng, want.leng);
      EXPECT_EQ(p.ldsp, want.ldsp);
      EXPECT_EQ(p.lsyo, want.lsyo);
      EXPECT_EQ(p.type, want.type);
      EXPECT_EQ(p.attr, want.attr);
      EXPECT_EQ(p.init, want.init);
      EXPECT_EQ(p.kref, want.kref) << "key references are counted in both layouts";
      USHORT xtype = 0;
      ASSERT_EQ(ScmQueryField(h, &fno, 10, &xtype), 0);
      // The standard layout stores no xtype, so it reads back as 0 there.
      EXPECT_EQ(xtype, extended ? want.xtype : 0);
    }
    USHORT kno = 0;
    USHORT value = 0;
    // Segment 0 of index 1 names field 2 in both layouts; the extended reader recovers it from
    // offset 14 and length 10.
    ASSERT_EQ(ScmQueryKey(h, 1, &kno, kScmModeSegmentField, &value), 0);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(ScmQueryKey(h, 1, &kno, 7, &value), 0);
    EXPECT_EQ(value, 0x08);
    ASSERT_EQ(ScmQueryKey(h, 1, &kno, 6, &value), 0);
    EXPECT_EQ(value, extended ? 14 : 0);
    ASSERT_EQ(ScmQueryKey(h, 1, &kno, 3, &value), 0);
    EXPECT_EQ(value, extended ? 10 : 0);
    char text[128] = {};
    ASSERT_EQ(ScmQueryInfo(h, 4, text), 0);
    EXPECT_STREQ(text, "GOLDEN SAMPLE");
    ASSERT_EQ(ScmQueryInfo(h, 9, text), 0);
    EXPECT_STREQ(text, extended ? "ZBD" : "");
    ASSERT_EQ(ScmQueryInfo(h, 0, text), 0);
    EXPECT_EQ(text, path);
    STIM stamp{};
    ASSERT_EQ(ScmQueryInfo(h, 6, &stamp), 0);
    EXPECT_EQ(std::memcmp(&stamp, &kCreateStamp, sizeof stamp), 0);
    // Info 8 reads 0 right after a read: nothing is pending.
    ASSERT_EQ(ScmQueryInfo(h, 8, &value), 0);
    EXPECT_EQ(value, 0);
    // CODE is used by both indexes, so dropping it is refused even on a read-only schema.
    EXPECT_EQ(ScmDropField(h, 0), kScmFieldInKey);
    EXPECT_EQ(ScmUpdate(h), 0) << "a read-only schema is never written";
    EXPECT_EQ(ScmClose(h), 0);
  }
}

TEST_F(ScmFileTest, WritingTwiceChangesOnlyTheUpdateStamp) {
  const std::string path = WriteSample("X.ZBS", true);
  LHANDLE h = 0;
  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmReadWrite, 0), 0);
  // Setting the same comment still counts as a change: the later image shows the update wrote and
  // moved only the update stamp.
  ASSERT_EQ(ScmModifyInfo(h, 4, "GOLDEN SAMPLE"), 0);
  FixedClock::Set(kLaterStamp);
  ASSERT_EQ(ScmUpdate(h), 0);
  ASSERT_EQ(ScmClose(h), 0);
  EXPECT_EQ(ReadWholeFile(path), ExtendedSampleImage(kCreateStamp, kLaterStamp));
}

TEST_F(ScmFileTest, NewSchemaFilesComeAndGoWithTheirSchema) {
  // Mode 2 on a new name: the file goes again when nothing was written.
  LHANDLE h = 0;
  // kScmNew creates the file at open time, before anything is written.
  ASSERT_EQ(ScmOpen(&h, Path("NEW.ZBS").c_str(), kScmNew, 0), 0);
  EXPECT_TRUE(pf::testing::Exists(Path("NEW.ZBS")));
  ASSERT_EQ(ScmClose(h), 0);
  EXPECT_FALSE(pf::testing::Exists(Path("NEW.ZBS")));

  // Mode 1 on a missing file reads nothing and leaves nothing behind.
  EXPECT_EQ(ScmOpen(&h, Path("MISSING.ZBS").c_str(), kScmReadWrite, 0), kDlbShortRead);
  EXPECT_EQ(h, 0xFFFFFFFFu);
  EXPECT_FALSE(pf::testing::Exists(Path("MISSING.ZBS")));
  EXPECT_EQ(ScmOpen(&h, Path("MISSING.ZBS").c_str(), kScmReadOnly, 0), kFileNotFound);

  // An empty file: mode 1 fails to read it, mode 2 starts an empty schema.
  WriteWholeFile(Path("EMPTY.ZBS"), "");
  EXPECT_EQ(ScmOpen(&h, Path("EMPTY.ZBS").c_str(), kScmReadWrite, 0), kDlbShortRead);
  EXPECT_TRUE(pf::testing::Exists(Path("EMPTY.ZBS")));
  ASSERT_EQ(ScmOpen(&h, Path("EMPTY.ZBS").c_str(), kScmNew, 0), 0);
  // Preset to 9 so the query is seen to write the zero.
  USHORT count = 9;
  ASSERT_EQ(ScmQueryField(h, nullptr, kScmModeCount, &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(ScmClose(h), 0);
}

TEST_F(ScmFileTest, ANewDefinitionOverAnExistingSchemaLeavesItUntilWritten) {
  const std::string path = WriteSample("OLD.ZBS", false);
  const std::string before = ReadWholeFile(path);
  LHANDLE h = 0;
  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmNew, 0), 0);
  testing::AddField(h, "ONLY", 0, 3);
  // Adding a field does not touch the file; the old bytes stay until ScmUpdate.
  EXPECT_EQ(ReadWholeFile(path), before);
  ASSERT_EQ(ScmClose(h), 0);
  EXPECT_EQ(ReadWholeFile(path), before) << "closing an unwritten definition keeps the old schema";

  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmNew, 0), 0);
  testing::AddField(h, "ONLY", 0, 3);
  ASSERT_EQ(ScmUpdate(h), 0);
  ASSERT_EQ(ScmClose(h), 0);
  EXPECT_EQ(FieldNames(path), std::vector<std::string>{"ONLY"});
  // The exact size of one header plus one field shows the file was cut down to the new image.
  EXPECT_EQ(ReadWholeFile(path).size(), sizeof(SHED) + sizeof(ITEM)) << "a shorter image leaves no tail";
}

TEST_F(ScmFileTest, AttachingToOtherFilesKeepsTheSchemaInMemory) {
  const std::string path = WriteSample("A.ZBS", false);
  LHANDLE h = 0;
  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmReadWrite, 0), 0);
  // Detach: the path stays, no file is held, updates write nothing.
  ASSERT_EQ(ScmOpenFile(h, nullptr, kScmNoFile), 0);
  USHORT value = 0;
  // Info 8 reads 1 after detaching, so the schema counts as pending.
  ASSERT_EQ(ScmQueryInfo(h, 8, &value), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(ScmUpdate(h), 0);
  EXPECT_EQ(ScmDropFile(path.c_str()), 0) << "a detached file is free";
  // Attach to a new file under another name and write the same schema there.
  ASSERT_EQ(ScmOpenFile(h, Path("B.ZBS").c_str(), kScmNew), 0);
  ASSERT_EQ(ScmUpdate(h), 0);
  // Re-attaching a new unwritten file elsewhere removes it.
  ASSERT_EQ(ScmOpenFile(h, Path("C.ZBS").c_str(), kScmNew), 0);
  // C.ZBS was created but never written, so moving on to D.ZBS deletes it; kScmNoFile on D only
  // records the path.
  ASSERT_EQ(ScmOpenFile(h, Path("D.ZBS").c_str(), kScmNoFile), 0);
  EXPECT_FALSE(pf::testing::Exists(Path("C.ZBS")));
  char name[kScmPathSize] = {};
  ASSERT_EQ(ScmQueryInfo(h, 0, name), 0);
  EXPECT_EQ(name, Path("D.ZBS"));
  ASSERT_EQ(ScmClose(h), 0);
  EXPECT_EQ(FieldNames(Path("B.ZBS")).size(), 4u);
  // The handle is gone after ScmClose, so using it again fails.
  EXPECT_EQ(ScmOpenFile(h, nullptr, kScmNoFile), kScmBadHandle);
  // A path that does not fit 128 bytes is refused before any file is touched.
  LHANDLE other = 0;
  ASSERT_EQ(ScmOpen(&other, nullptr, kScmNoFile, 0), 0);
  // 128 characters plus the terminating zero need 129 bytes.
  EXPECT_EQ(ScmOpenFile(other, std::string(128, 'p').c_str(), kScmNew), kScmNameTooLong);
  ASSERT_EQ(ScmClose(other), 0);
}

TEST_F(ScmFileTest, AHeldSchemaDeniesOthersBeforeDuringAndAfterItsWrites) {
  const std::string path = WriteSample("HELD.ZBS", false);
  // The handle is dropped; only the open status matters.
  const auto openReadOnly = [&path]() -> std::uint32_t {
    LHANDLE h = 0;
    return ScmOpen(&h, path.c_str(), kScmReadOnly, 0);
  };
  LHANDLE h = 0;
  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmReadWrite, 0), 0);
  EXPECT_EQ(openReadOnly(), kSharingViolation);
  // Two rounds check the deny mode stays after repeated updates.
  for (int round = 0; round < 2; ++round) {
    testing::AddField(h, "MORE", 0, 1);
    ASSERT_EQ(ScmUpdate(h), 0);
    // HoldingChild runs the open and keeps what it opened while it lives; held() is true only when
    // that open succeeded, as the sharing violation at the end of this test shows.
    HoldingChild other(openReadOnly);
    EXPECT_FALSE(other.held()) << "the deny mode holds through the write";
  }
  // The writes leave no other files in the directory.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"HELD.ZBS", "KORSQL.INI"})) << "no side files";
  ASSERT_EQ(ScmClose(h), 0);
  HoldingChild reader(openReadOnly);
  EXPECT_TRUE(reader.held());
  // A reader denies writers, but not other readers.
  EXPECT_EQ(ScmOpen(&h, path.c_str(), kScmReadWrite, 0), kSharingViolation);
  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmReadOnly, 0), 0);
  EXPECT_EQ(ScmClose(h), 0);
}

// A write that fails at one of its steps, as a full disk or a crash would
// stop it: afterwards the file reads as the old schema or the new one.
struct FaultCase {
  const char* name;
  pf::FileFaultKind kind;
  // The case names tie skip 0, 1 and 2 to the first, second and third step of a write that the
  // fault of this kind hits.
  std::uint32_t skip;
};
// gtest prints a parameter with this overload, so failure messages show the case name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ScmWriteFaultTest : public ScmFileTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ScmWriteFaultTest, FileAlwaysHoldsACompleteSchema) {
  const std::string path = WriteSample("T.ZBS", false);
  const std::vector<std::string> oldNames = FieldNames(path);
  std::vector<std::string> newNames = oldNames;
  newNames.push_back("EXTRA");

  LHANDLE h = 0;
  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmReadWrite, 0), 0);
  testing::AddField(h, "EXTRA", 0, 2);
  pf::FileFault fault;
  fault.kind = GetParam().kind;
  fault.skip = GetParam().skip;
  // The number of bytes a short write or read lets through before stopping.
  fault.bytes = 37;
  pf::SetFileFault(fault);
  EXPECT_NE(ScmUpdate(h), 0);
  // Exactly one injected failure fired, so the failing step is the one the case names.
  EXPECT_EQ(pf::FileFaultHits(), 1u);
  pf::ClearFileFault();
  USHORT modified = 0;
  ASSERT_EQ(ScmQueryInfo(h, 8, &modified), 0);
  // Info 8 still reads 1, so the failed update stays pending.
  EXPECT_EQ(modified, 1) << "a failed write stays pending";
  ASSERT_EQ(ScmClose(h), 0);

  const std::vector<std::string> names = FieldNames(path);
  EXPECT_TRUE(names == oldNames || names == newNames) << names.size() << " fields";

  // The next write settles whatever the failed one left behind.
  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmReadWrite, 0), 0);
  // A change through ScmModifyInfo so the following ScmUpdate has a new image to write.
  ASSERT_EQ(ScmModifyInfo(h, 7, nullptr), 0);
  ASSERT_EQ(ScmUpdate(h), 0);
  ASSERT_EQ(ScmClose(h), 0);
  EXPECT_EQ(FieldNames(path), names);
  // The standard layout has no trailer, so the size is header, one record per field and two index
  // records.
  EXPECT_EQ(ReadWholeFile(path).size(), sizeof(SHED) + names.size() * sizeof(ITEM) + 2 * sizeof(KTBL));
}

const FaultCase kFaultCases[] = {
    {"ReplacementWriteFails", pf::FileFaultKind::kWriteError, 0},
    {"ReplacementWriteShort", pf::FileFaultKind::kShortWrite, 0},
    {"ReplacementFlushFails", pf::FileFaultKind::kFlushError, 0},
    {"ImageWriteFails", pf::FileFaultKind::kWriteError, 1},
    {"ImageWriteTorn", pf::FileFaultKind::kShortWrite, 1},
    {"ImageFlushFails", pf::FileFaultKind::kFlushError, 1},
    {"FinalFlushFails", pf::FileFaultKind::kFlushError, 2},
    {"ReadFailsWhileChecking", pf::FileFaultKind::kReadError, 0},
};

// Test names come from the case names, which must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Steps, ScmWriteFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScmFileTest, ATornImageReadsAsTheNewSchemaEvenReadOnly) {
  const std::string path = WriteSample("T.ZBS", false);
  LHANDLE h = 0;
  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmReadWrite, 0), 0);
  // The fifth argument places FIRST in front, as the expected name order shows.
  testing::AddField(h, "FIRST", 0, 2, 0);
  pf::FileFault torn;
  torn.kind = pf::FileFaultKind::kShortWrite;
  torn.skip = 1;
  // 130 = 122 header bytes (32 + 2 + 62 + 16 + 10) plus the first 8 bytes of the new first field.
  torn.bytes = 130;  // the new header and the start of the new first field
  pf::SetFileFault(torn);
  // The torn write reports kDlbShortWrite as its status.
  EXPECT_EQ(ScmUpdate(h), kDlbShortWrite);
  pf::ClearFileFault();
  ASSERT_EQ(ScmClose(h), 0);
  EXPECT_EQ(FieldNames(path), (std::vector<std::string>{"FIRST", "CODE", "PRICE", kKana, "MEMO"}));
}

TEST_F(ScmFileTest, FailedReadsCloseTheFile) {
  const std::string path = WriteSample("R.ZBS", false);
  pf::FileFault fault;
  fault.kind = pf::FileFaultKind::kShortRead;
  fault.skip = 1;  // the header comes, the tables do not
  fault.bytes = 10;
  pf::SetFileFault(fault);
  LHANDLE h = 0;
  // The read fails with a short read, and the retry below shows the handle was released.
  EXPECT_EQ(ScmOpen(&h, path.c_str(), kScmReadWrite, 0), kDlbShortRead);
  pf::ClearFileFault();
  ASSERT_EQ(ScmOpen(&h, path.c_str(), kScmReadWrite, 0), 0) << "nothing still holds the file";
  ASSERT_EQ(ScmClose(h), 0);
}

// Images that no schema can come from are refused with a status.
struct BadImageCase {
  const char* name;
  bool extended;
  // Edits a valid golden image in place so exactly one rule is broken.
  void (*patch)(std::string& image);
  USHORT status;
};
void PrintTo(const BadImageCase& c, std::ostream* os) { *os << c.name; }

// Stores a little-endian word; 0x0100 becomes the bytes 0x00, 0x01.
void PutWord(std::string& image, std::size_t at, unsigned value) {
  image[at] = static_cast<char>(value & 0xFF);
  image[at + 1] = static_cast<char>(value >> 8);
}

// The field table starts right after the header, and the index table after the sample's four
// 34-byte field records.
constexpr std::size_t kFields = sizeof(SHED);
constexpr std::size_t kIndexes = kFields + 4 * sizeof(ITEM);

const BadImageCase kBadImages[] = {
    {"OldVersion", false, [](std::string& i) { PutWord(i, 32, 0x0100); }, kScmBadVersion},
    {"NoVersion", false, [](std::string& i) { PutWord(i, 32, 0); }, kScmBadVersion},
    {"TooManyFields", false, [](std::string& i) { PutWord(i, 118, 257); }, kScmTooManyFields},
    {"TooManyIndexes", false, [](std::string& i) { PutWord(i, 120, 24); }, kScmTooManyIndexes},
    {"Truncated", false, [](std::string& i) { i.resize(i.size() - 1); }, kDlbShortRead},
    {"HeaderCut", false, [](std::string& i) { i.resize(100); }, kDlbShortRead},
    {"Empty", false, [](std::string& i) { i.clear(); }, kDlbShortRead},
    {"SegmentsInIndex", false, [](std::string& i) { PutWord(i, kIndexes + 24, 17); }, kScmTooManySegments},
    {"SegmentsInAll", false,
     [](std::string& i) {
       // Each index stays within 16 segments but together they hold 24, so the refusal comes from
       // a limit on the sum.
       PutWord(i, kIndexes + 24, 16);
       PutWord(i, kIndexes + sizeof(KTBL) + 24, 8);
     },
     kScmTooManySegments},
    {"SegmentBeyondFields", false, [](std::string& i) { PutWord(i, kIndexes + 26, 4); }, kScmFieldGone},
    {"SegmentFarBeyond", false, [](std::string& i) { PutWord(i, kIndexes + 26, 0xFFFF); }, kScmFieldGone},
    {"KeyTooLong", false, [](std::string& i) { PutWord(i, kIndexes + 22, 256); }, kScmKeyTooLong},
    {"FieldNameUnterminated", false, [](std::string& i) { i.replace(kFields, 22, 22, 'N'); }, kScmNameTooLong},
    {"IndexNameUnterminated", false, [](std::string& i) { i.replace(kIndexes, 22, 22, 'N'); }, kScmNameTooLong},
    {"CommentUnterminated", false, [](std::string& i) { i.replace(34, 62, 62, 'C'); }, kScmNameTooLong},
    {"RecordTooLong", false, [](std::string& i) { PutWord(i, 112, 4091); }, kScmRecordTooLong},
    {"HeaderTooLong", false, [](std::string& i) { PutWord(i, 114, 4080); }, kScmRecordTooLong},
    {"FieldBeyondRecord", false, [](std::string& i) { PutWord(i, kFields + 34 + 22, 4085); }, kScmRecordTooLong},
    {"ExtendedTrailerMissing", true, [](std::string& i) { i.resize(i.size() - 4); }, kDlbShortRead},
    {"ExtendedTrailerUnterminated", true, [](std::string& i) { i.back() = 'X'; }, kScmNameTooLong},
    {"ExtendedSegmentsWithoutFields", true,
     [](std::string& i) {
       // With zero fields and the four extended records removed, the segment offsets match no
       // field.
       PutWord(i, 118, 0);
       i.erase(kFields, 4 * sizeof(XITEM));
     },
     kScmFieldGone},
};

// No fixture: these cases never touch a file and run the checker on bytes in memory.
class ScmBadImageTest : public ::testing::TestWithParam<BadImageCase> {};

TEST_P(ScmBadImageTest, IsRefused) {
  std::string image = GetParam().extended ? ExtendedSampleImage(kCreateStamp, kCreateStamp)
                                          : StandardSampleImage(kCreateStamp, kCreateStamp);
  GetParam().patch(image);
  const std::vector<BYTE> bytes = AsBytes(image);
  // The checker returns the parse status, 0 for an image it accepts.
  EXPECT_EQ(schema_fuzz::CheckImageRoundTrip(bytes.data(), bytes.size()), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScmBadImageTest, ::testing::ValuesIn(kBadImages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScmFileTest, RefusedFilesAreNotOpened) {
  std::string image = StandardSampleImage(kCreateStamp, kCreateStamp);
  PutWord(image, 32, 0x0100);  // the title is right, the version is not
  WriteWholeFile(Path("OLD.ZBS"), image);
  LHANDLE h = 0;
  EXPECT_EQ(ScmOpen(&h, Path("OLD.ZBS").c_str(), kScmReadOnly, 0), kScmBadVersion);
  // A refused open sets the handle to all ones, as a missing file does.
  EXPECT_EQ(h, 0xFFFFFFFFu);
  // The title itself is never compared, and bytes behind the tables are ignored.
  image = StandardSampleImage(kCreateStamp, kCreateStamp);
  image.replace(0, 8, "whatever");
  // Bytes after the tables are ignored, so the four fields still read.
  image += "trailing bytes";
  WriteWholeFile(Path("ODD.ZBS"), image);
  EXPECT_EQ(FieldNames(Path("ODD.ZBS")).size(), 4u);
}

TEST(ScmExtendedReadTest, SegmentsFindTheirFieldEvenBehindAnEmptyOne) {
  Bytes b;
  // Three fields on a record length of 10 and two indexes, in the extended layout.
  b.Text("", 32).U16(0x0202).Text("", 62).Stamp(kCreateStamp).Stamp(kCreateStamp).U16(10).U16(0).U16(0).U16(3).U16(2);
  // EMPTY starts at offset 0 but has length 0, so it holds no bytes.
  b.Text("EMPTY", 21).U8(11).U16(0).U16(0).U16(0).U16(0).U8(0).U8(0).U8(0).U8(0);
  b.Text("CODE", 21).U8(11).U16(0).U16(6).U16(6).U16(0).U8(0).U8(0).U8(0).U8(0);
  b.Text("REST", 21).U8(11).U16(6).U16(4).U16(4).U16(0).U8(0).U8(0).U8(0).U8(0);
  // BYCODE's segment is offset 0, length 6; only CODE has bytes there.
  b.Text("BYCODE", 22).U16(6).U16(1).Words({0}, 16).Words({6}, 16).Octets({}, 16);
  // PART takes 2 bytes at offset 6, inside REST's bytes 6 to 9.
  b.Text("PART", 22).U16(2).U16(1).Words({6}, 16).Words({2}, 16).Octets({}, 16);
  b.Text("ZBD", 4);
  const std::vector<BYTE> image = AsBytes(b.str());
  SINF s{};
  ASSERT_EQ(_ScmParseImage(image.data(), image.size(), &s), 0);
  EXPECT_EQ(s.index.ktbl[0].kfno[0], 1) << "the field with bytes at that offset";
  EXPECT_EQ(s.index.ktbl[1].kfno[0], 2) << "a part of a field names the field that holds it";
  EXPECT_EQ(s.field.item[1].kref, 1);
  EXPECT_EQ(s.xindex.ktbl[1].xklen[0], 2) << "the segment's own length stays queryable";
  EXPECT_EQ(schema_fuzz::CheckImageRoundTrip(image.data(), image.size()), 0);
}

TEST(ScmExtendedEditTest, SegmentOffsetsMoveWithTheirSegments) {
  SINF* s = nullptr;
  LHANDLE h = 0;
  // Extended layout with no file, so nothing reaches disk.
  ASSERT_EQ(ScmOpen(&h, nullptr, kScmNoFile, 1), 0);
  testing::AddField(h, "A", 0, 4);
  testing::AddField(h, "B", 0, 6);
  testing::AddIndex(h, "K", {1});
  s = _ScmBeginTask(h);
  std::vector<BYTE> image(kScmMaxImageSize);
  // Building the image fills the segment's offset 4 (after A's 4 bytes) and length 6 from field B.
  _ScmBuildImage(s, kCreateStamp, kCreateStamp, image.data());
  USHORT kno = 0;
  // Inserting at segment 0 pushes the existing segment to position 1.
  ASSERT_EQ(ScmAddKey(h, 0, &kno, 0), 0);
  USHORT value = 0;
  kno = 1;
  ASSERT_EQ(ScmQueryKey(h, 0, &kno, 6, &value), 0);
  EXPECT_EQ(value, 4) << "the written segment moved up with its values";
  ASSERT_EQ(ScmQueryKey(h, 0, &kno, 3, &value), 0);
  EXPECT_EQ(value, 6);
  kno = 0;
  ASSERT_EQ(ScmQueryKey(h, 0, &kno, 3, &value), 0);
  EXPECT_EQ(value, 0) << "a new segment takes its field's values";
  ASSERT_EQ(ScmClose(h), 0);
}

TEST(ScmCorpusTest, EveryKeptFuzzInputStillHoldsTheRoundTrip) {
  // The corpus is found through KOR_TEST_SOURCE_DIR, so the test fails without it.
  const char* root = std::getenv("KOR_TEST_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::filesystem::path corpus = std::filesystem::path(root) / "btrv/korbtrv/schema/fuzz/corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::vector<BYTE> bytes = AsBytes(ReadWholeFile(entry.path().string()));
    // The status is not checked: a refused input passes, and each call only has to return.
    schema_fuzz::CheckImageRoundTrip(bytes.data(), bytes.size());
    ++files;
  }
  // An empty corpus directory fails the test.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace kor
