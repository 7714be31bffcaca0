// Reading and writing the settings record, key by key in a fixed order.
#include "catalogue/core/settings.h"

#include <algorithm>

#include "catalogue/core/settings_defaults.h"

namespace kor::catalogue {
namespace {


template <std::size_t N>
void ReadText(const platform::ProfileFile& profile, const char* key, char (&field)[N]) {
  // The value is read into a scratch block, so a failed query leaves the field as it was.
  char block[N];
  std::size_t size = N;
  const platform::ProfileStatus status = profile.QueryData(kSettingsApplication, key, block, &size);
  // Only kOk and kBufferTooSmall count as a read; any other status returns with the field
  // untouched.
  if (status != platform::ProfileStatus::kOk && status != platform::ProfileStatus::kBufferTooSmall) return;
  // The field is zero-filled first, so a block shorter than the field leaves no bytes of the old
  // text.
  std::fill(field, field + N, '\0');
  std::copy(block, block + size, field);
  // A block without a terminator in the buffer (written by hand or by another
  // program) is ended at the buffer's last byte rather than run past it.
  field[N - 1] = '\0';
}

std::uint32_t ReadFlag(const platform::ProfileFile& profile, const char* key) {
  // The block starts zeroed and the query status is ignored, so a missing key reads as 0 and a
  // short block fills only the low bytes: bytes 01 00 read as 1.
  unsigned char block[4] = {};
  std::size_t size = sizeof block;
  profile.QueryData(kSettingsApplication, key, block, &size);
  return static_cast<std::uint32_t>(block[0]) | static_cast<std::uint32_t>(block[1]) << 8 |
         static_cast<std::uint32_t>(block[2]) << 16 | static_cast<std::uint32_t>(block[3]) << 24;
}

void WriteFlag(const platform::ProfileFile& profile, const char* key, std::uint32_t value) {
  // The value is split little-endian: 0x12345678 is stored as the bytes 78 56 34 12.
  const unsigned char block[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  profile.WriteData(kSettingsApplication, key, block, sizeof block);
}

}  // namespace

void ReadSettings(const platform::ProfileFile& profile, SettingsRecord& settings) {
  ReadText(profile, "WEBPATH", settings.webPath);
  ReadText(profile, "WEBNAME", settings.webName);
  ReadText(profile, "WEBPARA", settings.webPara);
  ReadText(profile, "VELMORPATH", settings.velmorPath);
  ReadText(profile, "VELMORNAME", settings.velmorName);
  std::size_t size = sizeof settings.colors;
  // COLORS is read straight into the field; a missing key leaves it as it was.
  profile.QueryData(kSettingsApplication, "COLORS", settings.colors, &size);
  settings.velmorLoad = 0;
  settings.velmorLoad = ReadFlag(profile, "VELMORLOAD");
  settings.hardLoad = 0;
  settings.hardLoad = ReadFlag(profile, "HARDLOAD");
  // LODEPATH is read here but is never written back by WriteSettings.
  ReadText(profile, "LODEPATH", settings.lodePath);
}

void WriteSettings(const platform::ProfileFile& profile, const SettingsRecord& settings) {
  profile.WriteData(kSettingsApplication, "WEBPATH", settings.webPath, sizeof settings.webPath);
  profile.WriteData(kSettingsApplication, "WEBNAME", settings.webName, sizeof settings.webName);
  profile.WriteData(kSettingsApplication, "WEBPARA", settings.webPara, sizeof settings.webPara);
  profile.WriteData(kSettingsApplication, "VELMORPATH", settings.velmorPath, sizeof settings.velmorPath);
  profile.WriteData(kSettingsApplication, "VELMORNAME", settings.velmorName, sizeof settings.velmorName);
  profile.WriteData(kSettingsApplication, "COLORS", settings.colors, sizeof settings.colors);
  WriteFlag(profile, "VELMORLOAD", settings.velmorLoad);
  WriteFlag(profile, "HARDLOAD", settings.hardLoad);
}

void StartupSettings(const platform::ProfileFile& profile, std::string_view programDirectory932,
                     SettingsRecord& settings) {
  // WEBPATH and WEBNAME are cleared before reading, so the WEBNAME test below sees only what the
  // profile holds.
  SetSettingText(settings.webPath, "");
  SetSettingText(settings.webName, "");
  settings.sortOrder = 3;
  ReadSettings(profile, settings);
  // A program directory too long for the field leaves LODEPATH empty rather than cut.
  if (!SetSettingText(settings.lodePath, programDirectory932)) SetSettingText(settings.lodePath, "");
  WriteSettings(profile, settings);
  // A non-empty WEBNAME means the profile already held settings, so the defaults are skipped.
  if (settings.webName[0] != '\0') return;

  SetSettingText(settings.webPath, kDefaultWebPath);
  SetSettingText(settings.webName, kDefaultWebName);
  SetSettingText(settings.webPara, kDefaultWebPara);
  SetSettingText(settings.velmorPath, kDefaultVelmorPath);
  SetSettingText(settings.velmorName, kDefaultVelmorName);
  // Only the first four bytes of colors take the default, written little-endian from
  // kDefaultFirstColor; the other bytes keep what was read.
  for (int i = 0; i < 4; ++i) settings.colors[i] = static_cast<unsigned char>(kDefaultFirstColor >> (8 * i));
  if (!SetSettingText(settings.lodePath, programDirectory932)) SetSettingText(settings.lodePath, "");
  // This second write stores the defaults over the first write's empty values.
  WriteSettings(profile, settings);
}

}  // namespace kor::catalogue
