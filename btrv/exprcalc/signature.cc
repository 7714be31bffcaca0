// The compiler's view of the signature table, generated from the one list of
// rows, and its lookups by name, operand count and number.
#include "btrv/exprcalc/signature.h"

#include <array>

#include "btrv/exprcalc/signature_table.h"

namespace kor::expr {
namespace {

// Each row becomes an FD with its types, result first; the type words a row does not give are
// zero.
#define KOR_EXPR_ROW(no, nm, routine, prms, pchk, result, ...) \
  FD{nm, no, pchk, prms, {result, __VA_ARGS__}},
constexpr std::array<FD, kFunctionRows> fntbl = {KOR_EXPR_SIGNATURES(KOR_EXPR_ROW)};
#undef KOR_EXPR_ROW

// Checked at compile time, so RowByNumber can index the table by number - 1.
constexpr bool NumberedInOrder() {
  for (std::size_t i = 0; i < fntbl.size(); ++i) {
    if (fntbl[i].number != i + 1) return false;
  }
  return true;
}
static_assert(NumberedInOrder(), "a row's number is its position in the table");

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only name is upper-cased, because the row names are stored upper-case. The match needs name to
// end where the row name ends, so "MIDX" does not match "MID".
bool SameName(const char* rowName, const char* name) {
  std::size_t i = 0;
  for (; rowName[i] != '\0'; ++i) {
    if (Upper(name[i]) != rowName[i]) return false;
  }
  return name[i] == '\0';
}

}  // namespace

const FD* RowByNumber(std::uint16_t number) {
  if (number < 1 || number > kFunctionRows) return nullptr;
  return &fntbl[number - 1];
}

std::uint16_t GetFuncNo(const char* name, std::uint16_t count) {
  // A null name takes count itself as the row number.
  if (name == nullptr) return (count >= 1 && count <= kFunctionRows) ? count : 0;
  for (const FD& row : fntbl) {
    // A count of 0 matches the first row of the name whatever its count: "MID" with 0 gives 48,
    // and with 2 it gives 49.
    if (SameName(row.name, name) && (count == 0 || row.prms == count)) return row.number;
  }
  return 0;
}

const FD* RowByArity(const char* name, std::uint16_t count) {
  for (const FD& row : fntbl) {
    // Unlike GetFuncNo, a count of 0 here matches only rows with no operands, such as TIME.
    if (SameName(row.name, name) && row.prms == count) return &row;
  }
  return nullptr;
}

}  // namespace kor::expr
