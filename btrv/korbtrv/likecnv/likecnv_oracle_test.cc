// The rewritten condition against the original one: random conditions with
// $LIKE tests are compiled and run by the expression library before and
// after FwdLikeCnv, over records chosen around the patterns' texts. Mode 0
// must select exactly the same records, modes 1 and 2 at least the same
// ones for conditions joined by AND. Set KOR_LIKE_SEED to replay a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "btrv/korbtrv/likecnv/likecnv.h"
#include "kor/exprcalc.h"

namespace kor {
namespace {

// A record of four fields answering the expression library's callback:
// S and T strings, N a number, B a logical.
struct Record {
  std::map<std::string, std::pair<USHORT, std::string>> fields;

  static USHORT Callback(PVOID self, PSZ name, PVOID data, PUSHORT word) {
    const auto& fields = static_cast<Record*>(self)->fields;
    const auto it = fields.find(name);
    if (it == fields.end()) return 1;
    *word = it->second.first;
    if (data != nullptr) {
      std::memcpy(data, it->second.second.c_str(), it->second.second.size() + 1);
    }
    return 0;
  }
};

Record MakeRecord(const std::string& s, const std::string& t, int n, bool b) {
  Record r;
  r.fields["S"] = {EXPR_TYPE_STRING, s};
  r.fields["T"] = {EXPR_TYPE_STRING, t};
  r.fields["N"] = {EXPR_TYPE_NUMBER, std::to_string(n)};
  r.fields["B"] = {EXPR_TYPE_LOGICAL, b ? "1" : "0"};
  return r;
}

// P-code of text, or the compiler's status.
struct Compiled {
  USHORT status = 0;
  std::vector<BYTE> code;
};

Compiled Compile(const std::string& text) {
  Record types = MakeRecord("", "", 0, false);
  Compiled c;
  USHORT size = 0;
  c.status = PCOMPILE(&Record::Callback, &types, text.c_str(), nullptr, &size);
  if (c.status != 0) return c;
  c.code.resize(size);
  c.status = PCOMPILE(&Record::Callback, &types, text.c_str(), c.code.data(), &size);
  return c;
}

// The status and the value item of one run.
std::string Execute(const Compiled& c, Record& record) {
  BYTE result[EXPR_RESULT_SIZE] = {};
  std::vector<BYTE> code = c.code;
  const USHORT status = PEXECUTE(&Record::Callback, &record, code.data(), result);
  return std::to_string(status) + ":" + std::to_string(result[0]) + "," +
         std::to_string(result[1]);
}

// Units of the texts: single bytes at the edges of their byte classes, and
// double-byte characters whose second byte is at an edge or is a quote,
// backslash or bracket byte.
const std::vector<std::string> kUnits = {
    "a", "b", "~", "[", "\\", "&", "'", " ", "\xB1", "\xDF", "\x82\xA0", "\x81\x7E",
    "\x83\x5C", "\x83\x5B", "\x88\x9F", "\xFC\xFC", "\x81", "\x81" "1"};

// Pieces of a pattern as written between the quotes of the condition.
const std::vector<std::string> kPatternPieces = {
    "a", "b", "~", "[", "&", "\\'", "\\%", "\\_", "\\\\", "%", "_", " ", "\xB1", "\xDF",
    "\x82\xA0", "\x81\x7E", "\x83\x5C", "\x83\x5B", "\x88\x9F", "\xFC\xFC", "\x81", "\\"};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string Pattern() {
    std::string source;
    const int pieces = Pick(5);
    for (int i = 0; i < pieces; ++i) source += kPatternPieces[Pick(kPatternPieces.size())];
    if (Pick(2) == 0) source += "%";
    // Values around the text the pattern stands for.
    std::string core;
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] == '%' || source[i] == '_') continue;
      if (source[i] == '\\' && i + 1 < source.size()) ++i;
      core += source[i];
    }
    wanted_.push_back(core);
    for (const std::string& unit : kUnits) wanted_.push_back(core + unit);
    if (!core.empty()) {
      std::string shorter = core.substr(0, core.size() - 1);
      wanted_.push_back(shorter);
      for (const std::string& unit : kUnits) wanted_.push_back(shorter + unit);
      std::string raised = core, lowered = core;
      raised.back() = static_cast<char>(raised.back() + 1);
      lowered.back() = static_cast<char>(lowered.back() - 1);
      wanted_.push_back(raised);
      wanted_.push_back(lowered);
    }
    return source;
  }

  std::string Like() {
    const char* blank = Pick(4) == 0 ? " " : "";
    return std::string("$LIKE(") + blank + (Pick(2) == 0 ? "S" : "T") + "," + blank + "'" +
           Pattern() + "'" + blank + ")";
  }

  std::string Term(int depth, bool andOnly) {
    switch (Pick(andOnly ? 4 : 7)) {
      case 0:
      case 1:
        return Like();
      case 2:
        return std::string(Pick(2) == 0 ? "S" : "T") + kComparisons[Pick(6)] + "'" +
               kUnits[Pick(3)] + "'";
      case 3:
        return depth < 3 ? "(" + Condition(depth + 1, andOnly) + ")" : "N = 1";
      case 4:
        return Like() + " = " + std::to_string(Pick(2));
      case 5:
        return "B = " + Like();
      default:
        return "(N + 1) * 2 = 4";
    }
  }

  std::string Condition(int depth, bool andOnly) {
    static const char* const kJoins[] = {" AND ", " && ", "AND", " and ", " || ", " OR "};
    std::string text = Term(depth, andOnly);
    const int more = Pick(3);
    for (int i = 0; i < more; ++i) text += kJoins[Pick(andOnly ? 4 : 6)] + Term(depth, andOnly);
    return text;
  }

  // Records: every wanted text and a few fixed ones in S and in T.
  std::vector<Record> Records() {
    std::vector<std::string> values = wanted_;
    for (const std::string& a : kUnits) {
      values.push_back(a);
      values.push_back(a + "a");
    }
    values.push_back("");
    std::vector<Record> records;
    for (const std::string& v : values) {
      const std::string& other = values[Pick(values.size())];
      records.push_back(MakeRecord(v, other, Pick(4), Pick(2) == 0));
      records.push_back(MakeRecord(other, v, Pick(4), Pick(2) == 0));
    }
    wanted_.clear();
    return records;
  }

 private:
  static constexpr const char* kComparisons[] = {" = ", " < ", " >= ", " <> ", " > ", "<="};
  std::mt19937 rng_;
  std::vector<std::string> wanted_;
};

std::uint32_t Seed() {
  const char* fixed = std::getenv("KOR_LIKE_SEED");
  const std::uint32_t seed = fixed != nullptr ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10))
                                              : std::random_device{}();
  std::printf("KOR_LIKE_SEED=%u\n", seed);
  return seed;
}

std::optional<std::string> Rewritten(const std::string& condition, USHORT mode) {
  std::vector<char> dst(2 * condition.size() + 1);
  USHORT bits = 0;
  if (FwdLikeCnv(condition.c_str(), dst.data(), dst.size(), mode, &bits) == 0) return std::nullopt;
  EXPECT_EQ(bits, 0);
  return std::string(dst.data());
}

TEST(LikeOracle, RewrittenConditionSelectsTheSameRecords) {
  const std::uint32_t seed = Seed();
  Generator gen(seed);
  int converted = 0, compiled = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string condition = gen.Condition(0, false);
    const std::vector<Record> records = gen.Records();
    const std::optional<std::string> rewritten = Rewritten(condition, kLikeBothBounds);
    if (!rewritten) continue;
    ++converted;
    const Compiled before = Compile(condition);
    const Compiled after = Compile(*rewritten);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + condition + "  ->  " + *rewritten);
    if (before.status != 0) {
      EXPECT_NE(after.status, 0) << "a condition the compiler refuses must stay refused";
      continue;
    }
    ++compiled;
    ASSERT_EQ(after.status, 0);
    EXPECT_EQ(after.code[0], before.code[0]);
    for (Record record : records) {
      const std::string expected = Execute(before, record);
      ASSERT_EQ(Execute(after, record), expected)
          << "S='" << record.fields["S"].second << "' T='" << record.fields["T"].second << "'";
    }
  }
  // The generator must reach the rewriting often enough to mean something.
  EXPECT_GT(converted, 80);
  EXPECT_GT(compiled, 60);
}

TEST(LikeOracle, KeyRangeBoundsKeepEveryRecord) {
  const std::uint32_t seed = Seed();
  Generator gen(seed);
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string condition = gen.Condition(0, true);
    const std::vector<Record> records = gen.Records();
    const Compiled before = Compile(condition);
    if (before.status != 0) continue;
    for (const USHORT mode : {kLikeLowerBound, kLikeUpperBound}) {
      const std::optional<std::string> bound = Rewritten(condition, mode);
      if (!bound) continue;
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + condition + "  ->  " + *bound);
      const Compiled after = Compile(*bound);
      ASSERT_EQ(after.status, 0);
      ++checked;
      for (Record record : records) {
        if (Execute(before, record) == "0:4,1") {
          ASSERT_EQ(Execute(after, record), "0:4,1") << "S='" << record.fields["S"].second << "'";
        }
      }
    }
  }
  EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace kor
