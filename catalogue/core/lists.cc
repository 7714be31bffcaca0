// Status lines, list orders, the kana search and the access-count move.
#include "catalogue/core/lists.h"

#include <algorithm>
#include <cstdlib>

#include "catalogue/core/text.h"

namespace kor::catalogue {
namespace {

// Pairs the name of a tab's icon with the status line shown for it; StatusLineOfIcon searches the
// table from the top and returns the first match.
struct IconStatus {
  const char* icon;
  const char* status;
};
constexpr IconStatus kStatusLines[] = {
    {"#257", "羅針盤"}, {"#258", "生活"},   {"#259", "グルメ"},       {"#260", "レジャー"},
    {"#261", "イベント"}, {"#262", "スポーツ"}, {"#263", "出版"},       {"#264", "アート"},
    {"#265", "ショッピング"}, {"#266", "ビジネス"}, {"#267", "ニュース"}, {"#268", "その他"},
    {"#295", kAllItemsStatus}, {"#290", "利用者指定"},
};

// Parsed in base 10: an empty or non-numeric count reads as 0, and text after the leading digits
// is ignored.
long AccessCount(const InfoEntry& entry) { return std::strtol(entry[kAccessCount].c_str(), nullptr, 10); }

// The move of one list: the entry at k goes up above the first entry with a
// lower count; returns its new index (k when it stays).
int MoveUp(std::vector<EntryRef>& entries, int k) {
  // Worked example: counts [9,5,5,7] with k=3 give count 7; the scan stops at i=1 because 5 < 7,
  // and the list becomes [9,7,5,5] with 1 returned. Entries with an equal count stay above the
  // moved one, because the loop uses >=.
  const long count = AccessCount(*entries[k]);
  int i = 0;
  while (i < k && AccessCount(*entries[i]) >= count) ++i;
  if (i == k) return k;
  // Rotating [i, k+1) around k puts entry k at i and shifts entries i..k-1 down by one, keeping
  // their order.
  std::rotate(entries.begin() + i, entries.begin() + k, entries.begin() + k + 1);
  return i;
}

}  // namespace

std::string StatusLineOfIcon(std::string_view icon) {
  for (const IconStatus& line : kStatusLines) {
    if (icon == line.icon) return line.status;
  }
  // An icon missing from the table gets the text "NOTEXT".
  return "NOTEXT";
}

std::string TabText(std::string_view name932) {
  // The prefix is compared in code page 932 bytes, because the tab name arrives in that encoding;
  // the static converts it once.
  static const std::string shopping = ToCp932OrEmpty("ショッピング");
  if (name932.substr(0, shopping.size()) == shopping) return "ｼｮｯﾋﾟﾝｸﾞ";
  return ToDisplay(name932);
}

void SelectSortOrder(Catalogue& catalogue, LONG index) {
  // The WWW index is selected only when the catalogue is open, but the lists are reloaded in
  // either case.
  if (catalogue.isOpen()) KorSelectIndex(catalogue.login(), catalogue.wwwTable(), index);
  catalogue.ReloadTabLists();
}

KORSTATUS ApplyKanaFilter(Catalogue& catalogue, const std::string& expression932) {
  if (!catalogue.isOpen()) return kCatalogueNotOpen;
  // A copy is taken so that KorSetFilter gets a writable buffer through data().
  std::string expression = expression932;
  const KORSTATUS status = expression.empty()
                               ? KorClearFilter(catalogue.login(), catalogue.wwwTable())
                               : KorSetFilter(catalogue.login(), catalogue.wwwTable(), expression.data());
  // The all-items tab is reloaded when the filter was set or when the filter was cleared; a failed
  // set keeps the old list.
  if (status == 0 || expression.empty()) catalogue.ReloadAllItemsTab();
  // The filter is cleared again right after the reload, so it is not left in force on the table.
  if (!expression.empty()) KorClearFilter(catalogue.login(), catalogue.wwwTable());
  // Clearing the filter always reports 0, whatever KorClearFilter returned.
  return expression.empty() ? 0 : status;
}

KanaSearchResult KanaSearch(Catalogue& catalogue, std::string_view typed) {
  KanaSearchResult result;
  const KanaFilter filter = KanaFilterExpression(typed, catalogue.readingForms());
  // Refused text never reaches WWW, and searchText stays empty.
  if (!filter.ok) {
    result.status = kCatalogueTextRefused;
    result.problem = filter.problem;
    return result;
  }
  result.status = ApplyKanaFilter(catalogue, filter.expression);
  if (result.status == 0) result.searchText = typed;
  return result;
}

bool MoveUpByAccessCount(Catalogue& catalogue, int tabIndex) {
  std::vector<TabList>& tabs = catalogue.tabs();
  // An out-of-range tab, or a tab with no valid selection, changes nothing and returns false.
  if (tabIndex < 0 || static_cast<std::size_t>(tabIndex) >= tabs.size()) return false;
  TabList& tab = tabs[tabIndex];
  if (tab.selected < 0 || static_cast<std::size_t>(tab.selected) >= tab.entries.size()) return false;
  // The entry is held by reference because its index changes with the move.
  const EntryRef launched = tab.entries[tab.selected];

  const int moved = MoveUp(tab.entries, tab.selected);
  const bool changed = moved != tab.selected;
  tab.selected = moved;
  // The other tabs list the same row (shared, so with its new count): it moves
  // there too, and each selection stays on the entry it was on.
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    if (static_cast<int>(t) == tabIndex) continue;
    std::vector<EntryRef>& entries = tabs[t].entries;
    // The selected entry is remembered before any move, so the selection can be found again
    // afterwards.
    const EntryRef selected = tabs[t].selected >= 0 ? entries[tabs[t].selected] : nullptr;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      // MoveUp only moves an entry to an earlier index, so the forward scan does not meet the
      // moved entry again.
      if (entries[k] == launched) MoveUp(entries, static_cast<int>(k));
    }
    if (selected) {
      tabs[t].selected = static_cast<int>(std::find(entries.begin(), entries.end(), selected) - entries.begin());
    }
  }
  // Only the launched tab decides the result; moves in other tabs are not reported.
  return changed;
}

}  // namespace kor::catalogue
