// Where the parser stops on a text it refuses: the byte offset of the token
// it stopped at, and the refused field or function name, which tools print
// for the user of a filter.
#include <gtest/gtest.h>

#include <string>

#include "btrv/exprcalc/parser.h"
#include "btrv/exprcalc/test_record.h"

namespace kor::expr {
namespace {

using testing::Record;
using testing::Sjis;

TEST(ParseStop, NamesTheByteAndTheRefusedName) {
  Record record;
  record.Set("NAME", EXPR_TYPE_STRING).Set("QTY", EXPR_TYPE_NUMBER).Set(Sjis(u8"名前"), EXPR_TYPE_STRING);
  struct Row {
    std::string text;
    USHORT status;
    std::size_t offset;
    std::string name;
  } const rows[] = {
      {"QTY > 1", EXPR_OK, 0, ""},
      {"NAME = ", EXPR_ERR_SYNTAX, 7, ""},               // ends before the second operand
      {"(QTY > 1", EXPR_ERR_SYNTAX, 8, ""},              // "(" never closed
      {"QTY > 1 )", EXPR_ERR_SYNTAX, 8, ""},             // ")" without "("
      {"NAME = 'abc", EXPR_ERR_SYNTAX, 7, ""},           // the string that has no end
      {"QTY > 1 ? 2", EXPR_ERR_SYNTAX, 8, ""},           // a byte that starts no token
      {"QTY 1", EXPR_ERR_SYNTAX, 4, ""},                 // two operands in a row
      {"NOPE = 1", EXPR_ERR_FIELD, 0, "NOPE"},
      {"QTY > 1 AND Nope2 = 'x'", EXPR_ERR_FIELD, 12, "Nope2"},
      {"QTY > 1 AND $FROB(QTY) = 1", EXPR_ERR_FUNCTION, 12, "FROB"},
      {"NAME = 1 AND QTY > 1", EXPR_ERR_TYPE, 9, ""},    // noticed when AND closes the comparison
      {"$LEFT(NAME) = 'a'", EXPR_ERR_TYPE, 10, ""},      // LEFT has no one-argument form
      // Offsets count code page 932 bytes: 名前 is four.
      {Sjis(u8"名前 = 'x' AND ミス = 1"), EXPR_ERR_FIELD, 15, Sjis(u8"ミス")},
  };
  for (const Row& row : rows) {
    const ParseStop stop = FindParseStop(row.text.c_str(), FieldCallback{&Record::Callback, &record});
    EXPECT_EQ(stop.status, row.status) << row.text;
    EXPECT_EQ(stop.offset, row.offset) << row.text;
    EXPECT_EQ(stop.name, row.name) << row.text;
  }
}

}  // namespace
}  // namespace kor::expr
