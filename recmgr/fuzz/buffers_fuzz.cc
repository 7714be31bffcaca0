// Feeds arbitrary bytes to the parsers of caller buffers: create and
// create-index buffers, extended descriptors, and stored descriptions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "recmgr/extended_descriptor.h"
#include "recmgr/file_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kor::recmgr;
  FileSpec spec;
  if (ParseCreateBuffer(data, size, &spec) == kOk) {
    FileSpec again;
    // A create buffer that parses must survive the stored form, and if DeserializeSpec refuses it,
    // the trap stops the run.
    if (!DeserializeSpec(SerializeSpec(spec), &again)) __builtin_trap();
    std::string stat(StatLength(spec), '\0');
    WriteStat(spec, 1, {}, reinterpret_cast<std::uint8_t*>(stat.data()));
    Key key;
    // The same bytes are also tried as one new key for the spec just parsed, and the status is
    // ignored.
    ParseKeyBuffer(data, size, spec, &key);
  }
  DeserializeSpec(std::string(reinterpret_cast<const char*>(data), size), &spec);
  Descriptor d;
  // Extraction runs over a 0xFFFF-byte record of zeros, and the output is sized by ExtractedSize.
  if (ParseDescriptor(data, size, 0xFFFF, &d) == kOk) {
    std::string record(0xFFFF, '\0');
    std::string scratch;
    Passes(d, reinterpret_cast<const std::uint8_t*>(record.data()), &scratch);
    std::string out(ExtractedSize(d, record.size()), '\0');
    Extract(d, reinterpret_cast<const std::uint8_t*>(record.data()), record.size(),
            reinterpret_cast<std::uint8_t*>(out.data()));
  }
  return 0;
}
