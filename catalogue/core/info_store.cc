// The catalogue tables through the Kor API: opening and checking them,
// reading WWW into the tab lists, and the changes of entries and tabs.
#include "catalogue/core/info_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue/core/text.h"

namespace kor::catalogue {
namespace {

// Fetch modes passed to KorFetch: kFetchFirst reads the first row and kFetchNext each following
// row, in the order of the index currently selected on the table.
constexpr USHORT kFetchFirst = 1;
constexpr USHORT kFetchNext = 4;
// The WWW index that OpenCatalogue selects once the tables are read; the header calls it the input
// order.
constexpr LONG kInputOrderIndex = 3;
// Indexes of WWW that the list orders select.
constexpr USHORT kIndexesNeeded = 8;
// With a null number, kQueryCount asks KorQueryField or KorQueryIndex how many fields or indexes
// there are; kQueryName asks for the name of the field whose number is passed.
constexpr USHORT kQueryCount = 0xFFFF;
constexpr USHORT kQueryName = 1;
// Size of the buffer that the name of WWW field 10 is read into; CheckEntryTable forces its last
// byte to NUL.
constexpr std::size_t kFieldNameSize = 22;


// strtol in base 10 reads the leading digits after any whitespace and an optional sign. Text with
// no digits, such as an empty field, gives 0, and "12abc" gives 12.
long LeadingNumber(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

// Each failing step of OpenCatalogue, CheckEntryTable and ReadSmallTable returns through here. A
// refused open therefore keeps its message and leaves no category, country or tab list, while the
// login and the table handles stay as they are until CloseCatalogue.
KORSTATUS Catalogue::Fail(KORSTATUS status, std::string problem) {
  openProblem_ = std::move(problem);
  categories_.clear();
  countries_.clear();
  tabs_.clear();
  return status;
}

// Reads one field of the current row through the shared buffer, so a failed read gives an empty
// string. The last byte is forced to NUL, so a value that fills the whole buffer still ends.
std::string Catalogue::GetValue(PHKORTABLE table, USHORT field) {
  USHORT type = 0;
  valueBuffer_[0] = '\0';
  if (KorGetValue(login_, table, field, reinterpret_cast<PBYTE>(valueBuffer_.data()), &type) != 0) return {};
  valueBuffer_.back() = '\0';
  return std::string(valueBuffer_.data());
}

KORSTATUS Catalogue::OpenCatalogue(HAB anchor, std::string_view programDirectory932) {
  // Any catalogue already open is closed first, so a reopen starts with no login, no handles and
  // no lists.
  CloseCatalogue();
  openProblem_.clear();
  char empty[1] = "";
  KORSTATUS status = KorInitialize(anchor);
  if (status != 0) return Fail(status, "データベースを初期化できません" + StatusWords(status));
  std::string engine = "Btrieve";
  status = KorLogin2(&login_, empty, empty, empty, empty, engine.data());
  if (status != 0) {
    return Fail(status, "データベース「Btrieve」にログインできません。KORSQL.INI のエンジン一覧を確かめて下さい" +
                            StatusWords(status));
  }
  // Set only after a successful login, so CloseCatalogue logs out only what was logged in.
  loggedIn_ = true;

  struct TableToOpen {
    const char* name;
    PHKORTABLE* handle;
  };
  // The tables open in this order, and the first failure stops the open and shows its path. Tables
  // opened before it keep their handles.
  for (const TableToOpen& table : {TableToOpen{"CATEGORY", &category_}, TableToOpen{"COUNTRY", &country_},
                                   TableToOpen{"WWW", &www_}}) {
    // Each path is the program directory, a slash and the table name; for example, "/opt/cat"
    // gives "/opt/cat/WWW".
    std::string path(programDirectory932);
    path += '/';
    path += table.name;
    PHKORTABLE handle = 0;
    status = KorOpen(login_, &handle, path.data(), 0);
    if (status != 0) {
      return Fail(status, std::string("表 ") + table.name + " を開けません: " + ToDisplay(path) + StatusWords(status));
    }
    *table.handle = handle;
  }
  // The shape of WWW is checked before any row is read. On refusal www_ is zeroed, so isOpen()
  // reports false.
  if ((status = CheckEntryTable()) != 0) {
    www_ = 0;
    return status;
  }

  std::vector<std::array<std::string, 3>> rows;
  std::vector<ULONG> positions;
  // CATEGORY may fill every slot but one. The last slot is the all-items row appended next, with
  // code "." and position 0, which is what allItemsTab() finds.
  if ((status = ReadSmallTable(category_, kCategorySlots - 1, "CATEGORY", rows, positions)) != 0) return status;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    categories_.push_back(CategoryRow{positions[i], std::move(rows[i][0]), std::move(rows[i][1]), std::move(rows[i][2])});
  }
  categories_.push_back(CategoryRow{0, ".", ToCp932OrEmpty("全項目"), "#295"});
  // ReadSmallTable clears rows and positions first, so reusing them for COUNTRY carries nothing
  // over from CATEGORY.
  if ((status = ReadSmallTable(country_, kCountrySlots, "COUNTRY", rows, positions)) != 0) return status;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    countries_.push_back(CountryRow{positions[i], std::move(rows[i][0]), std::move(rows[i][1]), std::move(rows[i][2])});
  }
  KorSelectIndex(login_, www_, kInputOrderIndex);
  // Reset to the start value; ForEachVisibleRow lowers it to the smallest nonzero entry number it
  // reads.
  lowestNumber_ = 10000;
  return 0;
}

// The program reads WWW fields by number and selects its indexes by number,
// and the kana search names field 10: a table of another shape is refused
// before anything is read from it.
KORSTATUS Catalogue::CheckEntryTable() {
  USHORT fields = 0;
  KORSTATUS status = KorQueryField(login_, www_, nullptr, kQueryCount, &fields);
  if (status != 0) return Fail(status, "表 WWW の項目を調べられません" + StatusWords(status));
  // Fields are read and written by number up to 21, so a table with fewer than 22 fields is
  // refused.
  if (fields < kEntryFieldCount) {
    return Fail(kCatalogueWrongShape, "表 WWW の項目が " + std::to_string(fields) + " 個しかありません（" +
                                          std::to_string(kEntryFieldCount) + " 個必要です）");
  }
  char name[kFieldNameSize] = {};
  // The reading field is checked by name: field 10 must be named カナ in code page 932.
  USHORT number = kKana;
  status = KorQueryField(login_, www_, &number, kQueryName, name);
  // Forced NUL, so a name that fills the buffer still compares as a string.
  name[kFieldNameSize - 1] = '\0';
  if (status != 0 || ToCp932OrEmpty("カナ") != name) {
    return Fail(kCatalogueWrongShape, "表 WWW の項目 10 の名前が「カナ」ではありません（「" + ToDisplay(name) + "」）");
  }
  USHORT indexes = 0;
  status = KorQueryIndex(login_, www_, nullptr, kQueryCount, &indexes);
  if (status != 0) return Fail(status, "表 WWW のインデックスを調べられません" + StatusWords(status));
  // The list orders select WWW indexes by number, so fewer than eight is refused.
  if (indexes < kIndexesNeeded) {
    return Fail(kCatalogueWrongShape, "表 WWW のインデックスが " + std::to_string(indexes) + " 個しかありません（" +
                                          std::to_string(kIndexesNeeded) + " 個必要です）");
  }
  return 0;
}

// Reads the three fields of every row in fetch order and notes each row's position for later
// changes. The loop ends at the first nonzero fetch status.
KORSTATUS Catalogue::ReadSmallTable(PHKORTABLE table, std::size_t slots, const char* tableName,
                                    std::vector<std::array<std::string, 3>>& rows, std::vector<ULONG>& positions) {
  rows.clear();
  positions.clear();
  for (KORSTATUS fetched = KorFetch(login_, table, kFetchFirst, 0); fetched == 0;
       fetched = KorFetch(login_, table, kFetchNext, 0)) {
    // Checked before the row is read, so exactly slots rows pass and the next one fails the open;
    // with slots 99, the 100th row fails.
    if (rows.size() == slots) {
      return Fail(kCatalogueTooManyRows, std::string("表 ") + tableName + " の行が多過ぎます（" +
                                             std::to_string(slots) + " 行まで）");
    }
    std::array<std::string, 3> row;
    for (USHORT field = 0; field < 3; ++field) row[field] = GetValue(table, field);
    ULONG position = 0;
    // The position lets DeleteCategory, and the entry changes for WWW rows, make this row current
    // again.
    KorGetCurrentPos(login_, table, &position);
    rows.push_back(std::move(row));
    positions.push_back(position);
  }
  return 0;
}

int Catalogue::allItemsTab() const {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (!tabs_[i].code.empty() && tabs_[i].code[0] == '.') return static_cast<int>(i);
  }
  return -1;
}

// Reads all 22 fields and then the position that UpdateEntry, DeleteEntry and CountAccess use to
// return to the row.
void Catalogue::ReadEntryRow(InfoEntry& entry) {
  for (USHORT field = 0; field < kEntryFieldCount; ++field) entry.fields[field] = GetValue(www_, field);
  entry.position = 0;
  KorGetCurrentPos(login_, www_, &entry.position);
}

bool Catalogue::IsVisible(const InfoEntry& entry) const {
  // With hardLoad set, rows are hidden by kind: those whose kind starts with '3' are hidden and
  // the hide mark is ignored. Otherwise only a leading '*' in the hide mark hides a row.
  if (settings_.hardLoad != 0) return entry[kKind].empty() || entry[kKind][0] != '3';
  return entry[kHideMark].empty() || entry[kHideMark][0] != '*';
}

template <typename Take>
void Catalogue::ForEachVisibleRow(Take&& take) {
  // On an unopened catalogue nothing is read, so the lists stay empty.
  if (www_ == 0) return;
  for (KORSTATUS fetched = KorFetch(login_, www_, kFetchFirst, 0); fetched == 0;
       fetched = KorFetch(login_, www_, kFetchNext, 0)) {
    auto entry = std::make_shared<InfoEntry>();
    ReadEntryRow(*entry);
    if (!IsVisible(*entry)) continue;
    // Only visible rows lower the number, and 0 or non-numeric numbers are skipped. Starting from
    // 10000, numbers 10000, 9998 and 0 leave 9998. The value is not reset between reads.
    const long number = LeadingNumber(entry->fields[kNumber]);
    if (number != 0 && number < lowestNumber_) lowestNumber_ = number;
    take(std::move(entry));
  }
}

// With allItemsOnly, rows go only to the all-items tab and the reading forms are kept. Otherwise
// the forms are noted afresh, and each row goes to every tab whose code equals its first or second
// category code, and to the all-items tab.
void Catalogue::FillTabs(bool allItemsOnly) {
  const int allItems = allItemsTab();
  if (!allItemsOnly) forms_ = ReadingForms{};
  ForEachVisibleRow([&](EntryRef entry) {
    if (allItemsOnly) {
      if (allItems >= 0) tabs_[allItems].entries.push_back(std::move(entry));
      return;
    }
    NoteReadingForms(entry->fields[kKana], forms_);
    // An empty second code matches only a tab whose code is empty.
    for (const USHORT codeField : {kCategory1Code, kCategory2Code}) {
      const std::string& code = entry->fields[codeField];
      for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].code == code) tabs_[i].entries.push_back(entry);
        // The all-items tab is added to only in the first code's pass, so the second code's pass
        // does not add the row there again.
        if (codeField == kCategory1Code && static_cast<int>(i) == allItems) tabs_[i].entries.push_back(entry);
      }
    }
  });
}

void Catalogue::BuildTabLists() {
  tabs_.clear();
  // One tab per category row, in the same order with the all-items row last, so tab indexes match
  // categories() indexes.
  for (const CategoryRow& row : categories_) tabs_.push_back(TabList{row.code, {}, -1});
  FillTabs(false);
}

void Catalogue::ReloadTabLists() {
  for (TabList& tab : tabs_) {
    tab.entries.clear();
    tab.selected = -1;
  }
  FillTabs(false);
}

void Catalogue::ReloadAllItemsTab() {
  const int allItems = allItemsTab();
  if (allItems < 0) return;
  tabs_[allItems].entries.clear();
  tabs_[allItems].selected = -1;
  FillTabs(true);
}

KORSTATUS Catalogue::SetEntryValues(const InfoEntry& entry) {
  for (USHORT field = 0; field < kEntryFieldCount; ++field) {
    // Each value is copied because KorSetValue takes a non-const byte pointer. The first refused
    // field stops the write before anything is stored.
    std::string value = entry.fields[field];
    if (const KORSTATUS status = KorSetValue(login_, www_, field, reinterpret_cast<PBYTE>(value.data())); status != 0) {
      return status;
    }
  }
  return 0;
}

KORSTATUS Catalogue::InsertEntry(InfoEntry& entry) {
  if (www_ == 0) return kCatalogueNotOpen;
  // The new number is one below the lowest seen; for example, 9998 gives "9997". lowestNumber_
  // itself changes only when the lists are next read.
  entry[kNumber] = std::to_string(lowestNumber_ - 1);
  entry[kAccessCount] = "0";
  if (const KORSTATUS status = SetEntryValues(entry); status != 0) return status;
  KorUnlock(login_, www_);
  if (const KORSTATUS status = KorInsert(login_, www_); status != 0) return status;
  // The inserted row's position is stored in entry, so later updates and deletes find this row.
  return KorGetCurrentPos(login_, www_, &entry.position);
}

KORSTATUS Catalogue::UpdateEntry(const InfoEntry& entry) {
  if (www_ == 0) return kCatalogueNotOpen;
  // Positioning comes first, so a stale position fails here and does not write into whichever row
  // happens to be current.
  if (const KORSTATUS status = KorSetCurrentPos(login_, www_, entry.position); status != 0) return status;
  if (const KORSTATUS status = SetEntryValues(entry); status != 0) return status;
  KorUnlock(login_, www_);
  return KorUpdateCurrent(login_, www_);
}

KORSTATUS Catalogue::DeleteEntry(const InfoEntry& entry) {
  if (www_ == 0) return kCatalogueNotOpen;
  if (const KORSTATUS status = KorSetCurrentPos(login_, www_, entry.position); status != 0) return status;
  KorUnlock(login_, www_);
  return KorDeleteCurrent(login_, www_);
}

KORSTATUS Catalogue::CountAccess(InfoEntry& entry) {
  if (www_ == 0) return kCatalogueNotOpen;
  if (const KORSTATUS status = KorSetCurrentPos(login_, www_, entry.position); status != 0) return status;
  // The count comes from the stored row, not from entry. A non-numeric count counts as 0 and
  // becomes "1".
  std::string count = std::to_string(LeadingNumber(GetValue(www_, kAccessCount)) + 1);
  if (const KORSTATUS status = KorSetValue(login_, www_, kAccessCount, reinterpret_cast<PBYTE>(count.data()));
      status != 0) {
    return status;
  }
  KorUnlock(login_, www_);
  if (const KORSTATUS status = KorUpdateCurrent(login_, www_); status != 0) return status;
  // entry's copy changes only after the stored update has succeeded.
  entry[kAccessCount] = std::move(count);
  return 0;
}

KORSTATUS Catalogue::InsertCategory(CategoryRow& row) {
  if (category_ == 0) return kCatalogueNotOpen;
  // The values are copied because KorSetValue needs writable bytes. The stored position lets
  // DeleteCategory find the row later.
  std::string values[3] = {row.code, row.name, row.icon};
  for (USHORT field = 0; field < 3; ++field) {
    if (const KORSTATUS status = KorSetValue(login_, category_, field, reinterpret_cast<PBYTE>(values[field].data()));
        status != 0) {
      return status;
    }
  }
  KorUnlock(login_, category_);
  if (const KORSTATUS status = KorInsert(login_, category_); status != 0) return status;
  return KorGetCurrentPos(login_, category_, &row.position);
}

KORSTATUS Catalogue::DeleteCategory(const CategoryRow& row) {
  if (category_ == 0) return kCatalogueNotOpen;
  if (const KORSTATUS status = KorSetCurrentPos(login_, category_, row.position); status != 0) return status;
  KorUnlock(login_, category_);
  return KorDeleteCurrent(login_, category_);
}

void Catalogue::CloseCatalogue() {
  tabs_.clear();
  categories_.clear();
  countries_.clear();
  if (loggedIn_) KorLogout(login_);
  loggedIn_ = false;
  login_ = 0;
  // Zeroed handles make isOpen() false and make the row changes return kCatalogueNotOpen.
  category_ = country_ = www_ = 0;
}

}  // namespace kor::catalogue
