// A seam for tests of the layers above the file layer: makes coming reads,
// writes or flushes fail or come up short, so that full disks, failing
// devices and truncated files can be tested without them.
#pragma once

#include <cstdint>

namespace kor::platform {

enum class FileFaultKind {
  kWriteError,  // FileWrite fails with rc and writes nothing
  kShortWrite,  // FileWrite writes at most `bytes` bytes and reports success
  kReadError,   // FileRead fails with rc and reads nothing
  kShortRead,   // FileRead reads at most `bytes` bytes
  kFlushError,  // FileFlush fails with rc
};

struct FileFault {
  FileFaultKind kind = FileFaultKind::kWriteError;
  std::uint32_t skip = 0;   // calls of that kind that pass untouched first
  std::uint32_t count = 1;  // calls hit after those
  std::uint32_t rc = 112;   // the return code of the error kinds (112: disk full)
  std::uint32_t bytes = 0;  // the bytes moved by the short kinds
};

// Arms one fault in this copy of the file layer, replacing any armed fault.
// The file layer is linked into every library that uses it, so a fault set
// from a test reaches the code linked into the same program.
void SetFileFault(const FileFault& fault);
void ClearFileFault();

// Calls that a fault has hit since it was armed.
std::uint32_t FileFaultHits();

}  // namespace kor::platform
