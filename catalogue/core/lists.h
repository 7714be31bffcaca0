// What the lists show and in which order: the status line of each tab, the
// four list orders with their WWW indexes, the kana search of the all-items
// tab, and moving a launched entry up while the access-count order is in force.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "catalogue/core/info_store.h"

namespace kor::catalogue {

struct SortOrder {
  const char* text;  // UTF-8, as the drop-down list shows it
  LONG index;        // the WWW index selected for it
};
inline constexpr std::array<SortOrder, 4> kSortOrders = {{
    {"入力順表示", 3},
    {"情報元順表示", 7},
    {"アクセス回数順表示", 6},
    {"国順表示", 1},
}};
inline constexpr LONG kAccessCountOrder = 6;

// The status line of a tab, by its icon (UTF-8).
std::string StatusLineOfIcon(std::string_view icon);
inline constexpr const char kAllItemsStatus[] = "全選択";

// The text on a tab's notebook tab (UTF-8): its name, except that a name
// beginning with "ショッピング" is too wide for a tab and is shown in half width.
std::string TabText(std::string_view name932);

// Selects the order's index on WWW and reloads every list.
void SelectSortOrder(Catalogue& catalogue, LONG index);

// Sets the expression (code page 932) as WWW's filter for one reload of the
// all-items tab, or with an empty expression reloads it unfiltered. Returns
// the status of setting the filter; on failure the tab keeps its list.
KORSTATUS ApplyKanaFilter(Catalogue& catalogue, const std::string& expression932);

// The kana search of a typed text (UTF-8): narrows the all-items tab to the
// entries whose reading contains it, or shows all of them for the empty text.
struct KanaSearchResult {
  KORSTATUS status = 0;
  std::string problem;      // UTF-8, when the text was refused before searching
  std::string searchText;   // the remembered text: the typed one, or empty after a failure
};
KanaSearchResult KanaSearch(Catalogue& catalogue, std::string_view typed);

// After the selected entry of a tab was launched (its count raised): moves it
// up above the first entry with a lower count, in this tab and in every other
// tab that lists the same row. Returns whether the tab's list changed; its
// selection follows the entry.
bool MoveUpByAccessCount(Catalogue& catalogue, int tabIndex);

}  // namespace kor::catalogue
