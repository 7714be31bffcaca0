// Reading the installation list and the progress of copying it.
#include "installer/core/installation_list.h"

#include <cctype>
#include <cstdlib>

namespace kor::installer {
namespace {

// Only space and tab count as blanks; they are skipped between the letter (or subtype) and the
// value, and they end the value.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// A value stops at a blank or at either line-end character, so a CR before LF never joins the
// value and anything after the first blank is dropped.
bool EndsValue(char c) { return IsBlank(c) || c == '\n' || c == '\r'; }

}  // namespace

InstallationList ReadInstallationList(std::string_view text) {
  InstallationList list;
  std::size_t at = 0;
  // Moves past the rest of the current line and its line feed; on a last line with no line feed it
  // stops at the end of the text.
  auto skipLine = [&] {
    while (at < text.size() && text[at] != '\n') ++at;
    if (at < text.size()) ++at;
  };
  while (at < text.size()) {
    // Only the first column is read, upper-cased, so 'fr' and 'FR' read the same; an empty line, a
    // line starting with a blank and a lone CR line are all skipped whole.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
    if (std::string_view("DEFMNPSUW").find(letter) == std::string_view::npos || letter == '\0') {
      skipLine();
      continue;
    }
    ListRecord record;
    record.letter = letter;
    ++at;
    // The subtype is the character right after D, F or M unless it ends a value, e.g. 'FR A' gives
    // subtype R and value A, but 'F A' gives no subtype.
    if ((letter == 'D' || letter == 'F' || letter == 'M') && at < text.size() && !EndsValue(text[at])) {
      record.subtype = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
    }
    while (at < text.size() && IsBlank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !EndsValue(text[at])) ++at;
    record.value.assign(text.substr(start, at - start));
    skipLine();

    // Header fields are taken wherever they appear, after E too, and a later one overwrites an
    // earlier one; strtol makes a non-numeric N into 0, which ListProblem refuses as below 1.
    if (letter == 'U') list.productName = record.value;
    if (letter == 'N') list.mediaCount = std::strtol(record.value.c_str(), nullptr, 10);
    if (letter == 'D' && record.subtype == 'F') list.defaultDirectory = record.value;
    list.records.push_back(std::move(record));
  }
  return list;
}

std::optional<std::string> ListProblem(const InstallationList& list) {
  if (!list.mediaCount) return std::string("インストールリストに媒体の数（N）がありません。");
  if (*list.mediaCount < 1) return std::string("インストールリストの媒体の数（N）が 1 未満です。");
  // Only S records before the first E are checked, because CopyRecords stops there.
  for (const ListRecord& record : CopyRecords(list)) {
    if (record.letter == 'S' && std::strtol(record.value.c_str(), nullptr, 10) < 1) {
      return "インストールリストのファイル数（S " + record.value + "）が 1 未満です。";
    }
  }
  return std::nullopt;
}

std::vector<ListRecord> CopyRecords(const InstallationList& list) {
  std::vector<ListRecord> records;
  for (const ListRecord& record : list.records) {
    if (record.letter == 'E') break;
    records.push_back(record);
  }
  return records;
}

std::vector<ListRecord> ObjectRecords(const InstallationList& list) {
  std::vector<ListRecord> records;
  bool afterEnd = false;
  for (const ListRecord& record : list.records) {
    // Pushing before the E test leaves the first E out but keeps any later E as an object record.
    if (afterEnd) records.push_back(record);
    if (record.letter == 'E') afterEnd = true;
  }
  return records;
}

unsigned ProgressAtMedium(long mediaCount, long mediumIndex) {
  return static_cast<unsigned>(mediumIndex * 100 / mediaCount);
}

unsigned ProgressAfterFile(long mediaCount, long mediumIndex, long fileIndex, long filesOnMedium) {
  // The share of one medium is truncated before scaling, e.g. 3 media, medium 2, file 7 of 7:
  // 33*7/7 + 200/3 = 33 + 66 = 99.
  return static_cast<unsigned>((100 / mediaCount) * fileIndex / filesOnMedium + mediumIndex * 100 / mediaCount);
}

}  // namespace kor::installer
