// The text form of profiles: every name and block comes back as the same
// bytes, plain values stay plain for hand editing, edits keep the lines they
// do not touch, and unreadable lines never yield a value.
#include "platform/profile/profile_format.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile/profile_test_util.h"

namespace kor::platform::profile_format {
namespace {

using namespace std::string_literals;
using testing::Sjis;

// One round-trip case. The block is set under (app, key) in an empty file and must read back as
// the same bytes. Rows whose line is empty check only that round trip.
struct RoundTripRow {
  std::string name;
  std::string app;
  std::string key;
  std::string block;
  std::string line;  // the expected key line, when it matters to a hand editor
};

// Every byte value from 0 to 255 once, in order. The block therefore holds zero bytes, control
// bytes, bytes outside code page 932 and lead bytes followed by arbitrary bytes.
std::string AllBytes() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

// Sixty raw bytes from (i * 97 + 13) & 0xFF, with no seed to vary between runs. The first four
// values are 13, 110, 207 and 48, since 3 * 97 + 13 = 304 and 304 & 0xFF = 48.
std::string SixtyBytes() {
  std::string bytes;
  for (int i = 0; i < 60; ++i) bytes += static_cast<char>((i * 97 + 13) & 0xFF);
  return bytes;
}

// Most blocks end in a single zero byte. When that is their only zero and the text needs no
// escaping, the expected line is the bare key=text for hand editors. Blanks at either end, quotes,
// control bytes or bytes outside code page 932 force the quoted form with escapes. EmptyText
// writes "k=" while EmptyBlock writes "k=\"\"", so the final zero is what separates a plain value
// from a quoted one.
std::vector<RoundTripRow> RoundTripRows() {
  return {
      {"PlainText", "sqlkorvans", "database", "Btrieve:KORBTRVD\0"s, "database=Btrieve:KORBTRVD"},
      {"Cp932Names", Sjis("リトライ回数"), Sjis("ファイルオープン"), "100\0"s, "ファイルオープン=100"},
      {"Cp932TextWithBackslashTrail", "a", "k", Sjis("ソ表") + '\0', "k=ソ表"},
      {"HalfWidthKana", "a", "k", Sjis("ｶﾅ") + '\0', "k=ｶﾅ"},
      {"WindowsPath", "LODEMAIN", "WEBPATH", "c:\\tcpip\\bin\0"s, "WEBPATH=c:\\tcpip\\bin"},
      {"IniSpecialsInValue", "a", "k", "x=y;z#w[v]\0"s, "k=x=y;z#w[v]"},
      {"LeadingAndTrailingBlanks", "a", "k", "  padded \0"s, "k=\"  padded \\0\""},
      {"LeadingQuote", "a", "k", "\"q\" r\0"s, "k=\"\\\"q\\\" r\\0\""},
      {"TabAndNewline", "a", "k", "a\tb\nc\r\0"s, "k=\"a\\tb\\nc\\r\\0\""},
      {"EmptyText", "a", "k", "\0"s, "k="},
      {"EmptyBlock", "a", "k", "", "k=\"\""},
      {"TextWithoutTerminator", "a", "k", "abc", "k=\"abc\""},
      {"ZeroBeforeDigit", "a", "k", "\0"s "1", "k=\"\\01\""},
      {"Int32LittleEndian", "LODEMAIN", "VELMORLOAD", "\x01\0\0\0"s, "VELMORLOAD=\"\\x01\\0\\0\\0\""},
      {"IntAsText", "btrieve", "pagesize", "8192\0"s, "pagesize=8192"},
      {"FixedTextBuffer", "LODEMAIN", "WEBNAME", "TELVOR.EXE\0"s + std::string(89, '\0'), ""},
      {"AllByteValues", "a", "k", AllBytes(), ""},
      {"SixtyRawBytes", "LODEMAIN", "COLORS", SixtyBytes(), ""},
      {"BytesOutsideCp932", "a", "k", "\x80\xA0\xFD\xFF\0"s, "k=\"\\x80\\xA0\\xFD\\xFF\\0\""},
      {"CharacterWithTwoCodes", "a", "k", "\xED\x40\0"s, "k=\"\\xED@\\0\""},
      {"LoneLeadByteAtEnd", "a", "k", "ab\x82"s, "k=\"ab\\x82\""},
      {"LeadByteBeforeQuote", "a", "k", "\x82\"x", "k=\"\\x82\\\"x\""},
      {"LeadByteBeforeKana", "a", "k", "\x85" + Sjis("あ"), "k=\"\\x85あ\""},
      {"KeyWithEquals", "a", "x=y", "1\0"s, "\"x=y\"=1"},
      {"KeyLikeHeader", "a", "[x]", "1\0"s, "\"[x]\"=1"},
      {"KeyLikeComment", "a", ";x", "1\0"s, "\";x\"=1"},
      {"KeyWithBlanks", "a", " x ", "1\0"s, "\" x \"=1"},
      {"KeyWithQuote", "a", "\"x", "1\0"s, "\"\\\"x\"=1"},
      {"KeyOutsideCp932", "a", "\xFF", "1\0"s, "\"\\xFF\"=1"},
      {"AppWithBracket", "a]b", "k", "1\0"s, ""},
      {"AppWithBlanks", " a ", "k", "1\0"s, ""},
      {"AppOutsideCp932", "\x80\xFE", "k", "1\0"s, ""},
  };
}

// Prints the parameter by name alone, so a failure never dumps binary blocks such as AllBytes into
// the test output.
void PrintTo(const RoundTripRow& row, std::ostream* out) { *out << row.name; }

class ProfileRoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

// Streaming the content shows the whole file text whenever FindBlock disagrees.
TEST_P(ProfileRoundTrip, BlockComesBackExactly) {
  const RoundTripRow& row = GetParam();
  const std::string content = ApplyEdit("", {row.app, row.key, row.block});
  EXPECT_EQ(FindBlock(content, row.app, row.key), row.block) << content;
  if (!row.line.empty()) {
    EXPECT_EQ(KeyLine(row.key, row.block), row.line);
  }
}

// Each row's name becomes the test's name, so row names must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ProfileRoundTrip, ::testing::ValuesIn(RoundTripRows()),
                         [](const auto& info) { return info.param.name; });

// All rows in one file, each set over the ones before it: every (app, key)
// reads back the block of its last row, so no row disturbs another.
TEST(ProfileRoundTripTogether, EveryRowReadsBackFromOneFile) {
  // The leading comment line must still open the file after every edit. The check at the end uses
  // it to show that untouched lines survive.
  std::string content = "; hand-written comment\n";
  // Keyed by (app, key), so a later row overwrites an earlier row with the same names. For
  // example, ("a", "k") ends with the block of LeadByteBeforeKana, the last row that uses that
  // pair.
  std::map<std::pair<std::string, std::string>, std::string> last;
  for (const RoundTripRow& row : RoundTripRows()) {
    content = ApplyEdit(content, {row.app, row.key, row.block});
    last[{row.app, row.key}] = row.block;
  }
  for (const auto& [names, block] : last) {
    EXPECT_EQ(FindBlock(content, names.first, names.second), block) << names.first << " " << names.second;
  }
  // rfind with position 0 only tries a match starting at the first byte, so this is a prefix test.
  EXPECT_EQ(content.rfind("; hand-written comment\n", 0), 0u);
}

// The two optionals mirror Edit. Key and block together set a value, a key alone deletes that key,
// and neither deletes the whole application.
struct EditRow {
  std::string name;
  std::string before;
  std::string app;
  std::optional<std::string> key;
  std::optional<std::string> block;
  std::string after;
};

void PrintTo(const EditRow& row, std::ostream* out) { *out << row.name; }

class ProfileEdit : public ::testing::TestWithParam<EditRow> {};

TEST_P(ProfileEdit, ChangesOnlyWhatItMust) {
  const EditRow& row = GetParam();
  // Both start empty so that a row without a key becomes an application delete. The views point
  // into the row, which GetParam keeps alive for the whole test.
  Edit edit{row.app, std::nullopt, std::nullopt};
  if (row.key) edit.key = *row.key;
  if (row.block) edit.block = *row.block;
  EXPECT_EQ(ApplyEdit(row.before, edit), row.after);
}

// CrLfLinesReadAndKept shows the rewritten line ending in a plain newline while untouched lines
// keep their carriage returns. SetDropsShadowedDuplicates removes even the unreadable k="bad line
// because it belongs to the key. NewSectionNoFinalNewline first ends the last line, then adds a
// blank line before the new header.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileEdit,
    ::testing::Values(
        EditRow{"ReplaceInPlaceKeepingComments", "# top\n[a]\n; note\nk = old\nj=1\n", "a", "k", "new\0"s,
                "# top\n[a]\n; note\nk=new\nj=1\n"},
        EditRow{"AddAfterLastKeyOfSection", "[a]\nj=1\n; trailing\n\n[b]\nx=2\n", "a", "k", "v\0"s,
                "[a]\nj=1\nk=v\n; trailing\n\n[b]\nx=2\n"},
        EditRow{"AddToEmptySection", "[a]\n[b]\n", "a", "k", "v\0"s, "[a]\nk=v\n[b]\n"},
        EditRow{"AddToLastOfTwoSections", "[a]\nj=1\n[b]\n[a]\ni=2\n", "a", "k", "v\0"s,
                "[a]\nj=1\n[b]\n[a]\ni=2\nk=v\n"},
        EditRow{"NewSectionAfterBlankLine", "[b]\nx=2\n", "a", "k", "v\0"s, "[b]\nx=2\n\n[a]\nk=v\n"},
        EditRow{"NewSectionNoFinalNewline", "[b]\nx=2", "a", "k", "v\0"s, "[b]\nx=2\n\n[a]\nk=v\n"},
        EditRow{"AddAfterLineWithoutNewline", "[a]\nj=1", "a", "k", "v\0"s, "[a]\nj=1\nk=v\n"},
        EditRow{"NewSectionInEmptyFile", "", "a", "k", "v\0"s, "[a]\nk=v\n"},
        EditRow{"SetDropsShadowedDuplicates", "[a]\nk=1\n[a]\nk=2\nk=\"bad\n", "a", "k", "3\0"s,
                "[a]\nk=3\n[a]\n"},
        EditRow{"DeleteKeyEverywhereInApp", "[a]\nk=1\nj=0\n[b]\nk=9\n[a]\nk=2\n", "a", "k", std::nullopt,
                "[a]\nj=0\n[b]\nk=9\n[a]\n"},
        EditRow{"DeleteApplicationAllSections", "; c\n[a]\nk=1\n; inner\n[b]\nx=2\n[a]\nj=3\n", "a",
                std::nullopt, std::nullopt, "; c\n[b]\nx=2\n"},
        EditRow{"DeleteMissingKeepsText", "[a]\nj=1\n", "a", "k", std::nullopt, "[a]\nj=1\n"},
        EditRow{"BadHeaderEndsSection", "[a]\nj=1\n[bad\nk=1\n", "a", "k", "v\0"s, "[a]\nj=1\nk=v\n[bad\nk=1\n"},
        EditRow{"CrLfLinesReadAndKept", "[a]\r\nk=1\r\nj=2\r\n", "a", "k", "v\0"s, "[a]\r\nk=v\nj=2\r\n"},
        EditRow{"UnreadableLinesKept", "[a]\n\x01junk\nk=\"x\n", "a", "j", "v\0"s, "[a]\n\x01junk\nk=\"x\nj=v\n"}),
    [](const auto& info) { return info.param.name; });

// An absent block means FindBlock must return no value at all, never a partial one.
struct ReadRow {
  std::string name;
  std::string content;
  std::optional<std::string> block;  // of app "a", key "k"
};

void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.name; }

class ProfileRead : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ProfileRead, FindsOnlyReadableValues) {
  EXPECT_EQ(FindBlock(GetParam().content, "a", "k"), GetParam().block);
}

// Unquoted values lose blanks at both ends and gain a terminating zero, so "  v w \t" reads as "v
// w" plus a zero. Quoted values are taken exactly, with no zero added, so "x\x00y" reads as the
// three bytes x, 0, y. OverlongLine exceeds kMaxLineBytes by the two bytes of "k=", and a line
// that long is never read.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileRead,
    ::testing::Values(
        ReadRow{"Plain", "[a]\nk=v\n", "v\0"s},
        ReadRow{"BlanksAroundEverything", "  [ a ]  \n\t k \t=  v w \t\n", "v w\0"s},
        ReadRow{"QuotedWithBlanksOutside", "[a]\nk =  \"x\\x00y\"  \n", "x\0y"s},
        ReadRow{"CommentsIgnored", "; [a]\n# k=x\n[a]\n;k=x\n#k=y\nk=v\n", "v\0"s},
        ReadRow{"ByteOrderMark", "\xEF\xBB\xBF[a]\nk=v\n", "v\0"s},
        ReadRow{"CrLf", "[a]\r\nk=v\r\n", "v\0"s},
        ReadRow{"FirstReadableDuplicateWins", "[a]\nk=\"bad\nk=good\nk=later\n", "good\0"s},
        ReadRow{"SectionsMerge", "[a]\nj=1\n[b]\nk=no\n[a]\nk=v\n", "v\0"s},
        ReadRow{"NamesAreCaseSensitive", "[A]\nk=x\n[a]\nK=y\n", std::nullopt},
        ReadRow{"KeyBeforeAnySection", "k=v\n[a]\n", std::nullopt},
        ReadRow{"UnterminatedHeader", "[a]\n[a\nk=v\n", std::nullopt},
        ReadRow{"HeaderWithControlByte", "[a]\n[b\x01]\nk=v\n", std::nullopt},
        ReadRow{"HeaderQuotedWithTail", "[\"a\"x]\nk=v\n", std::nullopt},
        ReadRow{"EmptyHeader", "[]\nk=v\n", std::nullopt},
        ReadRow{"HeaderNameWithZero", "[\"a\\0\"]\nk=v\n", std::nullopt},
        ReadRow{"HeaderInvalidUtf8", "[\xFF]\nk=v\n", std::nullopt},
        ReadRow{"UnterminatedQuote", "[a]\nk=\"abc\n", std::nullopt},
        ReadRow{"UnknownEscape", "[a]\nk=\"a\\qb\"\n", std::nullopt},
        ReadRow{"ShortHexEscape", "[a]\nk=\"\\x4\"\n", std::nullopt},
        ReadRow{"BadHexDigit", "[a]\nk=\"\\x4G\"\n", std::nullopt},
        ReadRow{"EscapeAtEnd", "[a]\nk=\"\\", std::nullopt},
        ReadRow{"TextAfterQuote", "[a]\nk=\"v\" w\n", std::nullopt},
        ReadRow{"InvalidUtf8Value", "[a]\nk=\xC3\x28\n", std::nullopt},
        ReadRow{"CharacterOutsideCp932", "[a]\nk=\xF0\x9F\x98\x80\n", std::nullopt},
        ReadRow{"ControlByteInValue", "[a]\nk=v\x01w\n", std::nullopt},
        ReadRow{"ZeroByteInLine", "[a]\nk=v\0w\n"s, std::nullopt},
        ReadRow{"NoEquals", "[a]\nk\n", std::nullopt},
        ReadRow{"EmptyKeyName", "[a]\n=v\n", std::nullopt},
        ReadRow{"QuotedKeyWithoutEquals", "[a]\n\"k\" v\n", std::nullopt},
        ReadRow{"OverlongLine", "[a]\nk=" + std::string(kMaxLineBytes, 'x') + "\n", std::nullopt},
        ReadRow{"OverlongHeaderEndsSection", "[a]\n[" + std::string(kMaxLineBytes, 'x') + "]\nk=v\n",
                std::nullopt},
        ReadRow{"BinaryGarbage", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\xFF\xD8[a]\xFF\nk\x00=v"s, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The text is five bytes. A limit of 2 keeps only x because 82A0 would be split. A limit of 3
// takes x and あ. A limit of 4 would split い, so the result stays 3. A limit of 9 exceeds the text
// and yields all 5 bytes.
TEST(ProfileCp932Fit, NeverSplitsADoubleByteCharacter) {
  const std::string text = "x" + Sjis("あい");  // 78 82A0 82A2
  EXPECT_EQ(Cp932FitLength(text, 0), 0u);
  EXPECT_EQ(Cp932FitLength(text, 2), 1u);
  EXPECT_EQ(Cp932FitLength(text, 3), 3u);
  EXPECT_EQ(Cp932FitLength(text, 4), 3u);
  EXPECT_EQ(Cp932FitLength(text, 9), 5u);
  EXPECT_EQ(Cp932FitLength("ab\x82", 3), 3u);  // a lone lead byte at the end stands alone
}

}  // namespace
}  // namespace kor::platform::profile_format
