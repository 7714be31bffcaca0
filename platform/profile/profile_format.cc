// Lines of a profile file: "[application]" headers, "key=value" lines, and
// the escaped quoted form that carries names and blocks plain text cannot.
// Every name and block written here reads back as exactly the same bytes.
#include "platform/profile/profile_format.h"

#include <vector>

#include "platform/text/cp932.h"

namespace kor::platform::profile_format {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A lead byte takes the byte after it, whatever that is, as the cut rule of
// the callers does.
std::size_t CharLength(std::string_view s, std::size_t i) {
  return IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

// UTF-8 that converts back to exactly these bytes, when there is such a text:
// some characters have two codes (NEC and IBM rows) and only one comes back.
std::optional<std::string> ExactUtf8(std::string_view cp932) {
  if (IsAscii(cp932)) return std::string(cp932);
  TextConversion utf8 = Cp932ToUtf8(cp932);
  if (!utf8.ok) return std::nullopt;
  const TextConversion back = Utf8ToCp932(utf8.text);
  if (!back.ok || back.text != cp932) return std::nullopt;
  return std::move(utf8.text);
}

std::optional<std::string> ToCp932(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  TextConversion cp932 = Utf8ToCp932(utf8);
  if (!cp932.ok) return std::nullopt;
  return std::move(cp932.text);
}

void AppendHex(std::string& out, unsigned char c) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0x0F];
}

// The named escapes of quoted strings: the byte and the letter after '\\'.
// Every other byte that needs escaping is written as \xHH.
struct NamedEscape {
  char byte;
  char letter;
};
constexpr NamedEscape kNamedEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'\0', '0'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'},
};

// ASCII bytes never occur inside a multi-byte UTF-8 sequence, so escaping
// them byte by byte keeps the rest of the text intact.
void AppendEscapedUtf8(std::string& out, std::string_view utf8) {
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    const NamedEscape* named = nullptr;
    for (const NamedEscape& escape : kNamedEscapes) {
      if (escape.byte == ch) named = &escape;
    }
    if (named != nullptr) {
      out += '\\';
      out += named->letter;
    } else if (IsControl(c)) {
      AppendHex(out, c);
    } else {
      out += ch;
    }
  }
}

std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  if (auto whole = ExactUtf8(bytes)) {
    AppendEscapedUtf8(out, *whole);
  } else {
    // Character by character: what converts stays readable, the rest is hex.
    // A pair that fails gives up only its first byte, so a stray lead byte
    // does not swallow the character after it.
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t n = CharLength(bytes, i);
      if (auto utf8 = ExactUtf8(bytes.substr(i, n))) {
        AppendEscapedUtf8(out, *utf8);
        i += n;
      } else {
        AppendHex(out, static_cast<unsigned char>(bytes[i]));
        ++i;
      }
    }
  }
  out += '"';
  return out;
}

// Text that a plain (unquoted) name or value can carry unchanged.
bool IsPlainText(std::string_view utf8) {
  for (const char c : utf8) {
    if (IsControl(static_cast<unsigned char>(c))) return false;
  }
  return utf8.empty() || (utf8.front() != ' ' && utf8.back() != ' ' && utf8.front() != '"');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of the quoted string at the start of s (s[0] is '"'); *rest gets
// what follows the closing quote.
std::optional<std::string> ParseQuoted(std::string_view s, std::string_view* rest) {
  std::string out;
  std::size_t segment = 1;
  auto flush = [&](std::size_t end) {
    auto bytes = ToCp932(s.substr(segment, end - segment));
    if (bytes) out += *bytes;
    return bytes.has_value();
  };
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      if (!flush(i)) return std::nullopt;
      *rest = s.substr(i + 1);
      return out;
    }
    if (s[i] != '\\') continue;
    if (!flush(i) || ++i == s.size()) return std::nullopt;
    if (s[i] == 'x') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int high = HexValue(s[i + 1]);
      const int low = HexValue(s[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      const NamedEscape* named = nullptr;
      for (const NamedEscape& escape : kNamedEscapes) {
        if (escape.letter == s[i]) named = &escape;
      }
      if (named == nullptr) return std::nullopt;
      out += named->byte;
    }
    segment = i + 1;
  }
  return std::nullopt;
}

std::optional<std::string> ParseName(std::string_view text) {
  std::optional<std::string> name;
  if (!text.empty() && text.front() == '"') {
    std::string_view rest;
    name = ParseQuoted(text, &rest);
    if (!rest.empty()) return std::nullopt;
  } else {
    name = ToCp932(text);
  }
  if (!name || name->empty() || name->find('\0') != std::string::npos) return std::nullopt;
  return name;
}

std::optional<std::string> ParseValue(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '"') {
    std::string_view rest;
    auto block = ParseQuoted(text, &rest);
    if (!rest.empty()) return std::nullopt;
    return block;
  }
  auto block = ToCp932(text);
  if (block) *block += '\0';
  return block;
}

struct Line {
  enum class Kind { kOther, kSection, kBadSection, kKey } kind = Kind::kOther;
  std::string name;             // kSection, kKey
  std::string_view valueText;   // kKey, still to be parsed
};

// Any line that looks like a header ends the section before it, even when its
// name cannot be read, so that keys never slip into the wrong application.
Line Classify(std::string_view text, bool firstLine) {
  if (firstLine && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  text = Trim(text);
  Line line;
  if (text.empty() || text.front() == ';' || text.front() == '#') return line;
  const bool header = text.front() == '[';
  bool readable = text.size() <= kMaxLineBytes;
  for (std::size_t i = 0; readable && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    readable = c == '\t' || !IsControl(c);
  }
  if (header) {
    line.kind = Line::Kind::kBadSection;
    if (!readable || text.size() < 2 || text.back() != ']') return line;
    if (auto name = ParseName(Trim(text.substr(1, text.size() - 2)))) {
      line.kind = Line::Kind::kSection;
      line.name = std::move(*name);
    }
    return line;
  }
  if (!readable) return line;
  std::string_view nameText;
  std::string_view afterName;
  if (text.front() == '"') {
    std::string_view rest;
    if (!ParseQuoted(text, &rest)) return line;
    nameText = text.substr(0, text.size() - rest.size());
    afterName = rest.substr(std::min(rest.size(), rest.find_first_not_of(kBlanks)));
    if (afterName.empty() || afterName.front() != '=') return line;
  } else {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) return line;
    nameText = Trim(text.substr(0, equals));
    afterName = text.substr(equals);
  }
  auto name = ParseName(nameText);
  if (!name) return line;
  line.kind = Line::Kind::kKey;
  line.name = std::move(*name);
  line.valueText = afterName.substr(1);
  return line;
}

// The lines of content, each with its line end.
std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const auto end = content.find('\n');
    const std::size_t length = end == std::string_view::npos ? content.size() : end + 1;
    lines.push_back(content.substr(0, length));
    content.remove_prefix(length);
  }
  return lines;
}

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

void EndLine(std::string& out) {
  if (!out.empty() && out.back() != '\n') out += '\n';
}

}  // namespace

std::size_t Cp932FitLength(std::string_view text, std::size_t limit) {
  std::size_t length = 0;
  while (length < text.size()) {
    const std::size_t n = CharLength(text, length);
    if (length + n > limit) break;
    length += n;
  }
  return length;
}

std::string SectionLine(std::string_view app) {
  if (auto utf8 = ExactUtf8(app); utf8 && !utf8->empty() && IsPlainText(*utf8)) {
    return "[" + *utf8 + "]";
  }
  return "[" + Quoted(app) + "]";
}

std::string KeyLine(std::string_view key, std::string_view block) {
  std::string line;
  auto utf8 = ExactUtf8(key);
  if (utf8 && !utf8->empty() && IsPlainText(*utf8) && utf8->find('=') == std::string::npos &&
      utf8->front() != '[' && utf8->front() != ';' && utf8->front() != '#') {
    line = *utf8;
  } else {
    line = Quoted(key);
  }
  line += '=';
  // A block that is a text with its terminator is written as that text.
  if (!block.empty() && block.back() == '\0') {
    auto text = ExactUtf8(block.substr(0, block.size() - 1));
    if (text && IsPlainText(*text)) return line + *text;
  }
  return line + Quoted(block);
}

std::optional<std::string> FindBlock(std::string_view content, std::string_view app,
                                     std::string_view key) {
  bool inApp = false;
  bool firstLine = true;
  while (!content.empty()) {
    const auto end = content.find('\n');
    const std::string_view text = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    const Line line = Classify(text, firstLine);
    firstLine = false;
    switch (line.kind) {
      case Line::Kind::kSection:
        inApp = line.name == app;
        break;
      case Line::Kind::kBadSection:
        inApp = false;
        break;
      case Line::Kind::kKey:
        if (inApp && line.name == key) {
          if (auto block = ParseValue(line.valueText)) return block;
        }
        break;
      case Line::Kind::kOther:
        break;
    }
  }
  return std::nullopt;
}

std::string ApplyEdit(std::string_view content, const Edit& edit) {
  const std::vector<std::string_view> lines = SplitLines(content);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<bool> drop(lines.size(), false);
  std::size_t firstOfKey = kNone;  // the line the new value replaces
  std::size_t lastOfApp = kNone;   // the header or last key line of the app's last section
  bool inApp = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line line = Classify(WithoutLineEnd(lines[i]), i == 0);
    if (line.kind == Line::Kind::kSection || line.kind == Line::Kind::kBadSection) {
      inApp = line.kind == Line::Kind::kSection && line.name == edit.app;
      if (inApp) lastOfApp = i;
    }
    if (!inApp) continue;
    if (!edit.key) {
      drop[i] = true;
    } else if (line.kind == Line::Kind::kKey) {
      lastOfApp = i;
      if (line.name == *edit.key) {
        drop[i] = true;
        if (firstOfKey == kNone) firstOfKey = i;
      }
    }
  }

  std::string newLine;
  if (edit.key && edit.block) newLine = KeyLine(*edit.key, *edit.block) + '\n';
  std::string out;
  out.reserve(content.size() + newLine.size() + edit.app.size() + 8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == firstOfKey) {
      out += newLine;
    } else if (!drop[i]) {
      out += lines[i];
    }
    if (i == lastOfApp && firstOfKey == kNone && !newLine.empty()) {
      EndLine(out);
      out += newLine;
    }
  }
  if (lastOfApp == kNone && !newLine.empty()) {
    EndLine(out);
    // A blank line before the new section, unless one is there already.
    const auto previous = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
    const std::string_view lastLine =
        previous == std::string::npos ? std::string_view(out) : std::string_view(out).substr(previous + 1);
    if (!Trim(WithoutLineEnd(lastLine)).empty()) out += '\n';
    out += SectionLine(edit.app);
    out += '\n';
    out += newLine;
  }
  return out;
}

}  // namespace kor::platform::profile_format
