// The engine list of KORSQL.INI ("Btrieve:KORBTRVD;XB:LIBX"): parsing one
// entry at a time, and resolving an engine name to its backend library.
#pragma once

#include <cstddef>

namespace kor::korsql {

constexpr std::size_t kEngineListSize = 511;   // the "database" key, at most 510 bytes
constexpr std::size_t kListEngineNameSize = 26; // engine name of a list entry, with terminator
constexpr std::size_t kLibraryNameSize = 13;    // 8.3 library name, with terminator
constexpr int kEngineListScanLimit = 1024;

// Parses the first valid entry at or after position start of list. On success
// returns 0 with the engine and library names (".DLL" appended to a library
// named without an extension) and *next at the following entry, or 0 when
// this entry was the last one. Returns 1 when the list cannot be parsed from
// start. engine and library must hold kListEngineNameSize and
// kLibraryNameSize bytes.
int KorKorDllGet(const char* list, int start, char* engine, char* library, int* next);

// Resolves an engine name: the built-in names first, then the list. An empty
// name selects the first valid list entry and receives its engine name, so
// name must then hold kListEngineNameSize bytes. Returns 0 with the library
// name, or 1 when the engine is unknown or the list is malformed.
int KorLoginNameGet(const char* list, char* name, char* library);

}  // namespace kor::korsql
