// Fuzzes the profile text reader and editor: any file text must read without
// a fault, and a key set by an edit must read back as exactly its block,
// deleted keys and applications must read as missing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/profile/profile_format.h"

namespace {

namespace format = kor::platform::profile_format;

// A name for the edit from the input: zero bytes are not possible in names.
std::string TakeName(std::string_view& input, std::size_t length) {
  std::string name(input.substr(0, length));
  input.remove_prefix(name.size());
  for (char& c : name) {
    if (c == '\0') c = '0';
  }
  return name.empty() ? std::string("k") : name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 3) return 0;
  const std::size_t appLength = static_cast<std::uint8_t>(input[0]) % 8;
  const std::size_t keyLength = static_cast<std::uint8_t>(input[1]) % 8;
  const std::size_t blockLength = static_cast<std::uint8_t>(input[2]) % 64;
  input.remove_prefix(3);
  const std::string app = TakeName(input, appLength);
  const std::string key = TakeName(input, keyLength);
  const std::string block(input.substr(0, blockLength));
  input.remove_prefix(block.size());
  const std::string_view content = input;

  (void)format::FindBlock(content, app, key);
  const std::string set = format::ApplyEdit(content, {app, key, block});
  if (format::FindBlock(set, app, key) != block) std::abort();
  const std::string deletedKey = format::ApplyEdit(set, {app, key, std::nullopt});
  if (format::FindBlock(deletedKey, app, key)) std::abort();
  const std::string deletedApp = format::ApplyEdit(set, {app, std::nullopt, std::nullopt});
  if (format::FindBlock(deletedApp, app, key)) std::abort();
  return 0;
}
