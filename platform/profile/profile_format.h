// The text form of a profile file: finding a key's block in the file text and
// editing that text line by line, so that comments and lines this code cannot
// read survive every write. Pure functions over strings; files are profile.cc.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kor::platform::profile_format {

// Longer lines are never read as keys or sections.
inline constexpr std::size_t kMaxLineBytes = 1u << 20;

// The block of (app, key): the first readable line of that key in any section
// of that application. Names compare as exact bytes.
std::optional<std::string> FindBlock(std::string_view content, std::string_view app,
                                     std::string_view key);

// One write: set key to block, delete key (no block), or delete the whole
// application (no key). Names are non-empty and free of zero bytes.
struct Edit {
  std::string_view app;
  std::optional<std::string_view> key;
  std::optional<std::string_view> block;
};

// The file text after the edit. A set replaces the first line of the key and
// drops its other lines in the application, or adds the line after the last
// key of the application's last section, or appends a new section.
std::string ApplyEdit(std::string_view content, const Edit& edit);

// The line (without its end) that stores block under key, and the header line
// of app.
std::string KeyLine(std::string_view key, std::string_view block);
std::string SectionLine(std::string_view app);

// How many leading bytes of a code page 932 text fit in limit bytes without
// splitting a double-byte character.
std::size_t Cp932FitLength(std::string_view text, std::size_t limit);

}  // namespace kor::platform::profile_format
