// The property that the schema reader must keep for any input: a refused
// image changes nothing; an accepted one writes an image that reads back
// and writes again to the same bytes.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "btrv/korbtrv/schema/schema.h"

namespace kor::schema_fuzz {

// Returns the status of reading data; aborts when the property breaks.
inline USHORT CheckImageRoundTrip(const BYTE* data, std::size_t size) {
  auto first = std::make_unique<SINF>();
  const USHORT rc = _ScmParseImage(data, size, first.get());
  if (rc != 0) {
    const SINF untouched{};
    if (std::memcmp(&first->field, &untouched.field, sizeof untouched.field) != 0) std::abort();
    return rc;
  }
  const STIM stamp{1, 2, 3, 4, 5, 6, 1995};
  std::vector<BYTE> written(kScmMaxImageSize);
  const std::size_t writtenSize = _ScmBuildImage(first.get(), stamp, stamp, written.data());
  auto second = std::make_unique<SINF>();
  if (_ScmParseImage(written.data(), writtenSize, second.get()) != 0) std::abort();
  std::vector<BYTE> rewritten(kScmMaxImageSize);
  const std::size_t rewrittenSize = _ScmBuildImage(second.get(), stamp, stamp, rewritten.data());
  if (rewrittenSize != writtenSize || std::memcmp(written.data(), rewritten.data(), writtenSize) != 0) std::abort();
  return 0;
}

}  // namespace kor::schema_fuzz
