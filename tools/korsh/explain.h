// What korsh adds to a failing status from what it can find out itself: the
// Kor API answers a number, and the user wants to know which byte of a
// filter, which index, which file or which library. Each function answers
// the words to add, or the empty text when it finds nothing more.
#pragma once

#include <string>
#include <string_view>

#include "kor/korapi.h"

namespace kor::korsh {

// A filter or search expression (code page 932) the engine refused: where
// the compiler stops, as a byte of the text as typed (UTF-8), with the text
// from there or the field or function name it refused.
std::string ExpressionStop(PHKORLOGIN login, PHKORTABLE table, const std::string& expression932);

// After an insert or update refused as a duplicate key: the unique index
// whose key value of the record buffer another record holds, by number and
// name with the value ("the index is 0 CODES, whose key CODE = '100' another
// record holds").
std::string DuplicatedIndex(PHKORLOGIN login, PHKORTABLE table, const std::string& tableName932, bool updating);

// A table that does not open for want of a file: the file looked for that
// is missing (the schema file, its directory, or the data file).
std::string MissingTableFiles(PHKORLOGIN login, const std::string& tableName932);

// A login refused by the dispatcher: whether KORSQL.INI names the engine
// and, when it does, which library does not load. engine932 empty: the
// first engine of KORSQL.INI.
std::string EngineProblem(const std::string& engine932);

}  // namespace kor::korsh
