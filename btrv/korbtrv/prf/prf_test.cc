// The private-profile reader by bare file name: the default fills the buffer
// when the file or key is missing, texts are cut at character boundaries, and
// bad arguments never write outside the buffer.
#include "btrv/korbtrv/prf/prf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/profile/profile_test_util.h"

namespace kor {
namespace {

using platform::testing::Sjis;
using platform::testing::WriteFile;

class PrivateProfileTest : public platform::testing::ProfileEnvironment {
 protected:
  void SetUp() override {
    ProfileEnvironment::SetUp();
    WriteFile(root() / "config/kor/KORSQL.INI",
              "[sqlkorvans]\ndatabase=Btrieve:KORBTRVD\n"
              "[リトライ回数]\nファイルオープン=7\n"
              "[kana]\ntext=x" "あい" "\n");
  }

  // Buffer contents after the call, checked for the terminator, the zero
  // padding up to size and the guard byte behind it.
  std::string Get(const char* section, const char* entry, const char* fallback, std::int32_t size,
                  const char* file = "KORSQL.INI") {
    std::string buffer(static_cast<std::size_t>(size) + 1, '#');
    const std::int32_t length = GetPrivateProfileString(section, entry, fallback, buffer.data(), size, file);
    EXPECT_EQ(buffer[static_cast<std::size_t>(size)], '#');
    EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(buffer.c_str())));
    EXPECT_EQ(buffer.find_first_not_of('\0', static_cast<std::size_t>(length)), static_cast<std::size_t>(size));
    return buffer.c_str();
  }
};

TEST_F(PrivateProfileTest, ReadsValuesByCodePage932Names) {
  EXPECT_EQ(Get("sqlkorvans", "database", "", 511), "Btrieve:KORBTRVD");
  EXPECT_EQ(GetPrivateProfileInt(Sjis("リトライ回数").c_str(), Sjis("ファイルオープン").c_str(), 100, "KORSQL.INI"), 7);
  EXPECT_EQ(GetPrivateProfileInt("sqlkorvans", "database", 100, "korsql.ini"), 0);
}

TEST_F(PrivateProfileTest, ShippedKorsqlIniMapsTheEngine) {
  const char* source = std::getenv("KOR_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  Set("KOR_PROFILE_PATH", std::string(source) + "/data");
  EXPECT_EQ(Get("sqlkorvans", "database", "", 511), "Btrieve:KORBTRVD");
  EXPECT_EQ(Get("sqlkorvans", "preload", "", 19), "");
}

TEST_F(PrivateProfileTest, MissingFileOrKeyKeepsDefault) {
  EXPECT_EQ(Get("sqlkorvans", "database", "dflt", 16, "NOSUCH.INI"), "dflt");
  EXPECT_EQ(Get("sqlkorvans", "preload", "dflt", 19), "dflt");
  EXPECT_EQ(Get("sqlkorvans", "preload", nullptr, 19), "");
  EXPECT_EQ(Get(nullptr, "database", "dflt", 16), "dflt");
  EXPECT_EQ(Get("sqlkorvans", "database", "dflt", 16, nullptr), "dflt");
  EXPECT_EQ(GetPrivateProfileInt(Sjis("リトライ回数").c_str(), Sjis("ファイルオープン").c_str(), 100, "NOSUCH.INI"), 100);
  EXPECT_EQ(GetPrivateProfileInt("sqlkorvans", "missing", -3, "KORSQL.INI"), -3);
  EXPECT_EQ(GetPrivateProfileInt(nullptr, nullptr, 5, nullptr), 5);
}

TEST_F(PrivateProfileTest, TextsAreCutAtCharacterBoundaries) {
  const std::string kana = "x" + Sjis("あい");
  EXPECT_EQ(Get("kana", "text", "", 6), kana);
  EXPECT_EQ(Get("kana", "text", "", 5), "x" + Sjis("あ"));
  EXPECT_EQ(Get("kana", "text", "", 4), "x" + Sjis("あ"));
  EXPECT_EQ(Get("kana", "text", "", 3), "x");
  EXPECT_EQ(Get("sqlkorvans", "database", "", 8), "Btrieve");
  // A default longer than the buffer is cut the same way, never left unterminated.
  EXPECT_EQ(Get("kana", "missing", kana.c_str(), 3), "x");
  EXPECT_EQ(Get("kana", "missing", "abcdef", 4), "abc");
  EXPECT_EQ(Get("kana", "missing", "abcdef", 1), "");
}

TEST_F(PrivateProfileTest, NoBufferWritesNothing) {
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(GetPrivateProfileString("sqlkorvans", "database", "d", buffer, 0, "KORSQL.INI"), 0);
  EXPECT_EQ(GetPrivateProfileString("sqlkorvans", "database", "d", buffer, -5, "KORSQL.INI"), 0);
  EXPECT_EQ(std::string(buffer, 4), "####");
  EXPECT_EQ(GetPrivateProfileString("sqlkorvans", "database", "d", nullptr, 16, "KORSQL.INI"), 0);
}

}  // namespace
}  // namespace kor
