// Executor tests through PCOMPILE and PEXECUTE: the callback protocol (text,
// binary double, missing value, failures), the comparison rule, the limits
// of the value stack and the work buffer, and hand-made P-code that a
// compiler would never produce.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "btrv/exprcalc/test_record.h"

namespace kor::expr::testing {
namespace {

TEST(Execute, ComparesAFieldDeliveredAsText) {
  Record r;
  r.Set("qty", EXPR_TYPE_NUMBER, "5");
  const Compiled c = CompileText(r, "qty > 1");
  ASSERT_EQ(c.status, EXPR_OK);
  EXPECT_EQ(RunCode(r, c.code).value, Hex("04 01"));
  r["qty"].text = "1";
  EXPECT_EQ(RunCode(r, c.code).value, Hex("04 00"));
  r["qty"].text = "1.0";
  EXPECT_EQ(RunCode(r, c.code).value, Hex("04 00"));
}

// Number texts as a callback delivers them, read the way the compiler reads
// number constants: leading blanks, signs, zeros, text after the number,
// more digits or decimals than a field holds. y is fetched first with a long
// text, so x is read from an area that held more before.
TEST(Execute, NumberTextsDeliveredByTheCallback) {
  const struct {
    const char* x;
    const char* condition;
  } rows[] = {
      {"5", "x = 5"},
      {"-5", "x = -5"},
      {"+5", "x = 5"},
      {"-0", "x = 0"},
      {"00012", "x = 12"},
      {"  7", "x = 7"},
      {"7 ", "x = 7"},
      {"7abc", "x = 7"},
      {"", "x = 0"},
      {"abc", "x = 0"},
      {"-", "x = 0"},
      {"99999999", "x = 99999999"},
      {"-99999999", "x = -99999999"},
      {"123456789", "x = 123456789"},
      {"999999999999999999", "x = 999999999999999999"},
      {"1.5", "x = 1.5"},
      {"1.23456", "x > 1.2345 AND x < 1.2346"},
      {"1e3", "x = 1000"},
  };
  for (const auto& row : rows) {
    Record r;
    r.Set("x", EXPR_TYPE_NUMBER, row.x).Set("y", EXPR_TYPE_NUMBER, "-1234567.875");
    const std::string text = std::string("y < 0 AND ") + row.condition;
    const Executed e = Evaluate(r, text);
    ASSERT_EQ(e.status, EXPR_OK) << row.x;
    EXPECT_EQ(e.value, Logical(true)) << "x = \"" << row.x << "\": " << text;
  }
}

// Each comparison operator over pairs of numbers, infinities and a NaN
// among them: values that are not ordered (a NaN) count as equal.
TEST(Execute, ComparisonOperatorsOnNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {-inf, -1e17, -2.5, -0.0, 0.0, 1.0, 99999999.0, inf,
                           std::numeric_limits<double>::quiet_NaN()};
  const struct {
    const char* op;
    bool less, equal, greater;
  } ops[] = {{"=", false, true, false}, {"<>", true, false, true}, {"<=", true, true, false},
             {">=", false, true, true}, {"<", true, false, false}, {">", false, false, true}};
  for (const auto& op : ops) {
    Record r;
    r.Binary("x", 0).Binary("y", 0);
    const Compiled c = CompileText(r, std::string("x ") + op.op + " y");
    ASSERT_EQ(c.status, EXPR_OK) << op.op;
    for (const double x : values) {
      for (const double y : values) {
        r.Binary("x", x).Binary("y", y);
        const bool expected = x < y ? op.less : (x > y ? op.greater : op.equal);
        EXPECT_EQ(RunCode(r, c.code).value, Logical(expected)) << x << " " << op.op << " " << y;
      }
    }
  }
}

TEST(Execute, BinaryDoubleIsTakenAsItIs) {
  Record r;
  r.Binary("qty", 2.5);
  EXPECT_EQ(Evaluate(r, "qty + 0").value, Number(2.5));
  EXPECT_EQ(Evaluate(r, "qty = 2.5").value, Logical(true));
}

TEST(Execute, MissingValueIsNinesAndSetsTheFlag) {
  Record r;
  r.Missing("qty", EXPR_TYPE_NUMBER).Set("x", EXPR_TYPE_NUMBER, "3");
  EXPECT_EQ(Evaluate(r, "qty").value, Number(99999999.0));
  EXPECT_EQ(Evaluate(r, "$BREC(x, 7)").value, Number(3));           // no fetch failed
  EXPECT_EQ(Evaluate(r, "$BREC(x, 7) + qty * 0").value, Number(3));  // BREC ran before the fetch
  EXPECT_EQ(Evaluate(r, "qty * 0 + $BREC(x, 7)").value, Number(7));
}

TEST(Execute, CallbackFailures) {
  Record r;
  r.Set("qty", EXPR_TYPE_NUMBER, "5");
  const Compiled c = CompileText(r, "qty > 1");
  ASSERT_EQ(c.status, EXPR_OK);

  r["qty"].answerType = EXPR_TYPE_STRING | EXPR_TYPE_NUMBER;  // not one value type
  EXPECT_EQ(RunCode(r, c.code).status, EXPR_ERR_FIELD);
  r.Missing("qty", EXPR_TYPE_NUMBER);
  r["qty"].answerType = EXPR_KIND_FILE_FIELD;  // 0xFFFF without a type
  EXPECT_EQ(RunCode(r, c.code).status, EXPR_ERR_FIELD);
  r.Set("qty", EXPR_TYPE_STRING, "5");  // a string where a number was declared
  EXPECT_EQ(RunCode(r, c.code).status, EXPR_ERR_TYPE);

  Record other;  // does not know the field at run time
  EXPECT_EQ(RunCode(other, c.code).status, EXPR_ERR_FIELD);
  Bytes code = c.code;
  std::uint8_t result[EXPR_RESULT_SIZE];
  EXPECT_EQ(PEXECUTE(nullptr, nullptr, code.data(), result), EXPR_ERR_FIELD);
}

USHORT FillWithoutTerminator(PVOID, PSZ, PVOID data, PUSHORT word) {
  if (data == nullptr) {
    *word = EXPR_TYPE_STRING;
    return 0;
  }
  *word = EXPR_TYPE_STRING;
  std::memset(data, 'x', EXPR_CALLBACK_VALUE_SIZE);
  return 0;
}

TEST(Execute, ValueMustEndWithinTheCallbackArea) {
  Record r;
  r.Set("s", EXPR_TYPE_STRING, std::string(EXPR_CALLBACK_VALUE_SIZE - 1, 'x'));
  EXPECT_EQ(Evaluate(r, "s").value, String(std::string(EXPR_CALLBACK_VALUE_SIZE - 1, 'x')));

  Bytes code = CompileText(r, "s").code;
  std::uint8_t result[EXPR_RESULT_SIZE];
  EXPECT_EQ(PEXECUTE(&FillWithoutTerminator, nullptr, code.data(), result), EXPR_ERR_FIELD);
}

// A callback that keeps a field number in the two slot bytes after the name.
struct SlotCache {
  int lookups = 0;
  static USHORT Callback(PVOID self, PSZ name, PVOID data, PUSHORT word) {
    *word = EXPR_TYPE_NUMBER;
    if (data == nullptr) return 0;
    auto* slot = reinterpret_cast<std::uint8_t*>(name) + std::strlen(name) + 1;
    if (slot[0] == 0xFF && slot[1] == 0xFF) {
      ++static_cast<SlotCache*>(self)->lookups;
      slot[0] = 7;
      slot[1] = 0;
    }
    std::strcpy(static_cast<char*>(data), slot[0] == 7 ? "1" : "0");
    return 0;
  }
};

TEST(Execute, SlotBytesBelongToTheCallback) {
  SlotCache cache;
  USHORT size = 0;
  ASSERT_EQ(PCOMPILE(&SlotCache::Callback, &cache, "f = 1 AND f = 1", nullptr, &size), EXPR_OK);
  Bytes code(size);
  ASSERT_EQ(PCOMPILE(&SlotCache::Callback, &cache, "f = 1 AND f = 1", code.data(), &size), EXPR_OK);
  std::uint8_t result[EXPR_RESULT_SIZE];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(PEXECUTE(&SlotCache::Callback, &cache, code.data(), result), EXPR_OK);
    EXPECT_EQ(result[1], 1);
  }
  EXPECT_EQ(cache.lookups, 2);  // once per reference, on the first execution only
}

TEST(Execute, ComparisonRule) {
  Record r;
  r.Set("d", EXPR_TYPE_DATE, "").Set("b", EXPR_TYPE_LOGICAL, "7");
  const std::string dbcs = Sjis(u8"ア");
  const struct {
    std::string text;
    bool value;
  } rows[] = {
      {"'abc' > 'ab'", true},
      {"'ab' < 'abc'", true},
      {"'" + dbcs + "' > 'z'", true},
      {"'" + dbcs + "' > '\xb1'", true},  // a half-width katakana byte is single-byte
      {"d < '0000/01/01'", true},          // the empty date is the smallest
      {"b = $NT(0 = 1)", true},            // any nonzero byte is true
      {"0.1 + 0.2 = 0.3", true},
      {"1 <> 1", false},
      // Texts far apart in byte order, under each operator.
      {"'a' < 'z'", true},
      {"'a' <= 'z'", true},
      {"'a' <> 'z'", true},
      {"'a' = 'z'", false},
      {"'a' >= 'z'", false},
      {"'a' > 'z'", false},
      {"'z' > 'a'", true},
      {"'z' >= 'a'", true},
      {"'z' < 'a'", false},
      {"'z' <= 'a'", false},
  };
  for (const auto& row : rows) {
    const Executed e = Evaluate(r, row.text);
    ASSERT_EQ(e.status, EXPR_OK) << row.text;
    EXPECT_EQ(e.value, Logical(row.value)) << row.text;
  }
}

TEST(Execute, Operators) {
  Record r;
  r.Set("a", EXPR_TYPE_STRING, std::string(512, 'a')).Set("b", EXPR_TYPE_STRING, std::string(512, 'b'));
  r.Set("c", EXPR_TYPE_STRING, std::string(513, 'c'));
  EXPECT_EQ(Evaluate(r, "'a' + 'b'").value, String("ab"));
  EXPECT_EQ(Evaluate(r, "a + b").value, String(std::string(512, 'a') + std::string(512, 'b')));
  EXPECT_EQ(Evaluate(r, "a + c").status, EXPR_ERR_TOO_LONG);
  EXPECT_EQ(Evaluate(r, "5 / 0").value, Number(0.0));
  EXPECT_EQ(Evaluate(r, "7 % 0").value, Number(0.0));
  EXPECT_EQ(Evaluate(r, "-7 % 3").value, Number(-1.0));
  EXPECT_EQ(Evaluate(r, "-(2 - 5)").value, Number(3.0));
  EXPECT_EQ(Evaluate(r, "$AND('Y', 'N')").value, Hex("04 00"));
  EXPECT_EQ(Evaluate(r, "$OR('Y', 'N')").value, Hex("04 01"));
  EXPECT_EQ(Evaluate(r, "$NT(1 = 1)").value, Hex("04 00"));
  EXPECT_EQ(Evaluate(r, "1 + 2 * 3 - 4 / 2").value, Number(5.0));
}

TEST(Execute, Aggregates) {
  Record r;
  r.Set("s", EXPR_TYPE_STRING, "abc").Set("n", EXPR_TYPE_NUMBER, "4").Set("b", EXPR_TYPE_LOGICAL, "9");
  EXPECT_EQ(Evaluate(r, "$COUNT(s)").status, EXPR_ERR_TYPE);  // compiles, fails at run time
  EXPECT_EQ(Evaluate(r, "$SUM(n)").value, Number(4));
  EXPECT_EQ(Evaluate(r, "$AAVG(n)").value, Number(4));
  EXPECT_EQ(Evaluate(r, "$MAX(s)").value, String("abc"));
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// n values live at once: all n constants are pushed before the first addition.
std::string RightNested(int n) { return Repeat("1+(", n - 1) + "1" + Repeat(")", n - 1); }

TEST(Execute, ValueStackHolds31Levels) {
  Record r;
  EXPECT_EQ(Evaluate(r, RightNested(31)).value, Number(31));
  EXPECT_EQ(Evaluate(r, RightNested(32)).status, EXPR_ERR_STACK_FULL);
}

TEST(Execute, WorkBufferHolds24000Bytes) {
  Record r;
  r.Set("s", EXPR_TYPE_STRING, std::string(1000, 's'));
  // Each fetched value takes 1002 bytes of the work buffer until it is used.
  auto nested = [](int n) { return Repeat("s+(", n - 1) + "s" + Repeat(")", n - 1); };
  EXPECT_EQ(Evaluate(r, nested(23)).status, EXPR_ERR_TOO_LONG);  // fetched, then too long
  EXPECT_EQ(Evaluate(r, nested(24)).status, EXPR_ERR_STACK_FULL);
}

struct RawRow {
  const char* name;
  std::string hex;
  USHORT status;
  std::string value = "";  // the result item, for status 0
};

void PrintTo(const RawRow& row, std::ostream* os) { *os << row.name; }

class RawCode : public ::testing::TestWithParam<RawRow> {};

TEST_P(RawCode, Status) {
  Record r;
  Bytes code = Hex(GetParam().hex);
  code.resize(code.size() + 16, 0);  // the end byte, wherever an item stops
  const Executed e = RunCode(r, code);
  EXPECT_EQ(e.status, GetParam().status);
  if (e.status == EXPR_OK) {
    EXPECT_EQ(e.value, Hex(GetParam().value));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Execute, RawCode,
    ::testing::Values(RawRow{"empty_program", "04 00 00", EXPR_ERR_CODE},
                      RawRow{"function_zero", "04 00 02 000000000000F03F 8000 00", EXPR_ERR_FUNCTION},
                      RawRow{"function_79", "04 00 02 000000000000F03F 804F 00", EXPR_ERR_FUNCTION},
                      RawRow{"function_zero_of_two_logicals", "04 00 0401 0401 8000 00",
                             EXPR_ERR_FUNCTION},
                      RawRow{"too_few_operands", "04 00 02 000000000000F03F 8001 00", EXPR_ERR_CODE},
                      RawRow{"two_values_left", "04 00 0401 0401 00", EXPR_ERR_CODE},
                      RawRow{"logical_operands_of_add", "04 00 0401 0401 8009 00", EXPR_ERR_TYPE},
                      RawRow{"number_and_logical_compared",
                             "04 00 02 000000000000F03F 0401 8003 00", EXPR_ERR_TYPE},
                      RawRow{"and_of_numbers",
                             "04 00 02 000000000000F03F 02 000000000000F03F 8001 00",
                             EXPR_ERR_TYPE},
                      RawRow{"and_of_nonzero_bytes", "04 00 0409 04FF 8001 00", EXPR_OK, "0401"},
                      RawRow{"or_of_zero_bytes", "04 00 0400 0400 8002 00", EXPR_OK, "0400"},
                      RawRow{"unknown_item_ends_program", "04 00 0401 07 0401 00", EXPR_OK, "0401"},
                      // Operations that compiled code cannot reach: logicals
                      // are ordered false before true, and MIN normalizes them.
                      RawRow{"logical_order", "04 00 0401 0400 8008 00", EXPR_OK, "0401"},
                      RawRow{"min_of_logical", "04 00 0409 804B 00", EXPR_OK, "0401"},
                      RawRow{"time_of_wrong_length", "04 00 08 3132 00 801E 00", EXPR_ERR_TYPE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Execute, OverlongConstantsInHandMadeCode) {
  Record r;
  Bytes code{0x01, 0x00, 0x01};
  code.insert(code.end(), 1100, 'a');
  code.push_back(0);
  code.push_back(0);
  EXPECT_EQ(RunCode(r, code).status, EXPR_ERR_TOO_LONG);  // the result would not fit 1040 bytes

  Bytes like{0x04, 0x00, 0x01, 'a', 0x00, 0x01};
  like.insert(like.end(), 1100, '%');
  for (int b : {0x00, 0x80, 63, 0x00}) like.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(RunCode(r, like).status, EXPR_ERR_TOO_LONG);
}

TEST(Execute, NullArguments) {
  std::uint8_t result[EXPR_RESULT_SIZE];
  std::uint8_t code[] = {0x04, 0x00, 0x04, 0x01, 0x00};
  EXPECT_EQ(PEXECUTE(nullptr, nullptr, nullptr, result), EXPR_ERR_CODE);
  EXPECT_EQ(PEXECUTE(nullptr, nullptr, code, nullptr), EXPR_ERR_CODE);
  EXPECT_EQ(PEXECUTE(nullptr, nullptr, code, result), EXPR_OK);
  EXPECT_EQ(result[1], 1);
}

}  // namespace
}  // namespace kor::expr::testing
