// The settings a first start of the catalogue program, and every
// installation, puts in place on a Linux desktop: web pages open in the
// user's browser; the Velmor client is looked for where local programs live.
#pragma once

#include <cstdint>
#include <string_view>

namespace kor::catalogue {

inline constexpr std::string_view kDefaultWebPath = "/usr/bin";
inline constexpr std::string_view kDefaultWebName = "x-www-browser";
inline constexpr std::string_view kDefaultWebPara = "";
inline constexpr std::string_view kDefaultVelmorPath = "/usr/local/bin";
inline constexpr std::string_view kDefaultVelmorName = "velmor";
inline constexpr std::uint32_t kDefaultFirstColor = 0x00FFFFA4;

}  // namespace kor::catalogue
