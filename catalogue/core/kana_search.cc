// Kana forms of readings and the literal LIKE filter of the kana search.
#include "catalogue/core/kana_search.h"

#include <array>
#include <vector>

#include "catalogue/core/text.h"
#include "platform/text/cp932.h"

namespace kor::catalogue {
namespace {

// The half-width range runs from U+FF61 to U+FF9F; its last two characters are the voiced and
// semi-voiced marks.
constexpr char32_t kHalfWidthFirst = 0xFF61;  // ｡
constexpr char32_t kHalfWidthLast = 0xFF9F;   // ﾟ
constexpr char32_t kHalfVoicedMark = 0xFF9E;
constexpr char32_t kHalfSemiVoicedMark = 0xFF9F;

// The full-width character of each half-width one, from U+FF61 on.
constexpr std::array<char32_t, kHalfWidthLast - kHalfWidthFirst + 1> kFullOfHalf = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,  // ｡｢｣､･ｦｧｨｩｪｫ
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA,          // ｬｭｮｯｰｱｲｳｴｵ
    0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD,          // ｶｷｸｹｺｻｼｽｾｿ
    0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE,          // ﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉ
    0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2,          // ﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓ
    0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3,          // ﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝ
    0x309B, 0x309C};                                                                          // ﾞﾟ

// Hiragana and katakana in these ranges differ by a fixed 0x60; for example, あ is U+3042 and ア is
// U+30A2.
constexpr char32_t kKatakanaFirst = 0x30A1, kKatakanaLast = 0x30F6;  // ァ … ヶ
constexpr char32_t kHiraganaFirst = 0x3041, kHiraganaLast = 0x3096;  // ぁ … ゖ
constexpr char32_t kKanaScriptDistance = kKatakanaFirst - kHiraganaFirst;
constexpr char32_t kKatakanaIterationFirst = 0x30FD, kKatakanaIterationLast = 0x30FE;  // ヽヾ
constexpr char32_t kFullVoicedMark = 0x309B, kFullSemiVoicedMark = 0x309C;
constexpr char32_t kKatakanaU = 0x30A6, kKatakanaVu = 0x30F4;

// Katakana whose voiced form is the next code point: カ through チ (every other one), ツ テ ト, and ハ
// through ホ (every third one). The ハ row's semi-voiced form is two above.
bool TakesVoicedMark(char32_t c) {
  return (c >= 0x30AB && c <= 0x30C2 && (c - 0x30AB) % 2 == 0) ||  // カ … チ
         c == 0x30C4 || c == 0x30C6 || c == 0x30C8 ||               // ツ テ ト
         (c >= 0x30CF && c <= 0x30DB && (c - 0x30CF) % 3 == 0);     // ハ ヒ フ ヘ ホ
}
bool TakesSemiVoicedMark(char32_t c) { return c >= 0x30CF && c <= 0x30DB && (c - 0x30CF) % 3 == 0; }

// The half-width character of a full-width one, or 0 when there is none.
char32_t HalfOfFull(char32_t c) {
  // Linear search over the 63 entries of kFullOfHalf; the index gives the half-width code point.
  for (std::size_t i = 0; i < kFullOfHalf.size(); ++i) {
    if (kFullOfHalf[i] == c) return kHalfWidthFirst + static_cast<char32_t>(i);
  }
  return 0;
}

std::string Utf8Of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) AppendUtf8(out, c);
  return out;
}

}  // namespace

// Reads code page 932 bytes: single bytes 0xA6–0xDD mark half-width katakana, and two-byte
// characters with lead 0x82 or 0x83 in the given trail ranges mark hiragana or full-width
// katakana. A lead byte in the last position is taken alone.
void NoteReadingForms(std::string_view reading932, ReadingForms& forms) {
  for (std::size_t i = 0; i < reading932.size(); ++i) {
    const auto lead = static_cast<unsigned char>(reading932[i]);
    if (lead >= 0xA6 && lead <= 0xDD) {
      forms.halfWidthKatakana = true;
    } else if (IsLeadByte932(lead) && i + 1 < reading932.size()) {
      // The trail byte is consumed here, so it is never read as a lead byte of its own.
      const auto trail = static_cast<unsigned char>(reading932[++i]);
      if (lead == 0x82 && trail >= 0x9F && trail <= 0xF1) forms.hiragana = true;
      if (lead == 0x83 && trail >= 0x40 && trail <= 0x96) forms.fullWidthKatakana = true;
    }
  }
}

std::u32string ToFullWidthKatakana(std::u32string_view text) {
  std::u32string out;
  for (char32_t c : text) {
    if (c >= kHiraganaFirst && c <= kHiraganaLast) {
      out += c + kKanaScriptDistance;
    } else if (c == 0x309D || c == 0x309E) {  // ゝゞ
      out += c + (kKatakanaIterationFirst - 0x309D);
    } else if ((c == kHalfVoicedMark || c == kFullVoicedMark) && !out.empty() &&
               (TakesVoicedMark(out.back()) || out.back() == kKatakanaU)) {
      out.back() = out.back() == kKatakanaU ? kKatakanaVu : out.back() + 1;
    } else if ((c == kHalfSemiVoicedMark || c == kFullSemiVoicedMark) && !out.empty() &&
               TakesSemiVoicedMark(out.back())) {
      out.back() += 2;
    } else if (c >= kHalfWidthFirst && c <= kHalfWidthLast) {
      out += kFullOfHalf[c - kHalfWidthFirst];
    } else {
      out += c;
    }
  }
  return out;
}

std::u32string ToHalfWidthKatakana(std::u32string_view fullWidth) {
  std::u32string out;
  for (char32_t c : fullWidth) {
    // Each full-width character maps back through kFullOfHalf. Voiced forms split into a base and
    // a half-width mark: ガ gives ｶﾞ, パ gives ﾊﾟ and ヴ gives ｳﾞ. Characters with no half-width form
    // stay.
    if (const char32_t half = HalfOfFull(c); half != 0) {
      out += half;
    } else if (c == kKatakanaVu) {
      out += HalfOfFull(kKatakanaU);
      out += kHalfVoicedMark;
    } else if (TakesVoicedMark(c - 1) && HalfOfFull(c - 1) != 0) {
      out += HalfOfFull(c - 1);
      out += kHalfVoicedMark;
    } else if (TakesSemiVoicedMark(c - 2)) {
      out += HalfOfFull(c - 2);
      out += kHalfSemiVoicedMark;
    } else {
      out += c;
    }
  }
  return out;
}

std::u32string ToHiragana(std::u32string_view fullWidth) {
  std::u32string out;
  for (char32_t c : fullWidth) {
    // Only katakana up to ヶ and the iteration marks move to hiragana; ー and half-width characters
    // stay as they are.
    if (c >= kKatakanaFirst && c <= kKatakanaLast) {
      out += c - kKanaScriptDistance;
    } else if (c >= kKatakanaIterationFirst && c <= kKatakanaIterationLast) {
      out += c - (kKatakanaIterationFirst - 0x309D);
    } else {
      out += c;
    }
  }
  return out;
}

std::string LikeLiteral(std::string_view text932) {
  std::string out;
  for (std::size_t i = 0; i < text932.size(); ++i) {
    const char c = text932[i];
    // A lead byte and its trail are copied as a pair without escapes. For example, 50%_off becomes
    // 50\%\_off.
    if (IsLeadByte932(static_cast<unsigned char>(c)) && i + 1 < text932.size()) {
      out += c;
      out += text932[++i];  // a trail byte 0x5C is no backslash
      continue;
    }
    // A backslash before a quote makes the quote part of the string constant
    // (the backslash is dropped); before anything else a backslash stays and
    // the matcher takes the character after it literally.
    if (c == '%' || c == '_' || c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

KanaFilter KanaFilterExpression(std::string_view typed, const ReadingForms& forms) {
  KanaFilter filter;
  // An empty text gives ok with an empty expression, that is, no filter. Invalid UTF-8 is refused
  // before any conversion.
  if (typed.empty()) {
    filter.ok = true;
    return filter;
  }
  const std::optional<std::u32string> characters = DecodeUtf8(typed);
  if (!characters) {
    filter.problem = "検索する文字列が正しくありません";
    return filter;
  }
  // Every variant is derived from the full-width katakana form, so text typed in any kana form
  // finds readings stored in another form.
  const std::u32string full = ToFullWidthKatakana(*characters);
  std::vector<std::u32string> variants;
  // A variant equal to one already listed is dropped; text with no kana gives the same string in
  // every form and so one term.
  auto add = [&](std::u32string variant) {
    for (const std::u32string& known : variants) {
      if (known == variant) return;
    }
    variants.push_back(std::move(variant));
  };
  // The full-width term is used when readings have full-width katakana, or when no kana form has
  // been noted, for example before any row is read.
  if (forms.fullWidthKatakana || !(forms.halfWidthKatakana || forms.hiragana)) add(full);
  if (forms.halfWidthKatakana) add(ToHalfWidthKatakana(full));
  if (forms.hiragana) add(ToHiragana(full));

  const std::string field = ToCp932OrEmpty("カナ");
  for (const std::u32string& variant : variants) {
    // The first variant that code page 932 cannot hold refuses the whole search, leaving no
    // partial expression.
    const platform::TextConversion text = platform::Utf8ToCp932(Utf8Of(variant));
    if (!text.ok) {
      filter.problem = "「" + std::string(typed) + "」には情報ルカモが記録できない文字が含まれています";
      filter.expression.clear();
      return filter;
    }
    if (!filter.expression.empty()) filter.expression += " OR ";
    // For example, with only hiragana readings, typing カナ gives the single term $LIKE(カナ,'%かな%').
    filter.expression += "$LIKE(" + field + ",'%" + LikeLiteral(text.text) + "%')";
  }
  filter.ok = true;
  return filter;
}

}  // namespace kor::catalogue
