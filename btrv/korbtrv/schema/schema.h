// The schema manager: the schema file beside each table's data file (its
// fields, indexes and key segments in the standard or the extended layout),
// the in-memory schema record reached through a checked 32-bit handle, and
// the calls that query, edit, compare and write it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "btrv/korbtrv/dlb/dlb.h"
#include "kor/korapi.h"

namespace kor {

struct BTBL;

// Statuses of the schema calls. File failures come from the file library
// (600 + the system's code, 629 short write, 630 short read).
enum ScmErrNo : USHORT {
  kScmBadHandle = 400,        // the handle leads to no schema record
  kScmBadVersion = 401,       // neither 0x0201 nor 0x0202
  kScmBadField = 402,         // field position out of range
  kScmBadIndex = 403,         // index position out of range
  kScmBadKey = 404,           // key segment position out of range
  kScmBadMode = 405,          // the call has no such mode, or the mode's value is missing
  kScmFieldInKey = 406,       // the field is used by a key segment
  kScmNotFound = 407,         // no field, index or segment of that name
  kScmNoSearchIndex = 408,    // no single-segment index on the field
  kScmNameTooLong = 409,      // name, comment or path too long
  kScmKeyTooLong = 410,       // key length over 255
  kScmRecordTooLong = 411,    // record length over 4090
  kScmTooManyFields = 412,
  kScmTooManyIndexes = 413,
  kScmTooManySegments = 414,  // 16 in the index or 23 in all indexes
  kScmNoMemory = 415,
  kScmFieldGone = 416,        // a key segment's field is not among the fields
};

inline constexpr USHORT kScmVersionStandard = 0x0201;
inline constexpr USHORT kScmVersionExtended = 0x0202;

// The ways a schema holds its file (SINF::mode, and oMode of ScmOpen).
enum ScmFileMode : USHORT {
  kScmReadOnly = 0,   // existing file, others may read but not write
  kScmReadWrite = 1,  // existing or new file, others denied all access
  kScmNew = 2,        // a new schema not yet written; others denied all access
  kScmNoFile = 3,     // memory only
};

inline constexpr USHORT kScmMaxFields = 256;
inline constexpr USHORT kScmMaxIndexes = 23;
inline constexpr USHORT kScmMaxSegments = 16;     // per index
inline constexpr USHORT kScmMaxAllSegments = 23;  // in all indexes together
inline constexpr USHORT kScmMaxName = 20;         // characters of a field or index name
inline constexpr USHORT kScmMaxComment = 61;
inline constexpr USHORT kScmMaxKeyLength = 255;
inline constexpr USHORT kScmMaxRecordLength = 4090;  // record header plus fixed part
inline constexpr USHORT kScmPathSize = 128;

// Modes of ScmQueryField / ScmQueryKey / ScmQueryIndex that are not plain
// field numbers.
inline constexpr USHORT kScmModeCount = 0xFFFF;
inline constexpr USHORT kScmModeFind = 0xFFFE;
inline constexpr USHORT kScmModeSegmentField = 0xFFFD;

#pragma pack(push, 1)

// Date and time stamp, 8 bytes. Offset/size: weekday 0/1 (0 = Sunday),
// second 1/1, minute 2/1, hour 3/1, day 4/1, month 5/1, year 6/2.
struct STIM {
  BYTE weekday;
  BYTE second;
  BYTE minute;
  BYTE hour;
  BYTE day;
  BYTE month;
  USHORT year;
};

// File header, 122 bytes at offset 0; stored on disk, do not reorder.
// Offset/size: title 0/32, version 32/2, comment 34/62, create 96/8,
// update 104/8, reclen 112/2, reched 114/2, fldhed 116/2, fcnt 118/2,
// icnt 120/2.
struct SHED {
  char title[32];
  USHORT version;
  char comment[62];
  STIM create;
  STIM update;
  USHORT reclen;
  USHORT reched;
  USHORT fldhed;
  USHORT fcnt;
  USHORT icnt;
};

// Field record of both layouts in memory and of the standard layout on disk
// (34 bytes): the caller's field descriptor.
using ITEM = SCMPARAMS;

// Index record, 74 bytes; stored on disk (standard layout), do not reorder.
// Offset/size: name 0/22, klen 22/2, kcnt 24/2, kfno 26/32, katt 58/16.
// On disk kfno holds field positions, in memory field slots.
struct KTBL {
  char name[22];
  USHORT klen;
  USHORT kcnt;
  USHORT kfno[16];
  BYTE katt[16];
};

// Extended field record, 34 bytes; stored on disk, do not reorder.
// Offset/size: name 0/21, xtype 21/1, then as ITEM from offset 22.
struct XITEM {
  char name[21];
  BYTE xtype;
  USHORT offs;
  USHORT leng;
  USHORT ldsp;
  USHORT lsyo;
  BYTE type;
  BYTE attr;
  BYTE init;
  BYTE kref;
};

// Extended index record, 106 bytes; stored on disk, do not reorder.
// Offset/size: name 0/22, klen 22/2, kcnt 24/2, xkoffs 26/32, xklen 58/32,
// katt 90/16.
struct XKTBL {
  char name[22];
  USHORT klen;
  USHORT kcnt;
  USHORT xkoffs[16];
  USHORT xklen[16];
  BYTE katt[16];
};

#pragma pack(pop)

static_assert(sizeof(STIM) == 8 && sizeof(SHED) == 122, "schema header layout");
static_assert(sizeof(ITEM) == 34 && sizeof(XITEM) == 34, "schema field record layout");
static_assert(sizeof(KTBL) == 74 && sizeof(XKTBL) == 106, "schema index record layout");

// The largest schema image: header, 256 field records, 23 extended index
// records and the 4-byte trailer.
inline constexpr std::size_t kScmMaxImageSize =
    sizeof(SHED) + kScmMaxFields * sizeof(XITEM) + kScmMaxIndexes * sizeof(XKTBL) + 4;

// Field table: order maps a position to a slot of item; positions from
// count on hold the free slots.
struct FTBL {
  USHORT count;
  USHORT order[kScmMaxFields];
  ITEM item[kScmMaxFields];
};

// Index table; kttl is the number of key segments of all indexes.
struct ITBL {
  USHORT kttl;
  USHORT count;
  USHORT order[kScmMaxIndexes];
  KTBL ktbl[kScmMaxIndexes];
};

struct XFTBL {
  USHORT count;
  USHORT order[kScmMaxFields];
  XITEM item[kScmMaxFields];
};

struct XITBL {
  USHORT kttl;
  USHORT count;
  USHORT order[kScmMaxIndexes];
  XKTBL ktbl[kScmMaxIndexes];
};

// One open schema. xfield and xindex share the slots of field and index:
// they carry the extended type of each field and the segment offsets and
// lengths of the extended layout.
struct SINF {
  char fname[kScmPathSize];
  USHORT version;
  char comment[62];
  STIM create;
  STIM update;
  USHORT reclen;
  USHORT reched;
  USHORT fldhed;
  USHORT mode;     // ScmFileMode
  HFILE hf;        // 0: no file open
  USHORT modify;   // 1: changes not yet written
  char fext[4];    // data-file extension of the extended layout
  FTBL field;
  ITBL index;
  XFTBL xfield;
  XITBL xindex;
  bool created;    // the file did not exist before this schema opened it
};

// The stamp of now, from the platform clock (which tests can fix).
STIM _ScmNow() noexcept;

// Opening, writing and closing. ScmOpen sets *phScm to 0xFFFFFFFF first and
// to the new handle on success; oMode 0 and 1 read the file, 2 attaches a
// new schema to it (an existing file keeps its bytes until the first write),
// 3 keeps the schema in memory. A non-zero xFlag gives a new schema the
// extended layout.
USHORT ScmOpen(LHANDLE* phScm, const char* fname, USHORT oMode, USHORT xFlag) noexcept;
USHORT ScmOpenFile(LHANDLE hScm, const char* fname, USHORT oMode) noexcept;
// Writes the complete image beside the old one inside the file first, so
// that a failure or a crash at any moment leaves a readable schema; the
// file stays open with its deny mode throughout.
USHORT ScmUpdate(LHANDLE hScm) noexcept;
USHORT ScmClose(LHANDLE hScm) noexcept;
USHORT ScmDropFile(const char* fname) noexcept;

// Fields, indexes and key segments, addressed by position. pval carries a
// 16-bit word for numeric modes, a string for names and comments, an 8-byte
// STIM for stamps and a SCMPARAMS for mode 0 of fields.
USHORT ScmAddField(LHANDLE hScm, PUSHORT pfno, const char* name) noexcept;
USHORT ScmQueryField(LHANDLE hScm, PUSHORT pfno, USHORT mode, PVOID pval) noexcept;
USHORT ScmModifyField(LHANDLE hScm, USHORT fno, USHORT mode, const void* pval) noexcept;
USHORT ScmDropField(LHANDLE hScm, USHORT fno) noexcept;
USHORT ScmAddIndex(LHANDLE hScm, PUSHORT pino, const char* name) noexcept;
USHORT ScmQueryIndex(LHANDLE hScm, PUSHORT pino, USHORT mode, PVOID pval) noexcept;
USHORT ScmModifyIndex(LHANDLE hScm, USHORT ino, USHORT mode, const void* pval) noexcept;
USHORT ScmDropIndex(LHANDLE hScm, USHORT ino) noexcept;
USHORT ScmAddKey(LHANDLE hScm, USHORT ino, PUSHORT pkno, USHORT fno) noexcept;
USHORT ScmQueryKey(LHANDLE hScm, USHORT ino, PUSHORT pkno, USHORT mode, PVOID pval) noexcept;
USHORT ScmModifyKey(LHANDLE hScm, USHORT ino, USHORT kno, USHORT mode, const void* pval) noexcept;
USHORT ScmDropKey(LHANDLE hScm, USHORT ino, USHORT kno) noexcept;
USHORT ScmQueryInfo(LHANDLE hScm, USHORT mode, PVOID pval) noexcept;
USHORT ScmModifyInfo(LHANDLE hScm, USHORT mode, const void* pval) noexcept;

// Copies the definition (comment, stamps, record layout, all tables) from
// one schema to another and marks the target changed.
USHORT ScmCopyInfo(LHANDLE old_hScm, LHANDLE new_hScm) noexcept;

// Change mask of a new definition against an old one: 0 when equal, else
// an OR of 0x8001 (records must be converted), 0x8002 (indexes differ),
// 0x8003 (indexes differ and a new unique key may refuse records) and
// 0x8004 (field names differ); a handle's status when one fails.
USHORT ScmCmpInfo(LHANDLE old_hScm, LHANDLE new_hScm) noexcept;
// 0 when the two indexes agree, 0xFFFE when the new one differs by a new
// unique first segment, 0xFFFF when they differ otherwise.
USHORT ScmCmpIdxInfo(const KTBL* oldkey, const KTBL* newkey, const FTBL* oldfld, const FTBL* newfld) noexcept;

// Builds the record-manager keys of a table from its schema; pWrk is a
// work block of kScmIndexWorkSize bytes (the table-definition layer's
// _DbmCreateIndex).
inline constexpr std::size_t kScmIndexWorkSize = 668;
using ScmIndexBuilder = USHORT (*)(BTBL* pTbl, PBYTE pWrk);
USHORT ScmCmpMdxDrop(BTBL* old_pTbl, LHANDLE old_hScm, BTBL* new_pTbl, LHANDLE new_hScm,
                     ScmIndexBuilder createIndex) noexcept;

// Record images: the fldhed + leng bytes of field fno at reched + offs.
USHORT ScmGetField(LHANDLE hScm, USHORT fno, const BYTE* prec, PBYTE pdat) noexcept;
USHORT ScmSetField(LHANDLE hScm, USHORT fno, PBYTE prec, const BYTE* pdat) noexcept;
USHORT ScmQueryIndexForSearch(LHANDLE hScm, USHORT fno, PUSHORT pino) noexcept;
USHORT ScmRecLength(LHANDLE hScm, PUSHORT reclen) noexcept;

// The schema record behind a handle (nullptr for a bad one), for the layers
// of the engine that read many descriptors; paired with _ScmEndTask.
SINF* _ScmBeginTask(LHANDLE hScm) noexcept;
void _ScmEndTask(SINF* pInf) noexcept;

// The field descriptor at a position, with its slot; nullptr when the
// position is not below the count.
const ITEM* _ScmFieldAt(const SINF& inf, USHORT fno, USHORT* pslot = nullptr) noexcept;

// The byte image of a schema file. _ScmParseImage reads an image (the whole
// file or a part of it) into the tables of pInf, refusing versions, counts,
// names and lengths the tables cannot hold; it leaves pInf unchanged on
// failure. _ScmBuildImage refreshes the extended tables from the working
// ones and writes the image with the given stamps into out (at least
// kScmMaxImageSize bytes), returning its size.
USHORT _ScmParseImage(const BYTE* image, std::size_t size, SINF* pInf) noexcept;
std::size_t _ScmBuildImage(SINF* pInf, const STIM& create, const STIM& update, BYTE* out) noexcept;

}  // namespace kor
