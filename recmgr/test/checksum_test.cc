// The check stored with every record: its values are part of the file
// format, so they are pinned here for inputs on every path of the
// computation (bytes alone, words, the four lanes and their tails).
#include "recmgr/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kor::recmgr {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 2463534242u;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

TEST(ChecksumTest, StoredValuesStayTheSame) {
  struct Case {
    std::size_t size;
    std::uint32_t value;
  };
  const Case cases[] = {
      {0, 0u},
      {1, 552285127u},
      {7, 3176208483u},
      {8, 2946328509u},
      {9, 1219015171u},
      {63, 1227889334u},
      {64, 1038927300u},
      {65, 3814455750u},
      {95, 2854200261u},
      {96, 4197200427u},
      {127, 30442973u},
      {679, 2020462483u},
      {4096 + 13, 691335664u},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = Pattern(c.size);
    EXPECT_EQ(Crc32c(0, bytes.data(), bytes.size()), c.value) << c.size << " bytes";
  }
}

TEST(ChecksumTest, ShortInputsContinueAcrossCalls) {
  // Below 64 bytes the check is plain CRC-32C, which continues from one call
  // to the next: a record's position is checked first, then its bytes.
  const std::vector<std::uint8_t> bytes = Pattern(60);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const std::uint32_t first = Crc32c(0, bytes.data(), cut);
    EXPECT_EQ(Crc32c(first, bytes.data() + cut, bytes.size() - cut), Crc32c(0, bytes.data(), bytes.size())) << cut;
  }
  // The standard check value of CRC-32C.
  EXPECT_EQ(Crc32c(0, "123456789", 9), 0xE3069283u);
}

TEST(ChecksumTest, WordThenDataInOneCall) {
  // As a record's position and its bytes are checked.
  for (std::size_t size : {0, 1, 3, 4, 5, 8, 31, 63, 64, 65, 100, 679}) {
    const std::vector<std::uint8_t> data = Pattern(size);
    for (std::uint32_t word : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
      const std::uint8_t le[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                  static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
      EXPECT_EQ(Crc32cAfter(word, data.data(), size), Crc32c(Crc32c(0, le, 4), data.data(), size))
          << size << " bytes after " << word;
    }
  }
}

}  // namespace
}  // namespace kor::recmgr
