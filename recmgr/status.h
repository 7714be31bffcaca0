// The status type of the record manager's internals: the public status
// numbers, carried as a 16-bit value from the deepest helper to the caller.
#pragma once

#include <cstdint>

#include "kor/btrcalls.h"

namespace kor::recmgr {

using Status = std::int16_t;

inline constexpr Status kOk = BTR_STATUS_SUCCESS;

}  // namespace kor::recmgr
