// Tests of the code page 932 <-> UTF-8 converter: a table of characters whose
// mapping matters (Microsoft's table, the JIS forms arriving from Linux text,
// NEC and IBM extension duplicates, faults), and every double-byte code
// checked against ICU's table of the same code page.
#include "platform/text/cp932.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace kor::platform {
namespace {

std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (const char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

// Characters that convert both ways and come back unchanged.
struct BothWaysRow {
  const char* name;
  std::string cp932;
  std::string utf8;
};
void PrintTo(const BothWaysRow& row, std::ostream* os) { *os << row.name; }

const BothWaysRow kBothWays[] = {
    {"backslash_is_ascii", "\x5C", "\\"},
    {"tilde_is_ascii", "\x7E", "~"},
    {"wave_dash_is_fullwidth_tilde", "\x81\x60", "\uFF5E"},
    {"double_vertical_line_is_parallel_to", "\x81\x61", "\u2225"},
    {"minus_is_fullwidth_hyphen_minus", "\x81\x7C", "\uFF0D"},
    {"dash_is_horizontal_bar", "\x81\x5C", "\u2015"},
    {"fullwidth_reverse_solidus", "\x81\x5F", "\uFF3C"},
    {"cent_is_fullwidth", "\x81\x91", "\uFFE0"},
    {"pound_is_fullwidth", "\x81\x92", "\uFFE1"},
    {"not_sign_is_fullwidth", "\x81\xCA", "\uFFE2"},
    {"nec_circled_one", "\x87\x40", "\u2460"},
    {"nec_roman_numeral_one", "\x87\x54", "\u2160"},
    {"nec_numero_sign", "\x87\x82", "\u2116"},
    {"ibm_small_roman_numeral_one", "\xFA\x40", "\u2170"},
    {"ibm_kanji", "\xFA\x5C", "\u7E8A"},
    {"ibm_last_code", "\xFC\x4B", "\u9ED1"},
    {"half_width_katakana_a", "\xB1", "\uFF71"},
    {"half_width_ideographic_full_stop", "\xA1", "\uFF61"},
    {"half_width_semi_voiced_mark", "\xDF", "\uFF9F"},
    {"user_defined_first", "\xF0\x40", "\uE000"},
    {"user_defined_last", "\xF9\xFC", "\uE757"},
    // 0x5C as the second byte of a double-byte character is not a backslash.
    {"trail_byte_5C_in_text", "C:\x95\x5C\x8E\xA6\\x", "C:\u8868\u793A\\x"},
    {"mixed_text", "\x83\x4A\x83\x69 abc \xB6\xC5", "\u30AB\u30CA abc \uFF76\uFF85"},
    {"empty", "", ""},
};

class BothWays : public testing::TestWithParam<BothWaysRow> {};

TEST_P(BothWays, ConvertsAndComesBack) {
  const BothWaysRow& row = GetParam();
  const TextConversion utf8 = Cp932ToUtf8(row.cp932);
  ASSERT_TRUE(utf8.ok) << "error at " << utf8.errorAt;
  EXPECT_EQ(utf8.text, row.utf8);
  const TextConversion cp932 = Utf8ToCp932(row.utf8);
  ASSERT_TRUE(cp932.ok) << "error at " << cp932.errorAt;
  EXPECT_EQ(Hex(cp932.text), Hex(row.cp932));
}

INSTANTIATE_TEST_SUITE_P(Rows, BothWays, testing::ValuesIn(kBothWays),
                         [](const auto& info) { return std::string(info.param.name); });

// Input that converts, but to something that converts back to other text:
// the same character under its preferred code or its Microsoft code point.
struct OneWayRow {
  const char* name;
  bool fromCp932;  // direction of the first conversion
  std::string input;
  std::string output;
};
void PrintTo(const OneWayRow& row, std::ostream* os) { *os << row.name; }

const OneWayRow kOneWay[] = {
    // Linux text often carries the JIS form of these characters; they are the
    // same JIS character as the Microsoft form and are accepted as such.
    {"jis_wave_dash", false, "\u301C", "\x81\x60"},
    {"jis_double_vertical_line", false, "\u2016", "\x81\x61"},
    {"jis_minus_sign", false, "\u2212", "\x81\x7C"},
    {"jis_em_dash", false, "\u2014", "\x81\x5C"},
    {"jis_cent", false, "\u00A2", "\x81\x91"},
    {"jis_pound", false, "\u00A3", "\x81\x92"},
    {"jis_not_sign", false, "\u00AC", "\x81\xCA"},
    // Codes of the NEC and IBM extensions that share a character: the
    // character goes back to the preferred code.
    {"nec_because_duplicates_jis", true, "\x87\x9C", "\u222A"},
    {"nec_approximately_equal_duplicates_jis", true, "\x87\x90", "\u2252"},
    {"ibm_not_sign_duplicates_jis", true, "\xFA\x54", "\uFFE2"},
    {"nec_selected_not_sign_duplicates_jis", true, "\xEE\xF9", "\uFFE2"},
    {"ibm_roman_numeral_duplicates_nec", true, "\xFA\x4A", "\u2160"},
    {"nec_selected_kanji_duplicates_ibm", true, "\xED\x40", "\u7E8A"},
    {"nec_selected_roman_numeral_duplicates_ibm", true, "\xEE\xEF", "\u2170"},
};

class OneWay : public testing::TestWithParam<OneWayRow> {};

TEST_P(OneWay, ConvertsToThePreferredForm) {
  const OneWayRow& row = GetParam();
  const TextConversion first = row.fromCp932 ? Cp932ToUtf8(row.input) : Utf8ToCp932(row.input);
  ASSERT_TRUE(first.ok) << "error at " << first.errorAt;
  EXPECT_EQ(Hex(first.text), Hex(row.output));
  // The result is itself stable under a round trip.
  const TextConversion back = row.fromCp932 ? Utf8ToCp932(first.text) : Cp932ToUtf8(first.text);
  ASSERT_TRUE(back.ok);
  EXPECT_NE(Hex(back.text), Hex(row.input));
  const TextConversion again = row.fromCp932 ? Cp932ToUtf8(back.text) : Utf8ToCp932(back.text);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(Hex(again.text), Hex(first.text));
}

INSTANTIATE_TEST_SUITE_P(Rows, OneWay, testing::ValuesIn(kOneWay),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureRow {
  const char* name;
  bool fromCp932;
  std::string input;
  std::size_t errorAt;
};
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

const FailureRow kFailures[] = {
    {"single_80", true, "a\x80", 1},
    {"single_A0", true, "ab\xA0", 2},
    {"single_FD", true, "\xFD", 0},
    {"single_FE", true, "\x82\xA0\xFE", 2},
    {"single_FF", true, "\xFF", 0},
    {"lead_then_space", true, "x\x81\x20", 1},
    {"lead_then_7F", true, "\x81\x7F", 0},
    {"lead_then_FD", true, "\x81\xFD", 0},
    {"unassigned_row_85", true, "\x85\x40", 0},
    {"unassigned_row_EF", true, "\xEF\x40", 0},
    {"truncated_after_ascii", true, "ab\x82", 2},
    {"truncated_after_double_byte", true, "\x82\xA0\x82", 2},
    {"e_acute_has_no_code", false, "caf\u00E9", 3},
    {"emoji_has_no_code", false, "x\U0001F600", 1},
    {"hangul_has_no_code", false, "\u3042\uAC00", 3},
    // These would become the backslash and the tilde.
    {"yen_sign_is_not_backslash", false, "a\u00A5", 1},
    {"overline_is_not_tilde", false, "\u3042\u203E", 3},
    // A tag character would vanish from the text.
    {"tag_character_is_not_dropped", false, "ab\U000E0041c", 2},
    {"lone_continuation_byte", false, "\u3042\x80", 3},
    {"overlong_slash", false, "\xC0\xAF", 0},
    {"encoded_surrogate", false, "\xED\xA0\x80", 0},
    {"beyond_last_code_point", false, "\xF4\x90\x80\x80", 0},
    {"truncated_utf8", false, "a\xE3\x81", 1},
    {"earlier_fault_before_yen_sign", false, "\xC3\xA9\u00A5", 0},
};

class Failure : public testing::TestWithParam<FailureRow> {};

TEST_P(Failure, ReportsTheOffsetAndNoText) {
  const FailureRow& row = GetParam();
  const TextConversion result = row.fromCp932 ? Cp932ToUtf8(row.input) : Utf8ToCp932(row.input);
  EXPECT_FALSE(result.ok) << "converted to " << Hex(result.text);
  EXPECT_EQ(result.errorAt, row.errorAt);
  EXPECT_TRUE(result.text.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, Failure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ICU's converter of Microsoft's code page 932 is the reference.
class IcuReference : public testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    converter_.reset(ucnv_open("windows-31j", &status));
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter_.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    ASSERT_TRUE(U_SUCCESS(status));
  }

  // The UTF-8 text ICU gives for the bytes, or nothing when it rejects them.
  std::optional<std::string> ToUtf8(const std::string& cp932) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter_.get());
    UChar utf16[8];
    const int32_t units = ucnv_toUChars(converter_.get(), utf16, 8, cp932.data(),
                                        static_cast<int32_t>(cp932.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    char utf8[16];
    int32_t length = 0;
    u_strToUTF8(utf8, sizeof utf8, &length, utf16, units, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    return std::string(utf8, static_cast<std::size_t>(length));
  }

  std::optional<std::string> FromUtf8(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    UChar utf16[8];
    int32_t units = 0;
    u_strFromUTF8(utf16, 8, &units, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    ucnv_reset(converter_.get());
    char cp932[8];
    const int32_t length = ucnv_fromUChars(converter_.get(), cp932, sizeof cp932, utf16, units,
                                           &status);
    if (U_FAILURE(status)) return std::nullopt;
    return std::string(cp932, static_cast<std::size_t>(length));
  }

  struct Closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
  };
  std::unique_ptr<UConverter, Closer> converter_;
};

TEST_F(IcuReference, IsMicrosoftsTable) {
  UErrorCode status = U_ZERO_ERROR;
  EXPECT_STREQ(ucnv_getName(converter_.get(), &status), "ibm-943_P15A-2003");
  EXPECT_EQ(ToUtf8("\x5C"), "\\");
  EXPECT_EQ(ToUtf8("\x81\x60"), "\uFF5E");
}

TEST_F(IcuReference, EveryDoubleByteCodeAgrees) {
  int mapped = 0;
  int duplicates = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
      SCOPED_TRACE(Hex(code));
      const std::optional<std::string> expected = ToUtf8(code);
      const TextConversion ours = Cp932ToUtf8(code);
      if (!expected) {
        EXPECT_FALSE(ours.ok) << "accepted as " << Hex(ours.text);
        EXPECT_EQ(ours.errorAt, 0u);
        continue;
      }
      ++mapped;
      ASSERT_TRUE(ours.ok);
      ASSERT_EQ(Hex(ours.text), Hex(*expected));
      const TextConversion back = Utf8ToCp932(ours.text);
      ASSERT_TRUE(back.ok);
      EXPECT_EQ(Hex(back.text), Hex(FromUtf8(ours.text).value_or("")));
      if (back.text != code) {
        ++duplicates;
        // Only the NEC special row and the two IBM extension blocks share
        // characters with other codes.
        EXPECT_TRUE(lead == 0x87 || lead == 0xED || lead == 0xEE || lead >= 0xFA);
        EXPECT_EQ(Cp932ToUtf8(back.text).text, ours.text);
      }
    }
  }
  EXPECT_EQ(mapped, 9604);
  EXPECT_EQ(duplicates, 398);
}

TEST_F(IcuReference, EverySingleByteAgrees) {
  for (int byte = 0; byte <= 0xFF; ++byte) {
    const std::string code(1, static_cast<char>(byte));
    SCOPED_TRACE(Hex(code));
    const TextConversion ours = Cp932ToUtf8(code);
    // ICU's table exchanges the control codes 1A, 1C and 7F as IBM's code
    // pages do; Microsoft's table keeps every control code as it is.
    if (byte == 0x1A || byte == 0x1C || byte == 0x7F) {
      EXPECT_EQ(ours.text, code);
      continue;
    }
    const std::optional<std::string> expected = ToUtf8(code);
    ASSERT_EQ(ours.ok, expected.has_value());
    if (expected) {
      EXPECT_EQ(Hex(ours.text), Hex(*expected));
    }
  }
}

// Converters are cached per thread; threads must not disturb each other's
// state, including after a failed conversion.
TEST(StoredAsOthers, NamesEachChangedCharacterOnce) {
  struct Row {
    const char* text;
    std::vector<std::pair<std::string, std::string>> changed;
  } const rows[] = {
      {"plain \u3042", {}},
      {"A\u301CB\u2212C\u2016", {{"\u301C", "\uFF5E"}, {"\u2212", "\uFF0D"}, {"\u2016", "\u2225"}}},
      {"\u301C\u301C \uFF5E", {{"\u301C", "\uFF5E"}}},  // once, and the form it becomes is no change
      {"\u2603 \u301C", {}},                            // no code page 932 form at all
  };
  for (const Row& row : rows) {
    std::vector<std::pair<std::string, std::string>> changed;
    for (const StoredAs& entry : CharactersStoredAsOthers(row.text)) changed.emplace_back(entry.typed, entry.stored);
    EXPECT_EQ(changed, row.changed) << row.text;
  }
}

TEST(Cp932Threads, ConcurrentConversionsStayIndependent) {
  const std::string text = "C:\x95\x5C\x8E\xA6 \xB1\x87\x40";
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const TextConversion utf8 = Cp932ToUtf8(text);
        const TextConversion broken = Cp932ToUtf8("\x82");
        const TextConversion back = Utf8ToCp932(utf8.text);
        if (!utf8.ok || broken.ok || !back.ok || back.text != text) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kor::platform
