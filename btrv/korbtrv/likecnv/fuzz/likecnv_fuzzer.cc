// Fuzz target of FwdLikeCnv: any condition text (the first byte picks the
// mode) is rewritten within its buffer or refused; in mode 0 a rewritten
// condition compiles exactly when the original does and gives the same
// value on a few records around the condition's quoted texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btrv/korbtrv/likecnv/likecnv.h"
#include "kor/exprcalc.h"

namespace {

// Holds the S and T texts of one record; Callback answers the expression library for S, T and N,
// so conditions over these three fields compile and run.
struct Record {
  std::string s, t;

  // Returns 1 for any other name; N is always a number whose value bytes are "2" and a NUL. A null
  // data pointer asks only for the type, as at compile time.
  static USHORT Callback(PVOID self, PSZ name, PVOID data, PUSHORT word) {
    const auto* record = static_cast<Record*>(self);
    const std::string* value = nullptr;
    if (std::strcmp(name, "S") == 0) value = &record->s;
    if (std::strcmp(name, "T") == 0) value = &record->t;
    if (std::strcmp(name, "N") == 0) {
      *word = EXPR_TYPE_NUMBER;
      if (data != nullptr) std::memcpy(data, "2", 2);
      return 0;
    }
    if (value == nullptr) return 1;
    *word = EXPR_TYPE_STRING;
    // The copy includes the NUL, hence size + 1.
    if (data != nullptr) std::memcpy(data, value->c_str(), value->size() + 1);
    return 0;
  }
};

// Aborting makes the fuzzer report the input as a crash.
void Check(bool ok) {
  if (!ok) std::abort();
}

// The first call, with no buffer, only learns the size; the second fills the buffer. On a refused
// text the code is empty and status holds the refusal.
std::vector<BYTE> Compile(const std::string& text, USHORT& status) {
  Record types;
  USHORT size = 0;
  status = PCOMPILE(&Record::Callback, &types, text.c_str(), nullptr, &size);
  std::vector<BYTE> code(status == 0 ? size : 0);
  if (status == 0) status = PCOMPILE(&Record::Callback, &types, text.c_str(), code.data(), &size);
  return code;
}

// Takes the code by value, so each run gets its own copy. The status and the first two result
// bytes form one string, so two runs compare with ==.
std::string Run(std::vector<BYTE> code, Record& record) {
  BYTE result[EXPR_RESULT_SIZE] = {};
  const USHORT status = PEXECUTE(&Record::Callback, &record, code.data(), result);
  return std::to_string(status) + ":" + std::to_string(result[0]) + "," + std::to_string(result[1]);
}

// Texts near the condition's quoted strings: their bytes without wildcards
// and escapes, and that with one more byte.
std::vector<std::string> Values(const std::string& condition) {
  std::vector<std::string> values = {"", "a", "ab", "b", "\x82\xA0", "\x82\xA0" "a"};
  for (std::size_t open = condition.find('\''); open != std::string::npos;) {
    const std::size_t close = condition.find('\'', open + 1);
    if (close == std::string::npos) break;
    std::string core;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (condition[i] != '%' && condition[i] != '_' && condition[i] != '\\') core += condition[i];
    }
    values.push_back(core);
    values.push_back(core + "a");
    values.push_back(core + "\x82\xA0");
    // For example, 'ab%' gives core "ab", then "aba", "ab" with the double-byte suffix, and "a".
    if (!core.empty()) values.push_back(core.substr(0, core.size() - 1));
    // An unmatched quote ends the loop at 63.
    open = condition.find('\'', close + 1);
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // For example, a first byte of 4 gives mode 1.
  const USHORT mode = data[0] % 3;
  // The condition ends at the first NUL after the mode byte.
  const std::string condition(reinterpret_cast<const char*>(data + 1),
                              strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

  // Filling with 'X' lets the check at 88 prove that FwdLikeCnv wrote a terminator.
  std::vector<char> dst(2 * condition.size() + 1, 'X');
  USHORT bits = 0xFFFF;
  const USHORT converted = kor::FwdLikeCnv(condition.c_str(), dst.data(), dst.size(), mode, &bits);
  Check(std::memchr(dst.data(), 0, dst.size()) != nullptr);
  Check(converted == 0 || bits == 0);
  Check((bits & ~0x0F) == 0);

  // A buffer about half the condition's size tests the result-too-long path, which must still
  // leave a NUL.
  std::vector<char> small(condition.size() / 2 + 1);
  kor::FwdLikeCnv(condition.c_str(), small.data(), small.size(), mode, &bits);
  Check(std::memchr(small.data(), 0, small.size()) != nullptr);

  // Only mode 0 promises the same selection.
  if (converted == 0 || mode != kor::kLikeBothBounds) return 0;
  const std::string rewritten(dst.data());
  USHORT before = 0, after = 0;
  const std::vector<BYTE> original = Compile(condition, before);
  const std::vector<BYTE> replacement = Compile(rewritten, after);
  Check((before == 0) == (after == 0));
  if (before != 0) return 0;
  const std::vector<std::string> values = Values(condition);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // T pairs with another value; with 6 values, i = 0 takes index 3.
    Record record{values[i], values[(i * 7 + 3) % values.size()]};
    Check(Run(original, record) == Run(replacement, record));
  }
  return 0;
}
