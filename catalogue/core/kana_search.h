// The filter of the kana search: the typed text is matched literally inside
// the readings, whichever kana script or width it was typed in, against the
// forms in which the catalogue stores its readings.
#pragma once

#include <string>
#include <string_view>

namespace kor::catalogue {

// Which kana forms the readings of a catalogue use, noted while its rows are read.
struct ReadingForms {
  bool fullWidthKatakana = false;
  bool halfWidthKatakana = false;
  bool hiragana = false;
};

// Adds the kana forms of one reading (code page 932) to forms.
void NoteReadingForms(std::string_view reading932, ReadingForms& forms);

// The text with hiragana and half-width katakana written as full-width
// katakana (voiced marks joined to their letters); other characters stay.
std::u32string ToFullWidthKatakana(std::u32string_view text);
std::u32string ToHalfWidthKatakana(std::u32string_view fullWidth);
std::u32string ToHiragana(std::u32string_view fullWidth);

// The pattern text of a LIKE string constant that matches `text932`
// literally: wildcards and backslashes are escaped for the matcher, quotes
// for the string constant.
std::string LikeLiteral(std::string_view text932);

struct KanaFilter {
  bool ok = false;
  std::string expression;  // code page 932; empty for an empty text
  std::string problem;     // UTF-8, when not ok
};

// The filter expression for a kana search of `typed` (UTF-8): one LIKE term on
// the reading field per form the catalogue uses (the full-width form when it
// uses none), joined with OR. Text that code page 932 cannot hold is refused.
KanaFilter KanaFilterExpression(std::string_view typed, const ReadingForms& forms);

}  // namespace kor::catalogue
