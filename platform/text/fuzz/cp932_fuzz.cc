// Fuzzes both directions of the code page 932 converter: whatever converts
// must convert back, and the second round trip must be stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/cp932.h"

namespace {

using kor::platform::TextConversion;
using Convert = TextConversion (*)(std::string_view);

void CheckRoundTrip(std::string_view input, Convert there, Convert back) {
  const TextConversion first = there(input);
  if (!first.ok) {
    if (first.errorAt >= input.size() || !first.text.empty()) std::abort();
    return;
  }
  const TextConversion returned = back(first.text);
  if (!returned.ok) std::abort();
  const TextConversion again = there(returned.text);
  if (!again.ok || again.text != first.text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip(input, kor::platform::Cp932ToUtf8, kor::platform::Utf8ToCp932);
  CheckRoundTrip(input, kor::platform::Utf8ToCp932, kor::platform::Cp932ToUtf8);
  return 0;
}
