// Calling the Kor API from a benchmark: stopping the run when a call failed,
// texts for parameters that the API takes as non-constant pointers, and
// setting a field from a text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "kor/korapi.h"

namespace kor::bench {

// Stops the run, naming the call and its status, when a Kor call failed
// (the message is made only then: the check sits in the measured loops).
void CheckKor(KORSTATUS status, std::string_view what);

// The API takes texts as non-constant pointers: a copy that lives to the end
// of the call.
class Text {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {}
  operator PSZ() { return text_.data(); }

 private:
  std::string text_;
};

// Sets field `field` of the table's record buffer to `value`.
void SetFieldText(PHKORLOGIN login, PHKORTABLE table, USHORT field, const std::string& value);

}  // namespace kor::bench
