// The type rules of field definitions: what display length, decimals and
// stored length each data type takes, and which record-manager key type
// orders its values.
#include <algorithm>
#include <array>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

// Key types of the record manager.
constexpr USHORT kKeyInteger = 1;
constexpr USHORT kKeyFloat = 2;
constexpr USHORT kKeyDate = 3;
constexpr USHORT kKeyTime = 4;
constexpr USHORT kKeyLogical = 7;
constexpr USHORT kKeyZstring = 11;

struct TypeRule {
  USHORT keyType;
  USHORT maxDisplay;  // display length: the given one up to this (texts, numbers) or exactly this
  bool displayGiven;  // the caller chooses the display length
  USHORT storedLength;  // 0xFFFF: the display length
  bool keyable;
};

constexpr USHORT kStoredAsDisplay = 0xFFFF;

// One row per data type 0 to 6.
constexpr std::array<TypeRule, 7> kTypeRules{{
    {kKeyZstring, 1024, true, kStoredAsDisplay, true},  // text
    {kKeyFloat, 15, true, 8, true},                     // number
    {kKeyLogical, 1, false, 1, true},                   // logical
    {kKeyTime, 6, false, 4, true},                      // time
    {kKeyDate, 8, false, 4, true},                      // date
    {kKeyInteger, 1024, false, 0, false},               // memo: behind the fixed part, never a key
    {kKeyZstring, 128, false, 128, false},              // long text
}};

}  // namespace

USHORT _DbmDataType(const SCMPARAMS* ps, PUSHORT pLen) noexcept {
  if (ps == nullptr || ps->type >= kTypeRules.size()) return kNoKeyType;
  const TypeRule& rule = kTypeRules[ps->type];
  if (pLen != nullptr) *pLen = rule.storedLength == kStoredAsDisplay ? std::min(ps->ldsp, rule.maxDisplay) : rule.storedLength;
  return rule.keyType;
}

USHORT _DbmCheckFieldParam(SCMPARAMS* ps) noexcept {
  if (ps == nullptr) return kErrUnreachableBlock;
  if (ps->type >= kTypeRules.size()) return kErrBadFieldType;
  const TypeRule& rule = kTypeRules[ps->type];
  if (!rule.keyable && ps->kref != 0) return kErrMemoFieldInKey;
  ps->ldsp = rule.displayGiven ? std::min(ps->ldsp, rule.maxDisplay) : rule.maxDisplay;
  if (ps->type == kTypeNumber) {
    // Decimals leave at least one digit before the point.
    if (ps->lsyo >= ps->ldsp) ps->lsyo = ps->ldsp == 0 ? 0 : static_cast<USHORT>(ps->ldsp - 1);
  } else {
    ps->lsyo = 0;
  }
  _DbmDataType(ps, &ps->leng);
  return 0;
}

}  // namespace kor
