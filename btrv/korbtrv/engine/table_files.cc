// Whole-table file operations on the file pair of a table (deleting,
// renaming, copying, paths) and the backup and set-aside names that the
// rebuild and the compaction of a table keep their old files under.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/engine/table_files_internal.h"
#include "btrv/korbtrv/engine/table_work.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "platform/files/files.h"

namespace kor {

namespace pf = platform;

namespace engine_internal {

// The schema file is read as it is, without waiting: a schema that a
// definition holds denying others is taken for one without an extension.
DataExtension SchemaDataExtension(const char* fname) {
  DataExtension extension{};
  char schema[kTableNameSize];
  if (DbmMakeFileName(schema, fname, 0) != 0) return extension;
  pf::FileHandle file = 0;
  if (pf::FileOpen(schema, pf::OPEN_ACTION_OPEN_IF_EXISTS | pf::OPEN_ACTION_FAIL_IF_NEW,
                   pf::OPEN_ACCESS_READONLY | pf::OPEN_SHARE_DENYNONE, &file) != pf::NO_ERROR) {
    return extension;
  }
  std::vector<BYTE> image(kScmMaxImageSize);
  std::uint32_t read = 0;
  const std::uint32_t rc = pf::FileRead(file, image.data(), static_cast<std::uint32_t>(image.size()), &read);
  pf::FileClose(file);
  auto inf = std::make_unique<SINF>();
  if (rc != pf::NO_ERROR || _ScmParseImage(image.data(), read, inf.get()) != 0) return extension;
  if (inf->version == kScmVersionExtended) {
    std::memcpy(extension.data(), inf->fext, strnlen(inf->fext, extension.size() - 1));
  }
  return extension;
}

USHORT MakeTableFileNames(const char* fname, const DataExtension& extension, TableFileNames* names) {
  for (USHORT mode = 0; mode < kFileKinds; ++mode) {
    if (const USHORT rc = DbmMakeFileName((*names)[mode].data(), fname, mode); rc != 0) return rc;
  }
  const char* slash = std::strrchr(fname, '/');
  if (extension[0] == '\0' || std::strchr(slash != nullptr ? slash + 1 : fname, '.') != nullptr) return 0;
  const std::string data = std::string(fname) + "." + extension.data();
  if (data.size() >= kTableNameSize) return kScmNameTooLong;
  std::memcpy((*names)[1].data(), data.c_str(), data.size() + 1);
  return 0;
}

// The search takes '*' and '?' of the last part as wildcards, legal in
// Linux file names, so each match is compared with the name itself.
bool FileExists(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string_view last = slash != nullptr ? slash + 1 : path;
  pf::FindHandle search = 0;
  pf::FoundFile found;
  if (pf::FindFirst(path, pf::FILE_NORMAL, &search, &found) != pf::NO_ERROR) return false;
  bool exists = found.name == last;
  while (!exists && pf::FindNext(search, &found) == pf::NO_ERROR) exists = found.name == last;
  pf::FindClose(search);
  return exists;
}

}  // namespace engine_internal

namespace {

using engine_internal::DataExtension;
using engine_internal::FileExists;
using engine_internal::kFileKinds;
using engine_internal::MakeTableFileNames;
using engine_internal::SchemaDataExtension;
using engine_internal::TableFileNames;

// The files of table fname, its data file where its own schema puts it.
USHORT TableFiles(const char* fname, TableFileNames* names) {
  return MakeTableFileNames(fname, SchemaDataExtension(fname), names);
}

bool AnyFileExists(const TableFileNames& names) {
  for (const auto& name : names) {
    if (FileExists(name.data())) return true;
  }
  return false;
}

bool ShareAFile(const TableFileNames& first, const TableFileNames& second) {
  for (const auto& a : first) {
    for (const auto& b : second) {
      if (pf::SameFile(a.data(), b.data())) return true;
    }
  }
  return false;
}

// Interrupted work on either table is finished or undone before its files
// are touched.
USHORT RecoverBoth(const char* first, const char* second) {
  if (const USHORT rc = _DbmRecoverTable(first); rc != 0) return rc;
  return _DbmRecoverTable(second);
}

// The backup name of a table (its extension replaced by ".BAK"), and for
// the set-aside name also the first character of the file name replaced by
// '$' — a double-byte character as a whole, so that no lone second byte is
// left behind. pBuff may be the buffer of pName.
USHORT MakeBackupName(char* pBuff, const char* pName, bool setAside) {
  if (pBuff == nullptr) return kErrUnreachableBlock;
  const std::size_t length = pName != nullptr ? strnlen(pName, kTableNameSize) : 0;
  if (length == kTableNameSize) return kScmNameTooLong;
  const std::string name(pName != nullptr ? pName : "", length);
  const std::size_t slash = name.rfind('/');
  const std::size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < fileStart) dot = name.size();

  std::string result = name.substr(0, fileStart);
  std::size_t rest = fileStart;
  if (setAside) {
    result += '$';
    if (rest < dot) {
      const auto first = static_cast<std::uint8_t>(name[rest]);
      const bool doubleByte = rest + 1 < dot && iskanji(first) && iskanji2(static_cast<std::uint8_t>(name[rest + 1]));
      rest += doubleByte ? 2 : 1;
    }
  }
  result.append(name, rest, dot - rest);
  result += ".BAK";
  if (result.size() >= kTableNameSize) return kScmNameTooLong;
  std::memcpy(pBuff, result.c_str(), result.size() + 1);
  return 0;
}

}  // namespace

// A file that is missing is no failure; one that stays (in use, no right
// to remove it) is reported, as the caller would otherwise go on to reuse
// the name over a file it believes gone.
USHORT DbmDrop(const char* fname) noexcept {
  if (const USHORT rc = _DbmRecoverTable(fname); rc != 0) return rc;
  TableFileNames names;
  if (const USHORT rc = TableFiles(fname, &names); rc != 0) return rc;
  USHORT first = 0;
  for (const auto& name : names) {
    _DbmWorkStep();
    const USHORT rc = DlbUnlink(name.data());
    if (rc != 0 && rc != pf::ERROR_FILE_NOT_FOUND && rc != pf::ERROR_PATH_NOT_FOUND && first == 0) first = rc;
  }
  return first;
}

USHORT DbmRename(const char* oldName, const char* newName) noexcept {
  if (const USHORT rc = RecoverBoth(oldName, newName); rc != 0) return rc;
  // The files go under the new name as they are: a data file named by the
  // schema's extension keeps it.
  const DataExtension extension = SchemaDataExtension(oldName);
  TableFileNames from;
  TableFileNames to;
  if (const USHORT rc = MakeTableFileNames(oldName, extension, &from); rc != 0) return rc;
  if (const USHORT rc = MakeTableFileNames(newName, extension, &to); rc != 0) return rc;
  if (AnyFileExists(to)) return pf::ERROR_FILE_EXISTS;
  for (USHORT kind = 0; kind < kFileKinds; ++kind) {
    _DbmWorkStep();
    if (const USHORT rc = DlbRename(from[kind].data(), to[kind].data()); rc != 0) {
      // A table split between two names opens under neither: the files
      // already moved go back (best effort; the first failure is reported).
      while (kind-- > 0) DlbRename(to[kind].data(), from[kind].data());
      return rc;
    }
  }
  return 0;
}

USHORT DbmCopy(USHORT modeFlag, const char* baseName, const char* newName) noexcept {
  if (const USHORT rc = RecoverBoth(baseName, newName); rc != 0) return rc;
  const DataExtension extension = SchemaDataExtension(baseName);
  TableFileNames to;
  if (modeFlag != 0) {
    if (const USHORT rc = TableFiles(newName, &to); rc != 0) return rc;
    return AnyFileExists(to) ? pf::ERROR_FILE_EXISTS : 0;
  }
  TableFileNames from;
  if (const USHORT rc = MakeTableFileNames(baseName, extension, &from); rc != 0) return rc;
  if (const USHORT rc = MakeTableFileNames(newName, extension, &to); rc != 0) return rc;
  // Copying a file over another of the same table would destroy it.
  if (ShareAFile(from, to)) return kErrSameTableFile;
  for (USHORT kind = 0; kind < kFileKinds; ++kind) {
    _DbmWorkStep();
    if (const USHORT rc = DlbCopy(from[kind].data(), to[kind].data()); rc != 0) return rc;
  }
  return 0;
}

USHORT _DbmDistinctTables(const char* first, const char* second) noexcept {
  TableFileNames a;
  TableFileNames b;
  if (const USHORT rc = MakeTableFileNames(first, DataExtension{}, &a); rc != 0) return rc;
  if (const USHORT rc = MakeTableFileNames(second, DataExtension{}, &b); rc != 0) return rc;
  return ShareAFile(a, b) ? kErrSameTableFile : 0;
}

USHORT DbmMakePath(char* pPath, const char* fname, USHORT mode) noexcept {
  return DbmMakeFileName(pPath, fname, mode);
}

USHORT DbmMakeBakID(char* pBuff, const char* pName) noexcept { return MakeBackupName(pBuff, pName, false); }

USHORT DbmMakeBakID2(char* pBuff, const char* pName) noexcept { return MakeBackupName(pBuff, pName, true); }

}  // namespace kor
