// Code page 932 <-> UTF-8 through glibc iconv. "CP932" is Microsoft's table;
// "SJIS"/"SHIFT_JIS" map 0x5C, 0x7E and the wave-dash family differently and
// must not be used.
#include "platform/text/cp932.h"

#include <iconv.h>

#include <cerrno>

namespace kor::platform {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  TextConversion Run(std::string_view in) {
    TextConversion result;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return result;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out(in.size() * 3 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
      if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        const size_t used = static_cast<size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = out.size() - used;
        continue;
      }
      // EILSEQ (no mapping or a bad sequence) or EINVAL (cut short).
      result.errorAt = in.size() - srcLeft;
      return result;
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    result.ok = true;
    result.text = std::move(out);
    return result;
  }

 private:
  iconv_t cd_;
};

}  // namespace

// One converter per direction and thread: the libraries are used by one
// thread at a time, but tests may run conversions in parallel.
TextConversion Cp932ToUtf8(std::string_view cp932) {
  thread_local Converter converter("UTF-8", "CP932");
  return converter.Run(cp932);
}

TextConversion Utf8ToCp932(std::string_view utf8) {
  thread_local Converter converter("CP932", "UTF-8");
  return converter.Run(utf8);
}

}  // namespace kor::platform
