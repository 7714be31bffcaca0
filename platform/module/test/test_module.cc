// A module for the loader's tests: one entry that names the copy it is.
#include "kor/kortypes.h"

#ifndef MODULE_COPY
#define MODULE_COPY "unknown"
#endif

KOR_API const char* ModuleCopy() noexcept { return MODULE_COPY; }
