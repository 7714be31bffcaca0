// P-code and converted-stream generation from the parse tree. Both walk the
// tree recursively; the parser bounds the tree's height.
#include "btrv/exprcalc/codegen.h"

#include <cstring>

#include "btrv/exprcalc/limits.h"
#include "btrv/exprcalc/parser.h"
#include "btrv/exprcalc/pcode.h"

namespace kor::expr {
namespace {

// Where the next item goes (null while only counting) and how many item
// bytes there are; the total size must fit the 16-bit size word.
struct Output {
  // Null during the size pass; Next then returns null so nothing is written, but wResCnt still
  // counts.
  std::uint8_t* lpResult;
  // Counts item bytes only; the 2 header bytes and the end byte are added in Compile.
  std::size_t wResCnt = 0;

  std::uint8_t* Next() const { return lpResult ? lpResult + wResCnt : nullptr; }
  bool Fits(std::size_t length) const { return wResCnt + length <= kMaxCodeItems; }
};

// The operator classes form the range kClassOr to kClassFunction, plus kClassNegate outside it.
bool IsOperator(const Token& t) {
  return (t.nClas >= kClassOr && t.nClas <= kClassFunction) || t.nClas == kClassNegate;
}

// Operators become function items, fields take their kind, and every other operand takes its value
// type nRval.
std::uint16_t ItemType(const Token& t) {
  if (IsOperator(t)) return EXPR_ITEM_FUNCTION;
  if (t.nType == kWindowField) return EXPR_KIND_WINDOW_FIELD;
  if (t.nType == kFileField) return EXPR_KIND_FILE_FIELD;
  return t.nRval;
}

// Postfix order: each operand's items first, then this token's item. CnvPCodeFormat is called once
// with null to measure and once to write, and the length is checked first so nothing is written
// past kMaxCodeItems; a length of 0 becomes EXPR_ERR_CODE.
std::uint16_t MakePCode(const Token& t, Output& out) {
  for (int i = 0; i < t.nPrms; ++i) {
    const std::uint16_t status = MakePCode(*t.operands[i], out);
    if (status != EXPR_OK) return status;
  }
  const std::uint16_t type = ItemType(t);
  const std::size_t length = CnvPCodeFormat(type, t.nPrms, t.text.get(), nullptr);
  if (length == 0 || !out.Fits(length)) return EXPR_ERR_CODE;
  CnvPCodeFormat(type, t.nPrms, t.text.get(), out.Next());
  out.wResCnt += length;
  return EXPR_OK;
}

// An item is a code byte, the text and its terminator, so length is strlen + 2 and memcpy copies
// length - 1 bytes to include the terminator: "(" gives 3 bytes.
bool Emit(Output& out, std::uint8_t code, const char* text) {
  const std::size_t length = std::strlen(text) + 2;
  if (!out.Fits(length)) return false;
  if (std::uint8_t* p = out.Next()) {
    p[0] = code;
    std::memcpy(p + 1, text, length - 1);
  }
  out.wResCnt += length;
  return true;
}

// Infix order: a two-operand operator is written left, operator, right with no parentheses, so
// grouping is lost; functions and negation are written as name, "(", arguments separated by ",",
// and ")".
bool MakeConvt(const Token& t, Output& out) {
  if (t.nClas == kClassOperand) return Emit(out, static_cast<std::uint8_t>(ItemType(t)), t.text.get());
  if (t.nClas != kClassFunction && t.nClas != kClassNegate && t.nPrms == 2) {
    return MakeConvt(*t.operands[0], out) && Emit(out, EXPR_ITEM_BINARY_OP, t.text.get()) &&
           MakeConvt(*t.operands[1], out);
  }
  if (!Emit(out, EXPR_ITEM_FUNCTION, t.text.get()) || !Emit(out, EXPR_ITEM_OPEN, "(")) return false;
  for (int i = 0; i < t.nPrms; ++i) {
    if (i > 0 && !Emit(out, EXPR_ITEM_COMMA, ",")) return false;
    if (!MakeConvt(*t.operands[i], out)) return false;
  }
  return Emit(out, EXPR_ITEM_CLOSE, ")");
}

// True when a comparison has a leaf on each side.
bool IsSimpleComparison(const Token& root) {
  return root.nClas == kClassComparison && root.operands[0]->nClas == kClassOperand &&
         root.operands[1]->nClas == kClassOperand;
}

}  // namespace

std::uint16_t Compile(CompileMode mode, FieldCallback callback, const char* text,
                      std::uint8_t* out, std::uint16_t* size) {
  // The parser owns the tree, so root stays valid only while parser lives.
  Parser parser(text, callback);
  std::uint16_t status = parser.AnarizeMain();
  if (status != EXPR_OK) return status;
  const Token& root = *parser.Root();
  // Items start after the 2 header bytes.
  Output output{out ? out + 2 : nullptr};
  if (mode == CompileMode::kPCode) {
    status = MakePCode(root, output);
  } else if (!MakeConvt(root, output)) {
    status = EXPR_ERR_CODE;
  }
  // Returning here leaves the header, the end byte and *size untouched.
  if (status != EXPR_OK) return status;
  // The flag is added before out[1] is written, so the header carries it.
  if (IsSimpleComparison(root)) parser.AddFlags(EXPR_FLAG_SIMPLE_COMPARISON);
  if (out != nullptr) {
    // For "qty > 1" the P-code items take 18 bytes, so the size is 18 + 3 = 21; the converted
    // stream takes 12, giving 15.
    out[2 + output.wResCnt] = 0;
    out[0] = static_cast<std::uint8_t>(root.nRval);
    out[1] = static_cast<std::uint8_t>(parser.Flags());
  }
  if (size != nullptr) *size = static_cast<std::uint16_t>(output.wResCnt + 3);
  return EXPR_OK;
}

}  // namespace kor::expr
