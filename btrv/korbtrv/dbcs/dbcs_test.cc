// Tests of the code page 932 byte classes, the double-byte walk and
// comparison, and the binary-format float conversions (exact layouts,
// rounding, range limits, and random values against a wider-precision oracle).
#include "btrv/korbtrv/dbcs/dbcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace kor {
namespace {

// An inclusive pair of byte values; InRanges counts both ends as inside.
struct Range {
  int first;
  int last;
};

// True when c lies in any of the ranges; an empty list gives false.
bool InRanges(int c, std::initializer_list<Range> ranges) {
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// Each of the 256 byte values is checked against class sets built from the ranges, so a byte
// outside every range must give false or -1.
TEST(ByteClasses, EveryByteValue) {
  for (int c = 0; c <= 0xFF; ++c) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << c);
    const auto byte = static_cast<std::uint8_t>(c);
    const bool lead = InRanges(c, {{0x81, 0x9F}, {0xE0, 0xFC}});
    const bool trail = InRanges(c, {{0x40, 0x7E}, {0x80, 0xFC}});
    const bool kana = InRanges(c, {{0xA6, 0xAF}, {0xB1, 0xDD}});
    const bool alnum = InRanges(c, {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}});
    const bool single = InRanges(c, {{0x20, 0x7E}, {0xA0, 0xDF}});
    EXPECT_EQ(iskanji(byte) != 0, lead);
    EXPECT_EQ(iskanji2(byte) != 0, trail);
    EXPECT_EQ(iskmoji(c) != 0, kana);
    EXPECT_EQ(isalnmkana(c) != 0, alnum || kana);
    // With type 0, a lead byte gives 1, a printable single-byte character 0, anything else -1;
    // e.g. 0x82 gives 1, 0x41 gives 0, 0x07 gives -1.
    EXPECT_EQ(_mbbtype(byte, 0), lead ? 1 : single ? 0 : -1);
    // Type 2 must classify exactly as type 0, reading the byte as the start of a character.
    EXPECT_EQ(_mbbtype(byte, 2), _mbbtype(byte, 0));
    // Type 1 reads the byte as following a lead byte: only trail-range bytes give 2; e.g. 0x40
    // gives 2 but 0x7F gives -1.
    EXPECT_EQ(_mbbtype(byte, 1), trail ? 2 : -1);
    // A byte read through a signed char classifies as the same byte.
    const auto asSigned = static_cast<std::int32_t>(static_cast<signed char>(byte));
    // E.g. 0xB1 becomes -79 through signed char, and iskmoji(-79) must still agree with
    // iskmoji(0xB1).
    EXPECT_EQ(iskmoji(asSigned), iskmoji(c));
    EXPECT_EQ(isalnmkana(asSigned), isalnmkana(c));
  }
}

// -129 fits no signed char and 0x100 no byte, while 0x1B1 and 0x141 carry a kana byte and a letter
// byte in their low eight bits, so cutting the value to a byte would accept them.
TEST(ByteClasses, ValuesOutsideAByteAreFalse) {
  for (const std::int32_t c : {-129, 0x100, 0x1B1, 0x141, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(iskmoji(c), 0) << c;
    EXPECT_EQ(isalnmkana(c), 0) << c;
  }
  EXPECT_EQ(isalnmkana(-1), 0);  // EOF
}

// One _mbsbtype case: the text, the position asked about and the expected type (0 single, 1 lead,
// 2 trail, -1 invalid).
struct ByteTypeRow {
  const char* name;
  std::string text;  // the terminator is added by the test
  std::size_t nbyte;
  int type;
};
// gtest prints the row by its name in failure output instead of dumping its members.
void PrintTo(const ByteTypeRow& row, std::ostream* os) { *os << row.name; }

// In lead_with_bad_trail, 0x82 is followed by 0x20, which is no trail byte, so position 0 is
// invalid and the walk goes on one byte later, where the space is a single-byte character. In 82
// 82 A0 the second 0x82 follows a lead and is a trail, and 0xA0 then starts a new character.
const ByteTypeRow kByteTypes[] = {
    {"lead_with_trail", "\x82\xA0", 0, 1},
    {"trail_after_lead", "\x82\xA0", 1, 2},
    {"ascii_trail_after_lead", "\x83\x41", 1, 2},
    {"lead_before_terminator", "a\x82", 1, -1},
    {"lead_with_bad_trail", "\x82\x20x", 0, -1},
    {"character_after_bad_lead", "\x82\x20x", 1, 0},
    {"ascii_letter_at_start", "AB", 0, 0},
    {"ascii_letter_after_ascii", "AB", 1, 0},
    {"lead_range_byte_as_trail", "\x82\x82\xA0", 1, 2},
    {"kana_after_pair", "\x82\x82\xA0", 2, 0},
    {"half_width_kana", "\xB1", 0, 0},
    {"byte_80_alone", "a\x80", 1, -1},
    {"control_byte", "\x07", 0, -1},
    {"terminator", "ab", 2, -1},
    {"beyond_terminator", "a", 1000, -1},
    {"after_embedded_terminator", std::string("ab\0cd", 5), 3, -1},
};

class ByteType : public testing::TestWithParam<ByteTypeRow> {};

TEST_P(ByteType, AtPosition) {
  const ByteTypeRow& row = GetParam();
  // Exactly as long as the string, so that reading past its end is caught.
  std::vector<std::uint8_t> bytes(row.text.begin(), row.text.end());
  // The rows leave out the terminator; beyond_terminator asks for position 1000 of a two-byte
  // vector, which passes only if the walk stops at this byte.
  bytes.push_back(0);
  EXPECT_EQ(_mbsbtype(bytes.data(), row.nbyte), row.type);
}

INSTANTIATE_TEST_SUITE_P(Rows, ByteType, testing::ValuesIn(kByteTypes),
                         [](const auto& info) { return std::string(info.param.name); });

// A null string gives -1 rather than being read.
TEST(ByteTypeNull, IsInvalid) { EXPECT_EQ(_mbsbtype(nullptr, 0), -1); }

// sign is the expected sign of _mbscmp(left, right); the reversed call must give its negation.
struct CompareRow {
  const char* name;
  std::string left;
  std::string right;
  int sign;
};
void PrintTo(const CompareRow& row, std::ostream* os) { *os << row.name; }

// At the first difference the class decides before the value: in end_before_double_byte the
// terminator meets the lead byte 0x82 and sorts first, and in double_byte_after_ascii 0x82 sorts
// after 'a'.
const CompareRow kCompares[] = {
    {"equal", "abc", "abc", 0},
    {"both_empty", "", "", 0},
    {"longer_is_greater", "abc", "ab", 1},
    {"byte_order_within_ascii", "abc", "abd", -1},
    {"double_byte_after_ascii", "\x82\xA0", "a", 1},
    // 0xB1 is above 0x82, but a single-byte character sorts first.
    {"half_width_kana_before_double_byte", "\xB1", "\x82\xA0", -1},
    {"second_bytes_by_value", "\x82\xA0", "\x82\xA2", -1},
    {"end_before_double_byte", "a", "a\x82\xA0", -1},
    // Control bytes share the class of the terminator and compare by value.
    {"control_after_end", "a\x01", "a", 1},
    {"control_before_printable", "\x7F", "a", -1},
};

class Compare : public testing::TestWithParam<CompareRow> {};

// Reduces any result to -1, 0 or 1, e.g. Sign(-37) is -1, since only the sign of _mbscmp is
// checked.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST_P(Compare, OrderAndItsReverse) {
  const CompareRow& row = GetParam();
  // c_str supplies the terminator that _mbscmp stops on; both_empty compares two bare terminators.
  const auto* left = reinterpret_cast<const std::uint8_t*>(row.left.c_str());
  const auto* right = reinterpret_cast<const std::uint8_t*>(row.right.c_str());
  EXPECT_EQ(Sign(_mbscmp(left, right)), row.sign);
  EXPECT_EQ(Sign(_mbscmp(right, left)), -row.sign);
}

INSTANTIATE_TEST_SUITE_P(Rows, Compare, testing::ValuesIn(kCompares),
                         [](const auto& info) { return std::string(info.param.name); });

// Binary-format doubles are handled as their eight bytes, little-endian.
double FromBits(std::uint64_t bits) {
  // memcpy moves the bits without a numeric conversion, so a binary-format pattern is held as a
  // double unchanged.
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::uint64_t ToBits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Bytes written in storage order, byte 0 first.
std::uint64_t Msbin(std::initializer_list<int> bytes) {
  // E.g. for one, byte 7 (0x81) is shifted by 56 and the result is 0x8100000000000000.
  std::uint64_t bits = 0;
  int shift = 0;
  for (const int b : bytes) {
    bits |= static_cast<std::uint64_t>(b) << shift;
    shift += 8;
  }
  return bits;
}

struct LayoutRow {
  const char* name;
  double value;
  std::uint64_t msbin;
};
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

// Byte 7 is the exponent and bit 7 of byte 6 the sign, over a 55-bit fraction with an implicit
// leading 1: 1.0 has exponent 0x81, 3.0 = 1.5 * 2 sets the top fraction bit (byte 6 0x40), and
// -3.0 adds the sign (0xC0).
const LayoutRow kLayouts[] = {
    {"one", 1.0, Msbin({0, 0, 0, 0, 0, 0, 0x00, 0x81})},
    {"minus_one", -1.0, Msbin({0, 0, 0, 0, 0, 0, 0x80, 0x81})},
    {"half", 0.5, Msbin({0, 0, 0, 0, 0, 0, 0x00, 0x80})},
    {"two", 2.0, Msbin({0, 0, 0, 0, 0, 0, 0x00, 0x82})},
    {"three", 3.0, Msbin({0, 0, 0, 0, 0, 0, 0x40, 0x82})},
    {"minus_three", -3.0, Msbin({0, 0, 0, 0, 0, 0, 0xC0, 0x82})},
    {"ten", 10.0, Msbin({0, 0, 0, 0, 0, 0, 0x20, 0x84})},
    {"one_tenth", 0.1, Msbin({0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x4C, 0x7D})},
    {"largest", std::ldexp(2.0 - std::ldexp(1.0, -52), 126),
     Msbin({0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF})},
    {"smallest", std::ldexp(1.0, -128), Msbin({0, 0, 0, 0, 0, 0, 0x00, 0x01})},
};

class Layout : public testing::TestWithParam<LayoutRow> {};

TEST_P(Layout, BothDirectionsExact) {
  const LayoutRow& row = GetParam();
  double msbin = 0;
  // Each row's value fits IEEE's 52 fraction bits, so both directions must match bit for bit with
  // no rounding.
  ASSERT_EQ(_dieeetomsbin(&row.value, &msbin), 0);
  EXPECT_EQ(ToBits(msbin), row.msbin) << std::hex << ToBits(msbin);
  const double stored = FromBits(row.msbin);
  double ieee = 0;
  ASSERT_EQ(_dmsbintoieee(&stored, &ieee), 0);
  EXPECT_EQ(ToBits(ieee), ToBits(row.value)) << ieee;
}

INSTANTIATE_TEST_SUITE_P(Rows, Layout, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Values below 2^-128, the smallest layout value, become all-zero bytes with no sign; even 1.5 *
// 2^-129, closer to 2^-128 than to zero, does not round up.
TEST(ToMsbin, TooSmallBecomesZero) {
  for (const double value : {0.0, -0.0, std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(), std::ldexp(1.0, -129),
                             -std::ldexp(1.5, -129), -std::ldexp(1.0, -200)}) {
    // Every bit is set first, so an all-zero result proves that all eight bytes were written.
    double msbin = FromBits(~std::uint64_t{0});
    EXPECT_EQ(_dieeetomsbin(&value, &msbin), 0) << value;
    EXPECT_EQ(ToBits(msbin), 0u) << value;
  }
}

// 2^127 would need exponent byte 129 + 127 = 256, one past 0xFF, so it fails like infinity and
// NaN.
TEST(ToMsbin, TooLargeFailsAndLeavesTheDestination) {
  const std::uint64_t sentinel = 0x0123456789ABCDEF;
  for (const double value : {1e300, -1e300, std::ldexp(1.0, 127), std::ldexp(-1.0, 127),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
    double msbin = FromBits(sentinel);
    EXPECT_EQ(_dieeetomsbin(&value, &msbin), 1) << value;
    EXPECT_EQ(ToBits(msbin), sentinel) << value;
  }
}

// An exponent byte of 0 gives +0.0, even with the sign bit and fraction bytes set.
TEST(ToIeee, ExponentByteZeroIsZeroWhateverTheFraction) {
  for (const std::uint64_t bits : {std::uint64_t{0}, Msbin({1, 2, 3, 4, 5, 6, 0xFF, 0})}) {
    const double msbin = FromBits(bits);
    double ieee = FromBits(~std::uint64_t{0});
    EXPECT_EQ(_dmsbintoieee(&msbin, &ieee), 0);
    EXPECT_EQ(ToBits(ieee), 0u);
  }
}

struct RoundingRow {
  const char* name;
  std::uint64_t msbin;
  double value;
};
void PrintTo(const RoundingRow& row, std::ostream* os) { *os << row.name; }

// The gap between doubles in [1, 2), the weight of IEEE's last fraction bit.
const double kUlp = std::ldexp(1.0, -52);

// 1.0 in the binary format with the low fraction bytes below; the three
// lowest fraction bits do not fit into IEEE's 52.
const RoundingRow kRoundings[] = {
    {"below_half_rounds_down", Msbin({0x03, 0, 0, 0, 0, 0, 0, 0x81}), 1.0},
    {"tie_to_even_stays", Msbin({0x04, 0, 0, 0, 0, 0, 0, 0x81}), 1.0},
    {"tie_to_odd_rounds_up", Msbin({0x0C, 0, 0, 0, 0, 0, 0, 0x81}), 1.0 + 2 * kUlp},
    {"above_half_rounds_up", Msbin({0x05, 0, 0, 0, 0, 0, 0, 0x81}), 1.0 + kUlp},
    {"highest_dropped_rounds_up", Msbin({0x07, 0, 0, 0, 0, 0, 0, 0x81}), 1.0 + kUlp},
    {"odd_below_half_keeps", Msbin({0x0B, 0, 0, 0, 0, 0, 0, 0x81}), 1.0 + kUlp},
    {"carry_increments_exponent", Msbin({0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81}), 2.0},
    {"carry_keeps_sign", Msbin({0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81}), -2.0},
    {"carry_past_largest_exponent", Msbin({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF}),
     std::ldexp(1.0, 127)},
    {"all_ones_tie_rounds_down_when_even",
     Msbin({0xF4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81}), 2.0 - 2 * kUlp},
};

class Rounding : public testing::TestWithParam<RoundingRow> {};

// The low three bits of byte 0 are dropped, and bit 3 is one ulp: 0x04 is exactly half an ulp with
// bit 3 clear, so 1.0 stays; 0x0C has bit 3 set, so it rounds up to 0x10, 1 + 2 ulp. A round-up
// over an all-ones fraction carries into the exponent, giving 2.0.
TEST_P(Rounding, ToNearestTiesToEven) {
  const RoundingRow& row = GetParam();
  const double msbin = FromBits(row.msbin);
  double ieee = 0;
  ASSERT_EQ(_dmsbintoieee(&msbin, &ieee), 0);
  EXPECT_EQ(ToBits(ieee), ToBits(row.value)) << ieee << " expected " << row.value;
}

INSTANTIATE_TEST_SUITE_P(Rows, Rounding, testing::ValuesIn(kRoundings),
                         [](const auto& info) { return std::string(info.param.name); });

// Source and destination are the same double, as the header allows; -3.0 turns into its layout
// bytes and back.
TEST(Conversions, WorkInPlace) {
  double value = -3.0;
  ASSERT_EQ(_dieeetomsbin(&value, &value), 0);
  EXPECT_EQ(ToBits(value), Msbin({0, 0, 0, 0, 0, 0, 0xC0, 0x82}));
  ASSERT_EQ(_dmsbintoieee(&value, &value), 0);
  EXPECT_EQ(value, -3.0);
}

// Random tests print their seed; KOR_TEST_SEED replays one.
std::uint64_t Seed() {
  const char* fixed = std::getenv("KOR_TEST_SEED");
  // The seed is read as decimal, the same form that is printed, so a printed seed can be passed
  // back as it is.
  const std::uint64_t seed = fixed ? std::strtoull(fixed, nullptr, 10) : std::random_device{}();
  std::printf("KOR_TEST_SEED=%llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

TEST(RandomValues, IeeeInRangeComesBackExactly) {
  std::mt19937_64 random(Seed());
  // IEEE exponents 895..1149 are the binary format's 1..255.
  std::uniform_int_distribution<std::uint64_t> exponent(895, 1149);
  for (int i = 0; i < 200000; ++i) {
    // Keeps the sign and the 52 fraction bits of a random word and puts in an exponent from the
    // range, so each value is a normal double that the 55-bit fraction holds exactly.
    const std::uint64_t bits = (random() & 0x800FFFFFFFFFFFFF) | (exponent(random) << 52);
    const double value = FromBits(bits);
    double msbin = 0;
    ASSERT_EQ(_dieeetomsbin(&value, &msbin), 0) << value;
    double back = 0;
    ASSERT_EQ(_dmsbintoieee(&msbin, &back), 0);
    ASSERT_EQ(ToBits(back), bits) << value;
  }
}

TEST(RandomValues, MsbinMatchesExactValueRoundedToDouble) {
  static_assert(std::numeric_limits<long double>::digits >= 56,
                "the oracle needs the whole 56-bit significand");
  std::mt19937_64 random(Seed());
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = random();
    // Exercise ties often: half the values get the dropped bits 100.
    if (i % 2 == 0) bits = (bits & ~std::uint64_t{0x7}) | 0x4;
    const int exponentByte = static_cast<int>(bits >> 56);
    // Exponent byte 0 means zero whatever the fraction, which the oracle below would not give.
    if (exponentByte == 0) continue;
    // Bits 0..54 are the fraction; bit 55, the sign, is replaced by the implicit leading 1 to form
    // the 56-bit significand.
    const std::uint64_t significand = (bits & ((std::uint64_t{1} << 55) - 1)) | (std::uint64_t{1} << 55);
    // E.g. exponent byte 0x81 with a zero fraction gives 2^55 * 2^(129 - 129 - 55) = 1.0.
    long double exact = std::ldexp(static_cast<long double>(significand), exponentByte - 129 - 55);
    if ((bits >> 55) & 1) exact = -exact;
    const double msbin = FromBits(bits);
    double ieee = 0;
    ASSERT_EQ(_dmsbintoieee(&msbin, &ieee), 0);
    // Casting the exact long double to double rounds to nearest, ties to even, under the default
    // rounding mode; the conversion must give the same bits.
    ASSERT_EQ(ToBits(ieee), ToBits(static_cast<double>(exact))) << std::hex << bits;
  }
}

}  // namespace
}  // namespace kor
