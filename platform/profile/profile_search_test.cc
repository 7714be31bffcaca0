// Where profiles are found: the order of the search directories, the
// precedence of each rung over the next, name matching within a directory,
// and the user profile's location.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile/profile.h"
#include "platform/profile/profile_test_util.h"

namespace kor::platform {
namespace {

using testing::Sjis;
using testing::WriteFile;
namespace fs = std::filesystem;

class ProfileSearchTest : public testing::ProfileEnvironment {
 protected:
  // The value of [s] k in the profile that the search finds for name.
  std::string Found(const std::string& name) {
    const std::optional<ProfileFile> file = FindPrivateProfile(name.c_str());
    if (!file) return "(none)";
    char buffer[64] = {};
    file->QueryString("s", "k", "(no key)", buffer, sizeof buffer);
    return buffer;
  }

  void Place(const fs::path& directory, const std::string& fileName, const std::string& value) {
    WriteFile(directory / fileName, "[s]\nk=" + value + "\n");
  }
};

TEST_F(ProfileSearchTest, DirectoriesInOrder) {
  Set("KOR_PROFILE_PATH", "/p1::/p2/");
  Set("XDG_CONFIG_HOME", "/c");
  Set("XDG_CONFIG_DIRS", "/x1:relative:/x2");
  std::vector<std::string> directories = PrivateProfileDirectories();
  ASSERT_EQ(directories.size(), 7u);
  EXPECT_EQ(directories.back(), KOR_TEST_SYSCONFDIR "/kor");
  directories.pop_back();
  EXPECT_EQ(directories, (std::vector<std::string>{"/p1", "/p2/", ".", "/c/kor", "/x1/kor", "/x2/kor"}));
}

TEST_F(ProfileSearchTest, DirectoryDefaults) {
  Set("KOR_PROFILE_PATH", std::nullopt);
  Set("XDG_CONFIG_HOME", "relative/is/ignored");
  Set("XDG_CONFIG_DIRS", "");
  Set("HOME", "/h");
  std::vector<std::string> directories = PrivateProfileDirectories();
  directories.pop_back();
  EXPECT_EQ(directories, (std::vector<std::string>{".", "/h/.config/kor", "/etc/xdg/kor"}));
}

// The same name in every rung: removing the file of one rung uncovers the next.
TEST_F(ProfileSearchTest, EachRungShadowsTheNext) {
  Set("KOR_PROFILE_PATH", (root() / "path1").string() + ":" + (root() / "path2").string());
  Set("XDG_CONFIG_DIRS", (root() / "xdg1").string() + ":" + (root() / "xdg2").string());
  const std::vector<fs::path> rungs = {root() / "path1", root() / "path2",       root() / "cwd",
                                       root() / "config/kor", root() / "xdg1/kor", root() / "xdg2/kor"};
  for (std::size_t i = 0; i < rungs.size(); ++i) Place(rungs[i], "KORSQL.INI", "rung" + std::to_string(i));
  for (std::size_t i = 0; i < rungs.size(); ++i) {
    EXPECT_EQ(Found("KORSQL.INI"), "rung" + std::to_string(i));
    fs::remove(rungs[i] / "KORSQL.INI");
  }
  EXPECT_EQ(Found("KORSQL.INI"), "(none)");
}

TEST_F(ProfileSearchTest, NameMatchingWithinADirectory) {
  const fs::path dir = root() / "path";
  Place(dir, "korsql.ini", "lower");
  EXPECT_EQ(Found("KORSQL.INI"), "lower");
  Place(dir, "Korsql.INI", "mixed");
  EXPECT_EQ(Found("KORSQL.INI"), "mixed");  // the smallest of the case variants
  Place(dir, "KORSQL.INI", "exact");
  EXPECT_EQ(Found("KORSQL.INI"), "exact");
  // A case variant in an earlier rung wins over the exact name in a later one.
  Place(root() / "cwd", "KORSQL.INI", "cwd");
  EXPECT_EQ(Found("korsql.ini"), "lower");
  // Only regular files count; a directory of that name is passed over.
  fs::remove(dir / "korsql.ini");
  fs::remove(dir / "Korsql.INI");
  fs::remove(dir / "KORSQL.INI");
  fs::create_directories(dir / "KORSQL.INI");
  EXPECT_EQ(Found("KORSQL.INI"), "cwd");
}

TEST_F(ProfileSearchTest, NamesAreCodePage932) {
  Place(root() / "config/kor", "設定.INI", "japanese");
  EXPECT_EQ(Found(Sjis("設定.INI")), "japanese");
  EXPECT_EQ(Found("\x85\x82.INI"), "(none)");  // not convertible
  EXPECT_EQ(Found(""), "(none)");
  EXPECT_EQ(Found("."), "(none)");
  EXPECT_FALSE(FindPrivateProfile(nullptr));
}

TEST_F(ProfileSearchTest, NameWithSlashIsAPath) {
  Place(root() / "elsewhere", "any.ini", "direct");
  EXPECT_EQ(Found((root() / "elsewhere/any.ini").string()), "direct");
  Place(root() / "cwd/sub", "x.ini", "relative");
  EXPECT_EQ(Found("sub/x.ini"), "relative");
  const std::optional<ProfileFile> missing = FindPrivateProfile("/no/such/file.ini");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->path(), "/no/such/file.ini");
}

TEST_F(ProfileSearchTest, UserProfileLocation) {
  EXPECT_EQ(UserProfile().path(), (root() / "config/kor/user.ini").string());
  Set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(UserProfile().path(), (root() / "home/.config/kor/user.ini").string());
  Set("KOR_USER_PROFILE", (root() / "mine.ini").string());
  EXPECT_EQ(UserProfile().path(), (root() / "mine.ini").string());
}

TEST_F(ProfileSearchTest, UserProfileWriteCreatesItsDirectory) {
  ASSERT_EQ(UserProfile().WriteString("btrieve", "pagesize", "8192"), ProfileStatus::kOk);
  EXPECT_EQ(UserProfile().QueryInt("btrieve", "pagesize", 4096), 8192);
  EXPECT_EQ(fs::status(root() / "config/kor").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace kor::platform
