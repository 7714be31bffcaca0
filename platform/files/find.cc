// Directory searches: the names in one directory that match a pattern with
// the wildcards '*' (any run of characters) and '?' (one character). The
// matches are collected when the search starts and handed out one by one.
// Matching is by whole characters and exact case; no other byte is special,
// so '[' and the backslash (a trail byte of many double-byte characters)
// are ordinary name characters.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/files/file_internal.h"
#include "platform/files/files.h"
#include "platform/handles/handle_table.h"
#include "platform/text/cp932.h"

namespace kor::platform {
namespace {

using files_internal::FileOperation;

struct Search {
  std::vector<FoundFile> matches;
  std::size_t next = 0;
};

struct SearchTable {
  std::mutex mutex;
  HandleTable<Search> searches;
};

SearchTable& Searches() {
  static SearchTable* table = new SearchTable;
  return *table;
}

// Length of the UTF-8 character that starts with byte b (1 for a stray byte).
std::size_t CharacterLength(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

std::string_view FirstCharacter(std::string_view text) {
  return text.substr(0, std::min(text.size(), CharacterLength(static_cast<unsigned char>(text[0]))));
}

// Wildcard match; after a '*' the earliest continuation is tried first and
// the star widened one character on a mismatch, so the work stays
// proportional to pattern length times name length.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    const std::string_view nameChar = FirstCharacter(name.substr(n));
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    if (p < pattern.size()) {
      const std::string_view patternChar = FirstCharacter(pattern.substr(p));
      if (patternChar == "?" || patternChar == nameChar) {
        p += patternChar.size();
        n += nameChar.size();
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    starN += FirstCharacter(name.substr(starN)).size();
    p = starP;
    n = starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool Wanted(bool directory, std::uint32_t attributes) {
  if ((attributes & MUST_HAVE_DIRECTORY) != 0) return directory;
  return !directory || (attributes & FILE_DIRECTORY) != 0;
}

std::uint32_t Collect(const std::string& pattern, std::uint32_t attributes, std::vector<FoundFile>* matches) {
  const std::size_t slash = pattern.find_last_of('/');
  const std::string directory = files_internal::DirectoryOf(pattern);
  const std::string namePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return files_internal::RcFromErrno(errno, FileOperation::kGeneral, pattern.c_str());
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !WildcardMatch(namePattern, name)) continue;
    struct stat st;
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0) continue;
    const bool isDirectory = S_ISDIR(st.st_mode);
    if ((!isDirectory && !S_ISREG(st.st_mode)) || !Wanted(isDirectory, attributes)) continue;
    TextConversion cp932 = Utf8ToCp932(name);
    if (!cp932.ok) continue;
    matches->push_back(FoundFile{std::move(cp932.text), isDirectory, isDirectory ? 0 : st.st_size});
  }
  std::sort(matches->begin(), matches->end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return NO_ERROR;
}

}  // namespace

std::uint32_t FindFirst(const char* pattern, std::uint32_t attributes, FindHandle* handle, FoundFile* found) {
  if (handle != nullptr) *handle = 0;
  std::string native;
  if (const std::uint32_t rc = files_internal::NativeName(pattern, &native); rc != NO_ERROR) return rc;
  auto search = std::make_unique<Search>();
  if (const std::uint32_t rc = Collect(native, attributes, &search->matches); rc != NO_ERROR) return rc;
  if (search->matches.empty()) return ERROR_NO_MORE_FILES;
  if (found != nullptr) *found = search->matches.front();
  if (handle == nullptr) return NO_ERROR;
  search->next = 1;
  SearchTable& table = Searches();
  std::lock_guard<std::mutex> guard(table.mutex);
  *handle = table.searches.Add(std::move(search));
  return *handle != 0 ? NO_ERROR : ERROR_NO_MORE_SEARCH_HANDLES;
}

std::uint32_t FindNext(FindHandle handle, FoundFile* found) {
  SearchTable& table = Searches();
  std::lock_guard<std::mutex> guard(table.mutex);
  Search* search = table.searches.Find(handle);
  if (search == nullptr) return ERROR_INVALID_HANDLE;
  if (search->next >= search->matches.size()) return ERROR_NO_MORE_FILES;
  if (found != nullptr) *found = search->matches[search->next];
  ++search->next;
  return NO_ERROR;
}

std::uint32_t FindClose(FindHandle handle) {
  SearchTable& table = Searches();
  std::lock_guard<std::mutex> guard(table.mutex);
  return table.searches.Remove(handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

}  // namespace kor::platform
