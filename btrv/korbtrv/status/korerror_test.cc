// Tests of the detail-number to API-status widening against the class table,
// transcribed here on its own so that a slip in either copy shows.
#include "btrv/korbtrv/status/korerror.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <ostream>
#include <string>

namespace kor {
namespace {

// Checks KorError against a second copy of the class lists, held as text. ExpectedClassOf parses
// each row into a map from number to class. One test walks every nonzero number up to 0xFFFF and
// expects number * 65536 plus the mapped class, or 15 when the number is unlisted. A parameterized
// suite checks hand-written statuses, including 0xFFFF and numbers above the lookup range. The
// size check of 148 catches a number that was dropped or repeated across rows, since a repeat
// collapses into one map entry.
struct ClassRow {
  ULONG errorClass;
  const char* numbers;
};

const ClassRow kExpectedClasses[] = {
    {1, "1 3 7 21 22 23 26 27 29 48 49 50 62 63 65 88 93 221 400 416 601 606"},
    {2, "41 200 202 204 205 206 207 208 209 211 212 215 216 217 218 219 224 225 228 402 403 404 405 "
        "406 408"},
    {3, "28 201 203 213 214 227 233 409 410 411 412 413 414"},
    {4, "11 12 30 34 234 401 602 603 605"},
    {5, "51 231"},
    {6, "85 632"},
    {7, "4 5 6 10 44 45 55"},
    {8, "2 13 14 15 16 17 18 19 25 31 32 35 42 46 52 54 56 59 94 226 619 621 625 626 627 629 630"},
    {9, "8 43 82"},
    {10, "9 60 64"},
    {11, "77 78 80 84 633"},
    {12, "37 38 39 74 83 98"},
    {13, "20 24 36 40 47 53 57 58 61 75 76 81 86 87 92 97 220 415 604"},
    {14, "90 91 95 96 230"},
};

std::map<USHORT, ULONG> ExpectedClassOf() {
  std::map<USHORT, ULONG> classOf;
  for (const ClassRow& row : kExpectedClasses) {
    std::istringstream numbers(row.numbers);
    // Reading stops at the end of the text; a number listed twice keeps the class of the later
    // row.
    for (USHORT number; numbers >> number;) classOf[number] = row.errorClass;
  }
  return classOf;
}

TEST(KorError, EveryNumberGetsItsClassOr15) {
  const std::map<USHORT, ULONG> classOf = ExpectedClassOf();
  ASSERT_EQ(classOf.size(), 148u);
  EXPECT_EQ(KorError(0), 0u);
  // A ULONG counter lets the loop reach 0xFFFF and stop; a USHORT counter would wrap to 0 and
  // never end.
  for (ULONG number = 1; number <= 0xFFFF; ++number) {
    const auto listed = classOf.find(static_cast<USHORT>(number));
    const ULONG errorClass = listed == classOf.end() ? 15 : listed->second;
    ASSERT_EQ(KorError(static_cast<USHORT>(number)), number * 65536 + errorClass)
        << "detail number " << number;
  }
}

struct StatusRow {
  const char* name;
  USHORT wErrNo;
  ULONG status;
};
// Lets gtest name each case by its row name in failure messages instead of dumping its bytes.
void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }

// Hex keeps both halves readable: 632 is 0x0278 with class 6, and 1234 is 0x04D2 and unlisted, so
// its class is 15.
const StatusRow kStatuses[] = {
    {"success", 0, 0},
    {"end_of_file", 9, 0x0009000A},
    {"record_locked", 84, 0x0054000B},
    {"file_locked_by_system_call", 632, 0x0278'0006},
    {"file_locked_by_record_manager", 85, 0x0055'0006},
    {"unlisted", 1234, 0x04D2'000F},
    {"not_supported", kErrNotSupported, 901 * 65536 + 15},
    {"no_memory", kErrNoMemory, 220 * 65536 + 13},
    {"largest_number", 0xFFFF, 0xFFFF'000F},
    {"task_table_full", kErrTaskTableFull, 1013 * 65536 + 15},
};

class Status : public testing::TestWithParam<StatusRow> {};

TEST_P(Status, Widens) { EXPECT_EQ(KorError(GetParam().wErrNo), GetParam().status); }

// Test names come from the row names, so those names must stay unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, Status, testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kor
