// Texts of the catalogue: the tables keep code page 932, the window and the
// program's own sources use UTF-8. The program's literals are written in
// UTF-8 and converted here, once each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kor/korapi.h"

namespace kor::catalogue {

// Whether a byte is the first byte of a double-byte character of code page 932.
bool IsLeadByte932(unsigned char byte);

// The code page 932 form of one of the program's own texts (always convertible).
std::string ToCp932OrEmpty(std::string_view utf8);

// Text typed by the user in code page 932, or nothing when a character has
// no form there.
std::optional<std::string> TypedToCp932(std::string_view utf8);

// A stored text for display: bytes that are not code page 932 show as U+FFFD.
std::string ToDisplay(std::string_view cp932);

// UTF-8 code points: appended to a text, and read one at a time.
void AppendUtf8(std::string& out, char32_t character);
// The characters of valid UTF-8 text; nothing for invalid text.
std::optional<std::u32string> DecodeUtf8(std::string_view text);
// The character at `at` (moved past it) of text known to be UTF-8.
char32_t NextUtf8Character(std::string_view text, std::size_t& at);

// A Kor status for a message: "（状態 class/detail）".
std::string StatusWords(KORSTATUS status);

}  // namespace kor::catalogue
