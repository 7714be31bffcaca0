// Conversions between the tables' code page and the window's UTF-8.
#include "catalogue/core/text.h"

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "platform/text/cp932.h"

namespace kor::catalogue {

bool IsLeadByte932(unsigned char byte) { return kor::iskanji(byte) != 0; }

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

}  // namespace kor::catalogue
