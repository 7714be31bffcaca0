// Entries and tabs as the dialogs edit them: the checks of an entry's fields
// before it is written, and the rules for adding and deleting tabs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/core/info_store.h"

namespace kor::catalogue {

// The texts of the entry dialogs' controls (UTF-8) and the checked kind.
struct EntryForm {
  std::string infoName, provider, charge, content, summary, kana, memo;
  std::string category1, category2, country;  // names chosen in the drop-down lists
  int kind = 0;  // 1 internet, 2 Velmor, 3 hard disk, 0 none checked
};

// Fills entry from the form: texts, then the category and country codes by
// their names, then the kind. The first problem (an empty information name or
// connection content, a text too long for its field, a character the tables
// cannot hold) is returned as the message to show, and entry is left as it was.
std::optional<std::string> BuildEntry(const Catalogue& catalogue, const EntryForm& form, InfoEntry& entry);

// The message a refused tab change shows, or nothing when it was done. A done
// change leaves the category slots as they now are; the caller rebuilds the notebook.
std::optional<std::string> AddTab(Catalogue& catalogue, std::string_view name);
std::optional<std::string> DeleteTab(Catalogue& catalogue, std::string_view name);

inline constexpr std::size_t kTabNameLimit = 30;  // code page 932 bytes
inline constexpr std::size_t kMostTabs = 99;      // the all-items tab counted

}  // namespace kor::catalogue
