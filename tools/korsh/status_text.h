// The words korsh and korload print for a Kor API status: "ok", or the
// status in hex with the name of its class, its class and detail numbers,
// and for the detail numbers a user meets what happened in words.
#pragma once

#include <string>

#include "kor/korapi.h"

namespace kor::korsh {

// "ok" for 0; otherwise for example
// "status 0x0009000A: end of data (class 10, detail 9)", or with words
// "status 0x00500007: ... (class 11, detail 80): conflict: ...".
std::string StatusMessage(KORSTATUS status);

// What a detail number means in words, or null for one without words.
const char* DetailText(USHORT detail);

}  // namespace kor::korsh
