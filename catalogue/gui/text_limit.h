// Input limits counted the way the tables store texts: in code page 932
// bytes (two for most Japanese characters), so what is typed always fits.
#pragma once

#include <QValidator>

namespace kor::catalogue::gui {

// The code page 932 length of a text; a character without a form there
// counts two bytes (saving it is refused with a message anyway).
int StoredLength(const QString& text);

class StoredLengthValidator : public QValidator {
 public:
  StoredLengthValidator(int maxBytes, QObject* parent) : QValidator(parent), maxBytes_(maxBytes) {}
  State validate(QString& input, int& position) const override;
  int maxBytes() const { return maxBytes_; }

 private:
  int maxBytes_;
};

}  // namespace kor::catalogue::gui
