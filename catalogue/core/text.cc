// Conversions between the tables' code page and the window's UTF-8.
#include "catalogue/core/text.h"

#include <algorithm>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "platform/text/cp932.h"

namespace kor::catalogue {

bool IsLeadByte932(unsigned char byte) { return kor::iskanji(byte) != 0; }

// Failure gives an empty string, which callers cannot tell apart from an empty input; TypedToCp932
// below keeps the two cases apart.
std::string ToCp932OrEmpty(std::string_view utf8) {
  platform::TextConversion converted = platform::Utf8ToCp932(utf8);
  return converted.ok ? std::move(converted.text) : std::string();
}

std::optional<std::string> TypedToCp932(std::string_view utf8) {
  platform::TextConversion converted = platform::Utf8ToCp932(utf8);
  if (!converted.ok) return std::nullopt;
  return std::move(converted.text);
}

std::string ToDisplay(std::string_view cp932) {
  std::string shown;
  while (!cp932.empty()) {
    // Each pass converts the whole rest, and success ends the loop there. For example, bytes A,
    // one bad byte, B fail with errorAt 1, so A is kept, U+FFFD is added, two bytes are dropped,
    // and the next pass returns B.
    platform::TextConversion part = platform::Cp932ToUtf8(cp932);
    if (part.ok) return shown + part.text;
    // Keep what converts before the bad byte, mark the byte and go on after it.
    const platform::TextConversion good = platform::Cp932ToUtf8(cp932.substr(0, part.errorAt));
    if (good.ok) shown += good.text;
    shown += "\xEF\xBF\xBD";
    cp932.remove_prefix(part.errorAt + 1);
  }
  return shown;
}

// Encodes one code point in 1 to 4 bytes, chosen by its range; for example 0x3042 is below 0x10000
// and becomes E3 81 82.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// The length of the character a lead byte starts, 0 for a byte that starts none.
std::size_t Utf8Length(unsigned char lead) {
  // Reads the lead byte's top bits: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4; a
  // continuation byte 10xxxxxx, or any byte from 0xF8 up, gives 0.
  return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
}

}  // namespace

std::optional<std::u32string> DecodeUtf8(std::string_view text) {
  std::u32string characters;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(static_cast<unsigned char>(text[at]));
    // The whole sequence is checked first, so NextUtf8Character is only handed complete
    // characters; a text cut off inside a character gives nothing.
    if (length == 0 || at + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    characters += NextUtf8Character(text, at);
  }
  return characters;
}

char32_t NextUtf8Character(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // A byte that starts no character counts as one byte and comes back as its own value, so the
  // caller always moves forward.
  const std::size_t length = std::max<std::size_t>(Utf8Length(lead), 1);
  // The mask keeps the lead's payload bits: for 0xE3, length 3, 0x7F>>3 is 0x0F, which gives 3;
  // the continuation bytes 81 82 then make 0x3042.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length && at + k < text.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  at += length;
  return c;
}

std::string StatusWords(KORSTATUS status) {
  return "（状態 " + std::to_string(KOR_STATUS_CLASS(status)) + "/" + std::to_string(KOR_STATUS_DETAIL(status)) + "）";
}

}  // namespace kor::catalogue
