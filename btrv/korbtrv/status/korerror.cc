// The class of every detail number, written once as the table of classes and
// turned into a lookup array at compile time.
#include "btrv/korbtrv/status/korerror.h"

#include <array>
#include <span>

namespace kor {
namespace {

// Maps each engine detail number to its class. Fourteen lists, one for each class from 1 to 14,
// are gathered in kClassGroups and checked at compile time: every number must lie in 1 to 639 and
// appear only once. They are then folded into a 640-entry array whose unlisted slots hold 15.
// KorError widens a number by shifting it into the high 16 bits and OR-ing in its class from that
// array, or 15 for numbers of 640 and above. A number belongs in one list only; the static_assert
// stops the build otherwise.
constexpr USHORT kClass1[] = {1,  3,  7,  21, 22, 23, 26,  27,  29,  48,  49,
                              50, 62, 63, 65, 88, 93, 221, 400, 416, 601, 606};
constexpr USHORT kClass2[] = {41,  200, 202, 204, 205, 206, 207, 208, 209, 211, 212, 215,
                              216, 217, 218, 219, 224, 225, 228, 402, 403, 404, 405, 406, 408};
constexpr USHORT kClass3[] = {28, 201, 203, 213, 214, 227, 233, 409, 410, 411, 412, 413, 414};
constexpr USHORT kClass4[] = {11, 12, 30, 34, 234, 401, 602, 603, 605};
constexpr USHORT kClass5[] = {51, 231};
constexpr USHORT kClass6[] = {85, 632};
constexpr USHORT kClass7[] = {4, 5, 6, 10, 44, 45, 55};
constexpr USHORT kClass8[] = {2,  13, 14, 15, 16, 17, 18, 19, 25,  31,  32,  35,  42,
                              46, 52, 54, 56, 59, 94, 226, 619, 621, 625, 626, 627, 629, 630};
constexpr USHORT kClass9[] = {8, 43, 82};
constexpr USHORT kClass10[] = {9, 60, 64};
constexpr USHORT kClass11[] = {77, 78, 80, 84, 633};
constexpr USHORT kClass12[] = {37, 38, 39, 74, 83, 98};
constexpr USHORT kClass13[] = {20, 24, 36, 40, 47, 53, 57, 58, 61, 75,
                               76, 81, 86, 87, 92, 97, 220, 415, 604};
constexpr USHORT kClass14[] = {90, 91, 95, 96, 230};
// The class of any number that no list names, including every number of 640 and above.
constexpr USHORT kUnlistedClass = 15;

// Pairs a class with its list; std::span lets lists of different lengths share one array of
// groups.
struct ClassGroup {
  USHORT errorClass;
  std::span<const USHORT> numbers;
};

constexpr ClassGroup kClassGroups[] = {
    {1, kClass1},  {2, kClass2},   {3, kClass3},   {4, kClass4},   {5, kClass5},
    {6, kClass6},  {7, kClass7},   {8, kClass8},   {9, kClass9},   {10, kClass10},
    {11, kClass11}, {12, kClass12}, {13, kClass13}, {14, kClass14},
};

// Every listed number is below this; the rest are unlisted.
constexpr USHORT kLookupSize = 640;

// Each number in range and listed under one class only.
constexpr bool ClassTableIsSound() {
  // One flag per possible number. A number already flagged means a second listing, which
  // BuildLookup would settle silently in favour of the later group.
  std::array<bool, kLookupSize> seen{};
  for (const ClassGroup& group : kClassGroups) {
    for (const USHORT number : group.numbers) {
      // Zero is refused because KorError answers it before the lookup, so a listed 0 would never
      // be read.
      if (number == 0 || number >= kLookupSize || seen[number]) return false;
      seen[number] = true;
    }
  }
  return true;
}
static_assert(ClassTableIsSound(), "a detail number is out of range or has two classes");

constexpr std::array<USHORT, kLookupSize> BuildLookup() {
  std::array<USHORT, kLookupSize> lookup{};
  // Filling first makes unlisted slots read as 15; each group then overwrites only its own slots.
  lookup.fill(kUnlistedClass);
  for (const ClassGroup& group : kClassGroups) {
    for (const USHORT number : group.numbers) lookup[number] = group.errorClass;
  }
  return lookup;
}

constexpr std::array<USHORT, kLookupSize> kClassOf = BuildLookup();

}  // namespace

ULONG KorError(USHORT wErrNo) {
  // Success stays 0 instead of becoming 0x0000000F.
  if (wErrNo == 0) return 0;
  // For 9: kClassOf[9] is 10, so the result is 9 << 16 | 10 = 0x0009000A; 901 lies past the array
  // and gets 15.
  const ULONG errorClass = wErrNo < kLookupSize ? kClassOf[wErrNo] : kUnlistedClass;
  return (static_cast<ULONG>(wErrNo) << 16) | errorClass;
}

}  // namespace kor
