// Test helpers for profiles: code page 932 literals from UTF-8 source text,
// and a fixture that points every profile location at a fresh temporary
// directory (and the current directory into it), restoring all on teardown.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/cp932.h"

namespace kor::platform::testing {

// Converts UTF-8 test text to code page 932; a failed conversion records a non-fatal test failure
// naming the input and returns an empty string.
inline std::string Sjis(std::string_view utf8) {
  const TextConversion cp932 = Utf8ToCp932(utf8);
  EXPECT_TRUE(cp932.ok) << utf8;
  return cp932.text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened reads as empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
  // Parent directories are created first, so a test can write into a profile location that does
  // not exist yet.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ProfileEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kor-profile-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the new directory's path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "cwd");
    // Saved before changing, so TearDown can return to it.
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_ / "cwd");
    Set("HOME", (root_ / "home").string());
    Set("XDG_CONFIG_HOME", (root_ / "config").string());
    Set("XDG_CONFIG_DIRS", (root_ / "xdg").string());
    Set("KOR_PROFILE_PATH", (root_ / "path").string());
    // Unset so a value from the outer environment cannot reach the test.
    Set("KOR_USER_PROFILE", std::nullopt);
  }

  void TearDown() override {
    // The current directory is left first because it lies inside root_, which is removed below.
    std::filesystem::current_path(oldCwd_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    // Owner permissions are restored first, so a test that locked root_ down cannot block its
    // removal; errors are ignored.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  // Sets (or with nullopt unsets) a variable for this test only.
  void Set(const std::string& name, std::optional<std::string> value) {
    // Only the first Set of a name records the value, so TearDown restores the one from before the
    // test.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path oldCwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kor::platform::testing
