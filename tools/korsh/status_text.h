// The words korsh prints for a Kor API status: "ok", or the status in hex
// with the name of its class and its class and detail numbers.
#pragma once

#include <string>

#include "kor/korapi.h"

namespace kor::korsh {

// "ok" for 0; otherwise for example
// "status 0x0009000A: end of data (class 10, detail 9)".
std::string StatusMessage(KORSTATUS status);

}  // namespace kor::korsh
