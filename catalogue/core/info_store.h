// The information store: the login and the three catalogue tables (CATEGORY
// the tabs, COUNTRY, WWW the entries), the in-memory list of each tab, and
// the operations that add, change and delete entries and tabs. Everything
// goes through the public Kor API, as any client's calls would.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/core/kana_search.h"
#include "catalogue/core/settings.h"
#include "kor/korapi.h"

namespace kor::catalogue {

// The WWW fields the program reads and writes, by number.
enum EntryField : USHORT {
  kNumber = 0,          // entry number, decimal
  kCategory1Code = 1,
  kCategory1Name = 2,
  kCategory2Code = 3,   // empty for none
  kCategory2Name = 4,
  kKind = 5,            // "1" internet, "2" Velmor, "3" hard disk, "0" none
  kKindName = 6,
  kCountryCode = 7,
  kCountryName = 8,
  kInfoName = 9,        // shown in the lists; never empty
  kKana = 10,           // the reading the kana search looks in
  kProvider = 11,
  kContent = 12,        // URL, Velmor command text or hard-disk entry name
  kSummary = 14,
  kCharge = 16,
  kMemo = 17,
  kHideMark = 20,       // "*" hides the row
  kAccessCount = 21,
};
inline constexpr USHORT kEntryFieldCount = 22;

// Longest text of each field in code page 932 bytes, what the shipped
// definition stores (an entry number reaches six characters from -10000 down).
inline constexpr std::array<std::size_t, kEntryFieldCount> kEntryFieldLimit = {
    6, 5, 30, 5, 30, 1, 20, 3, 30, 50, 60, 50, 80, 80, 80, 8, 5, 1024, 128, 1, 1, 14};

// One WWW row as read: its record position and the text of every field
// (code page 932). Tabs that list the same row share one InfoEntry.
struct InfoEntry {
  ULONG position = 0;
  std::array<std::string, kEntryFieldCount> fields;
  const std::string& operator[](USHORT field) const { return fields[field]; }
  std::string& operator[](USHORT field) { return fields[field]; }
};
using EntryRef = std::shared_ptr<InfoEntry>;

struct CategoryRow {
  ULONG position = 0;
  std::string code;  // code page 932
  std::string name;
  std::string icon;  // "#257" … "#268", "#290", "#295"
};

struct CountryRow {
  ULONG position = 0;
  std::string code;
  std::string name;
  std::string secondText;  // read, not used
};

// The list of one tab.
struct TabList {
  std::string code;  // the tab's category code
  std::vector<EntryRef> entries;
  int selected = -1;  // index of the selected entry, -1 for none
};

inline constexpr std::size_t kCategorySlots = 100;  // 99 rows and the all-items tab
inline constexpr std::size_t kCountrySlots = 99;
inline constexpr KORSTATUS kKorEndOfData = 0x0009000Au;

// The catalogue program's own reasons for not opening a catalogue, beside the
// Kor statuses of the calls that failed.
inline constexpr KORSTATUS kCatalogueWrongShape = 0xFFFF0001u;
inline constexpr KORSTATUS kCatalogueTooManyRows = 0xFFFF0002u;
inline constexpr KORSTATUS kCatalogueNotOpen = 0xFFFF0003u;
inline constexpr KORSTATUS kCatalogueTextRefused = 0xFFFF0004u;  // typed text the tables cannot hold

class Catalogue {
 public:
  explicit Catalogue(const SettingsRecord& settings) : settings_(settings) {}
  ~Catalogue() { CloseCatalogue(); }
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // Logs in, opens the three tables in programDirectory932 (code page 932),
  // checks that WWW has the fields and indexes the program relies on, reads
  // the tabs and countries and selects the input order. Returns the status
  // of the first failing step (and leaves no tab), else 0; openProblem()
  // then says in words what went wrong.
  KORSTATUS OpenCatalogue(HAB anchor, std::string_view programDirectory932);
  const std::string& openProblem() const { return openProblem_; }
  bool isOpen() const { return www_ != 0; }

  // A fresh list for every tab, filled from WWW in the current order.
  void BuildTabLists();
  // Every tab's list emptied and filled again; selections are lost.
  void ReloadTabLists();
  // Only the all-items tab emptied and filled again (under any filter set on WWW).
  void ReloadAllItemsTab();

  // Reads the current WWW row into entry.
  void ReadEntryRow(InfoEntry& entry);

  // Changes of rows. Each makes its row current by position first and stops at
  // the first failing call, returning its status, so that a refused change
  // never writes into another row. The callers reload the lists afterwards.
  KORSTATUS InsertEntry(InfoEntry& entry);  // numbers it and sets its count to "0"
  KORSTATUS UpdateEntry(const InfoEntry& entry);
  KORSTATUS DeleteEntry(const InfoEntry& entry);
  KORSTATUS CountAccess(InfoEntry& entry);  // the stored count and entry's copy go up by one
  KORSTATUS InsertCategory(CategoryRow& row);
  KORSTATUS DeleteCategory(const CategoryRow& row);

  // Logs out and forgets every list.
  void CloseCatalogue();

  const std::vector<CategoryRow>& categories() const { return categories_; }
  std::vector<CategoryRow>& categories() { return categories_; }
  const std::vector<CountryRow>& countries() const { return countries_; }
  std::vector<TabList>& tabs() { return tabs_; }
  const std::vector<TabList>& tabs() const { return tabs_; }
  // The first tab whose code begins with ".", or -1.
  int allItemsTab() const;
  long lowestEntryNumber() const { return lowestNumber_; }
  const ReadingForms& readingForms() const { return forms_; }

  PHKORLOGIN login() const { return login_; }
  PHKORTABLE wwwTable() const { return www_; }

 private:
  KORSTATUS Fail(KORSTATUS status, std::string problem);
  KORSTATUS CheckEntryTable();
  KORSTATUS ReadSmallTable(PHKORTABLE table, std::size_t slots, const char* tableName,
                           std::vector<std::array<std::string, 3>>& rows, std::vector<ULONG>& positions);
  bool IsVisible(const InfoEntry& entry) const;
  // Reads the visible rows of WWW in the current order, handing each to take.
  template <typename Take>
  void ForEachVisibleRow(Take&& take);
  void FillTabs(bool allItemsOnly);
  std::string GetValue(PHKORTABLE table, USHORT field);
  KORSTATUS SetEntryValues(const InfoEntry& entry);

  const SettingsRecord& settings_;
  PHKORLOGIN login_ = 0;
  bool loggedIn_ = false;
  PHKORTABLE category_ = 0, country_ = 0, www_ = 0;
  std::vector<CategoryRow> categories_;  // the all-items tab last
  std::vector<CountryRow> countries_;
  std::vector<TabList> tabs_;            // one per category slot
  long lowestNumber_ = 10000;
  ReadingForms forms_;
  std::string openProblem_;
  std::vector<char> valueBuffer_ = std::vector<char>(kValueBufferSize);

  static constexpr std::size_t kValueBufferSize = 4096;  // longer than any field text with its NUL
};

}  // namespace kor::catalogue
