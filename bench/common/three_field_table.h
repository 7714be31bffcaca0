// The three-field table of bench_kor and bench_pgsql through the Kor API:
// NAME (20 characters), QTY (two decimals) and NOTE (120 characters), an
// index BYNAME on NAME and one BYQTY on QTY, both with modifiable keys.
#pragma once

#include <string>

#include "kor/korapi.h"

namespace kor::bench {

// The fields' and the indexes' numbers.
constexpr USHORT kNameField = 0, kQuantityField = 1, kNoteField = 2;
constexpr LONG kNameIndex = 0, kQuantityIndex = 1;

// Defines the table `table` (a new one) and closes it again.
void DefineThreeFieldTable(PHKORLOGIN login, const std::string& table);

// Inserts the rows 0 to rows - 1 of three_field_rows.h into the open table,
// in one transaction.
void InsertThreeFieldRows(PHKORLOGIN login, PHKORTABLE table, long rows);

}  // namespace kor::bench
