// Compiler tests through PCOMPILE and PCONVERT: the status of every kind of
// malformed or mistyped expression, golden P-code and converted-stream bytes,
// the size query, and the limits of the fixed buffers.
#include <gtest/gtest.h>

#include <string>

#include "btrv/exprcalc/test_record.h"

namespace kor::expr::testing {
namespace {

// Each name maps to a value type; "tbl.fld" is a qualified name, and "a]b" and a name with two
// backslashes are the targets of the escaped window-field rows.
Record Fields() {
  Record r;
  r.Set("qty", EXPR_TYPE_NUMBER)
      .Set("x", EXPR_TYPE_NUMBER)
      .Set("y", EXPR_TYPE_NUMBER)
      .Set("name", EXPR_TYPE_STRING)
      .Set("s", EXPR_TYPE_STRING)
      .Set("d", EXPR_TYPE_DATE)
      .Set("t", EXPR_TYPE_TIME)
      .Set("a", EXPR_TYPE_LOGICAL)
      .Set("b", EXPR_TYPE_LOGICAL)
      .Set("DER", EXPR_TYPE_LOGICAL)
      .Set("tbl.fld", EXPR_TYPE_NUMBER)
      .Set("w", EXPR_TYPE_NUMBER)
      .Set("a]b", EXPR_TYPE_STRING)
      .Set("a\\\\b", EXPR_TYPE_STRING);
  return r;
}

// name becomes the test name through PrintTo and the name generator.
struct StatusRow {
  const char* name;
  std::string text;
  USHORT status;
};

// Printing only the name keeps failure output short when the texts run to thousands of bytes.
void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }

class CompileStatus : public ::testing::TestWithParam<StatusRow> {};

// Each case gets a fresh Record, so callback queries do not carry over between cases.
TEST_P(CompileStatus, Status) {
  Record r = Fields();
  EXPECT_EQ(CompileText(r, GetParam().text).status, GetParam().status) << GetParam().text;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nested(2) is "$ABS($ABS(1))".
std::string Nested(int depth) {
  return Repeat("$ABS(", depth) + "1" + Repeat(")", depth);
}

// Limits asserted here: 15 nested calls pass and 16 fill the stack; 509 parentheses pass and 510
// fail; 511 tree levels pass and 512 fail. 71 thousand-byte strings overflow the code area
// (EXPR_ERR_CODE). String constants pass at 1035 bytes and numbers at 1038 digits. A 1038-byte
// function name reaches the function lookup, while 1039 bytes is a syntax error. A tab is not a
// blank.
INSTANTIATE_TEST_SUITE_P(
    Syntax, CompileStatus,
    ::testing::Values(
        StatusRow{"empty", "", EXPR_ERR_SYNTAX}, StatusRow{"spaces", "   ", EXPR_ERR_SYNTAX},
        StatusRow{"parens_alone", "()", EXPR_ERR_SYNTAX},
        StatusRow{"two_operands", "x y", EXPR_ERR_SYNTAX},
        StatusRow{"two_arguments_unseparated", "$LEFT(s 1)", EXPR_ERR_SYNTAX},
        StatusRow{"empty_last_argument", "$LEFT(s,)", EXPR_ERR_SYNTAX},
        StatusRow{"empty_first_argument", "$LEFT(,s)", EXPR_ERR_SYNTAX},
        StatusRow{"comma_outside_call", "qty, 1", EXPR_ERR_SYNTAX},
        StatusRow{"function_without_paren", "$LEFT s", EXPR_ERR_SYNTAX},
        StatusRow{"function_name_digit_first", "$1LEFT(s)", EXPR_ERR_SYNTAX},
        StatusRow{"unclosed_paren", "(qty > 1", EXPR_ERR_SYNTAX},
        StatusRow{"unopened_paren", "qty > 1)", EXPR_ERR_SYNTAX},
        StatusRow{"missing_right_operand", "qty >", EXPR_ERR_SYNTAX},
        StatusRow{"missing_left_operand", "> qty", EXPR_ERR_SYNTAX},
        StatusRow{"second_point", "1.2.3", EXPR_ERR_SYNTAX},
        StatusRow{"point_alone", ".", EXPR_ERR_SYNTAX},
        StatusRow{"lone_bang", "qty ! 1", EXPR_ERR_SYNTAX},
        StatusRow{"lone_ampersand", "a & b", EXPR_ERR_SYNTAX},
        StatusRow{"lone_bar", "a | b", EXPR_ERR_SYNTAX},
        StatusRow{"unknown_byte", "qty # 1", EXPR_ERR_SYNTAX},
        StatusRow{"tab_blank", "qty\t> 1", EXPR_ERR_SYNTAX},
        StatusRow{"string_with_tab", "s = 'a\tb'", EXPR_ERR_SYNTAX},
        StatusRow{"unterminated_string", "s = 'abc", EXPR_ERR_SYNTAX},
        StatusRow{"lead_byte_ends_string", "s = '\x82", EXPR_ERR_SYNTAX},
        StatusRow{"empty_window_field", "[] = 1", EXPR_ERR_SYNTAX},
        StatusRow{"unterminated_window_field", "[w = 1", EXPR_ERR_SYNTAX},
        StatusRow{"field_ending_in_point", "tbl.fld. > 1", EXPR_ERR_SYNTAX},
        StatusRow{"field_with_two_points", "x.y.z > 1", EXPR_ERR_SYNTAX},
        StatusRow{"word_after_operand", "qty > 1 NOT", EXPR_ERR_SYNTAX},
        StatusRow{"number_after_call", "$ABS(1) 2", EXPR_ERR_SYNTAX},
        StatusRow{"operand_after_nested_call", "$ABS($ABS(1) 2)", EXPR_ERR_SYNTAX},
        StatusRow{"negate_without_operand", "- * 3", EXPR_ERR_SYNTAX},
        StatusRow{"sign_alone", "+", EXPR_ERR_SYNTAX},
        StatusRow{"unknown_function", "$NOSUCH(1)", EXPR_ERR_FUNCTION},
        StatusRow{"no_row_for_count", "$LEFT(s)", EXPR_ERR_TYPE},
        StatusRow{"no_row_for_six_in", "$IN(qty, 1, 2, 3, 4, 5)", EXPR_ERR_TYPE},
        StatusRow{"unknown_field", "unknown > 1", EXPR_ERR_FIELD},
        StatusRow{"unknown_window_field", "[zz] > 1", EXPR_ERR_FIELD},
        StatusRow{"nesting_15", Nested(15), EXPR_OK},
        StatusRow{"nesting_16", Nested(16), EXPR_ERR_STACK_FULL},
        // The bottom token takes level 1, and the operand passes through the
        // operator stack too.
        StatusRow{"parens_509", Repeat("(", 509) + "1" + Repeat(")", 509), EXPR_OK},
        StatusRow{"parens_510", Repeat("(", 510) + "1" + Repeat(")", 510), EXPR_ERR_STACK_FULL},
        StatusRow{"tree_height_511", "1" + Repeat("+1", 510), EXPR_OK},
        StatusRow{"tree_height_512", "1" + Repeat("+1", 511), EXPR_ERR_STACK_FULL},
        StatusRow{"pcode_over_64k",
                  "'" + std::string(1000, 'a') + "'" + Repeat("+'" + std::string(1000, 'a') + "'", 70),
                  EXPR_ERR_CODE},
        StatusRow{"string_1035", "s = '" + std::string(1035, 'a') + "'", EXPR_OK},
        StatusRow{"string_1036", "s = '" + std::string(1036, 'a') + "'", EXPR_ERR_SYNTAX},
        StatusRow{"number_1038", "qty > " + std::string(1038, '1'), EXPR_OK},
        StatusRow{"number_1039", "qty > " + std::string(1039, '1'), EXPR_ERR_SYNTAX},
        StatusRow{"function_name_1038", "$" + std::string(1038, 'A') + "(1)", EXPR_ERR_FUNCTION},
        StatusRow{"function_name_1039", "$" + std::string(1039, 'A') + "(1)", EXPR_ERR_SYNTAX},
        StatusRow{"field_name_1037", std::string(1037, 'f') + " > 1", EXPR_ERR_SYNTAX},
        StatusRow{"window_field_1037", "[" + std::string(1037, 'f') + "] > 1", EXPR_ERR_SYNTAX}),
    [](const auto& info) { return std::string(info.param.name); });

// Date, time and logical constants go through the constant checks; logicals allow equality but not
// ordering; '+' joins strings. The AND operator needs logicals, but $AND converts 'Y' and 'N'. "a
// ANDb" and "a ORDER" split a leading AND or OR off the word, which is why DER is a logical field.
INSTANTIATE_TEST_SUITE_P(
    Types, CompileStatus,
    ::testing::Values(
        StatusRow{"time_and_date_calls", "$TIME() > $TIME() AND $DATE() = $DATE()", EXPR_OK},
        StatusRow{"mid_two", "$MID(s, 2) = 'a'", EXPR_OK},
        StatusRow{"lower_case_function", "$left(s, 1) = 'a'", EXPR_OK},
        StatusRow{"date_slashes", "d = '1994/04/01'", EXPR_OK},
        StatusRow{"date_dashes", "d = '1994-04-01'", EXPR_OK},
        StatusRow{"date_empty", "d = ''", EXPR_OK},
        StatusRow{"date_separators_only", "d = '//'", EXPR_OK},
        StatusRow{"date_feb_30", "d = '1994/02/30'", EXPR_ERR_TYPE},
        StatusRow{"date_leap_2000", "d = '2000/02/29'", EXPR_OK},
        StatusRow{"date_not_leap_1900", "d = '1900/02/29'", EXPR_ERR_TYPE},
        StatusRow{"date_seven_digits", "d = '1994/4/01'", EXPR_ERR_TYPE},
        StatusRow{"date_letter", "d = '1994/0a/01'", EXPR_ERR_TYPE},
        StatusRow{"time_colons", "t = '12:30:00'", EXPR_OK},
        StatusRow{"time_24", "t = '24:00:00'", EXPR_ERR_TYPE},
        StatusRow{"time_minute_60", "t = '12:60:00'", EXPR_ERR_TYPE},
        StatusRow{"logical_y", "b = 'Y'", EXPR_OK},
        StatusRow{"logical_word", "b = 'YES'", EXPR_ERR_TYPE},
        StatusRow{"logical_number", "b = 1", EXPR_OK},
        StatusRow{"logical_ordering", "b > 1", EXPR_ERR_TYPE},
        StatusRow{"number_plus_string", "qty + 'a'", EXPR_ERR_TYPE},
        StatusRow{"string_plus_string", "'a' + 'b'", EXPR_OK},
        StatusRow{"string_minus_string", "'a' - 'b'", EXPR_ERR_TYPE},
        StatusRow{"and_of_numbers", "qty AND x", EXPR_ERR_TYPE},
        StatusRow{"and_operator_does_not_convert", "'Y' AND 'N'", EXPR_ERR_TYPE},
        StatusRow{"and_call_converts", "$AND('Y', 'N')", EXPR_OK},
        StatusRow{"date_minus_number", "d - 1", EXPR_ERR_TYPE},
        StatusRow{"brec_mixed", "$BREC(qty, 'a') = 1", EXPR_ERR_TYPE},
        StatusRow{"if_number_condition", "$IF(1, 'a', 'b') = 'a'", EXPR_OK},
        StatusRow{"if_string_condition", "$IF('x', 1, 2) = 1", EXPR_ERR_TYPE},
        StatusRow{"if_mixed_branches", "$IF(b, 1, 'b') = 1", EXPR_ERR_TYPE},
        StatusRow{"in_four", "$IN(qty, 1, 2, 3, 4)", EXPR_OK},
        StatusRow{"between_date_constants", "$BETWEEN(d, '1994/01/01', '1994/12/31')", EXPR_OK},
        StatusRow{"count_of_string", "$COUNT(s) > 0", EXPR_OK},
        StatusRow{"signs_cancel", "--5 = qty", EXPR_OK},
        StatusRow{"negate_number", "- -5 = qty", EXPR_OK},
        StatusRow{"subtraction", "3 -2 = qty", EXPR_OK},
        StatusRow{"negative_factor", "3 * -2 = qty", EXPR_OK},
        StatusRow{"and_prefix", "a ANDb", EXPR_OK},
        StatusRow{"or_prefix", "a ORDER", EXPR_OK},
        StatusRow{"symbols", "a && b || a", EXPR_OK},
        StatusRow{"escaped_quote", "s = 'it\\'s'", EXPR_OK},
        StatusRow{"escaped_bracket", "[a\\]b] = 'x'", EXPR_OK},
        StatusRow{"window_backslash_pair", "[a\\\\b] = 'x'", EXPR_OK},
        StatusRow{"qualified_field", "tbl.fld > 1", EXPR_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// CompileText runs the size query and then the compilation, so each field is asked twice; the
// second value is the kind, 0x40 for a file field and 0x20 for a window field.
TEST(Compile, AsksTheCallbackForEveryFieldWithItsKind) {
  Record r = Fields();
  ASSERT_EQ(CompileText(r, "qty > 1 AND [w] = 2").status, EXPR_OK);
  ASSERT_EQ(r.compileQueries.size(), 4u);  // twice: size query and compilation
  EXPECT_EQ(r.compileQueries[0], std::make_pair(std::string("qty"), std::uint16_t{0x40}));
  EXPECT_EQ(r.compileQueries[1], std::make_pair(std::string("w"), std::uint16_t{0x20}));
}

// An answer with two value-type bits is refused with EXPR_ERR_FIELD.
TEST(Compile, RefusesAnswersThatAreNotAValueType) {
  Record r = Fields();
  r["qty"].type = EXPR_TYPE_STRING | EXPR_TYPE_NUMBER;
  EXPECT_EQ(CompileText(r, "qty > 1").status, EXPR_ERR_FIELD);
  r["qty"].type = EXPR_TYPE_NUMBER | EXPR_TYPE_BINARY;  // bit 15 is ignored
  EXPECT_EQ(CompileText(r, "qty > 1").status, EXPR_OK);
}

// A null text is a syntax error, and a field with a null callback is a field error. An expression
// with no fields needs no callback, and a null size pointer is allowed. size stays 7 because the
// first two calls fail and the third passes no size pointer.
TEST(Compile, NullArguments) {
  USHORT size = 7;
  EXPECT_EQ(PCOMPILE(nullptr, nullptr, nullptr, nullptr, &size), EXPR_ERR_SYNTAX);
  EXPECT_EQ(PCOMPILE(nullptr, nullptr, "qty > 1", nullptr, &size), EXPR_ERR_FIELD);
  EXPECT_EQ(PCOMPILE(nullptr, nullptr, "1 < 2", nullptr, nullptr), EXPR_OK);
  EXPECT_EQ(size, 7);
}

// Selects PCOMPILE or PCONVERT through CompileText's third argument.
enum Output { kPCode, kStream };

struct GoldenRow {
  const char* name;
  Output output;
  std::string text;
  std::string hex;
};

void PrintTo(const GoldenRow& row, std::ostream* os) { *os << row.name; }

class Golden : public ::testing::TestWithParam<GoldenRow> {};

// The whole output is compared, header and end byte included.
TEST_P(Golden, Bytes) {
  Record r = Fields();
  const Compiled c = CompileText(r, GetParam().text, GetParam().output == kStream);
  ASSERT_EQ(c.status, EXPR_OK);
  EXPECT_EQ(c.code, Hex(GetParam().hex));
}

// Field items are the kind byte 40, the name and its terminator, then FFFF; number constants are
// 02 and an 8-byte little-endian double (1.0 is 000000000000F03F). "1 < qty" gives the same bytes
// as "qty > 1", and "1 >= qty" uses the mirrored operator. Date constants are stored rewritten,
// and a logical from a number is 01 when nonzero. "-2" becomes one negative constant, and $MID has
// a different item with two or three arguments.
INSTANTIATE_TEST_SUITE_P(
    PCode, Golden,
    ::testing::Values(
        GoldenRow{"comparison", kPCode, "qty > 1", "04 A4 40 717479 00 FFFF 02 000000000000F03F 8008 00"},
        GoldenRow{"mirrored", kPCode, "1 < qty", "04 A4 40 717479 00 FFFF 02 000000000000F03F 8008 00"},
        GoldenRow{"mirrored_ge", kPCode, "1 >= qty", "04 A4 40 717479 00 FFFF 02 000000000000F03F 8005 00"},
        GoldenRow{"string_mirrored", kPCode, "'x' = name",
                  "04 A4 40 6E616D65 00 FFFF 01 78 00 8003 00"},
        GoldenRow{"date_constant", kPCode, "d = '1994/04/01'",
                  "04 A4 40 64 00 FFFF 10 3139393430343031 00 8003 00"},
        GoldenRow{"empty_date", kPCode, "d = ''", "04 A4 40 64 00 FFFF 10 00 8003 00"},
        GoldenRow{"time_constant", kPCode, "t = '12:30:00'",
                  "04 A4 40 74 00 FFFF 08 313233303030 00 8003 00"},
        GoldenRow{"logical_n", kPCode, "b = 'N'", "04 A4 40 62 00 FFFF 04 00 8003 00"},
        GoldenRow{"logical_number", kPCode, "b = 5", "04 A4 40 62 00 FFFF 04 01 8003 00"},
        GoldenRow{"date_call", kPCode, "$DATE()", "10 10 802C 00"},
        GoldenRow{"mid_three", kPCode, "$MID(s, 2, 3)",
                  "01 30 40 73 00 FFFF 02 0000000000000040 02 0000000000000840 8030 00"},
        GoldenRow{"mid_two", kPCode, "$MID(s, 2)", "01 30 40 73 00 FFFF 02 0000000000000040 8031 00"},
        GoldenRow{"negate", kPCode, "-qty", "02 28 40 717479 00 FFFF 800F 00"},
        GoldenRow{"negative_constant", kPCode, "-2", "02 00 02 00000000000000C0 00"},
        GoldenRow{"window_field", kPCode, "[w] = 1", "04 C4 20 77 00 FFFF 02 000000000000F03F 8003 00"},
        GoldenRow{"constant_first", kPCode, "1 = 2",
                  "04 C4 02 000000000000F03F 02 0000000000000040 8003 00"},
        GoldenRow{"concatenation", kPCode, "'a' + 'b'", "01 08 01 61 00 01 62 00 8009 00"},
        GoldenRow{"and_or", kPCode, "a AND b OR a",
                  "04 23 40 61 00 FFFF 40 62 00 FFFF 8001 40 61 00 FFFF 8002 00"},
        GoldenRow{"and_call_converts", kPCode, "$AND('Y', 'N')", "04 10 04 01 04 00 8001 00"},
        GoldenRow{"in_three", kPCode, "$IN(qty, 1, 2)",
                  "04 30 40 717479 00 FFFF 02 000000000000F03F 02 0000000000000040 8042 00"},
        GoldenRow{"brec_takes_operand_type", kPCode, "$BREC(name, 'x')",
                  "01 30 40 6E616D65 00 FFFF 01 78 00 803A 00"},
        GoldenRow{"escaped_quote", kPCode, "'it\\'s'", "01 00 01 69742773 00 00"},
        GoldenRow{"final_backslash_kept", kPCode, "'a\\'", "01 00 01 615C 00 00"},
        GoldenRow{"window_escape", kPCode, "[a\\]b] = 'x'", "04 C4 20 615D62 00 FFFF 01 78 00 8003 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Operands keep the text as written ("-0.50", "5", a lower-case function name), apart from the
// rewritten date. Operators are 81 items between their operands, calls are 80 with 83, 82 and 84
// for "(", "," and ")", and negation is written as a call. Parentheses are lost.
INSTANTIATE_TEST_SUITE_P(
    Stream, Golden,
    ::testing::Values(
        GoldenRow{"comparison", kStream, "qty > 1", "04 A4 40 717479 00 81 4754 00 02 31 00 00"},
        GoldenRow{"call", kStream, "$LEFT(name, 2) = 'ab'",
                  "04 74 80 4C454654 00 83 28 00 40 6E616D65 00 82 2C 00 02 32 00 84 29 00"
                  " 81 4551 00 01 6162 00 00"},
        GoldenRow{"name_as_written", kStream, "$left(name, 2) = 'ab'",
                  "04 74 80 6C656674 00 83 28 00 40 6E616D65 00 82 2C 00 02 32 00 84 29 00"
                  " 81 4551 00 01 6162 00 00"},
        GoldenRow{"negate", kStream, "-qty", "02 28 80 4E4547 00 83 28 00 40 717479 00 84 29 00 00"},
        GoldenRow{"number_as_written", kStream, "qty = -0.50",
                  "04 A4 40 717479 00 81 4551 00 02 2D302E3530 00 00"},
        GoldenRow{"rewritten_date", kStream, "d = '1994/04/01'",
                  "04 A4 40 64 00 81 4551 00 10 3139393430343031 00 00"},
        GoldenRow{"logical_number_text", kStream, "b = 5", "04 A4 40 62 00 81 4551 00 04 35 00 00"},
        GoldenRow{"grouping_lost", kStream, "(a OR b) AND a",
                  "04 23 40 61 00 81 4F52 00 40 62 00 81 414E44 00 40 61 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null buffer only returns the size: 21 for P-code and 15 for the converted stream.
TEST(Compile, SizeQueryWritesNothing) {
  Record r = Fields();
  USHORT size = 0;
  EXPECT_EQ(PCOMPILE(&Record::Callback, &r, "qty > 1", nullptr, &size), EXPR_OK);
  EXPECT_EQ(size, 21);
  EXPECT_EQ(PCONVERT(&Record::Callback, &r, "qty > 1", nullptr, &size), EXPR_OK);
  EXPECT_EQ(size, 15);
}

// Every byte past the reported size must keep its 0xEE filler.
TEST(Compile, WritesExactlyTheReportedSize) {
  Record r = Fields();
  Bytes buffer(64, 0xEE);
  USHORT size = 0;
  ASSERT_EQ(PCOMPILE(&Record::Callback, &r, "$MID(s, 2) = 'ab'", buffer.data(), &size), EXPR_OK);
  for (std::size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
}

// The type error in the second operand stops compilation before any output, so the 0xEE header
// bytes and size 99 remain.
TEST(Compile, FailureWritesNeitherHeaderNorSize) {
  Record r = Fields();
  Bytes buffer(64, 0xEE);
  USHORT size = 99;
  EXPECT_EQ(PCOMPILE(&Record::Callback, &r, "qty > 1 AND $LEFT(s)", buffer.data(), &size),
            EXPR_ERR_TYPE);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[1], 0xEE);
  EXPECT_EQ(size, 99);
}

// A Shift-JIS field name and a constant containing a double-byte character come through byte for
// byte; the expected bytes are the header, the field item, the string item '%', 0x83 0x41, '%',
// then the function item and the end byte.
TEST(Compile, DoubleByteFieldNamesAndConstants) {
  Record r;
  const std::string kana = Sjis(u8"カナ");
  r.Set(kana, EXPR_TYPE_STRING);
  const std::string text = "$LIKE(" + kana + ",'%" + Sjis(u8"ア") + "%')";
  const Compiled c = CompileText(r, text);
  ASSERT_EQ(c.status, EXPR_OK);
  Bytes expected{0x04, 0x30, 0x40};
  expected.insert(expected.end(), kana.begin(), kana.end());
  for (int v : {0x00, 0xFF, 0xFF, 0x01, int{'%'}, 0x83, 0x41, int{'%'}, 0x00, 0x80, 63, 0x00}) {
    expected.push_back(static_cast<std::uint8_t>(v));
  }
  EXPECT_EQ(c.code, expected);
}

// The lead byte 0x83 takes the quote after it as its trail byte, so the string runs on to the next
// quote and keeps the bytes 83 27.
TEST(Compile, TrailByteThatLooksLikeAQuoteStaysInTheString) {
  Record r = Fields();
  // 0x83 0x27 is not a valid character, but a lead byte always takes the next byte.
  const Compiled c = CompileText(r, "s = '\x83''");
  ASSERT_EQ(c.status, EXPR_OK);
  EXPECT_EQ(c.code, Hex("04 A4 40 73 00 FFFF 01 8327 00 8003 00"));
}

}  // namespace
}  // namespace kor::expr::testing
