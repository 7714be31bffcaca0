// Function library tests: each function's conventions and edge cases, as
// expression text -> result item or status, run with a fixed clock.
#include <gtest/gtest.h>

#include <string>

#include "btrv/exprcalc/codegen.h"
#include "btrv/exprcalc/executor.h"
#include "btrv/exprcalc/test_record.h"

namespace kor::expr::testing {
namespace {

// The fixed instant is 1994-04-01 09:05:07, so the $TIME() and $DATE() rows below expect "090507"
// and "19940401". The field d holds the same date.
LocalDateTime FixedClock() { return LocalDateTime{1994, 4, 1, 9, 5, 7}; }

// Compiles the text to p-code and runs it with the fixed clock. On any failing status it returns
// that status with an empty value, which is exactly what a Fails row expects.
Executed EvaluateAtFixedTime(Record& record, const std::string& text) {
  const FieldCallback callback{&Record::Callback, &record};
  USHORT size = 0;
  // The first pass writes no code (null output). It only reports in size how many bytes of p-code
  // the text needs, and catches compile errors before any buffer is made.
  std::uint16_t status = Compile(CompileMode::kPCode, callback, text.c_str(), nullptr, &size);
  if (status != EXPR_OK) return {status, {}};
  // The second pass compiles the same text into a buffer of exactly the size reported by the first
  // pass.
  Bytes code(size);
  Compile(CompileMode::kPCode, callback, text.c_str(), code.data(), &size);
  // Execute writes the result item into this buffer, which is EXPR_RESULT_SIZE bytes long.
  std::uint8_t result[EXPR_RESULT_SIZE];
  // Passing FixedClock instead of the real time keeps $TIME(), $DATE() and the rows built on them
  // repeatable.
  status = Execute(callback, FixedClock, code.data(), result);
  if (status != EXPR_OK) return {status, {}};
  // ResultItem turns the raw result into Bytes, so it compares byte for byte with the String,
  // Number, Date, Time or Logical value a row expects.
  return {status, ResultItem(result)};
}

// Two double-byte characters, a half-width katakana letter, and texts with
// dates and times written in kanji.
const std::string kTwo = Sjis(u8"漢字");
// kTwo is four bytes, as len_counts_bytes shows, so this is its first double-byte character.
const std::string kFirst = kTwo.substr(0, 2);
// The last two bytes of kTwo, its second double-byte character.
const std::string kSecond = kTwo.substr(2, 2);
// Its digits are 1,9,9,4,4,1, six in all, and CTOD rejects it with EXPR_ERR_SYNTAX in
// ctod_six_digits.
const std::string kKanjiDate = Sjis(u8"1994年4月1日");
// CTOT accepts this form and gives 123045, the same as '12:30:45'.
const std::string kKanjiTime = Sjis(u8"12時30分45秒");
// The text $CDOW(d) is expected to return for 1994/04/01.
const std::string kFriday = Sjis(u8"金");

// Each Set gives a field name, its declared type and its text. The bad fields each cover one case:
// a leading blank, month 13, empty, February 31, a six-character date, hour 25 and a
// four-character time.
Record Fields() {
  Record r;
  r.Set("s", EXPR_TYPE_STRING, "ABCDE")
      .Set("dbcs", EXPR_TYPE_STRING, kTwo)
      .Set("x", EXPR_TYPE_NUMBER, "2")
      .Set("y", EXPR_TYPE_NUMBER, "3")
      .Set("d", EXPR_TYPE_DATE, "19940401")
      .Set("blankd", EXPR_TYPE_DATE, " 19940401")
      .Set("month13", EXPR_TYPE_DATE, "19941331")
      .Set("nodate", EXPR_TYPE_DATE, "")
      .Set("baddate", EXPR_TYPE_DATE, "19940231")
      .Set("shortdate", EXPR_TYPE_DATE, "199404")
      .Set("t", EXPR_TYPE_TIME, "123045")
      .Set("notime", EXPR_TYPE_TIME, "")
      .Set("badtime", EXPR_TYPE_TIME, "250000")
      .Set("shorttime", EXPR_TYPE_TIME, "1230")
      .Set("b", EXPR_TYPE_LOGICAL, "1")
      .Set("typo", EXPR_TYPE_NUMBER, "1");
  // Because of this mismatch, type errors with typo appear only at run time. $STR(typo, 5) yields
  // "", $BETWEEN(x, 1, typo) fails with EXPR_ERR_TYPE, and $IN fails only if its search reaches
  // typo.
  r["typo"].answerType = EXPR_TYPE_STRING;  // declared a number, delivered as a string
  return r;
}

// One case: name becomes the test name, text is the expression, and value and status are the
// expected outcome. status defaults to EXPR_OK, so only failing cases set it.
struct Row {
  const char* name;
  std::string text;
  Bytes value;
  USHORT status = EXPR_OK;
};

// gtest finds this overload by argument lookup and prints a failing case as its name and
// expression instead of raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name << ": " << row.text; }

// A failure row keeps value empty, because EvaluateAtFixedTime returns no value when the status is
// not EXPR_OK.
Row Fails(const char* name, std::string text, USHORT status) { return Row{name, text, {}, status}; }

// All four suites below instantiate this one parameterized fixture.
class Functions : public ::testing::TestWithParam<Row> {};

// Each case builds a fresh record with Fields(). The status is asserted first, so a wrong status
// stops the case before the values are compared.
TEST_P(Functions, Result) {
  Record r = Fields();
  const Executed e = EvaluateAtFixedTime(r, GetParam().text);
  ASSERT_EQ(e.status, GetParam().status);
  EXPECT_EQ(e.value, GetParam().value);
}

// The row names become gtest test names, so they must stay letters, digits and underscores, and be
// unique within a suite.
std::string Name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// Worked MID case, $MID(dbcs, 2, 3): byte 2 is the second half of the first character, so a space
// is written and 2 bytes remain, which take the second character whole. The space rows put the
// string limit at 1024 bytes, so $REPLICATE('ab', 513) at 1026 bytes fails.
INSTANTIATE_TEST_SUITE_P(
    Strings, Functions,
    ::testing::Values(
        Row{"left_more_than_length", "$LEFT('ABC', 5)", String("ABC")},
        Row{"left_negative", "$LEFT('ABC', -1)", String("")},
        Row{"left_truncates_count", "$LEFT('ABC', 1.9)", String("A")},
        Row{"left_saturates", "$LEFT('ABC', 65536)", String("ABC")},
        Row{"left_splits_bytes", "$LEFT(dbcs, 1)", String(kTwo.substr(0, 1))},
        Row{"right", "$RIGHT('ABC', 2)", String("BC")},
        Row{"right_more_than_length", "$RIGHT('ABC', 9)", String("ABC")},
        Row{"mid", "$MID('ABCDE', 2, 2)", String("BC")},
        Row{"mid_from_zero", "$MID('ABCDE', 0, 2)", String("")},
        Row{"mid_past_end", "$MID('ABCDE', 6)", String("")},
        Row{"mid_to_end", "$MID(s, 3)", String("CDE")},
        Row{"mid_negative_count", "$MID(s, 2, -1)", String("")},
        Row{"mid_second_byte_start", "$MID(dbcs, 2, 2)", String("  ")},
        Row{"mid_second_byte_then_char", "$MID(dbcs, 2, 3)", String(" " + kSecond)},
        Row{"mid_half_at_end", "$MID(dbcs, 1, 3)", String(kFirst + " ")},
        Row{"mid_whole_chars", "$MID(dbcs, 3, 2)", String(kSecond)},
        Row{"chr", "$CHR(65)", String("A")},
        Row{"chr_control", "$CHR(10)", String("")},
        Row{"chr_256", "$CHR(256)", String("")},
        Row{"chr_negative", "$CHR(-1)", String("")},
        Row{"chr_lead_byte", "$CHR(130)", String("")},
        Row{"chr_katakana", "$CHR(177)", String("\xb1")},
        Row{"asc", "$ASC('A')", Number(65)},
        Row{"asc_empty", "$ASC('')", Number(0)},
        Row{"asc_high_byte", "$ASC(dbcs)", Number(static_cast<std::uint8_t>(kTwo[0]))},
        Row{"val", "$VAL('12.5')", Number(12.5)},
        Row{"val_negative", "$VAL('-3')", Number(-3)},
        Row{"val_empty", "$VAL('')", Number(0)},
        Row{"val_minus_point", "$VAL('-.5')", Number(-0.5)},
        Row{"val_trailing_point", "$VAL('5.')", Number(5)},
        Row{"val_whole_long_text", "$VAL('" + std::string(40, '1') + "')",
            Number(1.1111111111111111e39)},
        Fails("val_leading_blank", "$VAL(' 1')", EXPR_ERR_SYNTAX),
        Fails("val_comma", "$VAL('1,000')", EXPR_ERR_SYNTAX),
        Fails("val_leading_point", "$VAL('.5')", EXPR_ERR_SYNTAX),
        Fails("val_plus", "$VAL('+5')", EXPR_ERR_SYNTAX),
        Fails("val_exponent", "$VAL('1e3')", EXPR_ERR_SYNTAX),
        Row{"at", "$AT('abcabc', 'ca')", Number(3)},
        Row{"at_missing", "$AT('abc', 'x')", Number(0)},
        Row{"at_empty", "$AT('abc', '')", Number(0)},
        Row{"at_longer", "$AT('ab', 'abc')", Number(0)},
        Row{"len_counts_bytes", "$LEN(dbcs)", Number(4)},
        Row{"space", "$SPACE(3)", String("   ")},
        Row{"space_1024", "$LEN($SPACE(1024))", Number(1024)},
        Fails("space_1025", "$SPACE(1025)", EXPR_ERR_TOO_LONG),
        Fails("space_negative", "$SPACE(-1)", EXPR_ERR_TOO_LONG),
        Row{"replicate", "$REPLICATE('ab', 3)", String("ababab")},
        Row{"replicate_empty_negative", "$REPLICATE('', -1)", String("")},
        Row{"replicate_1024", "$LEN($REPLICATE('ab', 512))", Number(1024)},
        Fails("replicate_1026", "$REPLICATE('ab', 513)", EXPR_ERR_TOO_LONG),
        Fails("replicate_negative", "$REPLICATE('ab', -1)", EXPR_ERR_TOO_LONG),
        Row{"str_no_padding", "$STR(5, 10)", String("5")},
        Row{"str_drops_leading", "$STR(12345, 3)", String("345")},
        Row{"str_keeps_sign", "$STR(-12345, 3)", String("-345")},
        Row{"str_decimals", "$STR(3.14159, 10, 2)", String("3.14")},
        Row{"str_cuts_not_rounds", "$STR(2.7, 5)", String("2")},
        Row{"str_small_negative", "$STR(-0.5, 5, 1)", String("-0.5")},
        Row{"str_not_a_number", "$STR(typo, 5)", String("")},
        Fails("str_no_room", "$STR(5, 1, 1)", EXPR_ERR_SYNTAX),
        Fails("str_negative_decimals", "$STR(5, 5, -1)", EXPR_ERR_SYNTAX),
        Fails("str_zero_width", "$STR(5, 0)", EXPR_ERR_TYPE)),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Numbers, Functions,
    ::testing::Values(Row{"int_floors", "$INT(-2.5)", Number(-3)},
                      Row{"abs", "$ABS(-2)", Number(2)},
                      Row{"round_one_decimal", "$ROUND(2.25, 1)", Number(2.3)},
                      Row{"round_half_away", "$ROUND(-2.5)", Number(-3)},
                      Row{"round_hundreds_down", "$ROUND(1234, -2)", Number(1200)},
                      Row{"round_hundreds_up", "$ROUND(1250, -2)", Number(1300)},
                      Row{"round_far_right", "$ROUND(1.5, 400)", Number(1.5)},
                      Row{"round_far_left", "$ROUND(1.5, -400)", Number(0)},
                      Row{"log_zero", "$LOG(0)", Number(0)},
                      Fails("log_negative", "$LOG(-1)", EXPR_ERR_TYPE),
                      Row{"log10", "$LOG10(100)", Number(2)},
                      Fails("sqrt_negative", "$SQRT(-1)", EXPR_ERR_TYPE),
                      Row{"sqrt", "$SQRT(9)", Number(3)},
                      Row{"exp_zero", "$EXP(0)", Number(1)},
                      Row{"not_zero", "$NOT(0)", Number(1)},
                      Row{"not_other", "$NOT(-3)", Number(0)},
                      Row{"decimal_sum", "x * 0.1 + 0.2", Number(0.4)}),
    Name);

// Traced numbers: 864000000000001 seconds is 10^10 whole days plus one second, so ATIME lands on
// 000001. For $CTIME(t, '12:00:00'), 12:30:45 − 12:00:00 = 30×60 + 45 = 1845 seconds. Day 00 of
// March with 0 days added gives 1994-02-28.
INSTANTIATE_TEST_SUITE_P(
    DatesAndTimes, Functions,
    ::testing::Values(
        Row{"dtoc", "$DTOC(d)", String("1994/04/01")},
        Row{"dtoc_empty", "$DTOC(nodate)", String("")},
        Fails("dtoc_wrong_length", "$DTOC(shortdate)", EXPR_ERR_TYPE),
        Row{"year", "$YEAR(d)", Number(1994)},
        Row{"month", "$MONTH(d)", Number(4)},
        Row{"month_after_blanks", "$MONTH(blankd)", Number(4)},
        Row{"day", "$DAY(d)", Number(1)},
        Row{"day_empty", "$DAY(nodate)", Number(0)},
        Fails("year_wrong_length", "$YEAR(shortdate)", EXPR_ERR_TYPE),
        Row{"cmonth", "$CMONTH(d)", String("04")},
        Row{"hour", "$HOUR(t)", Number(12)},
        Row{"mint", "$MINT(t)", Number(30)},
        Row{"sec", "$SEC(t)", Number(45)},
        Row{"hour_empty", "$HOUR(notime)", Number(0)},
        Fails("hour_wrong_length", "$HOUR(shorttime)", EXPR_ERR_TYPE),
        Row{"ttoc", "$TTOC(t)", String("12:30:45")},
        Row{"ttoc_empty", "$TTOC(notime)", String("")},
        Row{"time", "$TIME()", Time("090507")},
        Row{"date", "$DATE()", Date("19940401")},
        Row{"dow", "$DOW(d)", Number(5)},
        Row{"dow_empty", "$DOW(nodate)", Number(-1)},
        Fails("dow_invalid", "$DOW(baddate)", EXPR_ERR_SYNTAX),
        Fails("dow_month_13", "$DOW(month13)", EXPR_ERR_SYNTAX),
        Row{"cdow", "$CDOW(d)", String(kFriday)},
        Row{"cdow_empty", "$CDOW(nodate)", String("")},
        Row{"adate_month_end", "$ADATE('1994/02/28', 1)", Date("19940301")},
        Row{"adate_leap", "$ADATE('1996/02/28', 1)", Date("19960229")},
        Row{"adate_back_over_year", "$ADATE('1994/01/01', -1)", Date("19931231")},
        Row{"adate_truncates", "$ADATE(d, 1.9)", Date("19940402")},
        Row{"adate_day_zero", "$ADATE('1994/03/00', 0)", Date("19940228")},
        Row{"adate_empty", "$ADATE(nodate, 5)", Date("")},
        // The ends of the date range, reached from inside and left.
        Row{"adate_back_from_last_day", "$ADATE('9999/12/31', -1)", Date("99991230")},
        Row{"adate_to_last_day", "$ADATE('9999/12/30', 1)", Date("99991231")},
        Row{"adate_on_from_first_day", "$ADATE('0000/01/01', 1)", Date("00000102")},
        Row{"adate_to_first_day", "$ADATE('0000/01/02', -1)", Date("00000101")},
        Row{"adate_year_0_is_leap", "$ADATE('0000/02/28', 1)", Date("00000229")},
        Row{"adate_whole_range", "$ADATE('0000/01/01', 3652424)", Date("99991231")},
        Row{"adate_whole_range_back", "$ADATE('9999/12/31', -3652424)", Date("00000101")},
        Fails("adate_past_9999", "$ADATE('9999/12/31', 1)", EXPR_ERR_SYNTAX),
        Fails("adate_before_0", "$ADATE('0000/01/01', -1)", EXPR_ERR_SYNTAX),
        Fails("adate_huge", "$ADATE(d, 1e300)", EXPR_ERR_SYNTAX),
        Fails("adate_month_13", "$ADATE(month13, 1)", EXPR_ERR_SYNTAX),
        Row{"cdate", "$CDATE('1994/03/01', '1994/02/28')", Number(1)},
        Row{"cdate_negative", "$CDATE('1994/02/28', '1994/03/01')", Number(-1)},
        Row{"cdate_leap_day", "$CDATE('1996/03/01', '1996/02/28')", Number(2)},
        Row{"cdate_centuries", "$CDATE('2000/01/01', '1900/01/01')", Number(36524)},
        Row{"cdate_empty", "$CDATE(nodate, d)", Number(0)},
        Fails("cdate_invalid", "$CDATE(baddate, d)", EXPR_ERR_SYNTAX),
        Row{"atime_over_midnight", "$ATIME('23:59:59', 2)", Time("000001")},
        Row{"atime_back_over_midnight", "$ATIME('00:00:00', -1)", Time("235959")},
        Row{"atime_huge", "$ATIME('00:00:00', 864000000000001)", Time("000001")},
        Row{"atime_empty", "$ATIME(notime, 1)", Time("")},
        Fails("atime_invalid", "$ATIME(badtime, 1)", EXPR_ERR_TYPE),
        Row{"ctime_days", "$CTIME('00:00:10', '23:59:50', 1)", Number(20)},
        Row{"ctime", "$CTIME(t, '12:00:00')", Number(1845)},
        Row{"ctime_empty", "$CTIME(notime, t)", Number(0)},
        Fails("ctime_invalid", "$CTIME(badtime, t)", EXPR_ERR_TYPE),
        Row{"ctot", "$CTOT('12:30:45')", Time("123045")},
        Row{"ctot_kanji", "$CTOT('" + kKanjiTime + "')", Time("123045")},
        Row{"ctot_empty", "$CTOT('')", Time("")},
        Fails("ctot_invalid", "$CTOT('25:00:00')", EXPR_ERR_SYNTAX),
        Fails("ctot_no_digits", "$CTOT('noon')", EXPR_ERR_SYNTAX),
        Row{"ctod", "$CTOD('1994/04/01')", Date("19940401")},
        Row{"ctod_empty", "$CTOD('')", Date("")},
        Fails("ctod_six_digits", "$CTOD('" + kKanjiDate + "')", EXPR_ERR_SYNTAX),
        Fails("ctod_month_13", "$CTOD('1994/13/01')", EXPR_ERR_SYNTAX)),
    Name);

// $IN compares left to right and stops at the first equal value. With x = 2 it never reads typo,
// but with y = 3 it reaches typo and fails with EXPR_ERR_TYPE.
INSTANTIATE_TEST_SUITE_P(
    Conditions, Functions,
    ::testing::Values(Row{"brec_without_missing_field", "$BREC(x, y)", Number(2)},
                      Row{"if_true", "$IF(b, 'yes', 'no')", String("yes")},
                      Row{"if_false", "$IF(x > 5, 'yes', 'no')", String("no")},
                      Row{"if_normalizes_logical", "$IF(b, b, x = 2)", Logical(true)},
                      Row{"like", "$LIKE(s, '%BC%')", Logical(true)},
                      Row{"like_no", "$LIKE(s, 'BC%')", Logical(false)},
                      Row{"between", "$BETWEEN(x, 1, 2)", Logical(true)},
                      Row{"between_outside", "$BETWEEN(y, 1, 2)", Logical(false)},
                      Row{"between_dates", "$BETWEEN(d, '1994/01/01', '1994/12/31')", Logical(true)},
                      Fails("between_mixed_at_run_time", "$BETWEEN(x, 1, typo)", EXPR_ERR_TYPE),
                      Row{"in", "$IN(x, 1, 2, 3)", Logical(true)},
                      // The search ends at the first equal value, before typo.
                      Row{"in_stops_at_first_equal", "$IN(x, 1, 2, typo)", Logical(true)},
                      Fails("in_reaches_mismatch", "$IN(y, 1, 2, typo)", EXPR_ERR_TYPE),
                      Row{"in_none", "$IN(y, 1, 2)", Logical(false)}),
    Name);

}  // namespace
}  // namespace kor::expr::testing
