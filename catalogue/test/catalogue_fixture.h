// Catalogues built for a test: the shipped table definitions with rows of the
// test's own, loaded through the Kor API into a scratch program directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/core/info_store.h"
#include "catalogue/core/text.h"
#include "platform/files/test_support.h"
#include "tools/korload/catalogue_data.h"
#include "tools/korload/loader.h"

namespace kor::catalogue::testing {

inline std::string ShippedCatalogue() {
  const char* root = std::getenv("KOR_TEST_SOURCE_DIR");
  return std::string(root == nullptr ? "." : root) + "/data/catalogue";
}

// One WWW row: fields by number (UTF-8), the rest from a plain internet entry
// in tab 1 (羅針盤) of Japan.
struct WwwRow {
  std::map<int, std::string> fields;
};

inline std::string WwwLine(const WwwRow& row, int serial, int fieldCount) {
  std::map<int, std::string> fields = {
      {0, std::to_string(10000 + serial)}, {1, "1"}, {2, "羅針盤"}, {5, "1"}, {6, "インターネット"},
      {7, "100"}, {8, "日本"}, {9, "情報" + std::to_string(serial)}, {10, "ジョウホウ"},
      {12, "http://site" + std::to_string(serial) + ".example/"}, {21, "0"}};
  for (const auto& [field, value] : row.fields) fields[field] = value;
  std::string line;
  for (int field = 0; field < fieldCount; ++field) {
    if (field > 0) line += '\t';
    for (const char c : fields[field]) {
      if (c == '\\') line += "\\\\";
      else if (c == '\t') line += "\\t";
      else if (c == '\n') line += "\\n";
      else line += c;
    }
  }
  return line + "\n";
}

// The information names of a tab, in list order (UTF-8).
inline std::vector<std::string> Names(const TabList& tab) {
  std::vector<std::string> names;
  for (const EntryRef& entry : tab.entries) names.push_back(ToDisplay((*entry)[kInfoName]));
  return names;
}

// A program directory holding CATEGORY, COUNTRY and WWW. The definitions are
// the shipped ones unless `wwwDefinition` replaces WWW's.
class CatalogueDirectory {
 public:
  explicit CatalogueDirectory(const std::vector<WwwRow>& rows, const std::string& wwwDefinition = "") {
    namespace fs = std::filesystem;
    const std::string data = scratch_ / "data";
    fs::create_directories(data);
    for (const char* name : {"CATEGORY.def", "CATEGORY.tsv", "COUNTRY.def", "COUNTRY.tsv", "WWW.def"}) {
      fs::copy_file(ShippedCatalogue() + "/" + name, data + "/" + name);
    }
    if (!wwwDefinition.empty()) platform::testing::WriteWholeFile(data + "/WWW.def", wwwDefinition);
    // The header names the defined fields; rows give as many values.
    std::istringstream definition(platform::testing::ReadWholeFile(data + "/WWW.def"));
    std::string tsv, line;
    int fieldCount = 0;
    while (std::getline(definition, line)) {
      std::istringstream words(line);
      std::string keyword, number, name;
      if (!(words >> keyword >> number >> name) || keyword != "field") continue;
      tsv += (fieldCount++ > 0 ? "\t" : "") + name;
    }
    tsv += "\n";
    for (std::size_t i = 0; i < rows.size(); ++i) tsv += WwwLine(rows[i], static_cast<int>(i), fieldCount);
    platform::testing::WriteWholeFile(data + "/WWW.tsv", tsv);

    korload::Problems problems;
    const std::vector<korload::Table> tables = korload::ReadCatalogue(data, problems);
    for (const std::string& line : problems.lines()) ADD_FAILURE() << line;
    std::string error;
    fs::create_directories(program());
    EXPECT_EQ(korload::LoadTables(tables, program(), korload::LoadOptions{}, error), korload::LoadResult::kLoaded)
        << error;
  }
  std::string program() const { return scratch_ / "program"; }
  std::string data() const { return scratch_ / "data"; }

 private:
  platform::testing::ScratchDirectory scratch_;
};

}  // namespace kor::catalogue::testing
