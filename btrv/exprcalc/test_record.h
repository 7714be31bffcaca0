// Test support: a record of named fields that answers the field callback of
// the expression library, at compile time with the field's type and at run
// time with its value; and helpers that compile and run through the exports.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kor/exprcalc.h"
#include "platform/text/cp932.h"

namespace kor::expr::testing {

// Code page 932 bytes of a UTF-8 literal.
inline std::string Sjis(const char8_t* utf8) {
  return kor::platform::Utf8ToCp932(reinterpret_cast<const char*>(utf8)).text;
}

struct Field {
  std::uint16_t type = EXPR_TYPE_STRING;
  std::string text;            // the value as the callback delivers it
  bool missing = false;        // answer 0xFFFF at run time
  bool binary = false;         // deliver the number as an 8-byte double
  double number = 0.0;
  std::uint16_t answerType = 0;  // when not 0, the type word left at run time
};

class Record {
 public:
  Record& Set(const std::string& name, std::uint16_t type, const std::string& text = "") {
    Field& f = fields_[name];
    f = Field{};
    f.type = type;
    f.text = text;
    return *this;
  }
  Record& Missing(const std::string& name, std::uint16_t type) {
    Set(name, type).fields_[name].missing = true;
    return *this;
  }
  Record& Binary(const std::string& name, double value) {
    Set(name, EXPR_TYPE_NUMBER).fields_[name].binary = true;
    fields_[name].number = value;
    return *this;
  }
  Field& operator[](const std::string& name) { return fields_[name]; }

  // Names asked for at compile time, with the kind word they came with.
  std::vector<std::pair<std::string, std::uint16_t>> compileQueries;
  int fetches = 0;

  static USHORT Callback(PVOID self, PSZ name, PVOID data, PUSHORT word) {
    auto* record = static_cast<Record*>(self);
    const auto it = record->fields_.find(name);
    if (data == nullptr) {
      record->compileQueries.emplace_back(name, *word);
      if (it == record->fields_.end()) return 1;
      *word = it->second.type;
      return 0;
    }
    ++record->fetches;
    if (it == record->fields_.end()) return 1;
    const Field& f = it->second;
    *word = f.answerType != 0 ? f.answerType : f.type;
    if (f.missing) return EXPR_NO_VALUE;
    if (f.binary) {
      *word = EXPR_TYPE_NUMBER | EXPR_TYPE_BINARY;
      std::memcpy(data, &f.number, sizeof f.number);
      return 0;
    }
    std::memcpy(data, f.text.c_str(), f.text.size() + 1);
    return 0;
  }

 private:
  std::map<std::string, Field> fields_;
};

using Bytes = std::vector<std::uint8_t>;

struct Compiled {
  USHORT status;
  Bytes code;
};

// Compiles with a size query first and then into a buffer of exactly that size.
inline Compiled CompileText(Record& record, const std::string& text, bool convert = false) {
  const auto compile = convert ? PCONVERT : PCOMPILE;
  USHORT size = 0xFFFF;
  const USHORT status = compile(&Record::Callback, &record, text.c_str(), nullptr, &size);
  if (status != EXPR_OK) return {status, {}};
  Bytes code(size);
  USHORT again = 0;
  const USHORT second = compile(&Record::Callback, &record, text.c_str(), code.data(), &again);
  if (second != EXPR_OK || again != size) return {0xEEEE, {}};
  return {EXPR_OK, code};
}

struct Executed {
  USHORT status;
  Bytes value;  // the result item
};

// The value item at the start of a result buffer.
inline Bytes ResultItem(const std::uint8_t* result) {
  std::size_t length = 2;
  switch (result[0]) {
    case EXPR_TYPE_NUMBER:
      length = 9;
      break;
    case EXPR_TYPE_STRING:
    case EXPR_TYPE_TIME:
    case EXPR_TYPE_DATE:
      length = std::strlen(reinterpret_cast<const char*>(result + 1)) + 2;
      break;
    default:
      break;
  }
  return Bytes(result, result + length);
}

inline Executed RunCode(Record& record, Bytes code) {
  std::uint8_t result[EXPR_RESULT_SIZE];
  const USHORT status = PEXECUTE(&Record::Callback, &record, code.data(), result);
  if (status != EXPR_OK) return {status, {}};
  return {status, ResultItem(result)};
}

// Compiles and runs; a compile failure is reported as its status.
inline Executed Evaluate(Record& record, const std::string& text) {
  Compiled c = CompileText(record, text);
  if (c.status != EXPR_OK) return {c.status, {}};
  return RunCode(record, c.code);
}

// Value items, to compare results with.
inline Bytes Logical(bool value) { return {EXPR_TYPE_LOGICAL, static_cast<std::uint8_t>(value)}; }
inline Bytes Number(double value) {
  Bytes b(9, 0);
  b[0] = EXPR_TYPE_NUMBER;
  std::memcpy(b.data() + 1, &value, sizeof value);
  return b;
}
inline Bytes Text(std::uint8_t code, const std::string& text) {
  Bytes b(text.size() + 2, 0);
  b[0] = code;
  std::memcpy(b.data() + 1, text.data(), text.size());
  return b;
}
inline Bytes String(const std::string& text) { return Text(EXPR_TYPE_STRING, text); }
inline Bytes Date(const std::string& text) { return Text(EXPR_TYPE_DATE, text); }
inline Bytes Time(const std::string& text) { return Text(EXPR_TYPE_TIME, text); }

// Bytes from hex pairs, with any blanks between them.
inline Bytes Hex(const std::string& hex) {
  Bytes b;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

}  // namespace kor::expr::testing
