// Conversion between code page 932 byte strings (what the libraries keep and
// store) and UTF-8 (what Linux file names, profile files, terminals and the
// user interface use). Text that cannot be converted is an error, never a "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kor::platform {

struct TextConversion {
  bool ok = false;
  std::string text;        // the converted text when ok
  std::size_t errorAt = 0; // byte offset in the input of the first byte that failed
};

// Microsoft's code page 932 (0x5C is the backslash, 0x7E the tilde).
TextConversion Cp932ToUtf8(std::string_view cp932);
TextConversion Utf8ToCp932(std::string_view utf8);

// A character that code page 932 keeps as another one: its stored form reads
// back as `stored` (〜 U+301C comes back as ～ U+FF5E). Both in UTF-8.
struct StoredAs {
  std::string typed;
  std::string stored;
};

// The characters of a UTF-8 text that its code page 932 form gives back as
// other characters, each once in the order met; empty when the text comes
// back as it was or has no code page 932 form.
std::vector<StoredAs> CharactersStoredAsOthers(std::string_view utf8);

}  // namespace kor::platform
