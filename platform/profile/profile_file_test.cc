// Profile files on disk: the query and write calls, files that are not
// profiles, and writes that fail or die half-way leaving the old file whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/profile/profile.h"
#include "platform/profile/profile_test_util.h"

namespace kor::platform {
namespace {

using namespace std::string_literals;
using testing::ReadFile;
using testing::Sjis;
using testing::WriteFile;
namespace fs = std::filesystem;

// Path() is test.ini inside a subdirectory "dir" of root(). That directory does not exist until a
// write creates it, which DeletingFromAMissingFileCreatesNothing checks.
class ProfileFileTest : public testing::ProfileEnvironment {
 protected:
  fs::path Path() const { return root() / "dir" / "test.ini"; }
  ProfileFile File() const { return ProfileFile(Path().string()); }

  // The buffer is one byte longer than size and filled with '#', so any write past size shows. The
  // helper checks that the return value is the string length plus its terminator, or 0 for size 0,
  // and gives "(untouched)" in that case.
  std::string QueryString(const char* key, const char* fallback, std::size_t size) const {
    std::string buffer(size + 1, '#');
    const std::size_t written = File().QueryString("a", key, fallback, buffer.data(), size);
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
    EXPECT_EQ(written, size == 0 ? 0 : std::strlen(buffer.c_str()) + 1);
    return size == 0 ? "(untouched)" : buffer.c_str();
  }

  // Every entry beside test.ini in its directory; after a finished or cleanly failed write the
  // list should be empty.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path().parent_path())) {
      if (entry.path().filename() != Path().filename()) names.push_back(entry.path().filename());
    }
    return names;
  }
};

// Runs body in a child process and returns its exit status (or the signal
// that ended it, negated).
int InChild(const std::function<int()>& body) {
  // The child leaves through _exit with body's result, so the parent's test framework does not run
  // on in the child.
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(ProfileFileTest, QueryStringCutsAtCharacterBoundaries) {
  // The value is 5 bytes: "x" then two double-byte characters. With buffer size 5 the limit is 4,
  // which would split the second character, so only "x" and the first are kept; size 2 keeps only
  // "x".
  const std::string value = "x" + Sjis("あい");  // 78 82A0 82A2
  ASSERT_EQ(File().WriteString("a", "k", value.c_str()), ProfileStatus::kOk);
  EXPECT_EQ(QueryString("k", "d", 6), value);
  EXPECT_EQ(QueryString("k", "d", 5), "x" + Sjis("あ"));
  EXPECT_EQ(QueryString("k", "d", 4), "x" + Sjis("あ"));
  EXPECT_EQ(QueryString("k", "d", 2), "x");
  EXPECT_EQ(QueryString("k", "d", 1), "");
  EXPECT_EQ(QueryString("k", "d", 0), "(untouched)");
  EXPECT_EQ(QueryString("missing", "fallback", 64), "fallback");
  // The fallback is cut by the same rule: size 3 leaves a 2-byte limit, too small for "x" plus a
  // double-byte character.
  EXPECT_EQ(QueryString("missing", value.c_str(), 3), "x");
  EXPECT_EQ(QueryString("missing", nullptr, 8), "");
  // A null key fails the name check, so the fallback comes back.
  EXPECT_EQ(QueryString(nullptr, "fallback", 64), "fallback");
}

TEST_F(ProfileFileTest, QueryStringStopsAtFirstZeroOfABlock) {
  // A zero inside the block ends the text at "ab"; a block without any zero is read whole.
  ASSERT_EQ(File().WriteData("a", "k", "ab\0cd", 5), ProfileStatus::kOk);
  EXPECT_EQ(QueryString("k", "d", 16), "ab");
  ASSERT_EQ(File().WriteData("a", "k", "abc", 3), ProfileStatus::kOk);
  EXPECT_EQ(QueryString("k", "d", 16), "abc");
}

TEST_F(ProfileFileTest, QueryIntReadsTheLeadingNumber) {
  // The fallback -1 appears in no row, so a failed lookup shows. "int32Block" gives 0 because byte
  // 1 is not a digit, and "noTerminator" is a block with no zero byte.
  const struct {
    const char* name;
    std::string block;
    std::int32_t expected;
  } rows[] = {
      {"plain", "8192\0"s, 8192},
      {"negative", "-5\0"s, -5},
      {"plus", "+7\0"s, 7},
      {"blanksBefore", "  \t42\0"s, 42},
      {"trailingText", "12abc\0"s, 12},
      {"noDigits", "abc\0"s, 0},
      {"empty", "\0"s, 0},
      {"tooLarge", "99999999999\0"s, INT32_MAX},
      {"tooSmall", "-99999999999\0"s, INT32_MIN},
      {"int32Block", "\x01\0\0\0"s, 0},
      {"noTerminator", "77", 77},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(File().WriteData("a", "k", row.block.data(), row.block.size()), ProfileStatus::kOk);
    EXPECT_EQ(File().QueryInt("a", "k", -1), row.expected) << row.name;
  }
  EXPECT_EQ(File().QueryInt("a", "missing", 4096), 4096);
  EXPECT_EQ(File().QueryInt("a", nullptr, 4096), 4096);
}

TEST_F(ProfileFileTest, QueryDataAndSize) {
  // A block with zero and 0xFF bytes must come back exactly, and its size is its byte count.
  const std::string block = "\x01\0\xFF\0\x7F"s;
  ASSERT_EQ(File().WriteData("a", "k", block.data(), block.size()), ProfileStatus::kOk);
  std::size_t size = 0;
  EXPECT_EQ(File().QuerySize("a", "k", &size), ProfileStatus::kOk);
  EXPECT_EQ(size, block.size());

  char buffer[8] = {};
  size = sizeof buffer;
  EXPECT_EQ(File().QueryData("a", "k", buffer, &size), ProfileStatus::kOk);
  EXPECT_EQ(std::string(buffer, size), block);

  // With size 3, only the first 3 bytes are copied; the '#' in the fourth byte shows that nothing
  // more was written.
  std::memset(buffer, '#', sizeof buffer);
  size = 3;
  EXPECT_EQ(File().QueryData("a", "k", buffer, &size), ProfileStatus::kBufferTooSmall);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(buffer, 4), "\x01\0\xFF#"s);

  size = sizeof buffer;
  EXPECT_EQ(File().QueryData("a", "missing", buffer, &size), ProfileStatus::kNotFound);
  EXPECT_EQ(size, 0u);
  size = 4;
  EXPECT_EQ(File().QueryData("a", "k", nullptr, &size), ProfileStatus::kInvalidArgument);
  EXPECT_EQ(File().QueryData("a", "k", buffer, nullptr), ProfileStatus::kInvalidArgument);

  ASSERT_EQ(File().WriteString("a", "s", "text"), ProfileStatus::kOk);
  EXPECT_EQ(File().QuerySize("a", "s", &size), ProfileStatus::kOk);
  EXPECT_EQ(size, 5u);
}

TEST_F(ProfileFileTest, NullDataDeletesKeyAndNullKeyDeletesApplication) {
  ASSERT_EQ(File().WriteString("a", "k", "1"), ProfileStatus::kOk);
  ASSERT_EQ(File().WriteString("a", "j", "2"), ProfileStatus::kOk);
  ASSERT_EQ(File().WriteString("b", "k", "3"), ProfileStatus::kOk);
  std::size_t size = 0;
  EXPECT_EQ(File().WriteData("a", "k", nullptr, 0), ProfileStatus::kOk);
  EXPECT_EQ(File().QuerySize("a", "k", &size), ProfileStatus::kNotFound);
  EXPECT_EQ(File().QuerySize("a", "j", &size), ProfileStatus::kOk);
  EXPECT_EQ(File().WriteString("a", nullptr, "ignored"), ProfileStatus::kOk);
  EXPECT_EQ(File().QuerySize("a", "j", &size), ProfileStatus::kNotFound);
  EXPECT_EQ(File().QueryInt("b", "k", 0), 3);
  // Deleting application "a" removes its header as well as its keys.
  EXPECT_EQ(ReadFile(Path()), "[b]\nk=3\n");
}

TEST_F(ProfileFileTest, DeletingFromAMissingFileCreatesNothing) {
  EXPECT_EQ(File().WriteString("a", "k", nullptr), ProfileStatus::kOk);
  EXPECT_EQ(File().WriteData("a", nullptr, nullptr, 0), ProfileStatus::kOk);
  EXPECT_FALSE(fs::exists(Path().parent_path()));
}

// Null, empty and over-long names and a block one byte over the limit are refused without creating
// the file; a block of exactly kMaxProfileBlock is accepted.
TEST_F(ProfileFileTest, BadArgumentsAreRefused) {
  const std::string longName(kMaxProfileName + 1, 'n');
  const std::string big(kMaxProfileBlock + 1, 'x');
  EXPECT_EQ(File().WriteString(nullptr, "k", "v"), ProfileStatus::kInvalidArgument);
  EXPECT_EQ(File().WriteString("", "k", "v"), ProfileStatus::kInvalidArgument);
  EXPECT_EQ(File().WriteString("a", "", "v"), ProfileStatus::kInvalidArgument);
  EXPECT_EQ(File().WriteString(longName.c_str(), "k", "v"), ProfileStatus::kInvalidArgument);
  EXPECT_EQ(File().WriteData("a", "k", big.data(), big.size()), ProfileStatus::kInvalidArgument);
  EXPECT_FALSE(fs::exists(Path()));
  EXPECT_EQ(File().WriteData("a", "k", big.data(), kMaxProfileBlock), ProfileStatus::kOk);
  std::size_t size = 0;
  EXPECT_EQ(File().QuerySize("a", "k", &size), ProfileStatus::kOk);
  EXPECT_EQ(size, kMaxProfileBlock);
}

TEST_F(ProfileFileTest, WriteKeepsModeAndFollowsSymbolicLinks) {
  // The real file carries a comment line and mode 0640; the write must keep both, change only the
  // value and leave the link in place.
  const fs::path real = root() / "real" / "profile.ini";
  WriteFile(real, "; mine\n[a]\nk=1\n");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directories(Path().parent_path());
  fs::create_symlink(real, Path());
  ASSERT_EQ(File().WriteString("a", "k", "2"), ProfileStatus::kOk);
  EXPECT_TRUE(fs::is_symlink(Path()));
  EXPECT_EQ(ReadFile(real), "; mine\n[a]\nk=2\n");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ProfileFileTest, EmptyPathIsNoFile) {
  const ProfileFile none("");
  EXPECT_EQ(none.QueryInt("a", "k", 5), 5);
  EXPECT_EQ(none.WriteString("a", "k", "v"), ProfileStatus::kWriteFailed);
}

// Paths that are not profiles: readers get their fallback at once, writers
// refuse without touching anything.
TEST_F(ProfileFileTest, NonProfileFilesGiveDefaults) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } rows[] = {
      {"directory", [](const fs::path& p) { fs::create_directories(p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"tooLarge",
       [](const fs::path& p) {
         WriteFile(p, "[a]\nk=1\n");
         fs::resize_file(p, kMaxProfileFile + 1);
       }},
  };
  for (const auto& row : rows) {
    const fs::path path = root() / row.name / "test.ini";
    fs::create_directories(path.parent_path());
    row.make(path);
    const ProfileFile file(path.string());
    EXPECT_EQ(file.QueryInt("a", "k", 9), 9) << row.name;
    std::size_t size = 0;
    EXPECT_EQ(file.QuerySize("a", "k", &size), ProfileStatus::kUnreadable) << row.name;
    EXPECT_EQ(file.WriteString("a", "k", "2"), ProfileStatus::kUnreadable) << row.name;
  }
}

// A user without write permission on the directory cannot create the
// temporary file; root has to drop its privileges to see that.
TEST_F(ProfileFileTest, FailedWriteLeavesOldFileAndNoTemporary) {
  const std::string old = "; keep\n[a]\nk=1\n";
  WriteFile(Path(), old);
  // Others may pass through root() and read the file, so the unprivileged child reaches the file
  // and reads it. Without that the write would give kUnreadable rather than kWriteFailed.
  fs::permissions(root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(Path().parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(Path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const int result = InChild([&] {
    // Root ignores permission bits, so the child switches to user and group 65534 first; exit code
    // 2 means that switch failed.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    return File().WriteString("a", "k", "2") == ProfileStatus::kWriteFailed ? 0 : 1;
  });
  // Write permission is given back so the directory can be changed again after the test.
  fs::permissions(Path().parent_path(), fs::perms::owner_all);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(Path()), old);
  EXPECT_TRUE(Temporaries().empty());
}

// Writes a 60000-byte value in a child process whose files may not grow past
// 4096 bytes; returns the child's result as InChild does.
int WriteUnderFileSizeLimit(const ProfileFile& file, void (*onLimit)(int)) {
  return InChild([&] {
    // Core dumps are turned off so that a SIGXFSZ kill leaves no core file. 60000 bytes is under
    // kMaxProfileBlock, so the argument checks pass and only the 4096-byte file limit stops the
    // write.
    const rlimit noCore{0, 0};
    const rlimit limit{4096, 4096};
    signal(SIGXFSZ, onLimit);
    if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const std::string big(60000, 'x');
    return file.WriteData("a", "big", big.data(), big.size()) == ProfileStatus::kWriteFailed ? 0 : 1;
  });
}

// A full disk, imitated with the file size limit: the temporary file cannot be
// written in full.
TEST_F(ProfileFileTest, ShortWriteLeavesOldFileAndNoTemporary) {
  const std::string old = "[a]\nk=1\n";
  WriteFile(Path(), old);
  // With SIGXFSZ ignored, the write fails with an error instead of a signal, and ReplaceFile
  // removes its temporary file.
  EXPECT_EQ(WriteUnderFileSizeLimit(File(), SIG_IGN), 0);
  EXPECT_EQ(ReadFile(Path()), old);
  EXPECT_TRUE(Temporaries().empty());
}

// The file size limit with its default signal kills the writer in the middle
// of writing the temporary file: readers still see the old content, and the
// next write clears the left-over temporary file.
TEST_F(ProfileFileTest, WriterKilledMidWriteLeavesOldFile) {
  const std::string old = "[a]\nk=1\n";
  WriteFile(Path(), old);
  // The child is killed before it can remove its temporary file, so exactly one is left; the next
  // write removes it while holding the lock.
  ASSERT_EQ(WriteUnderFileSizeLimit(File(), SIG_DFL), -SIGXFSZ);
  EXPECT_EQ(ReadFile(Path()), old);
  EXPECT_EQ(Temporaries().size(), 1u);
  EXPECT_EQ(File().QueryInt("a", "k", 0), 1);

  ASSERT_EQ(File().WriteString("a", "k", "2"), ProfileStatus::kOk);
  EXPECT_TRUE(Temporaries().empty());
  EXPECT_EQ(ReadFile(Path()), "[a]\nk=2\n");
}

// Writers in several processes each add their own keys; the directory lock
// keeps every read-edit-replace whole, so no key is lost.
TEST_F(ProfileFileTest, ConcurrentWritersLoseNoKey) {
  // Each child's exit code is its count of failed writes. Every key is stored as its own value, so
  // a lost or misplaced key shows; names such as "w3k14" fit the 16-byte buffer.
  constexpr int kWriters = 4;
  constexpr int kKeys = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      int failures = 0;
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
        failures += File().WriteString("a", key.c_str(), key.c_str()) != ProfileStatus::kOk;
      }
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
      char buffer[16] = {};
      File().QueryString("a", key.c_str(), "", buffer, sizeof buffer);
      EXPECT_EQ(std::string(buffer), key);
    }
  }
}

}  // namespace
}  // namespace kor::platform
