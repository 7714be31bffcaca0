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

// A LIKE term on a segment whose form in the entries is the field's bytes
// (an ascending zstring or string with case) is judged on the entries, with
// the answer the record gives; it never bounds the entries nor ends a read.
// On any other segment it is judged on the record.
TEST(LikeTerms, JudgedOnEntriesWhereTheFormIsTheFieldsBytes) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::uint8_t type;
    std::uint16_t flags;
    bool on_entries;
  };
  const Row rows[] = {
      {"Zstring", kZstring, 0, true},
      {"String", kString, 0, true},
      {"Descending", kZstring, kKeyDescending, false},
      {"WithoutCase", kZstring, kKeyCaseInsensitive, false},
      {"Counted", kLstring, 0, false},
  };
  const std::string values[] = {"ab\0xyz\0\0"s, "abcdefgh", "ab      ", "\x83\x41" "b\0\0\0\0\0"s, "        ",
                                "\0\0\0\0\0\0\0\0"s, "xab7\0ab7"s, "\x05" "ab7\0\0\0\0"s};
  const char* patterns[] = {"ab%", "%b%", "%", "a_", "%\x83\x41%", "%7", "_b%"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Key key;
    Segment first;  // another field before, so that the form lies inside the entry
    first.offset = 8;
    first.length = 2;
    first.type = kInteger;
    Segment segment;
    segment.offset = 0;
    segment.length = 8;
    segment.type = row.type;
    segment.flags = row.flags;
    key.segments = {first, segment};
    key.length = 10;
    for (const char* pattern : patterns) {
      for (const std::uint8_t trailing : {kKeepTrailing, kDropBlanks, kDropBlanksOfFullText}) {
        const auto bytes = OneTermDescriptor(row.type, 8, kCompareLike, LikeOperand(trailing, pattern));
        Descriptor d;
        ASSERT_EQ(ParseDescriptor(bytes.data(), bytes.size(), 10, &d), kOk) << pattern;
        const Judge judge(d, &key);
        ASSERT_EQ(judge.on_entries(), row.on_entries) << pattern;
        EXPECT_FALSE(judge.FirstSegmentBound(0).has_value());
        EXPECT_EQ(ReadEnd(d, key, true).count, 0u);
        if (!row.on_entries) continue;
        for (const std::string& value : values) {
          std::string record = value + "\x01\x00"s;
          std::string entry;
          AppendOrderingForm(first.type, reinterpret_cast<const std::uint8_t*>(record.data()) + 8, 2, false, false,
                             &entry);
          AppendOrderingForm(row.type, reinterpret_cast<const std::uint8_t*>(record.data()), 8, false, false, &entry);
          std::string scratch;
          EXPECT_EQ(judge.Passes(reinterpret_cast<const std::uint8_t*>(entry.data()), &scratch),
                    Passes(d, reinterpret_cast<const std::uint8_t*>(record.data()), &scratch))
              << "'" << value << "' LIKE '" << pattern << "'";
        }
      }
    }
  }

  // An equality there is judged on the entries and ends the read.
  Key key;
  Segment segment;
  segment.offset = 0;
  segment.length = 8;
  segment.type = kZstring;
  key.segments.push_back(segment);
  key.length = 8;
  const auto equal = OneTermDescriptor(kZstring, 8, 1 | 0x20, std::vector<std::uint8_t>{'a', 'b', 0, 0, 0, 0, 0, 0});
  Descriptor d;
  ASSERT_EQ(ParseDescriptor(equal.data(), equal.size(), 8, &d), kOk);
  EXPECT_TRUE(Judge(d, &key).on_entries());
  EXPECT_EQ(ReadEnd(d, key, true).count, 1u);
}

}  // namespace
}  // namespace kor::recmgr

namespace kor::recmgr {
namespace {

constexpr std::uint8_t kDropsBlanks = 0x10;
constexpr std::uint8_t kEndsRead = 0x20;
constexpr std::uint16_t kTextLength = 6;

// The text a term that drops blanks reads from a zstring: up to the first
// zero, or the whole field without its trailing blanks.
std::string TextOf(const std::string& field) {
  const std::size_t zero = field.find('\0');
  if (zero != std::string::npos) return field.substr(0, zero);
  return field.substr(0, field.find_last_not_of(' ') + 1);
}

bool HoldsOf(std::uint8_t comparison, int order) {
  switch (comparison) {
    case 1: return order == 0;
    case 2: return order > 0;
    case 3: return order < 0;
    case 4: return order != 0;
    case 5: return order >= 0;
    default: return order <= 0;
  }
}

int TextOrder(const std::string& a, const std::string& b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order != 0 ? order : a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Fields as writers leave them: a text ended by a zero (with what follows
// it), a text filled with blanks to the end, and bytes of any kind, among
// them blanks, bytes below a blank and zeros.
std::string RandomTextField(std::mt19937& random) {
  static const std::string kBytes = std::string("ab ~\x01", 5) + '\0';
  std::string field;
  const std::size_t text = random() % (kTextLength + 1);
  for (std::size_t i = 0; i < text; ++i) field += kBytes[random() % kBytes.size()];
  switch (random() % 3) {
    case 0: field.resize(kTextLength, '\0'); break;
    case 1: field.resize(kTextLength, ' '); break;
    default:
      while (field.size() < kTextLength) field += kBytes[random() % kBytes.size()];
      break;
  }
  return field;
}

Key TextKey(bool descending) {
  Key key;
  Segment segment;
  segment.length = kTextLength;
  segment.type = kZstring;
  segment.flags = descending ? kKeyDescending : 0;
  key.segments.push_back(segment);
  key.length = kTextLength;
  return key;
}

// A term that drops blanks judges the texts the bytes stand for, against a
// constant or a second field, where the bytes alone would differ.
TEST(BlankDroppingTerms, JudgeTheTexts) {
  std::mt19937 random(20250301);
  for (int round = 0; round < 400; ++round) {
    const std::string field = RandomTextField(random);
    const std::string other = RandomTextField(random);
    const int order = TextOrder(TextOf(field), TextOf(other));
    for (std::uint8_t comparison = 1; comparison <= 6; ++comparison) {
      SCOPED_TRACE("'" + field + "' against '" + other + "', comparison " + std::to_string(comparison));
      const auto constant = OneTermDescriptor(kZstring, kTextLength, comparison | kDropsBlanks,
                                              std::vector<std::uint8_t>(other.begin(), other.end()));
      Descriptor d;
      ASSERT_EQ(ParseDescriptor(constant.data(), constant.size(), kTextLength, &d), kOk);
      std::string scratch;
      EXPECT_EQ(Passes(d, Bytes(field), &scratch), HoldsOf(comparison, order));
      EXPECT_EQ(Judge(d, nullptr).Passes(Bytes(field), &scratch), HoldsOf(comparison, order));

      auto fields = OneTermDescriptor(kZstring, kTextLength, comparison | kDropsBlanks | 0x40, {kTextLength, 0});
      ASSERT_EQ(ParseDescriptor(fields.data(), fields.size(), 2 * kTextLength, &d), kOk);
      EXPECT_EQ(Passes(d, Bytes(field + other), &scratch), HoldsOf(comparison, order));
    }
  }
}

// On key entries, where a segment holds each value's form (complemented in
// a descending one), the terms judge as on records; a bound taken from a
// term passes only entries that pass the term; a read that a marked term
// ends, in either direction on either kind of segment, leaves no entry
// behind that would pass.
TEST(BlankDroppingTerms, EntriesBoundsAndReadEndsKeepToTheTexts) {
  std::mt19937 random(20250302);
  for (const bool descending : {false, true}) {
    const Key key = TextKey(descending);
    std::vector<std::string> fields;
    for (int i = 0; i < 60; ++i) fields.push_back(RandomTextField(random));
    for (const char* text : {"ab", "ab ", "a", "ab~"}) {
      std::string filled(text);
      filled.resize(kTextLength, ' ');
      fields.push_back(filled);
      fields.push_back(std::string(text) + std::string(kTextLength - std::strlen(text), '\0'));
    }
    // The entries in the key's order.
    std::vector<std::string> entries;
    for (const std::string& f : fields) {
      std::string form;
      AppendOrderingForm(kZstring, Bytes(f), kTextLength, descending, false, &form);
      entries.push_back(form);
    }
    std::sort(entries.begin(), entries.end());
    const auto text_of_entry = [&](std::string form) {
      if (descending) {
        for (char& c : form) c = static_cast<char>(~c);
      }
      return TextOf(form);
    };
    for (int round = 0; round < 120; ++round) {
      const std::string constant = round < static_cast<int>(fields.size()) ? fields[round] : RandomTextField(random);
      for (std::uint8_t comparison = 1; comparison <= 6; ++comparison) {
        SCOPED_TRACE(std::string(descending ? "descending" : "ascending") + " constant '" + constant +
                     "' comparison " + std::to_string(comparison));
        const auto bytes = OneTermDescriptor(kZstring, kTextLength, comparison | kDropsBlanks | kEndsRead,
                                             std::vector<std::uint8_t>(constant.begin(), constant.end()));
        Descriptor d;
        ASSERT_EQ(ParseDescriptor(bytes.data(), bytes.size(), kTextLength, &d), kOk);
        const Judge judge(d, &key);
        ASSERT_TRUE(judge.on_entries());
        std::vector<bool> passes;
        std::string scratch;
        for (const std::string& e : entries) {
          passes.push_back(HoldsOf(comparison, TextOrder(text_of_entry(e), TextOf(constant))));
          EXPECT_EQ(judge.Passes(Bytes(e), &scratch), passes.back()) << "entry of '" << text_of_entry(e) << "'";
        }
        if (const auto bound = judge.FirstSegmentBound(0)) {
          for (std::size_t i = 0; i < entries.size(); ++i) {
            const int order = std::memcmp(entries[i].data(), bound->operand.data(), bound->operand.size());
            if (HoldsOf(bound->comparison, order)) {
              EXPECT_TRUE(passes[i]) << "the bound takes '" << text_of_entry(entries[i]) << "'";
            }
          }
        }
        for (const bool forward : {true, false}) {
          const ReadEnd end(d, key, forward);
          ASSERT_EQ(end.count, 1u);
          for (std::size_t n = 0; n < entries.size(); ++n) {
            const std::size_t i = forward ? n : entries.size() - 1 - n;
            if (passes[i] || !end.Reached(judge, Bytes(entries[i]), &scratch)) continue;
            for (std::size_t m = n + 1; m < entries.size(); ++m) {
              const std::size_t j = forward ? m : entries.size() - 1 - m;
              EXPECT_FALSE(passes[j]) << (forward ? "forward" : "backward") << " read ended at '"
                                      << text_of_entry(entries[i]) << "' before '" << text_of_entry(entries[j]) << "'";
            }
          }
        }
      }
    }
  }
}

// Where the bytes and the texts part: a read for 'ab' goes on past "ab "
// (a text of its own, below the blank-filled "ab    ") and ends beyond it;
// bounds from below are the constant's own where its text neither ends in
// a blank nor holds a byte below one, else they lie past its upper form.
TEST(BlankDroppingTerms, ReadEndsAndBoundsWhereBytesAndTextsPart) {
  const Key key = TextKey(false);
  using namespace std::string_literals;
  const auto descriptor = [](std::uint8_t comparison, const std::string& constant) {
    return OneTermDescriptor(kZstring, kTextLength, comparison | kDropsBlanks | kEndsRead,
                             std::vector<std::uint8_t>(constant.begin(), constant.end()));
  };
  Descriptor d;
  const auto equal = descriptor(1, "ab\0\0\0\0"s);
  ASSERT_EQ(ParseDescriptor(equal.data(), equal.size(), kTextLength, &d), kOk);
  const Judge judge(d, &key);
  const ReadEnd end(d, key, true);
  std::string scratch;
  EXPECT_FALSE(end.Reached(judge, Bytes("ab \0\0\0"s), &scratch));
  EXPECT_TRUE(judge.Passes(Bytes("ab    "s), &scratch));
  EXPECT_TRUE(end.Reached(judge, Bytes("ab!\0\0\0"s), &scratch));

  struct Row {
    std::string constant;
    std::uint8_t comparison;
    std::string operand;
    std::uint8_t bound;
  };
  const Row rows[] = {
      {"ab\0\0\0\0"s, 5, "ab\0\0\0\0"s, 5},
      {"ab\0\0\0\0"s, 2, "ab    "s, 2},
      {"ab \0\0\0"s, 5, "ab    "s, 2},
      {"a\x01" "b\0\0\0"s, 5, "a     "s, 2},
      {"ab    "s, 1, "ab\0\0\0\0"s, 1},  // the constant's text, too, drops its blanks
      {"ab\0\0\0\0"s, 6, "ab\0\0\0\0"s, 6},
  };
  for (const Row& row : rows) {
    const auto bytes = descriptor(row.comparison, row.constant);
    ASSERT_EQ(ParseDescriptor(bytes.data(), bytes.size(), kTextLength, &d), kOk);
    const Judge row_judge(d, &key);
    const auto bound = row_judge.FirstSegmentBound(0);
    ASSERT_TRUE(bound.has_value()) << row.constant;
    EXPECT_EQ(bound->operand, row.operand) << row.constant;
    EXPECT_EQ(bound->comparison, row.bound) << row.constant;
  }
}

TEST(BlankDroppingTerms, OnlyOnTerminatedTextsWithCase) {
  const std::vector<std::uint8_t> text(4, 'a');
  struct Row {
    const char* name;
    std::uint8_t type;
    std::uint8_t comparison;
    bool accepted;
  };
  const Row rows[] = {
      {"Terminated", kZstring, 1 | kDropsBlanks, true},
      {"TerminatedMarked", kZstring, 6 | kDropsBlanks | kEndsRead, true},
      {"String", kString, 1 | kDropsBlanks, false},
      {"Counted", kLstring, 1 | kDropsBlanks, false},
      {"Integer", kInteger, 1 | kDropsBlanks, false},
      {"WithoutCase", kZstring, 1 | kDropsBlanks | 0x80, false},
      {"Like", kZstring, kCompareLike | kDropsBlanks, false},
      {"Reserved", kZstring, 1 | 0x08, false},
  };
  for (const Row& row : rows) {
    const auto bytes = OneTermDescriptor(row.type, 4, row.comparison, text);
    Descriptor d;
    const Status expected = row.accepted ? kOk : Status{BTR_STATUS_INCORRECT_DESCRIPTOR};
    EXPECT_EQ(ParseDescriptor(bytes.data(), bytes.size(), 8, &d), expected) << row.name;
  }
}

}  // namespace
}  // namespace kor::recmgr
