// Fuzzes both directions of the code page 932 converter: whatever converts
// must convert back, and the second round trip must be stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/cp932.h"

using kor::platform::Cp932ToUtf8;
using kor::platform::TextConversion;
using kor::platform::Utf8ToCp932;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const TextConversion utf8 = Cp932ToUtf8(input);
  if (utf8.ok) {
    const TextConversion cp932 = Utf8ToCp932(utf8.text);
    if (!cp932.ok) std::abort();
    const TextConversion again = Cp932ToUtf8(cp932.text);
    if (!again.ok || again.text != utf8.text) std::abort();
  } else if (utf8.errorAt >= size || !utf8.text.empty()) {
    std::abort();
  }

  const TextConversion cp932 = Utf8ToCp932(input);
  if (cp932.ok) {
    const TextConversion back = Cp932ToUtf8(cp932.text);
    if (!back.ok) std::abort();
    const TextConversion again = Utf8ToCp932(back.text);
    if (!again.ok || again.text != cp932.text) std::abort();
  } else if (cp932.errorAt >= size || !cp932.text.empty()) {
    std::abort();
  }
  return 0;
}
