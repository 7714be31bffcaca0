// Status messages of korsh: a backend status carries a class (1-15) in its
// low 16 bits and a detail number in its high 16 bits; the class names tell
// the user what kind of trouble it is without a list of every number.
#include "tools/korsh/status_text.h"

#include <array>
#include <cstdio>

namespace kor::korsh {
namespace {

constexpr std::array<const char*, 16> kClassNames = {
    "unknown class",                     // 0: no backend sends it
    "invalid operation or not available",
    "wrong argument",
    "limit exceeded",
    "file or name not found",
    "wrong owner",
    "file held by another user",
    "key problem",
    "input/output failure",
    "lost or invalid position",
    "end of data",
    "record held by another user",
    "transaction problem",
    "resources exhausted",
    "server or session failure",
    "other error",
};

std::string Hex(KORSTATUS status) {
  char text[24];
  std::snprintf(text, sizeof text, "status 0x%08X: ", status);
  return text;
}

}  // namespace

std::string StatusMessage(KORSTATUS status) {
  if (status == 0) return "ok";
  if (status == KOR_STATUS_FAILED) return Hex(status) + "the call failed before it reached an engine";
  if (status == KOR_STATUS_NO_LOGIN) {
    return Hex(status) + "no login, or the engine does not offer this call (class 1, detail 0)";
  }
  const unsigned errorClass = KOR_STATUS_CLASS(status);
  const char* name = errorClass < kClassNames.size() ? kClassNames[errorClass] : "unknown class";
  std::string message = Hex(status) + name + " (class " + std::to_string(errorClass) + ", detail " +
                        std::to_string(KOR_STATUS_DETAIL(status)) + ")";
  // What the user can do about it, where the status alone does not say.
  if (errorClass == 5 && KOR_STATUS_DETAIL(status) == 51) {
    message += ": the table is protected by the owner name of the user who created it; log in with that user "
               "name (login - NAME) to open it";
  }
  return message;
}

}  // namespace kor::korsh
