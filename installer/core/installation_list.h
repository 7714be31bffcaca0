// The installation list INST.INF: its records (product name, number of
// media, default directory, the files of each medium, the end of the file
// list, and the desktop folder and program entries after it), read byte by
// byte with the list's line rules, and the progress figures of a copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kor::installer {

struct ListRecord {
  char letter = 0;   // upper case: D E F M N P S U W
  char subtype = 0;  // upper case, for D, F and M; 0 otherwise
  std::string value;
};

struct InstallationList {
  std::string productName;       // U
  std::string defaultDirectory;  // DF
  std::optional<long> mediaCount;  // N
  std::vector<ListRecord> records;  // every record, in order
};

// Reads a list. A record line starts with its letter (either case) in the
// first column, D, F and M followed at once by a subtype letter; blanks and
// tabs are skipped and the value runs to the next blank, tab or line end.
// Other lines (comments, empty lines) are skipped; a carriage return before
// a line feed ends the line like the line feed.
InstallationList ReadInstallationList(std::string_view text);

// Why a list cannot be installed from, or nothing: every progress figure
// divides by the number of media and by the files of each medium.
std::optional<std::string> ListProblem(const InstallationList& list);

// The records of the copy (up to the first E) and the desktop records after it.
std::vector<ListRecord> CopyRecords(const InstallationList& list);
std::vector<ListRecord> ObjectRecords(const InstallationList& list);

// Progress in percent when medium `mediumIndex` (from 0) begins, and after
// file `fileIndex` (from 1) of `filesOnMedium` on medium `mediumIndex`.
unsigned ProgressAtMedium(long mediaCount, long mediumIndex);
unsigned ProgressAfterFile(long mediaCount, long mediumIndex, long fileIndex, long filesOnMedium);

}  // namespace kor::installer
