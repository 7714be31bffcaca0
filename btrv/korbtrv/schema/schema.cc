// The schema records behind their handles: opening, attaching to files,
// writing and closing, the stamps' clock, and the layout and key-reference
// rules shared by the editing calls.
#include <cstring>
#include <memory>
#include <new>

#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/schema/schema_internal.h"
#include "platform/files/files.h"
#include "platform/handles/handle_table.h"

namespace kor {
namespace {

namespace pf = platform;
using namespace schema_internal;

// The function-local static builds the table on first use and shares it across all schema calls.
pf::HandleTable<SINF>& Schemas() {
  static pf::HandleTable<SINF> table;
  return table;
}

// The file library reports system errors offset by kDlbErrorBase; these are its statuses for a
// missing file and for a file that already exists.
constexpr USHORT kNotFound = kDlbErrorBase + pf::ERROR_FILE_NOT_FOUND;
constexpr USHORT kExists = kDlbErrorBase + pf::ERROR_FILE_EXISTS;

// Opens the file of a schema mode. Read-write modes open an existing file
// as it is (a new schema replaces its bytes only when it is written) or
// create a new one, and report which happened, so that a schema file that
// never received a schema can be removed again.
USHORT OpenSchemaFile(const char* path, USHORT mode, HFILE* hf, bool* created) {
  *created = false;
  if (mode == kScmReadOnly) {
    return DlbOpen(hf, path, pf::OPEN_ACTION_OPEN_IF_EXISTS | pf::OPEN_ACTION_FAIL_IF_NEW,
                   pf::OPEN_ACCESS_READONLY | pf::OPEN_SHARE_DENYWRITE);
  }
  constexpr ULONG access = pf::OPEN_ACCESS_READWRITE | pf::OPEN_SHARE_DENYREADWRITE;
  USHORT rc = 0;
  // Another process may create or delete the file between the two opens.
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = DlbOpen(hf, path, pf::OPEN_ACTION_OPEN_IF_EXISTS | pf::OPEN_ACTION_FAIL_IF_NEW, access);
    if (rc != kNotFound) return rc;
    rc = DlbOpen(hf, path, pf::OPEN_ACTION_CREATE_IF_NEW | pf::OPEN_ACTION_FAIL_IF_EXISTS, access);
    if (rc == 0) {
      *created = true;
      return 0;
    }
    if (rc != kExists) return rc;
  }
  return rc;
}

// Closes the schema's file; a file that this schema created and never wrote
// holds no schema and goes.
void ReleaseFile(SINF* s) {
  // hf 0 means no file is open, so there is nothing to close.
  if (s->hf == 0) return;
  DlbClose(s->hf);
  // Only a file created for a new schema is removed; an existing file attached in kScmNew mode
  // keeps its bytes.
  if (s->mode == kScmNew && s->created) DlbUnlink(s->fname);
  s->hf = 0;
  s->created = false;
}

USHORT AttachFile(SINF* s, const char* fname, USHORT oMode) {
  // Modes above kScmNoFile fall back to read-only.
  const USHORT mode = oMode > kScmNoFile ? USHORT{kScmReadOnly} : oMode;
  const char* source = fname != nullptr ? fname : s->fname;
  char path[kScmPathSize];
  // The source may be s->fname itself, which is cleared below, so the name is copied to a local
  // buffer first. A name with no terminator within kScmPathSize bytes is refused.
  const std::size_t length = strnlen(source, sizeof path);
  if (length == sizeof path) return kScmNameTooLong;
  std::memcpy(path, source, length + 1);
  HFILE hf = 0;
  bool created = false;
  if (mode != kScmNoFile) {
    // The new file is opened before the old one is released, so a failed open leaves the schema on
    // its old file.
    if (const USHORT rc = OpenSchemaFile(path, mode, &hf, &created); rc != 0) return rc;
  }
  ReleaseFile(s);
  std::memset(s->fname, 0, sizeof s->fname);
  std::memcpy(s->fname, path, length + 1);
  s->mode = mode;
  s->hf = hf;
  s->created = created;
  // The schema is now marked unwritten for the newly attached file; ScmOpen clears this again.
  s->modify = 1;
  return 0;
}

}  // namespace

namespace schema_internal {

void ResetTables(SINF* s) {
  s->field = FTBL{};
  s->index = ITBL{};
  s->xfield = XFTBL{};
  s->xindex = XITBL{};
  // Identity order: with count 0, every slot is free and sits at its own position.
  for (USHORT i = 0; i < kScmMaxFields; ++i) s->field.order[i] = s->xfield.order[i] = i;
  for (USHORT i = 0; i < kScmMaxIndexes; ++i) s->index.order[i] = s->xindex.order[i] = i;
}

// The sum is kept in 32 bits and clamped to 0xFFFF. A zero-length field takes no space, not even
// its header. Example: fldhed 2 and lengths 4, 0, 10 give 6 + 12 = 18.
USHORT LaidOutLength(const SINF& s, USHORT fldhed) {
  std::uint32_t offset = 0;
  for (USHORT p = 0; p < s.field.count; ++p) {
    const ITEM& item = s.field.item[s.field.order[p]];
    if (item.leng != 0) offset += fldhed + item.leng;
  }
  return offset > 0xFFFF ? 0xFFFF : static_cast<USHORT>(offset);
}

// Offsets follow position order, and a zero-length field shares the offset of the field after it.
// Type 5 fields are then moved to reclen, past the fixed part.
void Layout(SINF* s) {
  USHORT offset = 0;
  for (USHORT p = 0; p < s->field.count; ++p) {
    ITEM& item = s->field.item[s->field.order[p]];
    item.offs = offset;
    if (item.leng != 0) offset = static_cast<USHORT>(offset + s->fldhed + item.leng);
  }
  s->reclen = offset;
  for (USHORT p = 0; p < s->field.count; ++p) {
    ITEM& item = s->field.item[s->field.order[p]];
    if (item.type == 5) item.offs = s->reclen;
  }
}

// Free slots lie at positions from count on, so they yield nullopt.
std::optional<USHORT> PositionOfSlot(const FTBL& field, USHORT slot) {
  for (USHORT p = 0; p < field.count; ++p) {
    if (field.order[p] == slot) return p;
  }
  return std::nullopt;
}

// In memory kfno holds slots, so each field's kref counts the segments of all indexes that use
// that slot, and kttl counts all segments.
void CountKeyReferences(SINF* s) {
  for (ITEM& item : s->field.item) item.kref = 0;
  s->index.kttl = 0;
  for (USHORT p = 0; p < s->index.count; ++p) {
    const KTBL& key = s->index.ktbl[s->index.order[p]];
    for (USHORT k = 0; k < key.kcnt; ++k) ++s->field.item[key.kfno[k]].kref;
    s->index.kttl = static_cast<USHORT>(s->index.kttl + key.kcnt);
  }
}

void CopyDefinition(const SINF& from, SINF* to) {
  // The file name, mode, handle, version, fext and modify flag of the target are left as they are.
  if (&from == to) return;
  std::memcpy(to->comment, from.comment, sizeof to->comment);
  to->create = from.create;
  to->update = from.update;
  to->reclen = from.reclen;
  to->reched = from.reched;
  to->fldhed = from.fldhed;
  to->field = from.field;
  to->index = from.index;
  to->xfield = from.xfield;
  to->xindex = from.xindex;
}

}  // namespace schema_internal

STIM _ScmNow() noexcept {
  const pf::DateTime now = pf::CurrentDateTime();
  return STIM{now.dayOfWeek, now.second, now.minute, now.hour, now.day, now.month, now.year};
}

SINF* _ScmBeginTask(LHANDLE hScm) noexcept { return Schemas().Find(hScm); }

void _ScmEndTask(SINF*) noexcept {}

const ITEM* _ScmFieldAt(const SINF& inf, USHORT fno, USHORT* pslot) noexcept {
  if (fno >= inf.field.count) return nullptr;
  const USHORT slot = inf.field.order[fno];
  if (pslot != nullptr) *pslot = slot;
  return &inf.field.item[slot];
}

USHORT ScmOpen(LHANDLE* phScm, const char* fname, USHORT oMode, USHORT xFlag) noexcept {
  if (phScm == nullptr) return kScmBadMode;
  *phScm = 0xFFFFFFFFu;
  std::unique_ptr<SINF> inf(new (std::nothrow) SINF{});
  if (!inf) return kScmNoMemory;
  inf->mode = kScmNew;
  inf->version = xFlag != 0 ? kScmVersionExtended : kScmVersionStandard;
  inf->create = inf->update = _ScmNow();
  ResetTables(inf.get());
  const LHANDLE handle = Schemas().Add(std::move(inf));
  // The table signals failure with handle 0.
  if (handle == 0) return kScmNoMemory;
  SINF* s = Schemas().Find(handle);
  if (oMode != kScmNoFile) {
    USHORT rc = AttachFile(s, fname != nullptr ? fname : "", oMode);
    if (rc == 0 && (s->mode == kScmReadOnly || s->mode == kScmReadWrite)) {
      rc = ReadSchemaFile(s);
      if (rc != 0) {
        // Nothing was read: a file that this open created is not left behind.
        s->mode = kScmNew;
        ReleaseFile(s);
      }
    }
    if (rc != 0) {
      Schemas().Remove(handle);
      return rc;
    }
  }
  // Attaching marked the schema changed; clearing it means ScmUpdate writes nothing until an edit.
  s->modify = 0;
  *phScm = handle;
  return 0;
}

USHORT ScmOpenFile(LHANDLE hScm, const char* fname, USHORT oMode) noexcept {
  SINF* s = Schemas().Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  // Unlike ScmOpen, nothing is read, and the schema stays marked changed, so the next ScmUpdate
  // writes the current schema into the new file.
  return AttachFile(s, fname, oMode);
}

USHORT ScmUpdate(LHANDLE hScm) noexcept {
  SINF* s = Schemas().Find(hScm);
  if (s == nullptr) return kScmBadHandle;
  // Writing is skipped when no file is open, nothing has changed, or the file is read-only.
  if (s->hf == 0 || s->modify == 0 || s->mode == kScmReadOnly) return 0;
  if (const USHORT rc = WriteSchemaFile(s); rc != 0) return rc;
  s->modify = 0;
  return 0;
}

USHORT ScmClose(LHANDLE hScm) noexcept {
  // The handle is removed first, so it is invalid even when the close fails.
  std::unique_ptr<SINF> s = Schemas().Remove(hScm);
  if (!s) return kScmBadHandle;
  USHORT rc = 0;
  if (s->hf != 0) {
    rc = DlbClose(s->hf);
    if (s->mode == kScmNew && s->created) DlbUnlink(s->fname);
  }
  return rc;
}

// The file is removed by name, whether or not a schema has it open.
USHORT ScmDropFile(const char* fname) noexcept { return DlbUnlink(fname); }

}  // namespace kor
