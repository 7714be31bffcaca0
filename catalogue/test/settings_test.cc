// Settings in a profile of the test's own: the first start writes the
// defaults, later starts keep what is stored, LODEPATH is the installer's.
#include "catalogue/core/settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/files/test_support.h"

namespace kor::catalogue {
namespace {

using platform::ProfileFile;
using platform::testing::ScratchDirectory;

std::string Block(const ProfileFile& profile, const char* key) {
  std::string block(300, '\0');
  std::size_t size = block.size();
  if (profile.QueryData(kSettingsApplication, key, block.data(), &size) != platform::ProfileStatus::kOk) return "-";
  block.resize(size);
  return block;
}

TEST(Settings, FirstStartWritesDefaultsAndLaterStartsKeepTheStoredValues) {
  ScratchDirectory scratch;
  const ProfileFile profile(scratch / "user.ini");
  profile.WriteData(kSettingsApplication, "LODEPATH", "/opt/lode/LODEDATA", 19);  // the installer's

  SettingsRecord first;
  StartupSettings(profile, "/home/u/lode", first);
  EXPECT_STREQ(first.webName, "x-www-browser");
  EXPECT_STREQ(first.webPath, "/usr/bin");
  EXPECT_STREQ(first.lodePath, "/home/u/lode");
  EXPECT_EQ(first.sortOrder, 3u);
  EXPECT_EQ(first.colors[0], 0xA4);
  EXPECT_EQ(first.colors[1], 0xFF);
  // Every key is its whole buffer; LODEPATH is never written by the program.
  EXPECT_EQ(Block(profile, "WEBPATH").size(), 200u);
  EXPECT_EQ(Block(profile, "WEBNAME").size(), 100u);
  EXPECT_EQ(Block(profile, "COLORS").size(), 80u);
  EXPECT_EQ(Block(profile, "HARDLOAD"), std::string(4, '\0'));
  EXPECT_EQ(Block(profile, "LODEPATH"), std::string("/opt/lode/LODEDATA", 19));

  // A user's own choices and the installer's HARDLOAD survive the next start.
  SettingsRecord changed = first;
  SetSettingText(changed.webName, "firefox");
  changed.velmorLoad = 1;
  WriteSettings(profile, changed);
  const unsigned char hardLoad[4] = {1, 0, 0, 0};
  profile.WriteData(kSettingsApplication, "HARDLOAD", hardLoad, 4);

  SettingsRecord second;
  StartupSettings(profile, "/home/u/lode", second);
  EXPECT_STREQ(second.webName, "firefox");
  EXPECT_EQ(second.velmorLoad, 1u);
  EXPECT_EQ(second.hardLoad, 1u);
  EXPECT_EQ(Block(profile, "LODEPATH"), std::string("/opt/lode/LODEDATA", 19));
}

TEST(Settings, MissingKeysKeepTextsAndClearFlags) {
  ScratchDirectory scratch;
  const ProfileFile profile(scratch / "user.ini");
  SettingsRecord settings;
  SetSettingText(settings.webPara, "kept");
  settings.velmorLoad = 7;
  settings.hardLoad = 7;
  ReadSettings(profile, settings);
  EXPECT_STREQ(settings.webPara, "kept");
  EXPECT_EQ(settings.velmorLoad, 0u);
  EXPECT_EQ(settings.hardLoad, 0u);
}

TEST(Settings, BlocksWithoutTerminatorOrTooLongAreEndedInTheBuffer) {
  ScratchDirectory scratch;
  const ProfileFile profile(scratch / "user.ini");
  const std::string longName(150, 'n');  // written by hand, longer than WEBNAME's 100 bytes
  profile.WriteData(kSettingsApplication, "WEBNAME", longName.data(), longName.size());
  const std::string exact(200, 'p');  // exactly WEBPATH's size, no terminator
  profile.WriteData(kSettingsApplication, "WEBPATH", exact.data(), exact.size());
  SettingsRecord settings;
  ReadSettings(profile, settings);
  EXPECT_EQ(std::strlen(settings.webName), 99u);
  EXPECT_EQ(std::strlen(settings.webPath), 199u);
}

TEST(Settings, ATextIsSetOnlyWhenItFits) {
  SettingsRecord settings;
  EXPECT_TRUE(SetSettingText(settings.webName, std::string(99, 'a')));
  EXPECT_FALSE(SetSettingText(settings.webName, std::string(100, 'b')));
  EXPECT_EQ(settings.webName[0], 'a');
}

}  // namespace
}  // namespace kor::catalogue
