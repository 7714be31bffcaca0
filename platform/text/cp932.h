// Conversion between code page 932 byte strings (what the libraries keep and
// store) and UTF-8 (what Linux file names, profile files, terminals and the
// user interface use). Text that cannot be converted is an error, never a "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kor::platform {

struct TextConversion {
  bool ok = false;
  std::string text;        // the converted text when ok
  std::size_t errorAt = 0; // byte offset in the input of the first byte that failed
};

// Microsoft's code page 932 (0x5C is the backslash, 0x7E the tilde).
TextConversion Cp932ToUtf8(std::string_view cp932);
TextConversion Utf8ToCp932(std::string_view utf8);

}  // namespace kor::platform
