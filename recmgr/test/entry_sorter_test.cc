// The entry sorter against a plain sort of the same entries: entries of
// many lengths (so that one is often a prefix of another), equal bytes
// leading to different positions, held in memory or written in runs to the
// scratch file and merged back. The seed is printed; set RECMGR_SEED to run
// one seed again.
#include "recmgr/entry_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recmgr/test/btr_test_util.h"

namespace kor::recmgr {
namespace {

struct BudgetRow {
  const char* label;
  std::size_t budget;
  bool spills;
};

class EntrySorterOrder : public ::testing::TestWithParam<BudgetRow> {};

TEST_P(EntrySorterOrder, GivesTheEntriesSorted) {
  const char* text = std::getenv("RECMGR_SEED");
  const std::uint32_t seed = text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10))
                                             : std::random_device{}();
  std::cout << "RECMGR_SEED=" << seed << "\n";
  SCOPED_TRACE("RECMGR_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  testing::ScratchDir dir;
  std::vector<std::pair<std::string, std::uint32_t>> expected;
  {
    EntrySorter sorter(dir.File("data.dat"), GetParam().budget);
    for (int i = 0; i < 5000; ++i) {
      // Few distinct bytes, so that entries repeat and share prefixes.
      std::string bytes(static_cast<std::size_t>(pick(0, 12)), '\0');
      for (char& b : bytes) b = static_cast<char>(pick(0, 2) == 0 ? 0xFF : pick(0, 3));
      const auto position = static_cast<std::uint32_t>(pick(1, 1 << 30));
      ASSERT_EQ(sorter.Add(bytes, position), kOk);
      expected.emplace_back(std::move(bytes), position);
    }
    ASSERT_EQ(sorter.Finish(), kOk);
    EXPECT_EQ(sorter.spilled(), GetParam().spills);
    std::sort(expected.begin(), expected.end());
    std::vector<std::pair<std::string, std::uint32_t>> sorted;
    std::string_view bytes;
    std::uint32_t position = 0;
    while (sorter.Next(&bytes, &position)) sorted.emplace_back(std::string(bytes), position);
    EXPECT_EQ(sorter.status(), kOk);
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(sorter.count(), expected.size());
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the scratch file has no name";
}

INSTANTIATE_TEST_SUITE_P(Budgets, EntrySorterOrder,
                         ::testing::Values(BudgetRow{"InMemory", 0, false}, BudgetRow{"ManyRuns", 4096, true},
                                           BudgetRow{"RunsOfOneEntry", 1, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kor::recmgr
