// Checks of the entry dialogs' fields and the tab rules.
#include "catalogue/core/entry_form.h"

#include <cstdlib>

#include "catalogue/core/text.h"

namespace kor::catalogue {
namespace {

struct FieldText {
  const std::string& typed;
  USHORT field;
  const char* label;
};

// The text of one control converted for its field, or the message refusing it.
std::optional<std::string> TakeText(const FieldText& text, InfoEntry& entry) {
  std::optional<std::string> converted = TypedToCp932(text.typed);
  if (!converted) {
    return std::string(text.label) + "「" + text.typed + "」には記録できない文字が含まれています";
  }
  if (converted->size() > kEntryFieldLimit[text.field]) {
    return std::string(text.label) + "が長過ぎます（" + std::to_string(kEntryFieldLimit[text.field]) +
           "バイトまで、全角文字は2バイトです）";
  }
  entry[text.field] = std::move(*converted);
  return std::nullopt;
}

// The first tab before the all-items tab whose name is `name`, or -1.
int TabNamed(const Catalogue& catalogue, const std::string& name) {
  const std::vector<CategoryRow>& rows = catalogue.categories();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].code.empty() && rows[i].code[0] == '.') break;
    if (rows[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::optional<std::string> BuildEntry(const Catalogue& catalogue, const EntryForm& form, InfoEntry& entry) {
  InfoEntry built = entry;
  const FieldText texts[] = {
      {form.infoName, kInfoName, "情報名"},        {form.provider, kProvider, "提供者／会社"},
      {form.charge, kCharge, "付加料金"},          {form.content, kContent, "接続内容"},
      {form.summary, kSummary, "情報の概要"},      {form.kana, kKana, "カナ検索項目"},
      {form.memo, kMemo, "メモ"},                  {form.category1, kCategory1Name, "分類"},
      {form.category2, kCategory2Name, "分類２"},  {form.country, kCountryName, "提供国"},
  };
  for (const FieldText& text : texts) {
    if (std::optional<std::string> problem = TakeText(text, built)) return problem;
    if (text.field == kInfoName && built[kInfoName].empty()) return std::string("情報名を入力して下さい");
    if (text.field == kContent && built[kContent].empty()) return std::string("接続内容を入力して下さい");
  }

  if (const int tab = TabNamed(catalogue, built[kCategory1Name]); tab >= 0) {
    built[kCategory1Code] = catalogue.categories()[tab].code;
  }
  if (const int tab = TabNamed(catalogue, built[kCategory2Name]); tab >= 0) {
    built[kCategory2Code] = catalogue.categories()[tab].code;
  } else {
    built[kCategory2Code].clear();
    built[kCategory2Name].clear();
  }
  for (const CountryRow& country : catalogue.countries()) {
    if (country.name == built[kCountryName]) {
      built[kCountryCode] = country.code;
      break;
    }
  }

  static const char* const kKindNames[] = {"インターネット", "ベルモル", "ハードディスク"};
  if (form.kind >= 1 && form.kind <= 3) {
    built[kKind] = std::to_string(form.kind);
    built[kKindName] = ToCp932OrEmpty(kKindNames[form.kind - 1]);
  } else {
    built[kKind] = "0";
  }
  entry = std::move(built);
  return std::nullopt;
}

std::optional<std::string> AddTab(Catalogue& catalogue, std::string_view name) {
  std::optional<std::string> name932 = TypedToCp932(name);
  if (!name932) return "タブ名「" + std::string(name) + "」には記録できない文字が含まれています";
  if (name932->size() > kTabNameLimit) {
    return "タブ名が長過ぎます（" + std::to_string(kTabNameLimit) + "バイトまで、全角文字は2バイトです）";
  }
  std::vector<CategoryRow>& rows = catalogue.categories();
  long highest = 30000;
  for (const CategoryRow& row : rows) {
    const long code = std::strtol(row.code.c_str(), nullptr, 10);
    if (code > highest && code < 32767) highest = code;
    if (row.name == *name932) return std::string("同一名のタブがあります\n追加できません");
  }
  if (rows.size() >= kMostTabs) return std::string("タブが多過ぎます。追加できません。");

  CategoryRow added{0, std::to_string(highest + 1), std::move(*name932), "#290"};
  if (const KORSTATUS status = catalogue.InsertCategory(added); status != 0) {
    return "タブを追加できません" + StatusWords(status);
  }
  // The new tab takes the slot of the all-items tab, which moves one down.
  std::size_t slot = 0;
  while (slot < rows.size() && (rows[slot].code.empty() || rows[slot].code[0] != '.')) ++slot;
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(slot), std::move(added));
  return std::nullopt;
}

std::optional<std::string> DeleteTab(Catalogue& catalogue, std::string_view name) {
  const std::optional<std::string> name932 = TypedToCp932(name);
  std::vector<CategoryRow>& rows = catalogue.categories();
  std::size_t slot = 0;
  while (slot < rows.size() && (!name932 || rows[slot].name != *name932)) ++slot;
  if (slot == rows.size()) return std::string("タブ名が一致しません\n削除できません");
  const std::vector<TabList>& tabs = catalogue.tabs();
  if (slot < tabs.size() && !tabs[slot].entries.empty()) {
    return std::string("削除しようとしたタブに情報が存在しています\n削除できません");
  }
  if (!rows[slot].code.empty() && rows[slot].code[0] == '.') {
    return std::string("全項目のタブは削除できません");
  }
  if (const KORSTATUS status = catalogue.DeleteCategory(rows[slot]); status != 0) {
    return "タブを削除できません" + StatusWords(status);
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(slot));
  return std::nullopt;
}

}  // namespace kor::catalogue
