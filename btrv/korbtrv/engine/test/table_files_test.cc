// Tests of the whole-table file operations (drop, rename, copy, paths) on
// plain files in a scratch directory, and of the backup and set-aside
// names, including double-byte first characters and names at the limit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/status/korerror.h"
#include "platform/files/files.h"
#include "platform/files/test_support.h"

namespace kor {
namespace {

namespace pf = platform;
using platform::testing::ReadWholeFile;
using platform::testing::ScratchDirectory;
using platform::testing::WriteWholeFile;

// One row per table name: the name that DbmMakeBakID gives it (extension replaced by, or extended
// with, .BAK) and the name that DbmMakeBakID2 gives it (the same, with the first character of the
// file name also replaced by $). The label becomes the test's name.
struct BackupNameRow {
  const char* label;
  const char* table;
  const char* backup;
  const char* setAside;
};

class BackupNameTest : public ::testing::TestWithParam<BackupNameRow> {};

// Both calls write into the same buffer; each ASSERT stops the test before a name that was not
// written is compared.
TEST_P(BackupNameTest, Names) {
  const BackupNameRow& row = GetParam();
  char name[kTableNameSize];
  ASSERT_EQ(DbmMakeBakID(name, row.table), 0);
  EXPECT_STREQ(name, row.backup);
  ASSERT_EQ(DbmMakeBakID2(name, row.table), 0);
  EXPECT_STREQ(name, row.setAside);
}

// Only the part after the last slash is the file name. For example, "/d.v/X" has no extension, so
// the dot in the directory stays and the $ replaces X, not d.
INSTANTIATE_TEST_SUITE_P(
    Rows, BackupNameTest,
    ::testing::Values(
        BackupNameRow{"Plain", "/data/SALES", "/data/SALES.BAK", "/data/$ALES.BAK"},
        BackupNameRow{"ExtensionReplaced", "/data/SALES.DAT", "/data/SALES.BAK", "/data/$ALES.BAK"},
        BackupNameRow{"LastDotOnly", "a.b.TMP", "a.b.BAK", "$.b.BAK"},
        BackupNameRow{"DotInDirectory", "/d.v/X", "/d.v/X.BAK", "/d.v/$.BAK"},
        BackupNameRow{"AlreadyBackup", "X.BAK", "X.BAK", "$.BAK"},
        // 表ソ: the whole first character goes, its second byte 0x5C included.
        BackupNameRow{"DoubleByteFirst", "/d/\x95\x5C\x83\x5C", "/d/\x95\x5C\x83\x5C.BAK", "/d/$\x83\x5C.BAK"},
        // Half-width katakana ｱ is one byte.
        BackupNameRow{"HalfWidthFirst", "\xB1X", "\xB1X.BAK", "$X.BAK"},
        // A lead byte without a valid second byte is one character.
        BackupNameRow{"LoneLeadByte", "\x81 A", "\x81 A.BAK", "$ A.BAK"},
        BackupNameRow{"LeadByteAtEndOfName", "\x81.DAT", "\x81.BAK", "$.BAK"},
        BackupNameRow{"EmptyFileName", "/d/.hidden", "/d/.BAK", "/d/$.BAK"}),
    [](const ::testing::TestParamInfo<BackupNameRow>& info) { return info.param.label; });

// The limit is checked on the result and not on the input. The ".ZZ" case is longer than the
// result and still fits, because its extension is replaced.
TEST(BackupName, LimitsAndBuffers) {
  char name[kTableNameSize];
  const std::string fits(kTableNameSize - 5, 'a');  // with ".BAK" exactly 127 bytes
  ASSERT_EQ(DbmMakeBakID(name, (fits + ".ZZ").c_str()), 0);
  EXPECT_EQ(std::string(name), fits + ".BAK");
  // Without an extension, fits + "a" plus ".BAK" is kTableNameSize bytes, one more than leaves
  // room for the terminator. It is refused in both forms.
  EXPECT_EQ(DbmMakeBakID(name, (fits + "a").c_str()), kScmNameTooLong);
  EXPECT_EQ(DbmMakeBakID2(name, (fits + "a").c_str()), kScmNameTooLong);
  // Input far over the limit is refused as well.
  EXPECT_EQ(DbmMakeBakID(name, std::string(400, 'a').c_str()), kScmNameTooLong);
  EXPECT_EQ(DbmMakeBakID(nullptr, "X"), kErrUnreachableBlock);
  // Written over the name's own buffer.
  std::strcpy(name, "/d/SALES.DAT");
  // Source and result share one buffer, and the result is still right.
  ASSERT_EQ(DbmMakeBakID2(name, name), 0);
  EXPECT_STREQ(name, "/d/$ALES.BAK");
}

// Kind 0 gives the schema file (.ZBS) and kind 1 gives the data file (.ZBD). Any other kind is
// refused, and the length limit applies here too.
TEST(MakePath, FileKinds) {
  char path[kTableNameSize];
  ASSERT_EQ(DbmMakePath(path, "/d/T", 0), 0);
  EXPECT_STREQ(path, "/d/T.ZBS");
  ASSERT_EQ(DbmMakePath(path, "/d/T", 1), 0);
  EXPECT_STREQ(path, "/d/T.ZBD");
  EXPECT_EQ(DbmMakePath(path, "/d/T", 2), kErrUnsupportedMode);
  EXPECT_EQ(DbmMakePath(path, std::string(200, 'a').c_str(), 0), kScmNameTooLong);
}

// A directory's files and their contents.
using Files = std::map<std::string, std::string>;

// The expected contents afterwards are compared whole, names and bytes. A file left behind,
// removed or changed makes the row fail.
struct FileOpRow {
  const char* label;
  Files before;
  std::function<USHORT(const ScratchDirectory&)> operation;
  USHORT rc;
  Files after;
};

class FileOpTest : public ::testing::TestWithParam<FileOpRow> {};

// Every row starts in a fresh scratch directory, so no row sees another row's files.
TEST_P(FileOpTest, ResultAndFilesAfterwards) {
  const FileOpRow& row = GetParam();
  ScratchDirectory dir;
  for (const auto& [name, content] : row.before) WriteWholeFile(dir / name, content);
  EXPECT_EQ(row.operation(dir), row.rc);
  Files after;
  for (const std::string& name : dir.Names()) after[name] = ReadWholeFile(dir / name);
  EXPECT_EQ(after, row.after);
}

// A table is a schema file and a data file with one base name.
const Files kTable{{"T.ZBS", "schema"}, {"T.ZBD", "data"}};
// This name is too long even before an extension is added.
const std::string kLong(kTableNameSize, 'a');

// The helpers join the scratch directory with table names given without extension, as the engine
// calls expect.
USHORT Drop(const ScratchDirectory& d, const std::string& t) { return DbmDrop((d / t).c_str()); }
USHORT Rename(const ScratchDirectory& d, const std::string& from, const std::string& to) {
  return DbmRename((d / from).c_str(), (d / to).c_str());
}
USHORT Copy(const ScratchDirectory& d, USHORT mode, const std::string& from, const std::string& to) {
  return DbmCopy(mode, (d / from).c_str(), (d / to).c_str());
}

// In these rows, 80 means the target table already exists, and renaming onto itself counts as
// that. 2 means the source is missing. Dropping a missing table returns 0. A name ending .BAK maps
// to the .$BS and .$BD files. Copy mode 1 only checks that the target name is free: it gives 0 or
// 80, touches no file, and needs no source, as the row with X shows. Copy mode 0 copies both files
// over any existing target.
INSTANTIATE_TEST_SUITE_P(
    Rows, FileOpTest,
    ::testing::Values(
        FileOpRow{"DropBoth", kTable, [](auto& d) { return Drop(d, "T"); }, 0, {}},
        FileOpRow{"DropMissingTable", {}, [](auto& d) { return Drop(d, "T"); }, 0, {}},
        FileOpRow{"DropMissingDirectory", {}, [](auto& d) { return Drop(d, "none/T"); }, 0, {}},
        FileOpRow{"DropDataFileOnly", {{"T.ZBD", "data"}, {"U.ZBD", "u"}}, [](auto& d) { return Drop(d, "T"); }, 0,
                  {{"U.ZBD", "u"}}},
        FileOpRow{"DropBackupName", {{"T.$BS", "s"}, {"T.$BD", "d"}, {"T.ZBD", "data"}},
                  [](auto& d) { return Drop(d, "T.BAK"); }, 0, {{"T.ZBD", "data"}}},
        FileOpRow{"DropNameTooLong", kTable, [](auto& d) { return Drop(d, kLong); }, kScmNameTooLong, kTable},

        FileOpRow{"RenameBoth", kTable, [](auto& d) { return Rename(d, "T", "U"); }, 0,
                  {{"U.ZBS", "schema"}, {"U.ZBD", "data"}}},
        FileOpRow{"RenameOntoData", Files{{"T.ZBS", "schema"}, {"T.ZBD", "data"}, {"U.ZBD", "u"}},
                  [](auto& d) { return Rename(d, "T", "U"); }, 80,
                  Files{{"T.ZBS", "schema"}, {"T.ZBD", "data"}, {"U.ZBD", "u"}}},
        FileOpRow{"RenameOntoSchema", Files{{"T.ZBS", "schema"}, {"T.ZBD", "data"}, {"U.ZBS", "u"}},
                  [](auto& d) { return Rename(d, "T", "U"); }, 80,
                  Files{{"T.ZBS", "schema"}, {"T.ZBD", "data"}, {"U.ZBS", "u"}}},
        FileOpRow{"RenameOntoItself", kTable, [](auto& d) { return Rename(d, "T", "T"); }, 80, kTable},
        FileOpRow{"RenameMissingTable", {}, [](auto& d) { return Rename(d, "T", "U"); }, 2, {}},
        // Without a data file the moved schema goes back.
        FileOpRow{"RenameWithoutDataFile", {{"T.ZBS", "schema"}}, [](auto& d) { return Rename(d, "T", "U"); }, 2,
                  {{"T.ZBS", "schema"}}},
        // Wildcards of the search are ordinary characters of a name.
        FileOpRow{"RenameOntoWildcardName", kTable, [](auto& d) { return Rename(d, "T", "T*"); }, 0,
                  {{"T*.ZBS", "schema"}, {"T*.ZBD", "data"}}},
        FileOpRow{"RenameToBackupName", kTable, [](auto& d) { return Rename(d, "T", "T.BAK"); }, 0,
                  {{"T.$BS", "schema"}, {"T.$BD", "data"}}},
        FileOpRow{"RenameNameTooLong", kTable, [](auto& d) { return Rename(d, "T", kLong); }, kScmNameTooLong, kTable},

        FileOpRow{"TestFreeName", kTable, [](auto& d) { return Copy(d, 1, "T", "U"); }, 0, kTable},
        FileOpRow{"TestTakenName", kTable, [](auto& d) { return Copy(d, 1, "X", "T"); }, 80, kTable},
        FileOpRow{"TestWildcardName", kTable, [](auto& d) { return Copy(d, 1, "T", "?"); }, 0, kTable},
        FileOpRow{"CopyBoth", kTable, [](auto& d) { return Copy(d, 0, "T", "U"); }, 0,
                  {{"T.ZBS", "schema"}, {"T.ZBD", "data"}, {"U.ZBS", "schema"}, {"U.ZBD", "data"}}},
        FileOpRow{"CopyReplaces", {{"T.ZBS", "schema"}, {"T.ZBD", "data"}, {"U.ZBS", "old"}, {"U.ZBD", "old"}},
                  [](auto& d) { return Copy(d, 0, "T", "U"); }, 0,
                  {{"T.ZBS", "schema"}, {"T.ZBD", "data"}, {"U.ZBS", "schema"}, {"U.ZBD", "data"}}},
        FileOpRow{"CopyMissingTable", {}, [](auto& d) { return Copy(d, 0, "T", "U"); }, 2, {}},
        FileOpRow{"CopyNameTooLong", kTable, [](auto& d) { return Copy(d, 0, kLong, "U"); }, kScmNameTooLong, kTable}),
    [](const ::testing::TestParamInfo<FileOpRow>& info) { return info.param.label; });

// An open file (the data file held by another user) stays where it is,
// and the operation says so instead of reporting success.
TEST(FileOps, FileInUse) {
  ScratchDirectory dir;
  for (const auto& [name, content] : kTable) WriteWholeFile(dir / name, content);
  // Opening with deny read and write makes any further open of T.ZBD fail with a sharing violation
  // while held stays open.
  pf::FileHandle held = 0;
  ASSERT_EQ(pf::FileOpen((dir / "T.ZBD").c_str(), pf::OPEN_ACTION_OPEN_IF_EXISTS,
                         pf::OPEN_ACCESS_READWRITE | pf::OPEN_SHARE_DENYREADWRITE, &held),
            0u);
  // The rename is undone as a whole: both files keep their names. The expected lists are in sorted
  // order.
  EXPECT_EQ(DbmRename((dir / "T").c_str(), (dir / "U").c_str()), pf::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"T.ZBD", "T.ZBS"}));
  // The schema copy done before the refusal stays.
  EXPECT_EQ(DbmCopy(0, (dir / "T").c_str(), (dir / "U").c_str()), pf::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"T.ZBD", "T.ZBS", "U.ZBS"}));
  // Drop removes the schema file before it reaches the held data file. It reports the sharing
  // violation and leaves T.ZBD.
  EXPECT_EQ(DbmDrop((dir / "T").c_str()), pf::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"T.ZBD", "U.ZBS"}));
  // Once the handle is closed, the drop succeeds even with the schema file already gone. The U.ZBS
  // left by the refused copy is untouched.
  ASSERT_EQ(pf::FileClose(held), 0u);
  EXPECT_EQ(DbmDrop((dir / "T").c_str()), 0);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"U.ZBS"}));
}

}  // namespace
}  // namespace kor
