// Code page 932 lengths of typed texts.
#include "catalogue/gui/text_limit.h"

#include "catalogue/core/text.h"

namespace kor::catalogue::gui {

int StoredLength(const QString& text) {
  // Converting the whole text first gives the exact length. Only on failure is each code point
  // counted alone, with those lacking a form counting 2, so "会社😀" counts 2 + 2 + 2 = 6.
  if (const std::optional<std::string> whole = TypedToCp932(text.toStdString())) return static_cast<int>(whole->size());
  int length = 0;
  for (const uint code : text.toUcs4()) {
    const std::optional<std::string> stored = TypedToCp932(QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1).toStdString());
    length += stored ? static_cast<int>(stored->size()) : 2;
  }
  return length;
}

QValidator::State StoredLengthValidator::validate(QString& input, int&) const {
  // Invalid refuses the edit outright, so a keystroke that would pass the limit is dropped.
  return StoredLength(input) <= maxBytes_ ? Acceptable : Invalid;
}

}  // namespace kor::catalogue::gui
