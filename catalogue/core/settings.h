// The catalogue program's settings in the user profile (application
// "LODEMAIN"): the programs used for connections, the connection mode,
// whether hard-disk entries are hidden, and the installation directory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/profile/profile.h"

namespace kor::catalogue {

// Every key is stored as a block of its buffer's size (texts: the text, its
// terminator and the rest of the buffer; flags: one 32-bit little-endian value).
struct SettingsRecord {
  char webPath[200] = {};     // WEBPATH: directory of the program that opens web pages
  char webName[100] = {};     // WEBNAME: its file name
  char webPara[100] = {};     // WEBPARA: the parameters it is started with
  char velmorPath[200] = {};  // VELMORPATH: directory of the Velmor client
  char velmorName[100] = {};  // VELMORNAME: its file name
  unsigned char colors[80] = {};  // COLORS: carried, not used for drawing
  std::uint32_t velmorLoad = 0;   // VELMORLOAD: Velmor connections start through WEBNAME
  std::uint32_t hardLoad = 0;     // HARDLOAD: hard-disk entries are hidden
  char lodePath[200] = {};        // LODEPATH: installation directory, written by the installer only
  std::uint32_t sortOrder = 3;    // index of the list order in force; never stored
};

inline constexpr const char kSettingsApplication[] = "LODEMAIN";

// Reads every key but the sort order; a missing text key or COLORS leaves its
// field as it was, a missing flag reads as 0.
void ReadSettings(const platform::ProfileFile& profile, SettingsRecord& settings);

// Writes every key but LODEPATH and the sort order.
void WriteSettings(const platform::ProfileFile& profile, const SettingsRecord& settings);

// Puts a text into a settings field; false (field unchanged) when it does not
// fit with its terminator.
template <std::size_t N>
bool SetSettingText(char (&field)[N], std::string_view text) {
  if (text.size() >= N) return false;
  std::fill(field, field + N, '\0');
  std::copy(text.begin(), text.end(), field);
  return true;
}

// The settings of a start: what the profile holds, the program directory as
// LODEPATH, and the defaults when the profile held none (no WEBNAME); both
// states are written back. programDirectory932 is in code page 932.
void StartupSettings(const platform::ProfileFile& profile, std::string_view programDirectory932,
                     SettingsRecord& settings);

}  // namespace kor::catalogue
