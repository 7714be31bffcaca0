// Directory searches: wildcards by whole characters, the directory
// attribute, exact case, and the life of a search handle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files/files.h"
#include "platform/files/test_support.h"

namespace kor::platform {
namespace {

using testing::ScratchDirectory;

// Each test gets six 5-byte files and a subdirectory "sub". One file has a non-ASCII name and one
// has brackets, so patterns meet plain names, double-byte names and a directory at once.
class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A.ZBS", "B.ZBS", "A.ZBD", "表.ZBS", "[x].txt", "AB.ZBS"}) {
      testing::WriteWholeFile(dir_ / name, "12345");
    }
    mkdir((dir_ / "sub").c_str(), 0700);
  }

  // Every name a search finds, in the order found; the error of the first
  // call when it finds nothing.
  std::vector<std::string> FindAll(const std::string& pattern, std::uint32_t attributes, std::uint32_t* rc) {
    std::vector<std::string> names;
    FindHandle handle = 0;
    FoundFile found;
    *rc = FindFirst((dir_ / pattern).c_str(), attributes, &handle, &found);
    if (*rc != NO_ERROR) {
      EXPECT_EQ(handle, 0u);
      return names;
    }
    do {
      names.push_back(found.name);
    } while (FindNext(handle, &found) == NO_ERROR);
    // One more FindNext after the loop ends must still report the end. Once the search is closed,
    // its handle must be refused.
    EXPECT_EQ(FindNext(handle, &found), ERROR_NO_MORE_FILES);
    EXPECT_EQ(FindClose(handle), NO_ERROR);
    EXPECT_EQ(FindNext(handle, &found), ERROR_INVALID_HANDLE);
    return names;
  }

  ScratchDirectory dir_;
};

// Matches come back sorted by their code-page-932 bytes, which puts hyou last. FILE_NORMAL leaves
// "sub" out and FILE_DIRECTORY adds it. Adding MUST_HAVE_DIRECTORY leaves only directories. "*.ZB"
// finds nothing because a pattern must cover the whole name.
TEST_F(FindTest, PatternsAndAttributes) {
  using Names = std::vector<std::string>;
  const std::string hyou = "\x95\x5C.ZBS";  // 表.ZBS in code page 932
  const struct {
    std::string pattern;
    std::uint32_t attributes;
    std::uint32_t rc;
    Names names;
  } rows[] = {
      {"*.ZBS", FILE_NORMAL, 0, {"A.ZBS", "AB.ZBS", "B.ZBS", hyou}},
      {"?.ZBS", FILE_NORMAL, 0, {"A.ZBS", "B.ZBS", hyou}},  // '?' takes a double-byte character whole
      {"A*.Z?S", FILE_NORMAL, 0, {"A.ZBS", "AB.ZBS"}},
      {"A.*", FILE_NORMAL, 0, {"A.ZBD", "A.ZBS"}},
      {hyou, FILE_NORMAL, 0, {hyou}},
      {"[x].txt", FILE_NORMAL, 0, {"[x].txt"}},  // brackets are plain characters
      {"*", FILE_NORMAL, 0, {"A.ZBD", "A.ZBS", "AB.ZBS", "B.ZBS", "[x].txt", hyou}},
      {"*", FILE_DIRECTORY, 0, {"A.ZBD", "A.ZBS", "AB.ZBS", "B.ZBS", "[x].txt", "sub", hyou}},
      {"*", MUST_HAVE_DIRECTORY | FILE_DIRECTORY, 0, {"sub"}},
      {"sub", FILE_NORMAL, ERROR_NO_MORE_FILES, {}},
      {"a.zbs", FILE_NORMAL, ERROR_NO_MORE_FILES, {}},  // names keep their case
      {"*.ZB", FILE_NORMAL, ERROR_NO_MORE_FILES, {}},
      {"nodir/*", FILE_NORMAL, ERROR_PATH_NOT_FOUND, {}},
      {"bad\x83", FILE_NORMAL, ERROR_INVALID_NAME, {}},
  };
  for (const auto& row : rows) {
    std::uint32_t rc = 99;
    EXPECT_EQ(FindAll(row.pattern, row.attributes, &rc), row.names) << row.pattern;
    EXPECT_EQ(rc, row.rc) << row.pattern;
  }
}

// A null handle asks for the first match only, so no search is left open to close. The size 5 is
// the byte count written in SetUp, and the "su?" match is reported as a directory.
TEST_F(FindTest, ReportsDirectoryAndSize) {
  FoundFile found;
  ASSERT_EQ(FindFirst((dir_ / "A.ZBS").c_str(), FILE_NORMAL, nullptr, &found), NO_ERROR);
  EXPECT_FALSE(found.directory);
  EXPECT_EQ(found.size, 5);
  ASSERT_EQ(FindFirst((dir_ / "su?").c_str(), FILE_DIRECTORY, nullptr, &found), NO_ERROR);
  EXPECT_TRUE(found.directory);
}

// The first pattern ends in 'b', which the 200-'a' name lacks, so every placement of the many
// stars fails. The test needs that answer to come back without trying each combination of stars.
// The second pattern ends in stars and does match.
TEST(FindStar, ManyStarsStayFast) {
  ScratchDirectory dir;
  const std::string name(200, 'a');
  testing::WriteWholeFile(dir / name, "");
  const std::string pattern = std::string(30, '*') + "a*a*a*a*a*a*a*a*a*a*a*a*b";
  EXPECT_EQ(FindFirst((dir / pattern).c_str(), FILE_NORMAL, nullptr, nullptr), ERROR_NO_MORE_FILES);
  EXPECT_EQ(FindFirst((dir / ("*a*a*a" + std::string(20, '*'))).c_str(), FILE_NORMAL, nullptr, nullptr), NO_ERROR);
}

}  // namespace
}  // namespace kor::platform
