// The names of a table's files: the extension of the table name chooses the
// schema file's and the data file's extension.
#include <array>
#include <cstring>
#include <string_view>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

struct ExtensionPair {
  std::string_view table;
  std::string_view schema;
  std::string_view data;
};

// The backup, temporary and set-aside names; compared exactly, so ".bak"
// is an extension like any other.
constexpr std::array<ExtensionPair, 3> kSpecialExtensions{{
    {".BAK", ".$BS", ".$BD"},
    {".TMP", ".TBS", ".TBD"},
    {".SEM", ".SBS", ".SBD"},
}};
constexpr std::string_view kSchemaExtension = ".ZBS";
constexpr std::string_view kDataExtension = ".ZBD";

}  // namespace

USHORT DbmMakeFileName(char* pBuff, const char* pName, USHORT wMode) noexcept {
  if (wMode > 1) return kErrUnsupportedMode;
  if (pBuff == nullptr) return kErrUnreachableBlock;
  const std::string_view name(pName != nullptr ? pName : "", pName != nullptr ? strnlen(pName, kTableNameSize) : 0);
  if (name.size() == kTableNameSize) return kScmNameTooLong;
  // The extension is the file name's from its last '.'; neither '/' nor '.'
  // occurs inside a double-byte character, so the bytes can be searched.
  const std::size_t slash = name.rfind('/');
  const std::size_t fileStart = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < fileStart) dot = name.size();
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot);

  std::string_view replacement = wMode == 0 ? kSchemaExtension : kDataExtension;
  if (!extension.empty()) {
    if (wMode == 1) replacement = extension;
    for (const ExtensionPair& pair : kSpecialExtensions) {
      if (extension == pair.table) replacement = wMode == 0 ? pair.schema : pair.data;
    }
  }
  if (stem.size() + replacement.size() >= kTableNameSize) return kScmNameTooLong;
  // (The caller may pass the name's own buffer.)
  std::memmove(pBuff, stem.data(), stem.size());
  std::memmove(pBuff + stem.size(), replacement.data(), replacement.size());
  pBuff[stem.size() + replacement.size()] = '\0';
  return 0;
}

}  // namespace kor
