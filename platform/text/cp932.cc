// Code page 932 <-> UTF-8 through glibc iconv. "CP932" is Microsoft's table;
// "SJIS"/"SHIFT_JIS" map 0x5C, 0x7E and the wave-dash family differently and
// must not be used.
#include "platform/text/cp932.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace kor::platform {
namespace {

class Converter {
 public:
  // maxBytesPerInputByte bounds the output, so one allocation always suffices.
  Converter(const char* to, const char* from, std::size_t maxBytesPerInputByte)
      : cd_(iconv_open(to, from)), expansion_(maxBytesPerInputByte) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  TextConversion Run(std::string_view in) {
    TextConversion result;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return result;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out(in.size() * expansion_, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    if (srcLeft > 0 && iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
      // EILSEQ (no mapping or a bad sequence) or EINVAL (cut short); src
      // stops at the first byte of the character that failed.
      result.errorAt = in.size() - srcLeft;
      return result;
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    result.ok = true;
    result.text = std::move(out);
    return result;
  }

 private:
  iconv_t cd_;
  std::size_t expansion_;
};

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// glibc's table accepts a few code points that do not come back as
// themselves. Of those, the JIS forms of the wave dash, double vertical line,
// minus, em dash, cent, pound and not signs become the same JIS character in
// its Microsoft form, which is what a user typing them means. These do not:
// U+00A5 YEN SIGN and U+203E OVERLINE would turn into the backslash and the
// tilde, which are path separators and operators here, and glibc drops the
// tag characters U+E0000..U+E007F without a trace. Returns the offset of the
// first such character, or npos.
std::size_t FindUnsafeCodePoint(std::string_view utf8) {
  const auto at = [&](std::size_t i) {
    return i < utf8.size() ? static_cast<unsigned char>(utf8[i]) : 0;
  };
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    switch (at(i)) {
      case 0xC2:  // U+00A5 = C2 A5
        if (at(i + 1) == 0xA5) return i;
        break;
      case 0xE2:  // U+203E = E2 80 BE
        if (at(i + 1) == 0x80 && at(i + 2) == 0xBE) return i;
        break;
      case 0xF3:  // U+E0000..U+E007F = F3 A0 80 80 .. F3 A0 81 BF
        if (at(i + 1) == 0xA0 && (at(i + 2) == 0x80 || at(i + 2) == 0x81)) return i;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

TextConversion Unchanged(std::string_view ascii) {
  return TextConversion{true, std::string(ascii), 0};
}

}  // namespace

// One converter per direction for the process, used under a lock: the
// libraries are used by one thread at a time, but tests may run conversions
// in parallel. (Not thread-local storage: libraries loaded at run time would
// then carry dynamic TLS, which the leak checker of the sanitizer build
// cannot always walk.) Both tables map 0x00-0x7F to U+0000-U+007F, so ASCII
// text skips iconv entirely.
TextConversion Cp932ToUtf8(std::string_view cp932) {
  if (IsAscii(cp932)) return Unchanged(cp932);
  // A byte becomes at most three: a half-width katakana byte is U+FF61..U+FF9F.
  static Converter converter("UTF-8", "CP932", 3);
  static std::mutex lock;
  const std::lock_guard held(lock);
  return converter.Run(cp932);
}

TextConversion Utf8ToCp932(std::string_view utf8) {
  if (IsAscii(utf8)) return Unchanged(utf8);
  const std::size_t unsafe = FindUnsafeCodePoint(utf8);
  // Every character takes at most as many bytes in code page 932 as in UTF-8.
  static Converter converter("CP932", "UTF-8", 1);
  static std::mutex lock;
  const std::lock_guard held(lock);
  if (unsafe == std::string_view::npos) return converter.Run(utf8);
  // An earlier fault in the text is the one to report.
  TextConversion before = converter.Run(utf8.substr(0, unsafe));
  if (before.ok) return TextConversion{false, {}, unsafe};
  return before;
}

std::vector<StoredAs> CharactersStoredAsOthers(std::string_view utf8) {
  std::vector<StoredAs> changed;
  const TextConversion whole = Utf8ToCp932(utf8);
  if (!whole.ok) return changed;
  const TextConversion back = Cp932ToUtf8(whole.text);
  if (!back.ok || back.text == utf8) return changed;
  // Character by character: a UTF-8 character is its lead byte and the
  // continuation bytes (10xxxxxx) after it.
  for (std::size_t start = 0; start < utf8.size();) {
    std::size_t end = start + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    const std::string_view typed = utf8.substr(start, end - start);
    start = end;
    const TextConversion stored = Cp932ToUtf8(Utf8ToCp932(typed).text);
    if (stored.text == typed) continue;
    bool seen = false;
    for (const StoredAs& entry : changed) seen = seen || entry.typed == typed;
    if (!seen) changed.push_back(StoredAs{std::string(typed), stored.text});
  }
  return changed;
}

}  // namespace kor::platform
