// Fuzz target of the schema file reader: any bytes are either refused with a
// status or read into a schema that writes and reads back unchanged.
#include <cstddef>
#include <cstdint>

#include "btrv/korbtrv/schema/fuzz/schema_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kor::schema_fuzz::CheckImageRoundTrip(data, size);
  return 0;
}
