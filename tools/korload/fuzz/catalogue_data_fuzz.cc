// Fuzz target of the catalogue's text form: the input is a definition and
// a row file separated by a form feed; both are parsed and cross-checked.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/korload/catalogue_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\f');
  kor::korload::Problems problems;
  std::vector<kor::korload::Table> tables(1);
  kor::korload::Table& table = tables[0];
  table.def.name = "T";
  table.defFile = "T.def";
  table.rowFile = "T.tsv";
  kor::korload::ParseDefinition("T.def", input.substr(0, split), table.def, problems);
  if (split != std::string_view::npos && problems.empty()) {
    kor::korload::ParseRows("T.tsv", input.substr(split + 1), table.def, table.rows, problems);
    kor::korload::CheckTables(tables, problems);
  }
  return 0;
}
