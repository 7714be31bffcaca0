// Qualifier removal (CutBuff) and value replacement (CondBuff) of the
// pre-compiler, on fixed work areas sized for the longest output.
#include "btrv/exprcalc/precompiler.h"

#include <cstring>

#include "btrv/korbtrv/dbcs/dbcs.h"

namespace kor::expr {
namespace {

// The maximum is 0, so AppendValue refuses every reference below 1000 by range, and the lookup
// fails for every other one: any $v reference in the text gives 1001.
class EmptyValueTable : public ValueTable {
 public:
  std::uint16_t GetValTableMax() const override { return 0; }
  bool ValTableInfo(std::uint16_t, VALTBL*) const override { return false; }
};

// Bytes that can belong to a qualifier word.
bool IsWordByte(std::uint8_t c) {
  // Besides ASCII letters and digits, the bytes the dbcs routines class as kana or kanji bytes
  // count too, so a double-byte name can be a qualifier.
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return alnum || kor::iskmoji(c) || kor::iskanji(c) || kor::iskanji2(c) || c == '_' || c == '^' ||
         c == '{' || c == '}' || c == '~';
}

bool AllDigits(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Offers each word before a "." outside quotes to the check, upper-cased,
// and blanks it out with its "." when accepted. Numbers such as 3.14 are not
// qualifiers.
std::uint16_t CutBuff(char* text, APPSUB2 check) {
  bool inString = false;
  for (std::size_t i = 0; text[i] != '\0'; ++i) {
    // A quote toggles the state, so a "." inside quoted text is never taken for a qualifier.
    if (text[i] == '\'') inString = !inString;
    if (inString || text[i] != '.') continue;
    std::size_t start = i;
    while (start > 0 && IsWordByte(static_cast<std::uint8_t>(text[start - 1]))) --start;
    const std::size_t length = i - start;
    // A "." with no word before it is skipped, as is an all-digit word such as the 3 of 3.14. In
    // "a.b.c", A is blanked first and B is then found before the second ".".
    if (length == 0 || AllDigits(text + start, length)) continue;
    // length is less than the input's length, which PreCompile keeps below kPreCompileInputSize,
    // so the word and its NUL fit.
    char qualifier[kPreCompileInputSize];
    for (std::size_t k = 0; k < length; ++k) {
      const char c = text[start + k];
      qualifier[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    qualifier[length] = '\0';
    // Only a return of 1 refuses; any other value accepts.
    if (check != nullptr && check(qualifier) == 1) return EXPR_ERR_FIELD;
    // The word and its "." become blanks instead of being removed, so the text keeps its length
    // and the offsets of everything after it.
    std::memset(text + start, ' ', length + 1);
  }
  return EXPR_OK;
}

void Append(char* out, std::size_t& length, const char* text, std::size_t n) {
  std::memcpy(out + length, text, n);
  length += n;
}

// The text of value k in the form its type asks for.
std::uint16_t AppendValue(const ValueTable& table, unsigned long k, char* out, std::size_t& length) {
  VALTBL entry;
  // Numbers below 1000 must lie in 1 to the table's maximum; from 1000 up, only the lookup
  // decides. With a maximum of 999, 1000 goes straight to the lookup.
  if (k < 1000 && (k < 1 || k > table.GetValTableMax())) return EXPR_ERR_SYNTAX;
  // CondBuff stops accumulating once a number passes 0xFFFF; such a number is refused here before
  // it is narrowed.
  if (k > 0xFFFF || !table.ValTableInfo(static_cast<std::uint16_t>(k), &entry)) {
    return EXPR_ERR_SYNTAX;
  }
  const std::size_t n = strnlen(entry.szValue, sizeof entry.szValue);
  if (n == sizeof entry.szValue) return EXPR_ERR_SYNTAX;  // a value without its terminator
  // Type 0 is copied as is, type 2 as a number with an empty value written as 0, and every other
  // type between quotes, so an empty value gives ''.
  switch (entry.info.bType) {
    case 0:
      Append(out, length, entry.szValue, n);
      break;
    case 2:
      Append(out, length, n == 0 ? "0" : entry.szValue, n == 0 ? 1 : n);
      break;
    default:
      Append(out, length, "'", 1);
      Append(out, length, entry.szValue, n);
      Append(out, length, "'", 1);
      break;
  }
  return EXPR_OK;
}

// One scan: copies in to out, replacing every $v(number).
std::uint16_t CondBuff(const ValueTable& table, const char* in, char* out, bool* replaced) {
  std::size_t length = 0;
  *replaced = false;
  for (std::size_t i = 0; in[i] != '\0';) {
    // The limit is tested before each byte or reference, so a scan that starts a reference at 1013
    // can still append a whole quoted value of 33 bytes.
    if (length > kPreCompileOutputLimit) return EXPR_ERR_TOO_LONG;
    // The && order reads in[i + 1] only after a '$' and in[i + 2] only after a 'v', so no byte
    // past the NUL is read.
    const bool reference = in[i] == '$' && (in[i + 1] == 'v' || in[i + 1] == 'V') && in[i + 2] == '(';
    if (!reference) {
      out[length++] = in[i++];
      continue;
    }
    i += 3;
    unsigned long k = 0;
    // A NUL before the ")" is not a digit, so an unclosed "$v(1" gives 1001. An empty "$v()"
    // leaves k at 0, which AppendValue refuses.
    for (; in[i] != ')'; ++i) {
      if (in[i] < '0' || in[i] > '9') return EXPR_ERR_SYNTAX;
      // Once k exceeds 0xFFFF it stays unchanged, so a long number cannot overflow and is refused
      // by AppendValue.
      if (k <= 0xFFFF) k = k * 10 + static_cast<unsigned long>(in[i] - '0');
    }
    ++i;
    // The value is appended without being scanned, so a reference inside it is replaced only by
    // the next scan.
    const std::uint16_t status = AppendValue(table, k, out, length);
    if (status != EXPR_OK) return status;
    *replaced = true;
  }
  out[length] = '\0';
  return EXPR_OK;
}

std::uint16_t Fail(char* output, std::uint16_t* size, std::uint16_t status) {
  output[0] = '\0';
  if (size != nullptr) *size = 0;
  return status;
}

}  // namespace

const ValueTable& HostValueTable() {
  static const EmptyValueTable table;
  return table;
}

std::uint16_t PreCompile(bool checkQualifiers, APPSUB2 check, const ValueTable& table,
                         const char* input, char* output, std::uint16_t* size) {
  // No NUL within the first 1024 bytes means the input is too long.
  const std::size_t length = strnlen(input, kPreCompileInputSize);
  if (length == kPreCompileInputSize) return Fail(output, size, EXPR_ERR_TOO_LONG);
  char text[EXPR_PRECOMPILE_RESULT_SIZE];
  char next[EXPR_PRECOMPILE_RESULT_SIZE];
  std::memcpy(text, input, length + 1);
  if (checkQualifiers) {
    const std::uint16_t status = CutBuff(text, check);
    if (status != EXPR_OK) return Fail(output, size, status);
  }
  // Each scan replaces the references left by the one before, and the loop ends on a scan that
  // replaces nothing. If all 130 allowed scans replaced something, the text is refused. Example:
  // 129 chained values end at scan 129, which replaces nothing; 130 would need a 131st scan.
  for (int scans = 0;; ++scans) {
    if (scans == kMaxReplacingScans) return Fail(output, size, EXPR_ERR_SYNTAX);
    bool replaced;
    const std::uint16_t status = CondBuff(table, text, next, &replaced);
    if (status != EXPR_OK) return Fail(output, size, status);
    // The scan's output becomes the next scan's input.
    std::memcpy(text, next, std::strlen(next) + 1);
    if (!replaced) break;
  }
  const std::size_t outLength = std::strlen(text);
  std::memcpy(output, text, outLength + 1);
  if (size != nullptr) *size = static_cast<std::uint16_t>(outLength);
  return EXPR_OK;
}

}  // namespace kor::expr
