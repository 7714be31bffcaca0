// The catalogue's WWW table at any size for the benchmarks: invented entries,
// built through the Kor API by korload's loader, and the same rows in SQLite.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "kor/korapi.h"

namespace kor::bench {

// One entry of the catalogue's WWW table: its 22 field texts in UTF-8.
constexpr int kCatalogueFields = 22;
using CatalogueRow = std::array<std::string, kCatalogueFields>;
// count entries of invented content, the same on every call; each reading
// (field 10) is three to nine random katakana syllables.
std::vector<CatalogueRow> MakeCatalogueRows(int count);

// The catalogue tables under the directory `program`: CATEGORY and COUNTRY as
// shipped in `shipped` (data/catalogue), WWW holding `rows`. The text form is
// written under `work` and checked by korload's reader; korload's loader
// builds the tables, and the entries go into WWW through the Kor API.
void LoadCatalogue(const std::vector<CatalogueRow>& rows, const std::string& shipped, const std::string& work,
                   const std::string& program);

// The same rows in the SQLite database `path` (WAL, one transaction): table
// www with columns f0 to f21 (f0 and f21 integers) and an index on f0.
void LoadCatalogueSqlite(const std::vector<CatalogueRow>& rows, const std::string& path);

}  // namespace kor::bench
