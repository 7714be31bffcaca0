// Keyed reads through the call entry for every key type, ascending,
// descending and with duplicates: first/next and last/previous follow the
// key order, duplicates come back in insertion order, and equal, greater,
// greater-or-equal, less and less-or-equal land on the right record.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "btr_test_util.h"
#include "type_values.h"

namespace kor::recmgr {
namespace {

using testing::Btr;
using testing::OrderCase;

enum class Variant { kAscending, kDescending, kDuplicates, kDescendingDuplicates };

const char* VariantName(Variant v) {
  switch (v) {
    case Variant::kAscending:
      return "ascending";
    case Variant::kDescending:
      return "descending";
    case Variant::kDuplicates:
      return "duplicates";
    default:
      return "descending_duplicates";
  }
}

class KeyedReads : public ::testing::TestWithParam<std::tuple<OrderCase, Variant>> {
 protected:
  testing::ScratchDir dir_;
};

// The serial number at the end of a record.
std::uint32_t SerialOf(const Btr& f, std::uint16_t value_length) { return LoadU32(f.data.data() + value_length); }

TEST_P(KeyedReads, FollowTheKeyOrder) {
  const auto& [c, variant] = GetParam();
  const bool descending = variant == Variant::kDescending || variant == Variant::kDescendingDuplicates;
  const bool duplicates = variant == Variant::kDuplicates || variant == Variant::kDescendingDuplicates;
  const std::uint16_t flags = (descending ? kKeyDescending : 0) | (duplicates ? kKeyDuplicates : 0);
  const std::string path = dir_.File("keys.dat");
  ASSERT_EQ(testing::Create(path, testing::CreateBuffer(c.length + 4, 1, {{1, c.length, flags, c.type}})), 0);
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  const int n = static_cast<int>(c.ascending.size());
  const int copies = duplicates ? 3 : 1;
  // Insert in a scrambled order; serial = value index * 10 + copy.
  std::vector<int> insertion;
  for (int i = n - 1; i >= 0; i -= 2) insertion.push_back(i);
  for (int i = n - 2; i >= 0; i -= 2) insertion.push_back(i);
  for (int copy = 0; copy < copies; ++copy) {
    for (int i : insertion) {
      std::string record(c.ascending[i].begin(), c.ascending[i].end());
      record.resize(c.length + 4);
      StoreU32(record.data() + c.length, static_cast<std::uint32_t>(i * 10 + copy));
      ASSERT_EQ(f.Insert(record), 0) << "value " << i << " copy " << copy;
    }
  }
  if (!duplicates) {
    std::string again(c.ascending[0].begin(), c.ascending[0].end());
    again.resize(c.length + 4);
    EXPECT_EQ(f.Insert(again), BTR_STATUS_DUPLICATE_KEY);
  }
  // The expected key order of serials; duplicates always in insertion order.
  std::vector<std::uint32_t> order;
  for (int k = 0; k < n; ++k) {
    const int i = descending ? n - 1 - k : k;
    for (int copy = 0; copy < copies; ++copy) order.push_back(static_cast<std::uint32_t>(i * 10 + copy));
  }
  std::vector<std::uint32_t> seen;
  for (int st = f.Read(BTR_OP_GET_FIRST); st == 0; st = f.Read(BTR_OP_GET_NEXT)) seen.push_back(SerialOf(f, c.length));
  EXPECT_EQ(seen, order);
  EXPECT_EQ(f.Read(BTR_OP_GET_NEXT), BTR_STATUS_END_OF_FILE);
  seen.clear();
  for (int st = f.Read(BTR_OP_GET_LAST); st == 0; st = f.Read(BTR_OP_GET_PREVIOUS)) {
    seen.push_back(SerialOf(f, c.length));
  }
  std::reverse(seen.begin(), seen.end());
  EXPECT_EQ(seen, order);

  for (int i = 0; i < n; ++i) {
    const std::string value(c.ascending[i].begin(), c.ascending[i].end());
    const auto first = std::find(order.begin(), order.end(), static_cast<std::uint32_t>(i * 10)) - order.begin();
    const auto last = first + copies - 1;
    struct Probe {
      int operation;
      std::ptrdiff_t at;  // index into order, or -1 for end of file
    };
    const Probe probes[] = {{BTR_OP_GET_EQUAL, first},
                            {BTR_OP_GET_GREATER_OR_EQUAL, first},
                            {BTR_OP_GET_GREATER, last + 1 < static_cast<std::ptrdiff_t>(order.size()) ? last + 1 : -1},
                            {BTR_OP_GET_LESS_OR_EQUAL, last},
                            {BTR_OP_GET_LESS, first - 1}};
    for (const Probe& p : probes) {
      const std::int16_t st = f.ReadKey(p.operation, value);
      if (p.at < 0) {
        EXPECT_EQ(st, BTR_STATUS_END_OF_FILE) << "operation " << p.operation << " value " << i;
        continue;
      }
      ASSERT_EQ(st, 0) << "operation " << p.operation << " value " << i;
      EXPECT_EQ(SerialOf(f, c.length), order[p.at]) << "operation " << p.operation << " value " << i;
      // The key buffer holds the found record's key.
      EXPECT_EQ(0, std::memcmp(f.key, f.data.data(), c.length));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, KeyedReads,
                         ::testing::Combine(::testing::ValuesIn(testing::AllOrderCases()),
                                            ::testing::Values(Variant::kAscending, Variant::kDescending,
                                                              Variant::kDuplicates, Variant::kDescendingDuplicates)),
                         [](const auto& info) {
                           return testing::CaseName(std::get<0>(info.param)) + "_" +
                                  VariantName(std::get<1>(info.param));
                         });

// A key without case: each letter a to z meets its capital as one key
// value, and every other byte keeps its place in the byte order.
TEST(CaseInsensitiveKey, LettersMeetTheirCapitals) {
  testing::ScratchDir dir;
  const std::string path = dir.File("nocase.dat");
  ASSERT_EQ(testing::Create(path, testing::CreateBuffer(2, 1, {{1, 1, kKeyCaseInsensitive | kKeyDuplicates, kString}})),
            0);
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  // Every printable byte, from the top down: each small letter goes in
  // before its capital.
  std::string inserted;
  for (int c = 0x7E; c >= 0x20; --c) inserted.push_back(static_cast<char>(c));
  for (const char c : inserted) ASSERT_EQ(f.Insert(std::string{c, '\0'}), 0) << c;

  auto folded = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  std::string expected = inserted;
  std::stable_sort(expected.begin(), expected.end(), [&](char a, char b) { return folded(a) < folded(b); });
  std::string seen;
  for (int st = f.Read(BTR_OP_GET_FIRST); st == 0; st = f.Read(BTR_OP_GET_NEXT)) seen.push_back(f.record()[0]);
  EXPECT_EQ(seen, expected);

  for (char small = 'a'; small <= 'z'; ++small) {
    const char capital = static_cast<char>(small - 'a' + 'A');
    for (const char asked : {small, capital}) {
      ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, std::string(1, asked)), 0) << asked;
      EXPECT_EQ(f.record()[0], small) << "the first of the two, asked with " << asked;
      ASSERT_EQ(f.Read(BTR_OP_GET_NEXT), 0);
      EXPECT_EQ(f.record()[0], capital) << asked;
    }
  }
  // The bytes between the capitals and the small letters sort after both.
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_GREATER, "z"), 0);
  EXPECT_EQ(f.record()[0], '[');
}

}  // namespace
}  // namespace kor::recmgr
