// The direct comparisons of filter terms (integers, unsigned values, plain
// bytes, terminated texts) must decide exactly as the ordering forms do, for
// random values of every length they serve.
#include "recmgr/extended_descriptor.h"

#include <gtest/gtest.h>

#include <random>

#include "recmgr/bytes.h"
#include "recmgr/key_types.h"

namespace kor::recmgr {
namespace {

std::vector<std::uint8_t> OneTermDescriptor(std::uint8_t type, std::uint16_t length, std::uint8_t comparison,
                                            const std::vector<std::uint8_t>& constant) {
  std::vector<std::uint8_t> d(8 + 7 + length + 4, 0);
  StoreU16(d.data(), static_cast<std::uint16_t>(d.size()));
  d[2] = 'E';
  d[3] = 'G';
  StoreU16(&d[6], 1);
  d[8] = type;
  StoreU16(&d[9], length);
  d[13] = comparison;
  std::copy(constant.begin(), constant.end(), d.begin() + 15);
  StoreU16(&d[15 + length], 1);
  return d;
}

TEST(FilterTerms, DirectComparisonsAgreeWithOrderingForms) {
  std::mt19937 random(20240611);
  struct Shape {
    std::uint8_t type;
    std::uint16_t length;
  };
  const Shape shapes[] = {{kInteger, 1},       {kInteger, 2},        {kInteger, 4},        {kInteger, 8},
                          {kAutoIncrement, 4}, {kUnsignedBinary, 1}, {kUnsignedBinary, 2}, {kUnsignedBinary, 8},
                          {kLogical, 2},       {kString, 5},         {kZstring, 6}};
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 300; ++round) {
      std::vector<std::uint8_t> field(shape.length);
      std::vector<std::uint8_t> constant(shape.length);
      for (auto& b : field) b = static_cast<std::uint8_t>(random());
      // Often equal, or equal but for the last byte, so that ties are tried.
      if (round % 3 == 0)
        constant = field;
      else
        for (auto& b : constant) b = static_cast<std::uint8_t>(random());
      if (round % 5 == 0) constant.back() = field.back();
      // Terminated texts end at their first zero; what follows it counts for nothing.
      if (shape.type == kZstring && round % 2 == 0) field[random() % shape.length] = 0;
      if (shape.type == kZstring && round % 4 < 2) constant[random() % shape.length] = 0;
      const int order = CompareValues(shape.type, field.data(), constant.data(), shape.length, false);
      for (std::uint8_t comparison = 1; comparison <= 6; ++comparison) {
        const auto bytes = OneTermDescriptor(shape.type, shape.length, comparison, constant);
        Descriptor d;
        ASSERT_EQ(ParseDescriptor(bytes.data(), bytes.size(), shape.length, &d), kOk);
        const bool expected = comparison == 1   ? order == 0
                              : comparison == 2 ? order > 0
                              : comparison == 3 ? order < 0
                              : comparison == 4 ? order != 0
                              : comparison == 5 ? order >= 0
                                                : order <= 0;
        std::string scratch;
        EXPECT_EQ(Passes(d, field.data(), &scratch), expected)
            << "type " << int(shape.type) << " length " << shape.length << " comparison " << int(comparison);
      }
    }
  }
}

// A cached descriptor must never stand in for different bytes, a different
// record length, or a descriptor that no longer fits the buffer.
TEST(DescriptorCache, ReusesOnlyTheSameBytesForTheSameRecords) {
  DescriptorCache cache;
  const Descriptor* d = nullptr;
  std::string scratch;
  std::vector<std::uint8_t> record(8, 0);
  record[0] = 5;
  auto equals = OneTermDescriptor(kInteger, 4, 1, {5, 0, 0, 0});
  ASSERT_EQ(cache.Parse(equals.data(), equals.size(), 8, &d), kOk);
  EXPECT_TRUE(Passes(*d, record.data(), &scratch));
  ASSERT_EQ(cache.Parse(equals.data(), equals.size(), 8, &d), kOk);
  EXPECT_TRUE(Passes(*d, record.data(), &scratch));

  equals[15] = 6;  // the caller wrote a new constant into the same buffer
  ASSERT_EQ(cache.Parse(equals.data(), equals.size(), 8, &d), kOk);
  EXPECT_FALSE(Passes(*d, record.data(), &scratch));

  EXPECT_EQ(cache.Parse(equals.data(), equals.size(), 3, &d), BTR_STATUS_INCORRECT_DESCRIPTOR)
      << "the field lies outside records of 3 bytes";
  EXPECT_EQ(cache.Parse(equals.data(), equals.size() - 1, 8, &d), BTR_STATUS_DATA_BUFFER_LENGTH)
      << "the buffer no longer holds the whole descriptor";
  auto broken = equals;
  broken[3] = 'X';
  EXPECT_EQ(cache.Parse(broken.data(), broken.size(), 8, &d), BTR_STATUS_INCORRECT_DESCRIPTOR);
  ASSERT_EQ(cache.Parse(equals.data(), equals.size(), 8, &d), kOk);
  EXPECT_FALSE(Passes(*d, record.data(), &scratch));
}

}  // namespace
}  // namespace kor::recmgr

namespace kor::recmgr {
namespace {

TEST(FilterTerms, TextFieldsMayBeLongerThanAnyKey) {
  std::vector<std::uint8_t> constant(1024, 0);
  std::memcpy(constant.data(), "needle", 6);
  const auto text = OneTermDescriptor(kZstring, 1024, 1, constant);
  Descriptor d;
  ASSERT_EQ(ParseDescriptor(text.data(), text.size(), 2000, &d), kOk);
  std::vector<std::uint8_t> record(2000, 0);
  std::memcpy(record.data(), "needle\0junk", 11);
  std::string scratch;
  EXPECT_TRUE(Passes(d, record.data(), &scratch));
  record[1] = 'x';
  EXPECT_FALSE(Passes(d, record.data(), &scratch));
  EXPECT_EQ(ParseDescriptor(text.data(), text.size(), 1000, &d), BTR_STATUS_INCORRECT_DESCRIPTOR)
      << "the field must lie within the record";
  const auto odd_integer = OneTermDescriptor(kInteger, 3, 1, {1, 2, 3});
  EXPECT_EQ(ParseDescriptor(odd_integer.data(), odd_integer.size(), 2000, &d), BTR_STATUS_INCORRECT_DESCRIPTOR);
}

}  // namespace
}  // namespace kor::recmgr
