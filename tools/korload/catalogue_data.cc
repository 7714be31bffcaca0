// Parsing and checking of the catalogue's text form: every rule that the
// tables would otherwise enforce by cutting, rounding or refusing a value
// late is checked here first, so that a load either stores every value as
// written or does not start.
#include "tools/korload/catalogue_data.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "platform/text/cp932.h"

namespace kor::korload {
namespace {

// Limits of the table engine's schemas.
constexpr std::size_t kMaxNameBytes = 20;
// The parser below checks each limit while reading a definition, so a table that breaks one is
// never created: field and index counts in Field and Index, key and record lengths as sums of
// StoredLength in Index and Finish, text and number lengths in Lengths, and memo and longtext
// value sizes in CheckValue.
constexpr std::size_t kMaxFields = 256;
constexpr std::size_t kMaxIndexes = 23;
constexpr std::size_t kMaxSegmentsPerIndex = 16;
constexpr std::size_t kMaxSegmentsPerTable = 23;
constexpr std::size_t kMaxKeyLength = 255;
constexpr std::size_t kMaxRecordLength = 4090;
constexpr std::size_t kMaxTextLength = 1024;
constexpr std::size_t kMaxMemoLength = 1024;
constexpr std::size_t kMaxLongTextLength = 127;
constexpr std::uint16_t kMaxNumberLength = 15;

// One row per field type word. It maps the word of a definition to its FieldType and gives the
// lengths the type fixes, if it fixes any.
struct TypeInfo {
  std::string_view word;
  FieldType type;
  std::uint16_t fixedLength;  // 0: the definition gives the length
  std::uint16_t storedLength;  // 0 for text: the display length
};

// InfoOf looks rows up by the numeric FieldType, so the entries must stay in the enum's order. The
// words here are also the only type words Field accepts.
constexpr std::array<TypeInfo, 7> kTypes = {{
    {"text", FieldType::kText, 0, 0},
    {"number", FieldType::kNumber, 0, 8},
    {"logical", FieldType::kLogical, 1, 1},
    {"time", FieldType::kTime, 6, 4},
    {"date", FieldType::kDate, 8, 4},
    {"memo", FieldType::kMemo, 1024, 0},
    {"longtext", FieldType::kLongText, 128, 128},
}};

// This is plain positional indexing, so it relies on kTypes keeping the order of FieldType.
const TypeInfo& InfoOf(FieldType type) { return kTypes[static_cast<std::size_t>(type)]; }

// Treats a run of separators as one and ignores separators at the ends, so "  a\t b " gives {"a",
// "b"}. Text that is empty or holds only separators gives no words, which is how ParseDefinition
// spots blank lines. The views point into text.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(separators, at)) != std::string_view::npos) {
    const std::size_t end = text.find_first_of(separators, at);
    words.push_back(text.substr(at, end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return words;
}

// Every separator splits, so empty parts are kept: "a||b" split on '|' gives {"a", "", "b"}. Empty
// text gives one empty part, never an empty vector, so callers may always read parts[0].
std::vector<std::string_view> SplitExact(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The lines of a file without their line ends; a leading byte order mark is
// dropped.
std::vector<std::string_view> Lines(std::string_view text) {
  // A mark found after line one stays in the text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Dropping one final newline stops a file that ends with "\n" from producing a trailing empty
  // line.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> lines = SplitExact(text, '\n');
  for (std::string_view& line : lines) {
    // Accepts CRLF line ends as well as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  // SplitExact turns empty text into one empty line. Clearing it gives an empty file no lines at
  // all, which ParseRows then reports as a missing header.
  if (lines.size() == 1 && lines[0].empty()) lines.clear();
  return lines;
}

// The whole word must parse and lie in 0..65535. from_chars accepts a leading '-', which is why
// negative values are refused explicitly. "12x", "" and "-1" all give nothing.
std::optional<long> SmallNumber(std::string_view word) {
  long value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < 0 || value > 65535) return std::nullopt;
  return value;
}

// A text in code page 932, or the reason it has no such form.
std::optional<std::string> ToCp932(std::string_view utf8, std::string& problem) {
  // The NUL check comes first, so a NUL gets its own message instead of passing through the
  // conversion.
  if (utf8.find('\0') != std::string_view::npos) {
    problem = "holds a NUL character";
    return std::nullopt;
  }
  platform::TextConversion converted = platform::Utf8ToCp932(utf8);
  if (!converted.ok) {
    // errorAt counts from 0. Adding 1 reports the byte counted from 1, as Unescape does.
    problem = "has a character without a code page 932 form (at byte " + std::to_string(converted.errorAt + 1) + ")";
    return std::nullopt;
  }
  return std::move(converted.text);
}

// Used only for messages. When conversion fails it shows the raw bytes, so a report is still
// produced.
std::string ToUtf8(std::string_view cp932) {
  platform::TextConversion converted = platform::Cp932ToUtf8(cp932);
  return converted.ok ? converted.text : std::string(cp932);
}

// A name of a field or index: convertible and short enough.
std::optional<std::string> Name(std::string_view word, std::string& problem) {
  std::optional<std::string> name = ToCp932(word, problem);
  // The limit is measured on the converted bytes, not the UTF-8 ones. Under this check a name made
  // only of double-byte characters holds at most 10 characters.
  if (name && name->size() > kMaxNameBytes) {
    problem = "is " + std::to_string(name->size()) + " bytes long in code page 932, names hold at most " +
              std::to_string(kMaxNameBytes);
    return std::nullopt;
  }
  return name;
}

// Gives false for empty text, so a number like "-" or ".5" has an empty part that fails.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only ValidDate and ValidTime call this, with checked digit runs of at most four characters, so
// the int cannot overflow.
int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// A number text as an integer count of the field's smallest decimal unit.
std::optional<long long> ScaledNumber(const FieldDef& field, std::string_view text, std::string& problem) {
  std::string_view rest = text;
  // Only a leading '-' is taken; "+1" fails as not a number.
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  const std::size_t point = rest.find('.');
  std::string_view whole = rest.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : rest.substr(point + 1);
  // A point needs digits on both sides: "5." and ".5" both fail, because AllDigits refuses the
  // empty part.
  if (!AllDigits(whole) || (point != std::string_view::npos && !AllDigits(fraction))) {
    problem = "is not a number";
    return std::nullopt;
  }
  if (fraction.size() > field.decimals) {
    problem = "has " + std::to_string(fraction.size()) + " decimals, the field keeps " +
              std::to_string(field.decimals);
    return std::nullopt;
  }
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // Lengths keeps decimals below the length, so this unsigned subtraction stays at 1 or more for
  // number fields.
  const std::size_t wholeDigits = field.displayLength - field.decimals;
  if (whole.size() > wholeDigits) {
    problem = "has more than " + std::to_string(wholeDigits) + " digits before the point";
    return std::nullopt;
  }
  // Worked example with length 7 and 2 decimals, value "-012.5". whole becomes "12" and fraction
  // is "5". There are 5 whole digits allowed. The value goes 12, then 125, then 1250, and -1250 is
  // returned. The display length is capped at 15, so the value fits in long long.
  long long value = 0;
  for (char c : whole) value = value * 10 + (c - '0');
  // Missing decimals are padded with zeros, so "1.5" and "1.50" scale to the same count. "-0"
  // gives 0, the same as "0".
  for (std::size_t i = 0; i < field.decimals; ++i) value = value * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return negative ? -value : value;
}

// Takes only YYYYMMDD with a year from 1. Month 02 with day 29 passes only in leap years, and the
// Gregorian rule applies, so a year divisible by 100 must also be divisible by 400.
bool ValidDate(std::string_view text) {
  if (text.size() != 8 || !AllDigits(text)) return false;
  const int year = Digits(text.substr(0, 4));
  const int month = Digits(text.substr(4, 2));
  const int day = Digits(text.substr(6, 2));
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Takes only HHMMSS on a 24-hour clock. The seconds stay below 60, so a leap second fails.
bool ValidTime(std::string_view text) {
  return text.size() == 6 && AllDigits(text) && Digits(text.substr(0, 2)) < 24 && Digits(text.substr(2, 2)) < 60 &&
         Digits(text.substr(4, 2)) < 60;
}

// "U+301C" for a UTF-8 character.
std::string CodePoint(std::string_view utf8) {
  // The lead byte decides how many bytes follow. A lead byte from 0xE0 to 0xEF keeps its low 4
  // bits and then takes 6 bits from each of the two continuation bytes. Bytes below 0xC0 count as
  // one character on their own. Only the first character is read, and the loop stops at the end of
  // the view.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  std::uint32_t value = byte(0);
  std::size_t length = 1;
  if (value >= 0xF0) {
    value &= 0x07;
    length = 4;
  } else if (value >= 0xE0) {
    value &= 0x0F;
    length = 3;
  } else if (value >= 0xC0) {
    value &= 0x1F;
    length = 2;
  }
  for (std::size_t i = 1; i < length && i < utf8.size(); ++i) value = (value << 6) | (byte(i) & 0x3F);
  char text[12];
  // %04X pads to at least four hex digits. No code point has more than six, so the buffer has
  // room.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(value));
  return text;
}

// The number is the field's position, which Numbered makes equal to its number in the definition.
std::string FieldLabel(const TableDef& def, std::size_t field) {
  return "field " + std::to_string(field) + " " + def.fields[field].name;
}

// The canonical text of a valid value, equal for equal values.
std::string KeyText(const FieldDef& field, std::string_view value) {
  // A number that fails ScaledNumber keeps its raw text as its key, and the problem text is
  // discarded.
  std::string ignored;
  if (field.type == FieldType::kNumber && !value.empty()) {
    // Numbers compare by scaled value. In a field with 2 decimals, "1.5", "01.50" and "1.50" all
    // give "150". Every other type compares its bytes.
    if (const std::optional<long long> scaled = ScaledNumber(field, value, ignored)) return std::to_string(*scaled);
  }
  return std::string(value);
}

// The NUL after each part keeps ("ab", "c") and ("a", "bc") apart. CheckValue refuses NUL inside
// values, so a part cannot fake that boundary.
std::string TupleKey(const TableDef& def, const std::vector<std::size_t>& fields, const Row& row) {
  std::string key;
  for (std::size_t field : fields) {
    key += KeyText(def.fields[field], row.values[field]);
    key += '\0';
  }
  return key;
}

std::string Joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += separator;
    text += words[i];
  }
  return text;
}

// Statement is called for each non-blank, non-comment line, and Finish is called once after the
// last line. The parser writes into def and reports into problems, both held by reference. line_
// tags each message with the statement's line.
class DefinitionParser {
 public:
  DefinitionParser(std::string_view fileName, TableDef& def, Problems& problems)
      : file_(fileName), def_(def), problems_(problems) {}

  // words is never empty here, because ParseDefinition skips lines without words.
  void Statement(int line, const std::vector<std::string_view>& words) {
    line_ = line;
    if (words[0] == "field") {
      Field(words);
    } else if (words[0] == "index") {
      Index(words);
    } else if (words[0] == "ref") {
      Ref(words);
    } else if (words[0] == "rows") {
      Rows(words);
    } else {
      Problem("unknown statement \"" + std::string(words[0]) + "\" (field, index, ref or rows)");
    }
  }

  void Finish() {
    line_ = 0;
    if (def_.fields.empty()) Problem("defines no fields");
    const auto memos = std::count_if(def_.fields.begin(), def_.fields.end(),
                                     [](const FieldDef& f) { return f.type == FieldType::kMemo; });
    if (memos > 1) Problem("defines " + std::to_string(memos) + " memo fields, a table has at most one");
    // For example, a text field of length 30, a number field and a date field add up to 30 + 8 + 4
    // = 42 bytes.
    std::size_t recordLength = 0;
    for (const FieldDef& field : def_.fields) recordLength += StoredLength(field);
    if (recordLength > kMaxRecordLength) {
      Problem("records would be " + std::to_string(recordLength) + " bytes long, at most " +
              std::to_string(kMaxRecordLength) + " fit");
    }
    std::size_t segments = 0;
    for (const IndexDef& index : def_.indexes) segments += index.segments.size();
    if (segments > kMaxSegmentsPerTable) {
      Problem("has " + std::to_string(segments) + " key segments in all, at most " +
              std::to_string(kMaxSegmentsPerTable) + " fit");
    }
  }

 private:
  void Problem(std::string_view message) { problems_.Add(file_, line_, message); }

  // Statements must number fields, and likewise indexes, 0, 1, 2 and so on in order. expected is
  // the count defined so far, so the first one is 0.
  bool Numbered(std::string_view word, std::size_t expected, std::string_view what) {
    const std::optional<long> number = SmallNumber(word);
    if (number && static_cast<std::size_t>(*number) == expected) return true;
    Problem(std::string(what) + " number \"" + std::string(word) + "\" is out of order: the next " +
            std::string(what) + " is number " + std::to_string(expected));
    return false;
  }

  // Finds only fields defined on earlier lines. It matches the name as written, in UTF-8, and
  // reports the failure itself.
  std::optional<std::size_t> FieldByName(std::string_view name) {
    for (std::size_t i = 0; i < def_.fields.size(); ++i) {
      if (def_.fields[i].name == name) return i;
    }
    Problem("no field named " + std::string(name) + " is defined above");
    return std::nullopt;
  }

  void Field(const std::vector<std::string_view>& words) {
    if (words.size() < 4) {
      Problem("use: field <number> <name> <type> [<length> [<decimals>]] [required] [values=a|b|...]");
      return;
    }
    if (def_.fields.size() == kMaxFields) {
      Problem("a table has at most " + std::to_string(kMaxFields) + " fields");
      return;
    }
    // The numbering check ensures that a field's index in def_.fields equals the number written
    // for it.
    if (!Numbered(words[1], def_.fields.size(), "field")) return;
    FieldDef field;
    field.line = line_;
    // The UTF-8 name is kept for matching and for messages. name932 holds the form the tables
    // receive.
    field.name = words[2];
    std::string problem;
    std::optional<std::string> name = Name(words[2], problem);
    if (!name) {
      Problem("the field name " + problem);
      return;
    }
    field.name932 = std::move(*name);
    for (const FieldDef& other : def_.fields) {
      if (other.name == field.name) {
        // The pointer difference gives the earlier field's number.
        Problem("the field name " + field.name + " is used by field " + std::to_string(&other - def_.fields.data()));
        return;
      }
    }
    const auto type = std::find_if(kTypes.begin(), kTypes.end(), [&](const TypeInfo& t) { return t.word == words[3]; });
    if (type == kTypes.end()) {
      Problem("unknown field type \"" + std::string(words[3]) +
              "\" (text, number, logical, time, date, memo, longtext)");
      return;
    }
    field.type = type->type;
    std::size_t at = 4;
    std::vector<long> numbers;
    // At most two leading digit words are lengths. The first word that is not all digits begins
    // the options, so "field 2 price number 7 2 required" gives lengths {7, 2} and then
    // "required".
    for (; at < words.size() && numbers.size() < 2; ++at) {
      if (!AllDigits(words[at])) break;
      const std::optional<long> number = SmallNumber(words[at]);
      if (!number) {
        Problem("the length \"" + std::string(words[at]) + "\" is too large");
        return;
      }
      numbers.push_back(*number);
    }
    // Lengths has to run before Option, because a values= list is checked against the length and
    // decimals.
    if (!Lengths(field, *type, numbers)) return;
    for (; at < words.size(); ++at) {
      if (!Option(field, words[at])) return;
    }
    def_.fields.push_back(std::move(field));
  }

  bool Lengths(FieldDef& field, const TypeInfo& type, const std::vector<long>& numbers) {
    const std::string typeWord(type.word);
    // A type with a fixed length accepts no numbers, its own length, or its own length followed by
    // 0. A date accepts "", "8" or "8 0", but "6" fails.
    if (type.fixedLength != 0) {
      if ((!numbers.empty() && numbers[0] != type.fixedLength) || (numbers.size() > 1 && numbers[1] != 0)) {
        Problem("a " + typeWord + " field has the length " + std::to_string(type.fixedLength) + " and no decimals");
        return false;
      }
      field.displayLength = type.fixedLength;
      return true;
    }
    if (numbers.empty()) {
      Problem("a " + typeWord + " field needs a length");
      return false;
    }
    // A text field may be 1 to 1024 long and a number field 1 to 15.
    const long limit = field.type == FieldType::kText ? static_cast<long>(kMaxTextLength) : kMaxNumberLength;
    if (numbers[0] < 1 || numbers[0] > limit) {
      Problem("a " + typeWord + " field is 1 to " + std::to_string(limit) + " long, not " + std::to_string(numbers[0]));
      return false;
    }
    field.displayLength = static_cast<std::uint16_t>(numbers[0]);
    if (numbers.size() > 1) {
      if (field.type == FieldType::kText && numbers[1] != 0) {
        Problem("a text field has no decimals");
        return false;
      }
      // For text this test is reached only with 0 decimals and a length of at least 1, so it
      // passes. Length 7 with 2 decimals leaves 5 whole digits.
      if (numbers[1] >= numbers[0]) {
        Problem("a number field keeps fewer decimals than its length (" + std::to_string(numbers[0]) + ")");
        return false;
      }
      field.decimals = static_cast<std::uint16_t>(numbers[1]);
    }
    return true;
  }

  bool Option(FieldDef& field, std::string_view word) {
    if (word == "required") {
      field.required = true;
      return true;
    }
    constexpr std::string_view kValues = "values=";
    if (word.substr(0, kValues.size()) != kValues) {
      Problem("unknown field option \"" + std::string(word) + "\" (required, values=a|b|...)");
      return false;
    }
    // Each listed value must suit the field's type and length.
    FieldDef unlisted = field;
    // With the list cleared, CheckValue judges each value by type and length only. Values from an
    // earlier values= option cannot then refuse the new ones.
    unlisted.values.clear();
    for (std::string_view value : SplitExact(word.substr(kValues.size()), '|')) {
      std::string problem;
      std::optional<std::string> converted = ToCp932(value, problem);
      if (converted && converted->empty()) problem = "is empty (a field that is not required allows the empty value)";
      // CheckValue runs only when conversion succeeded and the value is not empty. The first
      // message found is the one reported.
      if (converted && problem.empty()) problem = CheckValue(unlisted, *converted);
      if (!problem.empty()) {
        Problem("the value \"" + std::string(value) + "\" " + problem);
        return false;
      }
      field.values.push_back(std::move(*converted));
    }
    return true;
  }

  void Index(const std::vector<std::string_view>& words) {
    if (words.size() < 4) {
      Problem("use: index <number> <name> <field>[:desc][:unique][:fixed] ...");
      return;
    }
    if (def_.indexes.size() == kMaxIndexes) {
      Problem("a table has at most " + std::to_string(kMaxIndexes) + " indexes");
      return;
    }
    if (!Numbered(words[1], def_.indexes.size(), "index")) return;
    IndexDef index;
    index.line = line_;
    index.name = words[2];
    std::string problem;
    std::optional<std::string> name = Name(words[2], problem);
    if (!name) {
      Problem("the index name " + problem);
      return;
    }
    index.name932 = std::move(*name);
    // Every word after the name is one segment.
    if (words.size() - 3 > kMaxSegmentsPerIndex) {
      Problem("an index has at most " + std::to_string(kMaxSegmentsPerIndex) + " segments");
      return;
    }
    // Uniqueness and modifiability belong to the whole key; the record
    // manager wants them alike on every segment.
    std::uint8_t keyFlags = kSegmentModifiable;
    std::size_t keyLength = 0;
    for (std::size_t at = 3; at < words.size(); ++at) {
      const std::vector<std::string_view> parts = SplitExact(words[at], ':');
      // SplitExact always yields parts[0], even for an empty word.
      const std::optional<std::size_t> field = FieldByName(parts[0]);
      if (!field) return;
      const FieldType type = def_.fields[*field].type;
      if (type == FieldType::kMemo || type == FieldType::kLongText) {
        Problem("the " + std::string(InfoOf(type).word) + " field " + def_.fields[*field].name +
                " cannot be part of a key");
        return;
      }
      SegmentDef segment{*field, 0};
      for (std::size_t p = 1; p < parts.size(); ++p) {
        if (parts[p] == "desc") {
          segment.attribute |= kSegmentDescending;
        } else if (parts[p] == "unique") {
          keyFlags |= kSegmentUnique;
        } else if (parts[p] == "fixed") {
          keyFlags &= static_cast<std::uint8_t>(~kSegmentModifiable);
        } else {
          Problem("unknown segment flag \"" + std::string(parts[p]) + "\" (desc, unique, fixed)");
          return;
        }
      }
      // Text counts with its own length and other types with their stored length, so a text(20) +
      // date key is 24 bytes.
      keyLength += StoredLength(def_.fields[*field]);
      index.segments.push_back(segment);
    }
    if (keyLength > kMaxKeyLength) {
      Problem("the key would be " + std::to_string(keyLength) + " bytes long, at most " +
              std::to_string(kMaxKeyLength) + " fit");
      return;
    }
    // The key flags are applied only after every segment is read, so a flag written on a later
    // segment also reaches the earlier ones.
    for (SegmentDef& segment : index.segments) segment.attribute |= keyFlags;
    def_.indexes.push_back(std::move(index));
  }

  void Rows(const std::vector<std::string_view>& words) {
    // Needs exactly one number from 1 to 65535. 0 is refused because ParseRows reads a maxRows of
    // 0 as "no limit".
    const std::optional<long> limit = words.size() == 2 ? SmallNumber(words[1]) : std::nullopt;
    if (!limit || *limit == 0) {
      Problem("use: rows <most rows the table may have>");
      return;
    }
    def_.maxRows = static_cast<std::size_t>(*limit);
  }

  void Ref(const std::vector<std::string_view>& words) {
    if (words.size() != 4) {
      Problem("use: ref <field>[,<field>...] <TABLE> <field>[,<field>...]");
      return;
    }
    RefDef ref;
    ref.line = line_;
    // The fields on this side must be defined above. The target table and its fields stay as names
    // until CheckTables resolves them after every table has been read.
    for (std::string_view name : SplitExact(words[1], ',')) {
      const std::optional<std::size_t> field = FieldByName(name);
      if (!field) return;
      ref.fields.push_back(*field);
    }
    ref.table = words[2];
    for (std::string_view name : SplitExact(words[3], ',')) ref.targetFields.emplace_back(name);
    if (ref.fields.size() != ref.targetFields.size()) {
      Problem("the reference lists " + std::to_string(ref.fields.size()) + " fields here and " +
              std::to_string(ref.targetFields.size()) + " in " + ref.table);
      return;
    }
    def_.refs.push_back(std::move(ref));
  }

  // This views the caller's file name, which must outlive the parser.
  std::string_view file_;
  TableDef& def_;
  Problems& problems_;
  int line_ = 0;
};

// Undoes the escapes of a row value; false with a message for a bad one.
bool Unescape(std::string_view text, std::string& out, std::string& problem) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (next) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        problem = "has a backslash at byte " + std::to_string(i + 1) +
                  " that starts no escape (\\t, \\n, \\r or \\\\; write \\\\ for a backslash)";
        return false;
    }
    // Skips the escape's second character, which has already been used.
    ++i;
  }
  return true;
}

// The most a text file of a catalogue may hold: far more than any catalogue
// needs, far less than the memory of a machine that loads it.
constexpr std::uintmax_t kLargestTextFile = 256u << 20;

// The text of a regular file of a sane size; nothing for anything else (a
// directory, a pipe or device would block or never end).
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overloads of the filesystem calls report failure through error and do not
  // throw.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kLargestTextFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end sets eof and fail, so only bad() marks a read error.
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

namespace {

// Gives "file:12: message", or "file: message" when line is 0 or less.
std::string Located(std::string_view file, int line, std::string_view message) {
  std::string text(file);
  if (line > 0) text += ":" + std::to_string(line);
  text += ": ";
  text += message;
  return text;
}

}  // namespace

void Problems::Add(std::string_view file, int line, std::string_view message) {
  // Callers compare lines().size() before and after a step to learn whether it found problems.
  lines_.push_back(Located(file, line, message));
}

void Problems::Warn(std::string_view file, int line, std::string_view message) {
  // Warnings go to their own list, so they never change the lines().size() comparisons that decide
  // whether a table is defined or complete.
  warnings_.push_back(Located(file, line, std::string("warning: ") + std::string(message)));
}

std::size_t StoredLength(const FieldDef& field) {
  // A text field stores its display length in bytes. Every other type stores a fixed size: a
  // number takes 8 bytes whatever its display length, and a memo takes 0, so it adds nothing to
  // record or key length.
  return field.type == FieldType::kText ? field.displayLength : InfoOf(field.type).storedLength;
}

void ParseDefinition(std::string_view fileName, std::string_view text, TableDef& def, Problems& problems) {
  DefinitionParser parser(fileName, def, problems);
  const std::size_t before = problems.lines().size();
  const std::vector<std::string_view> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string_view> words = Split(lines[i], " \t");
    // A line is a comment when its first word starts with '#'. Split never returns an empty word,
    // so front() has a character to read.
    if (words.empty() || words[0].front() == '#') continue;
    // Line numbers count from 1.
    parser.Statement(static_cast<int>(i + 1), words);
  }
  // Whole-table limits only mean something once every statement was taken.
  if (problems.lines().size() == before) parser.Finish();
}

void ParseRows(std::string_view fileName, std::string_view text, const TableDef& def, std::vector<Row>& rows,
               Problems& problems) {
  const std::vector<std::string_view> lines = Lines(text);
  std::vector<std::string> names;
  for (const FieldDef& field : def.fields) names.push_back(field.name);
  const std::string expected = Joined(names, "\t");
  // The header must match the field names, in UTF-8 and in definition order, joined by single tabs
  // with nothing else.
  if (lines.empty() || lines[0] != expected) {
    problems.Add(fileName, 1, "the first line must name the fields of " + def.name + ", tab-separated: " +
                                  Joined(names, " "));
    return;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Blank lines after the header are skipped and do not count as rows.
    if (lines[i].empty()) continue;
    const int line = static_cast<int>(i + 1);
    const std::vector<std::string_view> parts = SplitExact(lines[i], '\t');
    if (parts.size() != def.fields.size()) {
      problems.Add(fileName, line, "has " + std::to_string(parts.size()) + " values, " + def.name + " has " +
                                       std::to_string(def.fields.size()) + " fields");
      continue;
    }
    Row row;
    row.line = line;
    for (std::size_t f = 0; f < parts.size(); ++f) {
      std::string problem;
      std::string plain;
      std::optional<std::string> value;
      // Escapes are undone before conversion, so CheckValue sees the bytes the table will hold.
      // Each step runs only if the one before it succeeded.
      if (Unescape(parts[f], plain, problem)) value = ToCp932(plain, problem);
      if (value) problem = CheckValue(def.fields[f], *value);
      if (!problem.empty()) {
        problems.Add(fileName, line, FieldLabel(def, f) + ": the value " + problem);
        // The rest of the row is still checked so that every bad value is reported. The shorter
        // values list then drops the row at the size test below.
        continue;
      }
      // A few characters have one code page 932 form that reads back as
      // another character; the row loads, and the user learns what it holds.
      if (const std::vector<platform::StoredAs> changed = platform::CharactersStoredAsOthers(plain); !changed.empty()) {
        std::string said;
        for (const platform::StoredAs& entry : changed) {
          said += (said.empty() ? "" : ", ") + entry.typed + " (" + CodePoint(entry.typed) + ") as " + entry.stored +
                  " (" + CodePoint(entry.stored) + ")";
        }
        // rows.size() + 1 is the row's position, counted from 1, among the rows accepted so far.
        problems.Warn(fileName, line, def.name + " row " + std::to_string(rows.size() + 1) + ", " +
                                          FieldLabel(def, f) + ": code page 932 stores " + said);
      }
      row.values.push_back(std::move(*value));
    }
    if (row.values.size() != def.fields.size()) continue;
    // Once the limit is reached, the next valid row is reported and the rest of the file is not
    // read. With rows 3, the fourth valid row ends the reading.
    if (def.maxRows != 0 && rows.size() == def.maxRows) {
      problems.Add(fileName, line, "is one row more than the " + std::to_string(def.maxRows) + " that " + def.name +
                                       " may have");
      return;
    }
    rows.push_back(std::move(row));
  }
}

// Returns an empty string for a valid value and otherwise a message that follows "the value".
// Checks run in order: NUL, emptiness, the values list, then the type. An empty value is therefore
// never held against a values list.
std::string CheckValue(const FieldDef& field, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) return "holds a NUL character";
  if (value.empty()) {
    if (field.required) return "is empty, the field is required";
    if (field.type == FieldType::kLogical) return "is empty, a logical field always holds 0 or 1";
    return {};
  }
  if (!field.values.empty() && std::find(field.values.begin(), field.values.end(), value) == field.values.end()) {
    std::vector<std::string> allowed;
    for (const std::string& v : field.values) allowed.push_back(ToUtf8(v));
    return "\"" + ToUtf8(value) + "\" is not one of " + Joined(allowed, ", ");
  }
  const auto tooLong = [&](std::size_t limit) {
    return "is " + std::to_string(value.size()) + " bytes long in code page 932, the field holds at most " +
           std::to_string(limit);
  };
  std::string problem;
  switch (field.type) {
    case FieldType::kText:
      if (value.size() > field.displayLength) return tooLong(field.displayLength);
      // value is not empty here, so back() has a character to read.
      if (value.back() == ' ') return "ends with a blank, which the field does not keep";
      return {};
    case FieldType::kMemo:
      return value.size() > kMaxMemoLength ? tooLong(kMaxMemoLength) : std::string();
    case FieldType::kLongText:
      return value.size() > kMaxLongTextLength ? tooLong(kMaxLongTextLength) : std::string();
    case FieldType::kNumber:
      return ScaledNumber(field, value, problem) ? std::string() : "\"" + ToUtf8(value) + "\" " + problem;
    case FieldType::kLogical:
      return value == "0" || value == "1" ? std::string() : "\"" + ToUtf8(value) + "\" is not 0 or 1";
    case FieldType::kTime:
      return ValidTime(value) ? std::string() : "\"" + ToUtf8(value) + "\" is not a time HHMMSS";
    case FieldType::kDate:
      return ValidDate(value) ? std::string() : "\"" + ToUtf8(value) + "\" is not a date YYYYMMDD";
  }
  return "has an unknown type";
}

bool SameValue(const FieldDef& field, std::string_view a, std::string_view b) {
  return KeyText(field, a) == KeyText(field, b);
}

// Runs after every table is read. References are checked only from defined tables, and only into
// targets that are complete, meaning read without any problem. Unique indexes are then checked for
// repeated keys.
void CheckTables(const std::vector<Table>& tables, Problems& problems) {
  std::map<std::string, const Table*> byName;
  for (const Table& table : tables) byName[table.def.name] = &table;
  for (const Table& table : tables) {
    if (!table.defined) continue;
    const TableDef& def = table.def;
    const std::string& defFile = table.defFile;
    for (const RefDef& ref : def.refs) {
      const auto target = byName.find(ref.table);
      if (target == byName.end()) {
        problems.Add(defFile, ref.line, "the reference names no table " + ref.table);
        continue;
      }
      // A target with problems of its own is skipped, so its faults are not repeated as broken
      // references.
      if (!target->second->complete) continue;
      const TableDef& other = target->second->def;
      std::vector<std::size_t> targetFields;
      for (const std::string& name : ref.targetFields) {
        const auto found = std::find_if(other.fields.begin(), other.fields.end(),
                                        [&](const FieldDef& f) { return f.name == name; });
        if (found == other.fields.end()) {
          problems.Add(defFile, ref.line, "the reference names no field " + name + " of " + ref.table);
          break;
        }
        targetFields.push_back(static_cast<std::size_t>(found - other.fields.begin()));
      }
      // A target field was missing and the loop broke early, so this reference is not checked
      // against rows.
      if (targetFields.size() != ref.fields.size()) continue;
      std::set<std::string> keys;
      for (const Row& row : target->second->rows) keys.insert(TupleKey(other, targetFields, row));
      for (const Row& row : table.rows) {
        // A row with all its referencing fields empty refers to nothing and is skipped. If only
        // some of them are empty, the row is still checked.
        const bool none = std::all_of(ref.fields.begin(), ref.fields.end(),
                                      [&](std::size_t f) { return row.values[f].empty(); });
        if (none || keys.count(TupleKey(def, ref.fields, row)) != 0) continue;
        std::vector<std::string> shown;
        std::vector<std::string> here;
        for (std::size_t f : ref.fields) {
          shown.push_back(ToUtf8(row.values[f]));
          here.push_back(def.fields[f].name);
        }
        problems.Add(table.rowFile, row.line,
                     Joined(here, ",") + " \"" + Joined(shown, "\", \"") + "\" name no row of " + ref.table + " (" +
                         Joined(ref.targetFields, ",") + ")");
      }
    }
    for (const IndexDef& index : def.indexes) {
      // Index copies the key flags to every segment, so the first segment speaks for the key. An
      // index always has at least one segment.
      if ((index.segments.front().attribute & kSegmentUnique) == 0) continue;
      std::vector<std::size_t> fields;
      for (const SegmentDef& segment : index.segments) fields.push_back(segment.field);
      std::map<std::string, int> firstLine;
      for (const Row& row : table.rows) {
        // The map keeps the first line for each key, so each later repeat is reported against that
        // line.
        const auto [at, inserted] = firstLine.emplace(TupleKey(def, fields, row), row.line);
        if (!inserted) {
          problems.Add(table.rowFile, row.line, "has the key of line " + std::to_string(at->second) +
                                                    " again, but index " + index.name + " is unique");
        }
      }
    }
  }
}

namespace {

// Reads one table's two files into `table`, whose names are set.
void ReadTable(Table& table, bool hasRows, Problems& problems) {
  // The name also becomes the file stem, so it must be non-empty, free of '.', and convertible to
  // code page 932.
  const std::string& name = table.def.name;
  std::string problem;
  table.defined = false;
  if (name.empty() || name.find('.') != std::string::npos || !ToCp932(name, problem)) {
    problems.Add(table.defFile, 0, "the table name \"" + name + "\" must be a plain file name without \".\"" +
                                       (problem.empty() ? "" : " and " + problem));
    return;
  }
  const std::optional<std::string> defText = ReadFile(table.defFile);
  if (!defText) {
    problems.Add(table.defFile, 0, "cannot be read (it must be a regular file of at most 256 MiB)");
    return;
  }
  const std::size_t before = problems.lines().size();
  ParseDefinition(table.defFile, *defText, table.def, problems);
  // defined is true only if parsing added no problem. The name problem and the read failure above
  // return with defined still false.
  table.defined = problems.lines().size() == before;
  // Rows are judged only against a definition that holds together.
  if (!table.defined) return;
  // A missing rows file is reported only after the definition holds together.
  if (!hasRows) {
    problems.Add(table.rowFile, 0, "is missing: every table needs its rows (the header line at least)");
    return;
  }
  const std::optional<std::string> rowText = ReadFile(table.rowFile);
  if (!rowText) {
    problems.Add(table.rowFile, 0, "cannot be read (it must be a regular file of at most 256 MiB)");
    return;
  }
  ParseRows(table.rowFile, *rowText, table.def, table.rows, problems);
}

}  // namespace

std::vector<Table> ReadCatalogue(const std::string& directory, Problems& problems) {
  namespace fs = std::filesystem;
  std::vector<Table> tables;
  std::error_code error;
  std::set<std::string> definitions;
  std::set<std::string> rowFiles;
  // A failure to open sets error and yields an empty range, which the check below reports. The
  // sets keep each stem once and put the tables in name order.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    const fs::path& path = entry.path();
    if (path.extension() == ".def") definitions.insert(path.stem().string());
    if (path.extension() == ".tsv") rowFiles.insert(path.stem().string());
  }
  if (error) {
    problems.Add(directory, 0, "cannot be read: " + error.message());
    return tables;
  }
  if (definitions.empty()) problems.Add(directory, 0, "holds no table definitions (<TABLE>.def files)");
  // A rows file without a definition is reported, and no table is made for it.
  for (const std::string& name : rowFiles) {
    if (definitions.count(name) == 0) {
      problems.Add((fs::path(directory) / (name + ".tsv")).string(), 0, "has no definition " + name + ".def");
    }
  }
  for (const std::string& name : definitions) {
    Table table;
    table.def.name = name;
    table.defFile = (fs::path(directory) / (name + ".def")).string();
    table.rowFile = (fs::path(directory) / (name + ".tsv")).string();
    const std::size_t before = problems.lines().size();
    ReadTable(table, rowFiles.count(name) != 0, problems);
    // complete means neither the definition nor the rows added a problem. CheckTables only follows
    // references into tables that are complete.
    table.complete = problems.lines().size() == before;
    tables.push_back(std::move(table));
  }
  // References can point at any table, so they are checked only after every table has been read.
  CheckTables(tables, problems);
  return tables;
}

}  // namespace kor::korload
