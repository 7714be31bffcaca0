// The pre-compiler: removes table qualifiers (NAME.) after the caller has
// accepted them, and replaces value references $v(number) by the values of
// the host's value table, rescanning until no reference is left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kor/exprcalc.h"

namespace kor::expr {

inline constexpr std::size_t kPreCompileInputSize = 1024;  // the input must be shorter
inline constexpr std::size_t kPreCompileOutputLimit = 1013;
inline constexpr int kMaxReplacingScans = 130;

struct INFOTBL {
  std::uint16_t sNo;
  std::uint8_t bType : 3;  // 0 plain text, 2 number, others quoted text
  std::uint8_t bDefn : 3;
  std::uint8_t bDefault : 1;
  std::uint8_t bFileMode : 1;
  char szMemo[32];
  std::uint16_t sColumn;
  std::uint16_t sFrac;
  char szDefval[32];
};

struct VALTBL {
  INFOTBL info;
  char szValue[32];  // NUL-terminated
};

// The value table of a host program.
class ValueTable {
 public:
  virtual ~ValueTable() = default;
  virtual std::uint16_t GetValTableMax() const = 0;
  // Fills *entry and returns true when value k exists.
  virtual bool ValTableInfo(std::uint16_t k, VALTBL* entry) const = 0;
};

// This system hosts no values: the table is empty.
const ValueTable& HostValueTable();

// Rewrites input into output (at least EXPR_PRECOMPILE_RESULT_SIZE bytes);
// *size (when not null) receives the output's length. With checkQualifiers,
// every qualifier is offered to check first (a null check accepts all). On
// failure the output is empty: 1001 a bad reference or endless replacement,
// 1004 too long, 1005 a qualifier refused.
std::uint16_t PreCompile(bool checkQualifiers, APPSUB2 check, const ValueTable& table,
                         const char* input, char* output, std::uint16_t* size);

}  // namespace kor::expr
