// The table engine end to end through the Kor API: KORSQL loads KORBTRVD for
// the engine "Btrieve" (KORSQL.INI of the test's environment), and the test
// logs in, opens tables built for it in every mode, reads and writes field
// values, and closes them, watching the files through RECLINKD.
#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "btrv/korbtrv/front/test/api_fixture.h"
#include "kor/btr.h"
#include "kor/korapi.h"
#include "platform/module/module.h"
#include "platform/trace/trace.h"

namespace kor {
namespace {

using namespace api_testing;

// Nine bytes is refused with Status(201, 3); Login("ABCDEFGH") below shows that eight bytes are
// accepted.
TEST_F(ApiTest, UserNamesOfUpToEightBytes) {
  ASSERT_TRUE(Build("T"));
  PHKORLOGIN h = 0;
  EXPECT_EQ(KorLogin(&h, Text("ABCDEFGHI"), nullptr, nullptr, nullptr), Status(201, 3));
  logins_.push_back(h);
  // The built-in engine name reaches the same backend; a null user is the
  // empty owner, which opens a table without an owner.
  PHKORLOGIN anonymous = 0;
  ASSERT_EQ(KorLogin2(&anonymous, nullptr, nullptr, nullptr, nullptr, Text("Btrieve_VER1.5")), 0u);
  logins_.push_back(anonymous);
  // Both logins get table number 1 for their first open, so table numbers count per login.
  for (const PHKORLOGIN login : {Login("ABCDEFGH"), anonymous}) {
    PHKORTABLE t = 0;
    ASSERT_EQ(Open(login, "T", 0, &t), 0u);
    EXPECT_EQ(t, 1u);
    EXPECT_EQ(KorClose(login, t), 0u);
  }
}

// One open mode under test: its number, what a second mode 0 open returns while this one holds the
// table, and whether the data file is kept open.
struct ModeRow {
  const char* name;
  USHORT mode;
  KORSTATUS sharedOpenMeanwhile;  // a second open in mode 0 of the same table
  // DataFileFree checks this while the table is open.
  bool dataFileKeptOpen;
};

class OpenModeTest : public ApiTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(OpenModeTest, SchemaAndDataFileAreHeldAsTheModeSays) {
  const ModeRow& row = GetParam();
  ASSERT_TRUE(Build("T"));
  const PHKORLOGIN h = Login();
  PHKORTABLE t = 0;
  // In every mode the first open gets number 1, and a second open that succeeds gets 2.
  ASSERT_EQ(Open(h, "T", row.mode, &t), 0u);
  EXPECT_EQ(t, 1u);
  PHKORTABLE second = 0;
  EXPECT_EQ(Open(h, "T", 0, &second), row.sharedOpenMeanwhile);
  // A refused open sets the number to kNoTable.
  EXPECT_EQ(second, row.sharedOpenMeanwhile == 0 ? 2u : kNoTable);
  if (row.sharedOpenMeanwhile == 0) {
    EXPECT_EQ(KorClose(h, second), 0u);
  }
  // Modes 0 to 2 hold the data file. Modes 3 to 6 leave it free, yet they still refuse the second
  // open with kSharingViolation.
  EXPECT_EQ(DataFileFree("T"), !row.dataFileKeptOpen);
  EXPECT_EQ(KorClose(h, t), 0u);
  // Closing frees the data file in every mode.
  EXPECT_TRUE(DataFileFree("T"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OpenModeTest,
    ::testing::Values(ModeRow{"Shared", 0, 0, true}, ModeRow{"Exclusive", 1, kFileHeld, true},
                      ModeRow{"ReadOnly", 2, 0, true},
                      // Definitions hold the schema for writing and no data file.
                      ModeRow{"Redefine", 3, kSharingViolation, false},
                      ModeRow{"Define", 4, kSharingViolation, false},
                      ModeRow{"RedefineExtended", 5, kSharingViolation, false},
                      ModeRow{"DefineExtended", 6, kSharingViolation, false}),
    [](const ::testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.name); });

// An extended schema names its own data file extension, here DAT.
TEST_F(ApiTest, ExtendedLayoutNamesTheDataFileExtension) {
  testing::TableSpec spec = StandardTable();
  spec.extended = true;
  spec.dataExtension = "DAT";
  ASSERT_TRUE(BuildTable(Table("X") + ".ZBS", Table("X") + ".DAT", spec));
  ASSERT_TRUE(Build("S"));
  // S keeps its schema but loses its data file, for the check at the end.
  ASSERT_EQ(std::remove(Data("S").c_str()), 0);
  const PHKORLOGIN h = Login();
  PHKORTABLE t = 0;
  ASSERT_EQ(Open(h, "X", 0, &t), 0u);
  ASSERT_EQ(KorSetValue(h, t, 0, reinterpret_cast<PBYTE>(Text("ABC"))), 0u);
  EXPECT_EQ(Value(h, t, 0), "ABC");
  LHANDLE probe = 0;
  // While the table holds X.DAT, an exclusive open of that file from outside the table returns 85.
  EXPECT_EQ(OpenData(Table("X") + ".DAT", &probe, kExclusive), 85) << "the table holds X.DAT";
  EXPECT_EQ(KorClose(h, t), 0u);
  // A standard schema takes ZBD: without that file the open fails.
  EXPECT_EQ(Open(h, "S", 0, &t), Status(12, 4));
}

// A field number, the text written to it, and the text expected back.
struct ValueRow {
  USHORT field;
  const char* text;
  const char* readBack;
};

TEST_F(ApiTest, FieldValuesRoundTrip) {
  ASSERT_TRUE(Build("T"));
  const PHKORLOGIN h = Login();
  PHKORTABLE t = 0;
  ASSERT_EQ(Open(h, "T", 0, &t), 0u);
  ASSERT_EQ(KorInitField(h, t, 0), 0u);
  // Null values read back as empty text, except field 2, which reads "0".
  const char* empty[] = {"", "", "0", "", "", ""};
  for (USHORT f = 0; f < 6; ++f) EXPECT_EQ(Value(h, t, f), empty[f]) << "field " << f;

  const std::string memo(1024, 'm');
  // NAME keeps its first 20 bytes. Field 1 cuts to two decimals without rounding (12.345 gives
  // 12.34, -1.159 gives -1.15). Y and no become 1 and 0, 1995/7/4 becomes 19950704, and 0930 gains
  // seconds as 093000. A 1024-byte memo comes back whole.
  const ValueRow rows[] = {
      {0, "ABC", "ABC"},
      {0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST"},
      {1, "12.345", "12.34"},
      {1, "-1.159", "-1.15"},
      {1, "0", "0.00"},
      {1, "", ""},
      {2, "Y", "1"},
      {2, "no", "0"},
      {3, "1995/7/4", "19950704"},
      {3, "", ""},
      {4, "0930", "093000"},
      {5, memo.c_str(), memo.c_str()},
  };
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(KorSetValue(h, t, row.field, reinterpret_cast<PBYTE>(Text(row.text))), 0u);
    // Preset so that an unwritten type shows; the type read back must equal the schema's type for
    // that field.
    USHORT type = 0xEEEE;
    EXPECT_EQ(Value(h, t, row.field, &type), row.readBack);
    EXPECT_EQ(type, StandardTable().fields[row.field].type);
  }
  // Refusals leave the value as it was.
  EXPECT_EQ(KorSetValue(h, t, 1, reinterpret_cast<PBYTE>(Text("123456"))), Status(214, 3)) << "5 integer digits";
  // A memo of 1025 bytes is refused with Status(213, 3), and the field still holds the 1024 bytes
  // set before.
  EXPECT_EQ(KorSetValue(h, t, 5, reinterpret_cast<PBYTE>(Text((memo + "m").c_str()))), Status(213, 3));
  EXPECT_EQ(Value(h, t, 5), memo);
  char text[64];
  // Field 6 is one past the last field of the standard table, so the read is refused with
  // Status(402, 2).
  EXPECT_EQ(KorGetValue(h, t, 6, reinterpret_cast<PBYTE>(text), nullptr), Status(402, 2));
  // Emptying the record takes every value back to null.
  ASSERT_EQ(KorInitField(h, t, 1), 0u);
  for (USHORT f = 0; f < 6; ++f) EXPECT_EQ(Value(h, t, f), empty[f]) << "field " << f;
  EXPECT_EQ(KorClose(h, t), 0u);
}

TEST_F(ApiTest, FortyEightTablesPerLogin) {
  ASSERT_TRUE(Build("T"));
  const PHKORLOGIN h = Login();
  PHKORTABLE t = 0;
  // One login hands out the numbers 1 to 48 in order.
  for (PHKORTABLE expected = 1; expected <= 48; ++expected) {
    ASSERT_EQ(Open(h, "T", 0, &t), 0u);
    ASSERT_EQ(t, expected);
  }
  // The 49th open is refused with Status(203, 3) and leaves t at kNoTable.
  EXPECT_EQ(Open(h, "T", 0, &t), Status(203, 3));
  EXPECT_EQ(t, kNoTable);
  // Another login has its own 48 numbers.
  const PHKORLOGIN other = Login();
  ASSERT_EQ(Open(other, "T", 2, &t), 0u);
  EXPECT_EQ(t, 1u);
  EXPECT_EQ(KorClose(other, t), 0u);

  // After 17 is closed, the next open gets 17, the only free number.
  EXPECT_EQ(KorClose(h, 17), 0u);
  ASSERT_EQ(Open(h, "T", 0, &t), 0u);
  EXPECT_EQ(t, 17u) << "the freed number";
  // The 48 open tables still hold the data file.
  EXPECT_FALSE(DataFileFree("T"));
  // The logout closes all 48.
  EXPECT_EQ(KorLogout(h), 0u);
  EXPECT_TRUE(DataFileFree("T"));
}

TEST_F(ApiTest, TableNumbersOutsideOneToFortyEightOrNotOpen) {
  ASSERT_TRUE(Build("T"));
  const PHKORLOGIN h = Login();
  PHKORTABLE t = 0;
  ASSERT_EQ(Open(h, "T", 0, &t), 0u);
  char text[64];
  // 0, 49 and 0xFFFFFFFF lie outside 1 to 48; 2 and 48 lie inside but are not open. Each call
  // gives kBadTable for every one of them.
  for (const PHKORTABLE bad : {0u, 2u, 48u, 49u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(KorClose(h, bad), kBadTable);
    EXPECT_EQ(KorClose2(h, bad), kBadTable);
    EXPECT_EQ(KorGetValue(h, bad, 0, reinterpret_cast<PBYTE>(text), nullptr), kBadTable);
    EXPECT_EQ(KorSetValue(h, bad, 0, reinterpret_cast<PBYTE>(Text("A"))), kBadTable);
    EXPECT_EQ(KorInitField(h, bad, 0), kBadTable);
  }
  EXPECT_EQ(KorClose(h, t), 0u);
  // Once closed, the number is no longer valid, so a second close and an init both fail.
  EXPECT_EQ(KorClose(h, t), kBadTable);
  EXPECT_EQ(KorInitField(h, t, 0), kBadTable);
}

TEST_F(ApiTest, UnknownAndLoggedOutLogins) {
  ASSERT_TRUE(Build("T"));
  PHKORLOGIN h = Login();
  ASSERT_EQ(KorLogout(h), 0u);
  PHKORTABLE t = 0;
  // The dispatcher keeps the logged-out login until the end and hands the
  // backend no handle for it.
  EXPECT_EQ(Open(h, "T", 0, &t), kBadLogin);
  EXPECT_EQ(KorClose(h, 1), kBadLogin);

  // The backend's own exports refuse handles it never gave out.
  char failed[100];
  // Loads the backend directly, without going through the dispatcher, so its exports can be given
  // handles it never issued.
  platform::Module* backend = platform::LoadModule("KORBTRVD", failed, sizeof failed);
  ASSERT_NE(backend, nullptr) << failed;
  // Each export is cast to the type of the API function with the same name.
  auto* open = reinterpret_cast<decltype(&::KorOpen)>(platform::QueryProcAddr(backend, "KorOpen"));
  auto* logout = reinterpret_cast<decltype(&::KorLogout)>(platform::QueryProcAddr(backend, "KorLogout"));
  auto* setValue = reinterpret_cast<decltype(&::KorSetValue)>(platform::QueryProcAddr(backend, "KorSetValue"));
  ASSERT_TRUE(open && logout && setValue);
  // Every made-up handle gets kBadLogin from all three calls, and the open leaves t at kNoTable.
  for (const PHKORLOGIN made_up : {0u, 1u, 0x00010001u, 0xDEADBEEFu}) {
    SCOPED_TRACE(made_up);
    t = 0;
    EXPECT_EQ(open(made_up, &t, Text(Table("T")), 0), kBadLogin);
    EXPECT_EQ(t, kNoTable);
    EXPECT_EQ(setValue(made_up, 1, 0, reinterpret_cast<PBYTE>(Text("A"))), kBadLogin);
    EXPECT_EQ(logout(made_up), kBadLogin);
  }
  platform::FreeModule(backend);
}

// A user who logs in, the open mode, whether the schema file is kept, and the status the open
// should return.
struct OwnerRow {
  const char* name;
  const char* user;
  USHORT mode;
  bool schemaPresent;
  KORSTATUS status;
};

class OwnerTest : public ApiTest, public ::testing::WithParamInterface<OwnerRow> {};

TEST_P(OwnerTest, DataFilesOfAnotherOwner) {
  const OwnerRow& row = GetParam();
  ASSERT_TRUE(Build("T"));
  // Only the data file gets the owner OWNER; the schema file is left as Build made it.
  ASSERT_EQ(testing::SetOwner(Data("T"), "OWNER"), 0);
  if (!row.schemaPresent) {
    // With the schema gone, another user's define succeeds (the OtherDefinesWithoutSchema row).
    ASSERT_EQ(std::remove((Table("T") + ".ZBS").c_str()), 0);
  }
  const PHKORLOGIN h = Login(row.user);
  PHKORTABLE t = 0;
  EXPECT_EQ(Open(h, "T", row.mode, &t), row.status);
  if (row.status == 0) {
    EXPECT_EQ(KorClose(h, t), 0u);
  }
  // A refused definition leaves the table as it was.
  EXPECT_EQ(platform::testing::Exists(Table("T") + ".ZBS"), row.schemaPresent);
  // In every row the data file, read with owner OWNER, still has 2 keys.
  EXPECT_EQ(KeyCount(Data("T"), "OWNER"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, OwnerTest,
    ::testing::Values(OwnerRow{"Owner", "OWNER", 0, true, 0}, OwnerRow{"Other", "OTHER", 0, true, kWrongOwner},
                      OwnerRow{"Anonymous", "", 2, true, kWrongOwner},
                      OwnerRow{"OwnerRedefines", "OWNER", 3, true, 0},
                      OwnerRow{"OtherRedefines", "OTHER", 3, true, kWrongOwner},
                      OwnerRow{"OtherReplaces", "OTHER", 4, true, kWrongOwner},
                      OwnerRow{"OtherReplacesExtended", "OTHER", 6, true, kWrongOwner},
                      OwnerRow{"OtherDefinesWithoutSchema", "OTHER", 4, false, 0},
                      OwnerRow{"OwnerReplaces", "OWNER", 4, true, 0}),
    [](const ::testing::TestParamInfo<OwnerRow>& info) { return std::string(info.param.name); });

TEST_F(ApiTest, RedefinitionNeedsTheDataFileFreeOfOtherProcesses) {
  ASSERT_TRUE(Build("T"));
  const std::string data = Data("T");
  // The child process opens the data file and keeps it open; it returns 1 if BtrInitialize fails,
  // otherwise OpenData's status.
  platform::testing::HoldingChild child([&data]() -> std::uint32_t {
    LHANDLE h = 0;
    if (BtrInitialize() != 0) return 1;
    return OpenData(data, &h);
  });
  ASSERT_TRUE(child.held());
  const PHKORLOGIN h = Login();
  PHKORTABLE t = 0;
  // Redefinition (mode 3) and exclusive use (mode 1) need the file free of the child; a shared
  // open (mode 0) does not.
  EXPECT_EQ(Open(h, "T", 3, &t), kFileHeld);
  EXPECT_EQ(Open(h, "T", 1, &t), kFileHeld);
  ASSERT_EQ(Open(h, "T", 0, &t), 0u) << "sharing is allowed";
  EXPECT_EQ(KorClose(h, t), 0u);
  child.Release();
  // Once the child lets go, redefinition succeeds.
  ASSERT_EQ(Open(h, "T", 3, &t), 0u);
  EXPECT_EQ(KorClose(h, t), 0u);
}

// A record of the standard table with NAME set, for inserts made beside
// the table.
std::vector<BYTE> RecordBuffer(const char* name) {
  // The first two bytes hold 37, the record length that follows them. NAME is copied to the start
  // of the record and the rest stays zero, so the name must fit in 37 bytes.
  std::vector<BYTE> b(2 + 37, 0);
  b[0] = 37;
  std::memcpy(b.data() + 2, name, std::strlen(name));
  return b;
}

ULONG RecordCount(const std::string& data) {
  LHANDLE h = 0;
  EXPECT_EQ(OpenData(data, &h), 0);
  // Preset so that a query that writes no count shows up.
  ULONG count = 0xEEEE;
  EXPECT_EQ(BtrQueryFileInfo(h, nullptr, &count, nullptr, nullptr), 0);
  BtrClose(h);
  return count;
}

TEST_F(ApiTest, CloseEndsTheTransactionAndCloseTwoLeavesIt) {
  ASSERT_TRUE(Build("T"));
  const PHKORLOGIN h = Login();
  LHANDLE beside = 0;
  // The first pass closes with KorClose2, the second with KorClose.
  for (const bool endsTransaction : {false, true}) {
    SCOPED_TRACE(endsTransaction ? "KorClose" : "KorClose2");
    PHKORTABLE t = 0;
    ASSERT_EQ(Open(h, "T", 0, &t), 0u);
    // A transaction is started directly on the engine, then a record is inserted through a
    // separate handle on the data file.
    ASSERT_EQ(BtrBeginWork(0), 0);
    ASSERT_EQ(OpenData(Data("T"), &beside), 0);
    std::vector<BYTE> record = RecordBuffer("R");
    ASSERT_EQ(BtrInsert(beside, record.data()), 0);
    ASSERT_EQ(BtrClose(beside), 0);
    EXPECT_EQ(endsTransaction ? KorClose(h, t) : KorClose2(h, t), 0u);
    // Rolling back afterwards: only a transaction still running goes back.
    EXPECT_EQ(BtrRollbackWork(), endsTransaction ? 39 : 0);
    // The first pass rolls its insert back, leaving 0 records; the second pass's insert stays,
    // leaving 1.
    EXPECT_EQ(RecordCount(Data("T")), endsTransaction ? 1u : 0u);
  }
}

TEST_F(ApiTest, TemporaryKeysGoWithTheLastUserWhoCanHaveTheFileAlone) {
  ASSERT_TRUE(Build("T"));
  const PHKORLOGIN h = Login();
  for (const bool closeTwo : {false, true}) {
    SCOPED_TRACE(closeTwo ? "KorClose2" : "KorClose");
    PHKORTABLE first = 0;
    PHKORTABLE second = 0;
    ASSERT_EQ(Open(h, "T", 0, &first), 0u);
    ASSERT_EQ(Open(h, "T", 2, &second), 0u);
    // Two temporary keys on top of the table's own two make four.
    ASSERT_EQ(testing::AddTemporaryKey(Data("T"), 4), 0);
    ASSERT_EQ(testing::AddTemporaryKey(Data("T"), 8), 0);
    ASSERT_EQ(KeyCount(Data("T")), 4);
    EXPECT_EQ(closeTwo ? KorClose2(h, first) : KorClose(h, first), 0u);
    EXPECT_EQ(KeyCount(Data("T")), 4) << "the other table still uses the file";
    EXPECT_EQ(closeTwo ? KorClose2(h, second) : KorClose(h, second), 0u);
    // Both with KorClose and with KorClose2, the last close takes the count back from 4 to 2.
    EXPECT_EQ(KeyCount(Data("T")), 2) << "the keys of the table stay";
  }
}

TEST_F(ApiTest, CapabilityRecordAndCallsNotOffered) {
  DBQUERYINFO info;
  // The 0xEE fill makes any byte the call does not write easy to spot.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(KorDataBaseInfo(0, &info), 0u);
  EXPECT_EQ(info.disfilelen, 60);
  EXPECT_EQ(info.disitemlen, 60);
  const BYTE expectedTail[] = {0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x5B, 0x5C, 0x5D, 0x60, 0x7C, 0x7F};
  // The bytes 0x00 to 0x2F followed by the 12 listed bytes make 60 entries, matching disfilelen;
  // disitemname holds the same list.
  for (int b = 0; b < 0x30; ++b) EXPECT_EQ(info.disfilename[b], b);
  EXPECT_EQ(std::memcmp(info.disfilename + 0x30, expectedTail, sizeof expectedTail), 0);
  EXPECT_EQ(std::memcmp(info.disitemname, info.disfilename, 60), 0);
  EXPECT_EQ(info.disfilename[60], 0xEE) << "only the list is written";
  EXPECT_EQ(info.maxItem, 255);
  const USHORT maxTfield[] = {1024, 15, 1, 6, 8, 1024, 128};
  EXPECT_EQ(std::memcmp(info.maxTfield, maxTfield, sizeof maxTfield), 0);
  EXPECT_EQ(info.maxField, 4086);
  EXPECT_EQ(info.maxIndex, 16);
  EXPECT_EQ(info.maxKey, 16);
  EXPECT_EQ(info.maxLevel, 23);
  EXPECT_EQ(info.maxIndexLen, 255);
  // "1.0" and "Btrieve" come with their terminators, and the bytes after them stay untouched.
  EXPECT_EQ(std::memcmp(info.ver, "1.0\0\xEE\xEE", 6), 0);
  EXPECT_EQ(std::memcmp(info.etype, "Btrieve\0\xEE", 9), 0);

  ASSERT_TRUE(Build("T"));
  const PHKORLOGIN h = Login();
  PHKORTABLE t = 0;
  ASSERT_EQ(Open(h, "T", 0, &t), 0u);
  // The first call used login 0; with a real login, a null info pointer gives Status(221, 1).
  EXPECT_EQ(KorDataBaseInfo(h, nullptr), Status(221, 1));
  // Calls this backend does not offer return KOR_STATUS_NOT_SUPPORTED.
  EXPECT_EQ(KorSelectOrder(h, t, nullptr), KOR_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KorTableLock(h, nullptr, 0), KOR_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KorReOpen(h, t), KOR_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KorCsvOpen(h, nullptr, nullptr, 0), KOR_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KorSetOpenMode(h, 0, 0, nullptr), KOR_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KorDynamicSql(h, nullptr), KOR_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KorDynamicSqlOpen(h, nullptr, nullptr, 0, nullptr), KOR_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KorGetErrorMessage(h, nullptr), KOR_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KorSetFilter2(h, t, nullptr), 1u) << "not exported: the dispatcher answers";
  EXPECT_EQ(KorClose(h, t), 0u);
}

TEST_F(ApiTest, TraceReportsCallsToTheAttachedWindow) {
  TraceViewer viewer;
  ASSERT_NE(viewer.Handle(), 0u);
  const PHKORLOGIN h = Login();
  char word[] = "MUNGOLDY-FAWKE";
  // A wrong access word returns 0 and attaches nothing. The right one returns the trace message
  // number in the high half and 1 in the low half.
  EXPECT_EQ(KorAttachTrace(Text("MUNGOLDY-FAWKF"), viewer.Handle(), 0), 0u);
  EXPECT_EQ(KorAttachTrace(word, viewer.Handle(), 0), 0x14D20001u);

  // Failed calls only: the successful one is not reported.
  DBQUERYINFO info{};
  EXPECT_EQ(KorDataBaseInfo(h, &info), 0u);
  PHKORTABLE t = 0;
  const KORSTATUS failed = KorOpen(h, &t, Text(Table("NOSUCH")), 0);
  ASSERT_NE(failed, 0u);
  // The trace names the backend's own login handle, which is not the
  // dispatcher's handle the caller holds.
  char expected[64];
  std::snprintf(expected, sizeof expected, "%02u:KorOpen( 0x", KOR_STATUS_CLASS(failed));
  std::vector<std::string> lines = viewer.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
  // The handle starts two bytes before the end of the prefix, at "0x", and ends at the first
  // comma. For "02:KorOpen( 0x0004, ..." the prefix has 14 bytes and the handle is "0x0004".
  const std::string backendHandle = lines[0].substr(std::strlen(expected) - 2, lines[0].find(',') - std::strlen(expected) + 2);
  // The failed status's detail follows the "|".
  EXPECT_NE(lines[0].find("|" + std::to_string(KOR_STATUS_DETAIL(failed))), std::string::npos) << lines[0];

  // Every call with mode 1; the access word never appears in a trace.
  EXPECT_EQ(KorAttachTrace(word, viewer.Handle(), 1), 0x14D20001u);
  EXPECT_EQ(KorDataBaseInfo(h, &info), 0u);
  lines = viewer.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "00:KorDataBaseInfo( " + backendHandle + " )|0");
  for (const std::string& line : lines) EXPECT_EQ(line.find(word), std::string::npos);
  EXPECT_EQ(viewer.AtomsLeft(), 0u);

  // A zero window detaches and returns 1; later calls add no line, so the count stays 2.
  EXPECT_EQ(KorAttachTrace(word, 0, 0), 1u);
  EXPECT_EQ(KorDataBaseInfo(h, &info), 0u);
  EXPECT_EQ(viewer.Lines().size(), 2u);
}

}  // namespace
}  // namespace kor
