/*
 * Computes the checksum of stored records: CRC-32C steps, either by the processor's crc32
 * instructions or by a 256-entry table built at compile time, picked once per process by a CPU
 * feature check. Both paths run the same Lanes loop, templated on a step type whose Byte, Word and
 * Half give equal results, so the choice never changes the value. Crc32c inverts the incoming and
 * outgoing crc, so a caller starts from 0 and may chain calls on inputs under 64 bytes.
 * Crc32cAfter starts from all ones, feeds the 4-byte word and then the data, and inverts only at
 * the end.
 */
#include "recmgr/checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace kor::recmgr {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;  // reflected

// Entry i is byte i run through eight reflected shift-and-xor steps, lowest bit first; entry 0 is
// 0.
constexpr std::array<std::uint32_t, 256> kTable = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
    t[i] = c;
  }
  return t;
}();

// memcpy reads 8 bytes at any alignment in host order, and Word then consumes them lowest byte
// first.
std::uint64_t LoadWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

std::uint32_t LoadHalf(const std::uint8_t* p) {
  // The top byte is widened to 32 bits before its shift by 24, since shifting an int-promoted byte
  // of 0x80 or more that far would overflow int.
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// CRC-32C steps, by table.
struct ByTable {
  // Folds one byte in: the low byte of crc xor b picks the table entry, which is xored with the
  // remaining 24 bits.
  static std::uint32_t Byte(std::uint32_t crc, std::uint8_t b) { return kTable[(crc ^ b) & 0xFF] ^ (crc >> 8); }
  static std::uint32_t Word(std::uint32_t crc, std::uint64_t w) {
    for (int i = 0; i < 8; ++i, w >>= 8) crc = Byte(crc, static_cast<std::uint8_t>(w));
    return crc;
  }
  static std::uint32_t Half(std::uint32_t crc, std::uint32_t w) {
    for (int i = 0; i < 4; ++i, w >>= 8) crc = Byte(crc, static_cast<std::uint8_t>(w));
    return crc;
  }
};

// Four CRC-32C lanes over interleaved 8-byte words while 32 bytes remain
// (independent chains keep the processor's pipeline full), folded into one,
// then the rest byte by byte. Both implementations give the same value.
template <class Step>
std::uint32_t Lanes(std::uint32_t crc, const std::uint8_t* p,
                                                          std::size_t size) {
  // Lanes start only at 64 bytes, then run while 32 remain. With 100 bytes: three rounds (100, 68,
  // 36, leaving 4), fold, no 8-byte word, one Half. With 63: no lanes, seven words, one Half,
  // three bytes.
  if (size >= 64) {
    // The lanes are named, not an array: an array's loop stayed a loop with
    // the lanes in memory, three times the instructions.
    std::uint32_t a = crc, b = 0, c = 0, d = 0;
    for (; size >= 32; p += 32, size -= 32) {
      a = Step::Word(a, LoadWord(p));
      b = Step::Word(b, LoadWord(p + 8));
      c = Step::Word(c, LoadWord(p + 16));
      d = Step::Word(d, LoadWord(p + 24));
    }
    // Each later lane's 32-bit value is fed as a 64-bit word into the running crc, which is why
    // long inputs differ from plain CRC-32C.
    crc = Step::Word(Step::Word(Step::Word(a, b), c), d);
  }
  for (; size >= 8; p += 8, size -= 8) crc = Step::Word(crc, LoadWord(p));
  if (size >= 4) {
    crc = Step::Half(crc, LoadHalf(p));
    p += 4;
    size -= 4;
  }
  for (; size > 0; ++p, --size) crc = Step::Byte(crc, *p);
  return crc;
}

// A 4-byte little-endian word, then the lanes over the data.
template <class Step>
std::uint32_t AfterWord(std::uint32_t word, const std::uint8_t* p, std::size_t size) {
  // Starts from all ones, so any incoming crc is ignored.
  return Lanes<Step>(Step::Half(~std::uint32_t{0}, word), p, size);
}

std::uint32_t TableChecksum(std::uint32_t crc, const std::uint8_t* p, std::size_t size) {
  return Lanes<ByTable>(crc, p, size);
}

std::uint32_t TableChecksumAfter(std::uint32_t word, const std::uint8_t* p, std::size_t size) {
  return AfterWord<ByTable>(word, p, size);
}

#if defined(__x86_64__)
struct ByInstruction {
  // The target attribute lets these functions use SSE4.2 in a file otherwise built without it;
  // they are reached only after HasInstruction is true.
  __attribute__((target("sse4.2"))) static std::uint32_t Byte(std::uint32_t crc, std::uint8_t b) {
    return _mm_crc32_u8(crc, b);
  }
  __attribute__((target("sse4.2"))) static std::uint32_t Word(std::uint32_t crc, std::uint64_t w) {
    return static_cast<std::uint32_t>(_mm_crc32_u64(crc, w));
  }
  __attribute__((target("sse4.2"))) static std::uint32_t Half(std::uint32_t crc, std::uint32_t w) {
    return _mm_crc32_u32(crc, w);
  }
};

// (Flattened: the steps are inlined here, where the instruction may be used.)
__attribute__((target("sse4.2"), flatten)) std::uint32_t InstructionChecksum(std::uint32_t crc, const std::uint8_t* p,
                                                                    std::size_t size) {
  return Lanes<ByInstruction>(crc, p, size);
}

__attribute__((target("sse4.2"), flatten)) std::uint32_t InstructionChecksumAfter(std::uint32_t word,
                                                                         const std::uint8_t* p, std::size_t size) {
  return AfterWord<ByInstruction>(word, p, size);
}

bool HasInstruction() {
  // The static local is computed once, on first call; __builtin_cpu_init comes first so the check
  // also works when called before the runtime has set up its CPU data.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
  }();
  return has;
}
#endif

}  // namespace

std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  crc = ~crc;
#if defined(__x86_64__)
  if (HasInstruction()) return ~InstructionChecksum(crc, p, size);
#endif
  return ~TableChecksum(crc, p, size);
}

std::uint32_t Crc32cAfter(std::uint32_t word, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
#if defined(__x86_64__)
  if (HasInstruction()) return ~InstructionChecksumAfter(word, p, size);
#endif
  return ~TableChecksumAfter(word, p, size);
}

}  // namespace kor::recmgr
