// Status messages of korsh and korload: a backend status carries a class
// (1-15) in its low 16 bits and a detail number in its high 16 bits. The
// class names say what kind of trouble it is; the detail words say what
// happened and, where there is something to do, what.
#include "tools/korsh/status_text.h"

#include <array>
#include <cstdio>

namespace kor::korsh {
namespace {

// Indexed directly by the class number, so the order of the 16 entries is the numbering: entry 10
// is "end of data", entry 15 "other error". StatusMessage reads it only for classes below its
// size.
constexpr std::array<const char*, 16> kClassNames = {
    "unknown class",                     // 0: no backend sends it
    "invalid operation or not available",
    "wrong argument",
    "limit exceeded",
    "file or name not found",
    "wrong owner",
    "file held by another user",
    "key problem",
    "input/output failure",
    "lost or invalid position",
    "end of data",
    "record held by another user",
    "transaction problem",
    "resources exhausted",
    "server or session failure",
    "other error",
};

// One row of the detail table: a detail number, taken from the high 16 bits of a status, paired
// with a string literal that stays valid for the whole run.
struct DetailWords {
  USHORT detail;
  const char* words;
};

// The detail numbers a user meets, in words. Numbers not listed are shown
// with their class name alone.
constexpr DetailWords kDetails[] = {
    // The record manager's own statuses.
    {1, "an operation the table's storage engine does not allow here"},
    {2, "the data file could not be read or written; check the disk, then korcheck the table"},
    {3, "the data file is not open"},
    {4, "no record holds that key value"},
    {5, "duplicate key: another record holds this key value of an index without duplicates; change the value"},
    {6, "no such index"},
    {8, "there is no current record; fetch one first"},
    {10, "the key value of an index that does not allow changes cannot be changed"},
    {11, "invalid file name"},
    {12, "the data file of the table does not exist"},
    {18, "the disk is full"},
    {22, "the record is longer than the buffer"},
    {30, "the file is not a data file of this engine, or it is damaged"},
    {35, "the directory of the table cannot be read"},
    {37, "a transaction is open already (commit or roll it back first)"},
    {39, "no transaction is open (use: begin)"},
    {41, "the operation is not allowed on a table opened this way"},
    {43, "no record at that position"},
    {46, "access denied: the table is open read-only, or its files may not be written"},
    {51, "the table is protected by the owner name of the user who created it; log in with that user "
         "name (login - NAME) to open it"},
    {59, "the file exists already"},
    {80, "conflict: the record was changed by another user since it was read; fetch it again and repeat "
         "the change"},
    {84, "the record is locked by another user; try again when it is released"},
    {85, "the table is locked by another user; try again when it is released"},
    {87, "too many files are open"},
    {93, "the lock cannot be taken beside the locks held already"},
    // The table engine's own numbers.
    {200, "not logged in"},
    {201, "the user name is longer than 8 characters"},
    {202, "the table is not open"},
    {203, "48 tables are open already under this login"},
    {204, "a memo or long-text field cannot be used in a filter"},
    {209, "the filter is not a condition: it must be true or false for a record (a comparison, "
          "$LIKE, ...), not a text, number or date"},
    {211, "fetch mode must be 0 to 6"},
    {212, "position 0 does not exist: positions count from 1 (or -1 from the end)"},
    {213, "the memo text is longer than 1024 characters"},
    {214, "the value does not fit the field"},
    {217, "the call does not support this mode"},
    {218, "a table without fields cannot be created"},
    {219, "the table is not open for definition (open it in mode 3 or 4)"},
    {220, "out of memory"},
    {226, "a rebuild could not put the table back under its name; the next open puts its records back"},
    {227, "values the new fields cannot hold were left empty; the backup keeps them"},
    {228, "the two table names share one file"},
    // The schema file.
    {401, "the schema file is not one this engine reads (wrong version)"},
    {402, "no field with that number"},
    {403, "no index with that number"},
    {404, "no key segment with that number"},
    {406, "the field is used by a key and cannot be dropped"},
    {407, "no field, index or key segment of that name"},
    {409, "the name or comment is too long"},
    {410, "the key would be longer than 255 bytes"},
    {411, "the record would be longer than 4090 bytes"},
    // System calls of the file layer: 600 + the return code.
    {602, "the schema file of the table does not exist"},
    {603, "the directory of the table does not exist"},
    {605, "access denied by the file system"},
    {632, "the file is in use by another program or user"},
    {712, "the disk is full"},
    {901, "this engine does not offer the call"},
    // The expression compiler.
    {1001, "syntax error in the expression"},
    {1002, "unknown function name in the expression"},
    {1003, "the operand types do not fit the operator or function, or a function has the wrong "
           "number of arguments"},
    {1004, "a text result is longer than 1024 bytes"},
    {1005, "a field name in the expression is not a field of the table"},
    {1006, "the expression is nested too deeply or too long"},
    {1008, "out of memory while compiling the expression"},
};

// Builds the prefix of every message except "ok": the full 32-bit status as eight uppercase hex
// digits followed by ": ", so callers append the rest directly. 0x0009000A gives "status
// 0x0009000A: ", which is 19 characters and fits the 24-byte buffer with its terminator.
std::string Hex(KORSTATUS status) {
  char text[24];
  std::snprintf(text, sizeof text, "status 0x%08X: ", status);
  return text;
}

}  // namespace

// Scans kDetails in order and returns the first entry with a matching number. Each number appears
// once, so the order of the table decides nothing. Only the detail is looked up, not the class, so
// a number gets the same words under every class. The result is a string literal, so callers may
// keep it without copying or freeing it.
const char* DetailText(USHORT detail) {
  for (const DetailWords& entry : kDetails) {
    if (entry.detail == detail) return entry.words;
  }
  // Unlisted numbers such as 7 or 9 end here, and StatusMessage then prints the class name and
  // numbers without words.
  return nullptr;
}

std::string StatusMessage(KORSTATUS status) {
  // Zero is success and gets neither the hex prefix nor a class.
  if (status == 0) return "ok";
  // The two fixed statuses are matched before the class split so that they get their own words.
  // KOR_STATUS_NO_LOGIN would otherwise decode as class 1, detail 0 and show only the generic
  // class name.
  if (status == KOR_STATUS_FAILED) return Hex(status) + "the call failed before it reached an engine";
  if (status == KOR_STATUS_NO_LOGIN) {
    return Hex(status) + "no login, or the engine does not offer this call (class 1, detail 0)";
  }
  // The class comes from the low 16 bits, so it can be any value up to 65535, not just 0 to 15.
  const unsigned errorClass = KOR_STATUS_CLASS(status);
  // Class 0 and any class of 16 or more get "unknown class". The bound check keeps the index
  // inside the 16-entry table.
  const char* name = errorClass < kClassNames.size() ? kClassNames[errorClass] : "unknown class";
  // Traced for 0x00050007: the class is 7 and the detail 5, giving "status 0x00050007: key problem
  // (class 7, detail 5)".
  std::string message = Hex(status) + name + " (class " + std::to_string(errorClass) + ", detail " +
                        std::to_string(KOR_STATUS_DETAIL(status)) + ")";
  // A class outside 1-15 is no backend's status: its detail means nothing known.
  const char* words = errorClass >= 1 && errorClass < kClassNames.size() ? DetailText(KOR_STATUS_DETAIL(status)) : nullptr;
  // Words are added only for a class from 1 to 15 with a listed detail. The 0x00050007 example
  // gains ": duplicate key: another record ...", while 0x0009000A, whose detail 9 is unlisted,
  // ends at the closing parenthesis.
  if (words != nullptr) message += std::string(": ") + words;
  return message;
}

}  // namespace kor::korsh
