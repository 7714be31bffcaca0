// Tests of the condition scanner and of FwdLikeCnv: tables of texts with the
// token, or the rewritten text and the error bits, that each must give.
#include "btrv/korbtrv/likecnv/likecnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kor {
namespace {

// One scanner case: the input, whether GetToken reads it, and, for a read that succeeds, the
// expected kind, token text and remaining cursor; for a failed read only the cursor is checked.
struct TokenRow {
  const char* name;
  std::string input;
  bool valid;
  USHORT kind;
  std::string text;  // the token's text
  std::string rest;  // what stays in the cursor
};

// googletest prints a parameter through this overload, so a failing case shows its name and not
// its raw bytes.
void PrintTo(const TokenRow& row, std::ostream* os) { *os << row.name; }

class TokenTest : public ::testing::TestWithParam<TokenRow> {};

// text and kind start as sentinels ("unchanged", 99), so a successful read that wrote neither
// output fails the comparisons below.
TEST_P(TokenTest, ReadsOneToken) {
  const TokenRow& row = GetParam();
  std::string_view cursor = row.input;
  std::string text = "unchanged";
  USHORT kind = 99;
  // ASSERT ends the case when validity differs, so the checks below never compare outputs of a
  // read that did not happen.
  ASSERT_EQ(GetToken(cursor, &text, &kind), row.valid);
  if (!row.valid) {
    // GetToken removes a prefix only after a valid token, so after a failure the cursor still
    // holds the whole input.
    EXPECT_EQ(cursor, row.input) << "a failed read leaves the cursor";
    return;
  }
  EXPECT_EQ(kind, row.kind);
  EXPECT_EQ(text, row.text);
  EXPECT_EQ(cursor, row.rest);
  // A fresh cursor read again with null outputs must stop at the same place; both outputs are
  // written only when their pointers are non-null.
  std::string_view again = row.input;
  EXPECT_TRUE(GetToken(again, nullptr, nullptr)) << "buffer and kind may be null";
  EXPECT_EQ(again, row.rest);
}

// Worked cases: "T.b_c1=2" gives the word "T.b_c1", because letters, digits, '_' and '.' continue
// a word and the punctuation '=' ends it. Inside a word a byte of the upper half takes the next
// byte whatever it is, so "A\xB1(" is one word. "A\x01" fails because a word must be followed by
// the end, a blank or punctuation. In "(a (b) 'x)' )" the quoted ')' closes nothing. "$LIKE
// (F,'a%')" gives "$LIKE(F,'a%')", dropping the blanks between the name and its group.
INSTANTIATE_TEST_SUITE_P(
    Scanner, TokenTest,
    ::testing::Values(
        TokenRow{"End", "", true, kLikeTokenEnd, "", ""},
        TokenRow{"BlanksThenEnd", " \t\r\n", true, kLikeTokenEnd, "", ""},
        TokenRow{"Word", "  abc def", true, kLikeTokenWord, "abc", " def"},
        TokenRow{"WordWithDotsAndUnderscore", "T.b_c1=2", true, kLikeTokenWord, "T.b_c1", "=2"},
        TokenRow{"WordStartingWithUnderscore", "_x y", true, kLikeTokenWord, "_x", " y"},
        TokenRow{"Number", "12.5)", true, kLikeTokenWord, "12.5", ")"},
        TokenRow{"DoubleByteWord", "\x83\x4A\x83\x69 = 1", true, kLikeTokenWord,
                 "\x83\x4A\x83\x69", " = 1"},
        TokenRow{"UpperByteTakesItsPartner", "A\xB1( x", true, kLikeTokenWord, "A\xB1(", " x"},
        TokenRow{"WordBeforeControlByte", "A\x01", false, 0, "", ""},
        TokenRow{"UpperByteAtEnd", "A\xB1", false, 0, "", ""},
        TokenRow{"LeadByteAtEnd", "\x82", false, 0, "", ""},
        TokenRow{"Group", "(a (b) 'x)' )rest", true, kLikeTokenGroup, "(a (b) 'x)' )", "rest"},
        TokenRow{"GroupTakesDoubleBytePairs", "(\x83\x29)x", true, kLikeTokenGroup,
                 "(\x83\x29)", "x"},
        TokenRow{"UnbalancedGroup", "(a (b)", false, 0, "", ""},
        TokenRow{"GroupWithOpenString", "('a)", false, 0, "", ""},
        TokenRow{"GroupEndingInLeadByte", "(\x82)", false, 0, "", ""},
        TokenRow{"String", "'it\\'s' x", true, kLikeTokenString, "'it\\'s'", " x"},
        TokenRow{"BackslashPairInString", "'a\\\\' x", true, kLikeTokenString, "'a\\\\'", " x"},
        TokenRow{"LeadByteTakesQuote", "'\x82'' x", true, kLikeTokenString, "'\x82''", " x"},
        TokenRow{"OpenString", "'ab", false, 0, "", ""},
        TokenRow{"StringIntoNewline", "'a\nb'", false, 0, "", ""},
        TokenRow{"StringEndingInBackslash", "'ab\\", false, 0, "", ""},
        TokenRow{"Function", "$LIKE (F,'a%') x", true, kLikeTokenFunction, "$LIKE(F,'a%')",
                 " x"},
        TokenRow{"FunctionWithoutGroup", "$DATE x", true, kLikeTokenFunction, "$DATE", " x"},
        TokenRow{"FunctionNameOfUpperBytes", "$\x83\x4A()", false, 0, "", ""},
        TokenRow{"DollarAlone", "$ x", false, 0, "", ""},
        TokenRow{"FunctionWithOpenGroup", "$F(a", false, 0, "", ""},
        TokenRow{"SingleCharacter", "<= 1", true, kLikeTokenChar, "<", "= 1"},
        TokenRow{"SingleDot", ".5", true, kLikeTokenChar, ".", "5"},
        TokenRow{"HalfWidthKanaStartsNoWord", "\xB1x", true, kLikeTokenChar, "\xB1", "x"},
        TokenRow{"ClosingParenthesis", ") x", true, kLikeTokenChar, ")", " x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike GetToken, each reader looks only at the first byte of the cursor: it fails on any other
// kind of token and does not skip blanks.
TEST(ScannerReaders, EachReadsItsOwnKindOnly) {
  std::string_view cursor = "abc (x)";
  std::string text;
  EXPECT_FALSE(GetParen(cursor, &text));
  EXPECT_FALSE(GetString(cursor, &text));
  EXPECT_FALSE(GetFunc(cursor, &text));
  ASSERT_TRUE(GetWord(cursor, &text));
  EXPECT_EQ(text, "abc");
  EXPECT_FALSE(GetParen(cursor, &text)) << "readers do not skip blanks";
  // After GetWord the cursor is " (x)"; dropping the blank lets GetParen read "(x)" and empty the
  // cursor.
  cursor.remove_prefix(1);
  ASSERT_TRUE(GetParen(cursor, &text));
  EXPECT_EQ(text, "(x)");
  EXPECT_TRUE(cursor.empty());

  // GetFunc drops the blanks between the name and "(", but keeps those inside the group: "$like  (
  // a ) z" gives "$like( a )" and leaves " z".
  std::string_view function = "$like  ( a ) z";
  ASSERT_TRUE(GetFunc(function, &text));
  EXPECT_EQ(text, "$like( a )");
  EXPECT_EQ(function, " z");
  // A null text pointer still advances the cursor past the string.
  std::string_view quoted = "'x' y";
  ASSERT_TRUE(GetString(quoted, nullptr));
  EXPECT_EQ(quoted, " y");
}

// The outcome of one FwdLikeCnv call: its return value, the error bits it stored and the
// destination read as a C string; 99 marks an output that was never written.
struct Result {
  USHORT converted;
  USHORT bits;
  std::string text;
};

// The destination is filled with 'X', so text holds what FwdLikeCnv wrote up to the first NUL. The
// default of 4096 bytes is larger than every table condition, including the 1036-byte pattern; the
// size tests pass smaller buffers.
Result Rewrite(const std::string& condition, USHORT mode, std::size_t size = 4096) {
  std::vector<char> dst(size, 'X');
  Result result{99, 99, ""};
  result.converted = FwdLikeCnv(condition.c_str(), dst.data(), dst.size(), mode, &result.bits);
  result.text = dst.data();
  return result;
}

// One rewrite case: converted is 1 when a $LIKE call was rewritten and 0 otherwise, and bits holds
// the expected error bits.
struct ConversionRow {
  const char* name;
  std::string condition;
  USHORT mode;
  USHORT converted;
  USHORT bits;
  std::string text;  // checked when there are no error bits
};

void PrintTo(const ConversionRow& row, std::ostream* os) { *os << row.name; }

class ConversionTest : public ::testing::TestWithParam<ConversionRow> {};

// A zero conversion count does not mean an error: "NoLike" expects 0 converted, no bits and the
// condition copied unchanged. That is why the text is compared whenever bits is 0.
TEST_P(ConversionTest, RewritesOrGivesUp) {
  const ConversionRow& row = GetParam();
  const Result result = Rewrite(row.condition, row.mode);
  EXPECT_EQ(result.bits, row.bits);
  EXPECT_EQ(result.converted, row.converted);
  if (row.bits == 0) {
    EXPECT_EQ(result.text, row.text);
  }
}

// Short aliases keep each table row on one line. kBoth writes "'p' <= F AND F < 'q'", kLower only
// the first comparison and kUpper only the second.
constexpr USHORT kBoth = kLikeBothBounds, kLower = kLikeLowerBound, kUpper = kLikeUpperBound;
constexpr USHORT kToken = kLikeErrToken, kMemory = kLikeErrMemory, kOr = kLikeErrOr,
                 kKept = kLikeErrNotConvertible;

// A prefix pattern gives the prefix as the lower bound and, as the upper bound, the prefix with
// its last byte raised by one: 'abc%' gives 'abc' and 'abd'. A pattern without "%" becomes F =
// 'pattern'. Bounds hold unescaped bytes: 'ab\%%' has the prefix "ab%", whose raised form is
// "ab&". A raised '&' becomes a quote, written \'. When only the raised bound cannot be written
// ('[' or '~' last), kLower still converts, but kBoth and kUpper keep the call.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ConversionTest,
    ::testing::Values(
        ConversionRow{"ExactBoth", "$LIKE(F,'abc')", kBoth, 1, 0, "F = 'abc'"},
        ConversionRow{"ExactLower", "$LIKE(F,'abc')", kLower, 1, 0, "F = 'abc'"},
        ConversionRow{"ExactUpper", "$LIKE(F,'abc')", kUpper, 1, 0, "F = 'abc'"},
        ConversionRow{"PrefixBoth", "$LIKE(F,'abc%')", kBoth, 1, 0, "'abc' <= F AND F < 'abd'"},
        ConversionRow{"PrefixLower", "$LIKE(F,'abc%')", kLower, 1, 0, "'abc' <= F"},
        ConversionRow{"PrefixUpper", "$LIKE(F,'abc%')", kUpper, 1, 0, "F < 'abd'"},
        ConversionRow{"LowerCaseName", "$like(F,'a%')", kBoth, 1, 0, "'a' <= F AND F < 'b'"},
        ConversionRow{"BlanksInCall", "$LIKE ( F , 'a%' )", kBoth, 1, 0,
                      "'a' <= F AND F < 'b'"},
        // The empty pattern matches every text.
        ConversionRow{"EmptyPattern", "$LIKE(F,'')", kBoth, 0, kKept, ""},
        ConversionRow{"LeadingPercent", "$LIKE(F,'%abc')", kBoth, 0, kKept, ""},
        ConversionRow{"OnlyPercent", "$LIKE(F,'%')", kBoth, 0, kKept, ""},
        ConversionRow{"Underscore", "$LIKE(F,'a_c%')", kBoth, 0, kKept, ""},
        ConversionRow{"InnerPercent", "$LIKE(F,'ab%c')", kBoth, 0, kKept, ""},
        ConversionRow{"TwoPercents", "$LIKE(F,'ab%%')", kBoth, 0, kKept, ""},
        // Escapes belong to the pattern; the bounds hold the plain bytes.
        ConversionRow{"EscapedPercent", "$LIKE(F,'ab\\%%')", kBoth, 1, 0,
                      "'ab%' <= F AND F < 'ab&'"},
        ConversionRow{"EscapedUnderscoreExact", "$LIKE(F,'a\\_b')", kBoth, 1, 0, "F = 'a_b'"},
        ConversionRow{"EscapedBackslash", "$LIKE(F,'a\\\\b%')", kBoth, 1, 0,
                      "'a\\b' <= F AND F < 'a\\c'"},
        ConversionRow{"PrefixEndsInBackslash", "$LIKE(F,'ab\\\\%')", kBoth, 0, kKept, ""},
        ConversionRow{"Quote", "$LIKE(F,'it\\'s%')", kBoth, 1, 0,
                      "'it\\'s' <= F AND F < 'it\\'t'"},
        ConversionRow{"BoundBecomesQuote", "$LIKE(F,'a&%')", kBoth, 1, 0,
                      "'a&' <= F AND F < 'a\\''"},
        // No text lies between "[" and a backslash alone that a constant can hold.
        ConversionRow{"BoundWouldEndInBackslash", "$LIKE(F,'a[%')", kBoth, 0, kKept, ""},
        ConversionRow{"LowerBoundAfterBracket", "$LIKE(F,'a[%')", kLower, 1, 0, "'a[' <= F"},
        // Raising the last byte would leave its byte class.
        ConversionRow{"Tilde", "$LIKE(F,'a~%')", kBoth, 0, kKept, ""},
        ConversionRow{"TildeLower", "$LIKE(F,'a~%')", kLower, 1, 0, "'a~' <= F"},
        ConversionRow{"TildeUpper", "$LIKE(F,'a~%')", kUpper, 0, kKept, ""},
        ConversionRow{"LastHalfWidthKana", "$LIKE(F,'\xDF%')", kBoth, 0, kKept, ""},
        ConversionRow{"HalfWidthKana", "$LIKE(F,'\xB1%')", kBoth, 1, 0,
                      "'\xB1' <= F AND F < '\xB2'"},
        ConversionRow{"DoubleByteLast", "$LIKE(F,'\x82\xA0%')", kBoth, 1, 0,
                      "'\x82\xA0' <= F AND F < '\x82\xA1'"},
        ConversionRow{"SecondByteIsBackslash", "$LIKE(F,'\x83\x5C%')", kBoth, 1, 0,
                      "'\x83\x5C' <= F AND F < '\x83\x5D'"},
        ConversionRow{"SecondByteBecomesBackslash", "$LIKE(F,'\x83\x5B%')", kBoth, 1, 0,
                      "'\x83\x5B' <= F AND F < '\x83\x5C'"},
        ConversionRow{"SecondByteIsUnderscore", "$LIKE(F,'\x81\x5F')", kBoth, 1, 0,
                      "F = '\x81\x5F'"},
        ConversionRow{"SecondByte7E", "$LIKE(F,'\x81\x7E%')", kBoth, 0, kKept, ""},
        ConversionRow{"SecondByteFC", "$LIKE(F,'\xFC\xFC%')", kBoth, 0, kKept, ""},
        ConversionRow{"SecondByte9F", "$LIKE(F,'\x88\x9F%')", kBoth, 0, kKept, ""},
        // A lead byte before "%" is a character of its own.
        ConversionRow{"LoneLeadBytePrefix", "$LIKE(F,'\x81%')", kBoth, 0, kKept, ""},
        ConversionRow{"ControlByteInPattern", "$LIKE(F,'a\x7F%')", kBoth, 0, kKept, ""},
        ConversionRow{"PatternTooLong", "$LIKE(F,'" + std::string(1036, 'a') + "%')", kBoth, 0,
                      kKept, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// $LIKE is rewritten where it stands as a term joined by AND, && or || (parenthesised or not), and
// the rest of the text is copied. Words glued to a call get blanks, as in "AND(G=1)AND". A
// comparison with the call, an operand right before it, or another function keeps the whole
// condition. The word OR in any case gives kOr. Unbalanced text, tabs, newlines and a malformed
// call give kToken.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConversionTest,
    ::testing::Values(
        ConversionRow{"AfterAnd", "A = 1 AND $LIKE(NAME,'x%')", kBoth, 1, 0,
                      "A = 1 AND 'x' <= NAME AND NAME < 'y'"},
        ConversionRow{"BeforeAnd", "$LIKE(F,'a%') AND $LIKE(G,'b')  ", kBoth, 1, 0,
                      "'a' <= F AND F < 'b' AND G = 'b'  "},
        ConversionRow{"WordRightBehindCall", "$LIKE(F,'a%')AND(G=1)AND$LIKE(H,'b')", kBoth, 1, 0,
                      "'a' <= F AND F < 'b' AND (G=1) AND H = 'b'"},
        ConversionRow{"AfterAndSymbol", "A && $LIKE(F,'a%')", kBoth, 1, 0,
                      "A && 'a' <= F AND F < 'b'"},
        ConversionRow{"GroupBefore", "(A = 1) AND $LIKE(F,'a%')", kBoth, 1, 0,
                      "(A = 1) AND 'a' <= F AND F < 'b'"},
        ConversionRow{"LikeInGroup", "X AND ($LIKE(F,'a%'))", kBoth, 1, 0,
                      "X AND ('a' <= F AND F < 'b')"},
        ConversionRow{"QuotedTextIsCopied", "A = '($LIKE(G,1)' AND $LIKE(F,'a%')", kBoth, 1, 0,
                      "A = '($LIKE(G,1)' AND 'a' <= F AND F < 'b'"},
        ConversionRow{"NoLike", "A = 1 AND (B = 2)", kBoth, 0, 0, "A = 1 AND (B = 2)"},
        // Parentheses stay, and so do tests that are no terms of AND or OR.
        ConversionRow{"ArithmeticGroupKept", "(A + 1) * 2 = 4 AND $LIKE(F,'a%')", kBoth, 1, 0,
                      "(A + 1) * 2 = 4 AND 'a' <= F AND F < 'b'"},
        ConversionRow{"OrSymbolGroupKept", "(A = 1 || B = 2) AND $LIKE(F,'a%')", kBoth, 1, 0,
                      "(A = 1 || B = 2) AND 'a' <= F AND F < 'b'"},
        ConversionRow{"AfterOrSymbol", "A = 1 || $LIKE(F,'a%')", kBoth, 1, 0,
                      "A = 1 || 'a' <= F AND F < 'b'"},
        ConversionRow{"BeforeOrSymbol", "($LIKE(F,'a%'))||A", kBoth, 1, 0,
                      "('a' <= F AND F < 'b') ||A"},
        ConversionRow{"TermOfGroupInComparison", "1 = (X AND $LIKE(F,'a%'))", kBoth, 1, 0,
                      "1 = (X AND 'a' <= F AND F < 'b')"},
        // The compiler swaps the operands of 1 = $LIKE(...), not those of
        // 1 = (... AND ...); behind an operand it refuses a function call but
        // would take a parenthesised operand.
        ConversionRow{"ComparedWithNumber", "$LIKE(F,'a%') = 0", kBoth, 0, kKept, ""},
        ConversionRow{"NumberComparedWith", "1 = $LIKE(F,'abc')", kBoth, 0, kKept, ""},
        ConversionRow{"ComparedInGroup", "1 = ($LIKE(F,'a%'))", kBoth, 0, kKept, ""},
        ConversionRow{"ComparedAfterAnd", "A AND $LIKE(F,'a%') = 0", kBoth, 0, kKept, ""},
        ConversionRow{"AfterOperand", "0$LIKE(F,'a%') =", kBoth, 0, kKept, ""},
        ConversionRow{"AfterFieldNamedAnd", "X = AND $LIKE(F,'a%') = 1", kBoth, 0, kKept, ""},
        ConversionRow{"AfterGroup", "(A) $LIKE(F,'a%') = B", kBoth, 0, kKept, ""},
        // Words that the compiler cuts elsewhere: 1AND holds the operator,
        // a byte of the upper half takes no "(" with it there.
        ConversionRow{"AndAfterNumberIsNoOperand", "X = 1AND AND $LIKE(F,'a%')", kBoth, 0, kKept,
                      ""},
        ConversionRow{"UpperByteBeforeParenthesis", "A\xB1(X) AND $LIKE(F,'a%')", kBoth, 0,
                      kToken, ""},
        ConversionRow{"LeadByteTakesParenthesis", "A\xB1\x82(X) AND $LIKE(F,'a%')", kBoth, 0,
                      kToken, ""},
        ConversionRow{"OrWord", "A = 1 or $LIKE(F,'a%')", kBoth, 0, kOr, ""},
        ConversionRow{"OrWordMixedCase", "$LIKE(F,'a%') Or A = 1", kBoth, 0, kOr, ""},
        ConversionRow{"OrWordInGroup", "(A OR B) AND $LIKE(F,'a%')", kBoth, 0, kOr, ""},
        ConversionRow{"OtherFunction", "$LEFT(F,2) = 'ab'", kBoth, 0, kKept, ""},
        ConversionRow{"NameLongerThanLike", "$LIKEX(F,'a')", kBoth, 0, kKept, ""},
        ConversionRow{"OtherFunctionAfterLike", "$LIKE(F,'a%') AND $LEN(F) = 1", kBoth, 0, kKept,
                      ""},
        ConversionRow{"OpenString", "$LIKE(F,'a%') AND A = 'x", kBoth, 0, kToken, ""},
        ConversionRow{"OpenGroup", "(A = 1 AND $LIKE(F,'a%')", kBoth, 0, kToken, ""},
        ConversionRow{"StringIntoNewline", "A = 'x\ny' AND $LIKE(F,'a%')", kBoth, 0, kToken, ""},
        ConversionRow{"LikeWithoutArguments", "$LIKE AND A", kBoth, 0, kToken, ""},
        ConversionRow{"ThreeArguments", "$LIKE(F,'a%',1)", kBoth, 0, kToken, ""},
        ConversionRow{"PatternFirst", "$LIKE('a%',F)", kBoth, 0, kToken, ""},
        ConversionRow{"PatternNotQuoted", "$LIKE(F,G)", kBoth, 0, kToken, ""},
        // The compiler skips only spaces, and ends this string elsewhere.
        ConversionRow{"TabInCall", "$LIKE(F\t,'a%')", kBoth, 0, kToken, ""},
        ConversionRow{"TabBeforeCall", "\t$LIKE(F,'a%')", kBoth, 0, kToken, ""},
        ConversionRow{"NewlineBeforeCall", "A = 1 AND\n$LIKE(F,'a%')", kBoth, 0, kToken, ""},
        ConversionRow{"StringReadOtherwise", "A = 'x\\\\' AND $LIKE(F,'a%')", kBoth, 0, kToken,
                      ""},
        ConversionRow{"WindowField", "[W] = 1 AND $LIKE(F,'a%')", kBoth, 0, kToken, ""},
        ConversionRow{"UnknownMode", "$LIKE(F,'a%')", 3, 0, kKept, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Seventy levels of parentheses give kMemory, while ten are rewritten with every parenthesis kept.
TEST(FwdLikeCnv, DeepNestingGivesUp) {
  const std::string condition = std::string(70, '(') + "$LIKE(F,'a%')" + std::string(70, ')');
  EXPECT_EQ(Rewrite(condition, kBoth).bits, kMemory);
  const std::string shallow = std::string(10, '(') + "$LIKE(F,'a%')" + std::string(10, ')');
  EXPECT_EQ(Rewrite(shallow, kBoth).text,
            std::string(10, '(') + "'a' <= F AND F < 'b'" + std::string(10, ')'));
}

// A destination of exactly the result's length leaves no room for the terminator: FwdLikeCnv then
// returns 0, sets kMemory and leaves a shorter text.
TEST(FwdLikeCnv, ResultThatDoesNotFitGivesUp) {
  const std::string condition = "$LIKE(F,'abc%')";
  const std::string expected = "'abc' <= F AND F < 'abd'";
  const Result fits = Rewrite(condition, kBoth, expected.size() + 1);
  EXPECT_EQ(fits.converted, 1);
  EXPECT_EQ(fits.text, expected);
  const Result tooSmall = Rewrite(condition, kBoth, expected.size());
  EXPECT_EQ(tooSmall.converted, 0);
  EXPECT_EQ(tooSmall.bits, kMemory);
  EXPECT_LT(tooSmall.text.size(), expected.size());
}

// Each of these conditions has to convert within twice its own length. Example: "$LIKE(F,'a%')"
// has 13 bytes and becomes the 20-byte "'a' <= F AND F < 'b'", which fits in 26 bytes with its
// terminator.
TEST(FwdLikeCnv, ResultFitsTwiceTheConditionLength) {
  // The filter layer's work text is twice the condition's length.
  for (const std::string condition :
       {"$LIKE(F,'a%')", "(($LIKE(F,'a%')))", "X=1||$LIKE(F,'a%')", "$LIKE(F,'it\\'s%')",
        "$LIKE(LONGFIELDNAME,'\x82\xA0%')", "$LIKE(F,'a')AND$LIKE(G,'b')"}) {
    // size() does not count the terminator, so the buffer gets no spare byte beyond twice the
    // length.
    const Result result = Rewrite(condition, kBoth, 2 * condition.size());
    EXPECT_EQ(result.converted, 1) << condition << " -> " << result.text;
  }
}

// A null condition gives kToken and a null destination gives kMemory, while a null bits pointer
// still lets the rewrite succeed.
TEST(FwdLikeCnv, NullArguments) {
  USHORT bits = 0;
  char dst[16];
  EXPECT_EQ(FwdLikeCnv(nullptr, dst, sizeof dst, kBoth, &bits), 0);
  EXPECT_EQ(bits, kToken);
  EXPECT_EQ(FwdLikeCnv("$LIKE(F,'a')", nullptr, 0, kBoth, &bits), 0);
  EXPECT_EQ(bits, kMemory);
  EXPECT_EQ(FwdLikeCnv("$LIKE(F,'a')", dst, sizeof dst, kBoth, nullptr), 1);
  EXPECT_STREQ(dst, "F = 'a'");
}

}  // namespace
}  // namespace kor
