// Work on a table that moves its files about (a rebuild with its backup and
// set-aside files, a compaction through a temporary table) keeps a work
// journal beside the table while it runs: which work, how far it got, and
// the names of the tables involved. The journal is held open, denying all
// others, for as long as the work runs; a process that ends in the middle
// (killed, crashed) lets go of it, and the next open of the table (or any
// whole-table file operation on its name) finishes or undoes the work from
// the journal, so that the table is whole under its own name again, and
// tells an attached trace window what it did.
#pragma once

#include <string>

#include "kor/kortypes.h"
#include "platform/files/files.h"

namespace kor {

enum class TableWork : BYTE {
  kRebuild = 1,  // DbmCreateTable of a redefined table
  kPack = 2,     // DbmPack
};

// How far the work got; what the next open does when it finds the work
// stopped there. Stored on disk: do not renumber.
enum class WorkPhase : BYTE {
  kBackup = 1,       // rebuild: the backup copy is being made, the table untouched. Removes the backup.
  kKeysInPlace = 2,  // rebuild: the data file's keys are being rebuilt. Puts the backup in place of the table.
  kSetAside = 3,     // rebuild: the table's files go to the set-aside name and new ones are made. Puts the
                     // set-aside files back in place of the table; the backup stays.
  kFinishing = 4,    // the work is done; removes the set-aside files (and the backup when the work would have).
  kPackCopy = 5,     // pack: the temporary table is being filled, the table untouched. Removes the temporary table.
  kPackSwap = 6,     // pack: the temporary table is whole and is moving in, the table's files going to the
                     // backup name. Finishes the moves.
};

#pragma pack(push, 1)
// The journal file, one record; stored on disk: do not reorder. Offset/size:
// magic 0/8 ("KORWORK" and the version 1), work 8/1, phase 9/1, dropBackup
// 10/1 (1: finishing removes the backup), reserved 11/1 (0), then the file
// names of the table, its backup and the other table (without a directory,
// NUL-terminated, zero-filled) at 12/128, 140/128 and 268/128.
struct WorkRecord {
  char magic[8];
  BYTE work;
  BYTE phase;
  BYTE dropBackup;
  BYTE reserved;
  char table[128];
  char backup[128];
  char other[128];
};
#pragma pack(pop)
static_assert(sizeof(WorkRecord) == 396, "work journal record");

// The journal of one piece of work, kept while the object lives. Begin
// writes it (to the disk, before anything of the table changes), Enter
// records each new phase, End removes it once the table is whole under its
// own name. An object that goes without End leaves the journal for the next
// open: what a failure that could not be undone must do.
class WorkJournal {
 public:
  WorkJournal() = default;
  ~WorkJournal();
  WorkJournal(const WorkJournal&) = delete;
  WorkJournal& operator=(const WorkJournal&) = delete;

  // table is the table's name as the work uses it; backup and other (the
  // set-aside name of a rebuild, the temporary table of a pack) are in the
  // same directory. dropBackup: whether finishing removes the backup.
  USHORT Begin(TableWork work, const char* table, const char* backup, const char* other, bool dropBackup) noexcept;
  USHORT Enter(WorkPhase phase) noexcept;
  USHORT Enter(WorkPhase phase, bool dropBackup) noexcept;
  void End() noexcept;

 private:
  USHORT Write() noexcept;
  void Release() noexcept;

  platform::FileHandle handle_ = 0;
  std::string path_;
  WorkRecord record_{};
};

// Finishes or undoes the work that a process left unfinished on table
// fname, if any: 0 when there was none or the table is whole again; 85
// while another process is at the work; else the status of the step that
// failed, the journal staying for a later attempt. Work of this process
// (a nested call of the work itself) is left alone.
USHORT _DbmRecoverTable(const char* fname) noexcept;

// A seam for tests that stop the work at each of its steps: the hook is
// called with the number of the step (from 1 since it was set) before each
// file the whole-table operations delete, move or copy and after each phase
// a journal records. nullptr removes it.
using WorkStepHook = void (*)(unsigned step);
void SetWorkStepHook(WorkStepHook hook) noexcept;
void _DbmWorkStep() noexcept;

}  // namespace kor
