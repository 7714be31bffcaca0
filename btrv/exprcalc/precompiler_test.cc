// Pre-compiler tests: qualifier removal with the caller's check, value
// replacement against a value table with entries (and the empty table of this
// system), rescanning, and the length limits.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "btrv/exprcalc/precompiler.h"
#include "btrv/exprcalc/test_record.h"

namespace kor::expr {
namespace {

// The maximum of 999 puts every number from 1 to 999 in range, so there only the presence of an
// entry decides, as it does from 1000 up.
class TestTable : public ValueTable {
 public:
  TestTable& Add(std::uint16_t k, std::uint8_t type, const std::string& value) {
    VALTBL entry{};
    entry.info.sNo = k;
    // Masked to the 3 bits of the bType field.
    entry.info.bType = type & 7;
    // The value is copied with its NUL, but at most 32 bytes, so a value of 32 bytes or more is
    // stored without a terminator.
    std::memcpy(entry.szValue, value.c_str(), std::min<std::size_t>(value.size() + 1, 32));
    entries_[k] = entry;
    return *this;
  }
  std::uint16_t GetValTableMax() const override { return 999; }
  bool ValTableInfo(std::uint16_t k, VALTBL* entry) const override {
    const auto it = entries_.find(k);
    if (it == entries_.end()) return false;
    *entry = it->second;
    return true;
  }

 private:
  std::map<std::uint16_t, VALTBL> entries_;
};

// Every qualifier offered to Check, in order. It is global because Check receives only the
// qualifier.
std::vector<std::string> checked;
USHORT rejectWord = 0;  // when not 0, the check rejects the qualifier "BAD"

USHORT Check(PSZ qualifier) {
  checked.emplace_back(qualifier);
  // CutBuff upper-cases the word, so "bad" in a text arrives here as "BAD".
  return std::string(qualifier) == "BAD" ? rejectWord : 0;
}

struct Output {
  std::uint16_t status;
  std::string text;
  std::uint16_t size;
};

Output Rewrite(bool qualifiers, const ValueTable& table, const std::string& input) {
  checked.clear();
  char out[EXPR_PRECOMPILE_RESULT_SIZE];
  // The output is prefilled with 'Z' and the size with 0xEEEE, so each test sees that PreCompile
  // wrote a terminator and a size, on failure as well.
  std::memset(out, 'Z', sizeof out);
  std::uint16_t size = 0xEEEE;
  const std::uint16_t status = PreCompile(qualifiers, &Check, table, input.c_str(), out, &size);
  return {status, out, size};
}

TEST(PreCompile, RemovesAcceptedQualifiers) {
  rejectWord = 0;
  // "tbl." becomes four blanks, so the length stays 11.
  Output o = Rewrite(true, HostValueTable(), "tbl.qty > 1");
  EXPECT_EQ(o.status, EXPR_OK);
  EXPECT_EQ(o.text, "    qty > 1");
  EXPECT_EQ(o.size, 11);
  EXPECT_EQ(checked, std::vector<std::string>{"TBL"});

  // The "." inside quotes and the one in 3.14 are not qualifiers; A and B are offered in the order
  // found.
  o = Rewrite(true, HostValueTable(), "a.b.c = 'x.y' AND 3.14 > z_1.f");
  EXPECT_EQ(o.text, "    c = 'x.y' AND 3.14 >     f");
  EXPECT_EQ(checked, (std::vector<std::string>{"A", "B", "Z_1"}));

  // The Shift JIS bytes and the "x" form one word; only the ASCII letter is upper-cased.
  const std::string kanji = testing::Sjis(u8"表");
  o = Rewrite(true, HostValueTable(), kanji + "x." + "f");
  EXPECT_EQ(checked, std::vector<std::string>{kanji + "X"});
  EXPECT_EQ(o.text, "    f");
}

TEST(PreCompile, RefusedQualifierEndsWithEmptyOutput) {
  rejectWord = 1;
  // "ok" is accepted, then "bad" is refused, and the whole output is emptied.
  const Output o = Rewrite(true, HostValueTable(), "ok.a = bad.b");
  EXPECT_EQ(o.status, EXPR_ERR_FIELD);
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(o.size, 0);
  // Any value other than 1 accepts.
  rejectWord = 2;  // only 1 rejects
  EXPECT_EQ(Rewrite(true, HostValueTable(), "bad.b").status, EXPR_OK);
}

TEST(PreCompile, SecondFormNeverChecks) {
  // Without qualifier checking, the qualifiers stay and Check is never called.
  const Output o = Rewrite(false, HostValueTable(), "tbl.qty > 1");
  EXPECT_EQ(o.status, EXPR_OK);
  EXPECT_EQ(o.text, "tbl.qty > 1");
  EXPECT_TRUE(checked.empty());
}

TEST(PreCompile, EmptyTableOfThisSystem) {
  // With the empty table, 1 is out of range (maximum 0) and 1000 has no entry.
  EXPECT_EQ(Rewrite(false, HostValueTable(), "$v(1) > 1").status, EXPR_ERR_SYNTAX);
  EXPECT_EQ(Rewrite(false, HostValueTable(), "$V(1000) > 1").status, EXPR_ERR_SYNTAX);
  const Output o = Rewrite(false, HostValueTable(), "qty > 1");
  EXPECT_EQ(o.text, "qty > 1");
  EXPECT_EQ(o.size, 7);
}

TEST(PreCompile, ReplacesValuesByType) {
  TestTable table;
  // Entry 5 holds a reference that the next scan resolves, and entry 6 refers to itself. Type 2
  // with an empty value gives 0, and types 1 and 5 are quoted.
  table.Add(1, 0, "abc").Add(2, 2, "").Add(3, 1, "x y").Add(4, 5, "").Add(5, 0, "[$v(1)]");
  table.Add(6, 0, "$v(6)").Add(1000, 2, "42");
  // $v(6) runs into the scan limit; malformed or missing references give 1001; $w(1) is not a
  // reference and is copied unchanged.
  const struct {
    std::string input, output;
    std::uint16_t status;
  } rows[] = {
      {"$v(1)", "abc", EXPR_OK},       {"$V(2)", "0", EXPR_OK},
      {"$v(3)", "'x y'", EXPR_OK},     {"$v(4)", "''", EXPR_OK},
      {"$v(5)", "[abc]", EXPR_OK},     {"$v(1000)+$v(1)", "42+abc", EXPR_OK},
      {"$v(6)", "", EXPR_ERR_SYNTAX},  // replaces itself forever
      {"$v(7)", "", EXPR_ERR_SYNTAX},  // in range, no entry
      {"$v(0)", "", EXPR_ERR_SYNTAX},  {"$v()", "", EXPR_ERR_SYNTAX},
      {"$v(1x)", "", EXPR_ERR_SYNTAX}, {"$v(1", "", EXPR_ERR_SYNTAX},
      {"$v(99999999999)", "", EXPR_ERR_SYNTAX},
      {"$w(1)", "$w(1)", EXPR_OK},
  };
  for (const auto& row : rows) {
    const Output o = Rewrite(false, table, row.input);
    EXPECT_EQ(o.status, row.status) << row.input;
    EXPECT_EQ(o.text, row.output) << row.input;
  }
}

TEST(PreCompile, StopsAfter130ReplacingScans) {
  auto chain = [](int scans) {
    TestTable table;
    // chain(n) makes entries 100 onward, each referring to the next and the last holding "end", so
    // n references are replaced, one per scan.
    for (int j = 0; j < scans - 1; ++j) table.Add(100 + j, 0, "$v(" + std::to_string(101 + j) + ")");
    table.Add(100 + scans - 1, 0, "end");
    return table;
  };
  // 129 replacing scans, then a 130th that replaces nothing; chain(130) fills all 130 scans.
  EXPECT_EQ(Rewrite(false, chain(129), "$v(100)").text, "end");
  EXPECT_EQ(Rewrite(false, chain(130), "$v(100)").status, EXPR_ERR_SYNTAX);
}

TEST(PreCompile, LengthLimits) {
  // With 1014 bytes, the last one is written at length 1013; with 1015, the test at length 1014
  // fails; at 1024 bytes, PreCompile finds no NUL in range.
  EXPECT_EQ(Rewrite(false, HostValueTable(), std::string(1014, 'x')).status, EXPR_OK);
  EXPECT_EQ(Rewrite(false, HostValueTable(), std::string(1015, 'x')).status, EXPR_ERR_TOO_LONG);
  EXPECT_EQ(Rewrite(false, HostValueTable(), std::string(1024, 'x')).status, EXPR_ERR_TOO_LONG);
  TestTable table;
  // Quoted, this value takes 33 bytes.
  table.Add(1, 1, std::string(31, 'v'));
  // The longest output a scan can write: 1013 bytes and a quoted value.
  Output o = Rewrite(false, table, std::string(1013, 'x') + "$v(1)");
  // The first scan writes 1013 + 33 bytes, and the rescan stops when it passes 1013.
  EXPECT_EQ(o.status, EXPR_ERR_TOO_LONG);  // the rescan of the longer text fails
  // 981 + 33 = 1014, the longest text a rescan still accepts.
  o = Rewrite(false, table, std::string(981, 'x') + "$v(1)");
  EXPECT_EQ(o.status, EXPR_OK);
  EXPECT_EQ(o.size, 1014);

  VALTBL unterminated{};
  // All 32 bytes are 'u' with no NUL, which AppendValue refuses with 1001.
  std::memset(unterminated.szValue, 'u', sizeof unterminated.szValue);
  struct Broken : ValueTable {
    VALTBL entry;
    // A maximum of 1 keeps reference 1 in range, so the refusal comes from the missing terminator.
    std::uint16_t GetValTableMax() const override { return 1; }
    bool ValTableInfo(std::uint16_t, VALTBL* e) const override {
      *e = entry;
      return true;
    }
  } broken;
  broken.entry = unterminated;
  EXPECT_EQ(Rewrite(false, broken, "$v(1)").status, EXPR_ERR_SYNTAX);
}

}  // namespace
}  // namespace kor::expr
