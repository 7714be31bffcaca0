// The direct comparisons of filter terms (integers, unsigned values, plain
// bytes, terminated texts) must decide exactly as the ordering forms do, for
// random values of every length they serve; LIKE terms read the text of each
// field form, refuse what they cannot mean, and never bound a read.
#include "recmgr/extended_descriptor.h"

#include <gtest/gtest.h>

#include <random>

#include "recmgr/bytes.h"
#include "recmgr/key_types.h"

namespace kor::recmgr {
namespace {

// operand: the constant, or the operand of a LIKE term.
std::vector<std::uint8_t> OneTermDescriptor(std::uint8_t type, std::uint16_t length, std::uint8_t comparison,
                                            const std::vector<std::uint8_t>& operand) {
  std::vector<std::uint8_t> d(8 + 7 + operand.size() + 4, 0);
  StoreU16(d.data(), static_cast<std::uint16_t>(d.size()));
  d[2] = 'E';
  d[3] = 'G';
  StoreU16(&d[6], 1);
  d[8] = type;
  StoreU16(&d[9], length);
  d[13] = comparison;
  std::copy(operand.begin(), operand.end(), d.begin() + 15);
  StoreU16(&d[15 + operand.size()], 1);
  return d;
}

std::vector<std::uint8_t> LikeOperand(std::uint8_t trailing, std::string_view pattern) {
  std::vector<std::uint8_t> operand(3 + pattern.size());
  operand[0] = trailing;
  StoreU16(&operand[1], static_cast<std::uint16_t>(pattern.size()));
  std::copy(pattern.begin(), pattern.end(), operand.begin() + 3);
  return operand;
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

// The text a LIKE term matches: an lstring's counted bytes or the field's
// bytes, up to the first zero, without the trailing fill its rule names.
TEST(LikeTerms, TextOfEachForm) {
  struct Row {
    const char* name;
    std::uint8_t type;
    LikeTrailing trailing;
    std::string field;
    std::string text;
  };
  using namespace std::string_literals;
  const Row rows[] = {
      {"TerminatedEndsAtItsZero", kZstring, kKeepTrailing, "ab\0cd"s, "ab"},
      {"TerminatedFillsTheField", kZstring, kKeepTrailing, "ab  ", "ab  "},
      {"BlanksGoBeforeAZeroToo", kString, kDropBlanks, "a b \0x"s, "a b"},
      {"AllBlanks", kString, kDropBlanks, "    ", ""},
      {"WideBlanksAndBlanksGo", kString, kDropBlanksAndWideBlanks, "a\x81\x40 \x81\x40", "a"},
      {"WideBlankInsideACharacterStays", kString, kDropBlanksAndWideBlanks, "\x88\x81\x40 ", "\x88\x81\x40"},
      {"BlanksOfAFullTextGo", kZstring, kDropBlanksOfFullText, "ab  ", "ab"},
      {"BlanksBeforeAZeroStay", kZstring, kDropBlanksOfFullText, "ab \0"s, "ab "},
      {"CountedTakesItsCount", kLstring, kKeepTrailing, "\x03" "abcdef", "abc"},
      {"CountBeyondTheField", kLstring, kKeepTrailing, "\xFF" "ab", "ab"},
      {"CountedEndsAtAZero", kLstring, kKeepTrailing, "\x03" "a\0c"s, "a"},
      {"CountedEmpty", kLstring, kKeepTrailing, "\0abc"s, ""},
  };
  for (const Row& row : rows) {
    const auto field_length = static_cast<std::uint16_t>(row.field.size());
    const auto bytes = OneTermDescriptor(row.type, field_length, kCompareLike, LikeOperand(row.trailing, "%"));
    Descriptor d;
    ASSERT_EQ(ParseDescriptor(bytes.data(), bytes.size(), field_length, &d), kOk) << row.name;
    const auto* record = reinterpret_cast<const std::uint8_t*>(row.field.data());
    EXPECT_EQ(LikeText(d.terms[0], record), row.text) << row.name;
  }
}

TEST(LikeTerms, MatchAsTheSharedMatcherDoes) {
  const auto bytes = OneTermDescriptor(kString, 8, kCompareLike, LikeOperand(kDropBlanks, "%7_"));
  Descriptor d;
  ASSERT_EQ(ParseDescriptor(bytes.data(), bytes.size(), 8, &d), kOk);
  std::string scratch;
  for (const char* field : {"a77     ", "a7\x83\x41    ", "a7xy    ", "a7      "}) {
    const std::string_view text = LikeText(d.terms[0], reinterpret_cast<const std::uint8_t*>(field));
    EXPECT_EQ(Passes(d, reinterpret_cast<const std::uint8_t*>(field), &scratch), platform::CheckOfChar(text, "%7_"))
        << field;
  }
}

TEST(LikeTerms, MalformedTermsAreRefused) {
  struct Row {
    const char* name;
    std::uint8_t type;
    std::uint8_t comparison;
    std::vector<std::uint8_t> operand;
  };
  const Row rows[] = {
      {"MayEndTheRead", kZstring, kCompareLike | 0x20, LikeOperand(kKeepTrailing, "a%")},
      {"AgainstAField", kZstring, kCompareLike | 0x40, LikeOperand(kKeepTrailing, "a%")},
      {"WithoutCase", kZstring, kCompareLike | 0x80, LikeOperand(kKeepTrailing, "a%")},
      {"NotAText", kInteger, kCompareLike, LikeOperand(kKeepTrailing, "1%")},
      {"UnknownTrailingRule", kZstring, kCompareLike, LikeOperand(kDropBlanksOfFullText + 1, "a%")},
      {"PatternTooLong", kZstring, kCompareLike,
       LikeOperand(kKeepTrailing, std::string(platform::kMaxLikePattern + 1, '%'))},
      {"PatternPastTheDescriptor", kZstring, kCompareLike, {kKeepTrailing, 9, 0, 'a'}},
      {"NoPatternLength", kZstring, kCompareLike, {kKeepTrailing}},
  };
  for (const Row& row : rows) {
    const auto bytes = OneTermDescriptor(row.type, 4, row.comparison, row.operand);
    Descriptor d;
    EXPECT_EQ(ParseDescriptor(bytes.data(), bytes.size(), 8, &d), BTR_STATUS_INCORRECT_DESCRIPTOR) << row.name;
  }
  const auto longest = OneTermDescriptor(kZstring, 4, kCompareLike,
                                         LikeOperand(kKeepTrailing, std::string(platform::kMaxLikePattern, '%')));
  Descriptor d;
  EXPECT_EQ(ParseDescriptor(longest.data(), longest.size(), 8, &d), kOk);
}

// A LIKE term on the very bytes of a key's first segment is judged on the
// record, and never ends the read, where an equality there would do both.
TEST(LikeTerms, NeverJudgedOnEntriesNorEndTheRead) {
  Key key;
  Segment segment;
  segment.offset = 0;
  segment.length = 8;
  segment.type = kZstring;
  key.segments.push_back(segment);
  key.length = 8;

  const auto like = OneTermDescriptor(kZstring, 8, kCompareLike, LikeOperand(kKeepTrailing, "ab%"));
  Descriptor d;
  ASSERT_EQ(ParseDescriptor(like.data(), like.size(), 8, &d), kOk);
  EXPECT_FALSE(Judge(d, &key).on_entries());
  EXPECT_EQ(ReadEnd(d, key, true).count, 0u);

  const auto equal = OneTermDescriptor(kZstring, 8, 1 | 0x20, std::vector<std::uint8_t>{'a', 'b', 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(ParseDescriptor(equal.data(), equal.size(), 8, &d), kOk);
  EXPECT_TRUE(Judge(d, &key).on_entries());
  EXPECT_EQ(ReadEnd(d, key, true).count, 1u);
}

}  // namespace
}  // namespace kor::recmgr
