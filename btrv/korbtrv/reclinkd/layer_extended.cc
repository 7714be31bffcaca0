// Extended calls: moving over many records without reading them, and over
// the records that pass a filter, each in one move of the record manager;
// copying every following record of one file into another in batches; and
// the record manager's copy of a whole file in one call.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "btrv/korbtrv/reclinkd/buffers.h"
#include "btrv/korbtrv/reclinkd/layer.h"

namespace kor::reclinkd {
namespace {

// Extended-get descriptor, little-endian:
//   0 2 descriptor length (exactly)   2 2 "EG"   4 2 reject count
//   6 2 number of filter terms, then the terms
//   . 2 number of records             . 2 number of fields, then per field:
//   . 4 extractor (length 2, offset 2)
// The answer: a count word, then per record a length word, the 4-byte
// position and the extracted bytes.
constexpr std::size_t kDescriptorHeader = 8;
constexpr std::size_t kExtractorSize = 4;
constexpr std::size_t kAnswerRecordHeader = 6;
constexpr USHORT kFilterRejectCount = 10000;
constexpr ULONG kCopyBufferSize = 6144;
constexpr USHORT kCopyBatchSpace = 6142;
// Big enough for the longest record with a length word.
constexpr ULONG kLongRecordBufferSize = 2 + 0xFFFF;

// Writes a descriptor without filter terms: numRecords records with one
// extractor of `extract` bytes from offset 0, or none when extract is 0.
void PlainDescriptor(BYTE* d, USHORT records, USHORT extract) {
  const USHORT fields = extract != 0 ? 1 : 0;
  const auto size = static_cast<USHORT>(kDescriptorHeader + 4 + fields * kExtractorSize);
  StoreU16(d, size);
  d[2] = 'E';
  d[3] = 'G';
  StoreU16(d + 4, 0);
  StoreU16(d + 6, 0);
  StoreU16(d + 8, records);
  StoreU16(d + 10, fields);
  if (fields != 0) {
    StoreU16(d + 12, extract);
    StoreU16(d + 14, 0);
  }
}

// The move-extended buffer: the extended read to move like, how far, then
// the descriptor.
constexpr std::size_t kMoveHeader = 6;

std::size_t MoveBuffer(BYTE* buffer, USHORT operation, std::uint32_t distance) {
  StoreU16(buffer, operation);
  StoreU32(buffer + 2, distance);
  return kMoveHeader;
}

// Statuses that come with an answer in the data buffer; any other leaves
// the descriptor there.
bool HasAnswer(USHORT st) {
  return st == 0 || st == BTR_STATUS_END_OF_FILE || st == BTR_STATUS_REJECT_COUNT_REACHED ||
         st == BTR_STATUS_DATA_BUFFER_LENGTH;
}

bool IsExtendedMode(USHORT mode) {
  return mode >= BTR_OP_GET_NEXT_EXTENDED && mode <= BTR_OP_STEP_PREVIOUS_EXTENDED;
}

USHORT ExtendedOperation(USHORT mode, bool keyed) {
  const bool forward = mode == BTR_OP_GET_NEXT_EXTENDED || mode == BTR_OP_STEP_NEXT_EXTENDED;
  if (keyed) return forward ? BTR_OP_GET_NEXT_EXTENDED : BTR_OP_GET_PREVIOUS_EXTENDED;
  return forward ? BTR_OP_STEP_NEXT_EXTENDED : BTR_OP_STEP_PREVIOUS_EXTENDED;
}

// Turns an extended answer of `size` bytes into an insert-extended buffer
// (a count word, then per record its length word and bytes) in `out`; the
// size of that buffer, or 0 when the answer does not hold together.
std::size_t InsertBufferFrom(const BYTE* answer, std::size_t size, BYTE* out) {
  if (size < 2) return 0;
  const USHORT count = LoadU16(answer);
  std::size_t in = 2;
  std::size_t at = 2;
  for (USHORT i = 0; i < count; ++i) {
    if (in + kAnswerRecordHeader > size) return 0;
    const USHORT recordSize = LoadU16(answer + in);
    if (in + kAnswerRecordHeader + recordSize > size) return 0;
    StoreU16(out + at, recordSize);
    std::memcpy(out + at + 2, answer + in + kAnswerRecordHeader, recordSize);
    in += kAnswerRecordHeader + recordSize;
    at += 2 + recordSize;
  }
  StoreU16(out, count);
  return at;
}

}  // namespace

USHORT BtrLayer::MoveBy(LHANDLE hBtrv, LONG mpos, USHORT mode, bool keyed) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (mpos == 0) return 0;
  if (!IsExtendedMode(mode)) return BTR_STATUS_INVALID_OPERATION;
  BYTE buffer[kMoveHeader + kDescriptorHeader + 4];
  const std::size_t at = MoveBuffer(buffer, ExtendedOperation(mode, keyed),
                                    static_cast<std::uint32_t>(std::llabs(static_cast<std::int64_t>(mpos))));
  PlainDescriptor(buffer + at, 1, 0);
  USHORT size = sizeof buffer;
  return ReadThroughKey(*b, BTR_OP_MOVE_EXTENDED, buffer, &size);
}

USHORT BtrLayer::BtrGetEX(LHANDLE hBtrv, LONG mpos, USHORT mode, USHORT) { return MoveBy(hBtrv, mpos, mode, true); }

USHORT BtrLayer::BtrStepGetEX(LHANDLE hBtrv, LONG mpos, USHORT mode, USHORT) {
  return MoveBy(hBtrv, mpos, mode, false);
}

// pData: a 2-byte header, then the caller's descriptor ending in numRecords,
// numFields (1) and one extractor. Each batch sends it without the
// extractor, asking for up to 2045 records of no bytes each.
USHORT BtrLayer::BtrGetFiltEX(LHANDLE hBtrv, LONG mpos, USHORT mode, BYTE* pData, USHORT) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (pData == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  if (mpos == 0) return 0;
  if (!IsExtendedMode(mode)) return BTR_STATUS_INVALID_OPERATION;
  const BYTE* descriptor = pData + 2;
  const USHORT given = LoadU16(descriptor);
  if (given < kDescriptorHeader + 4 + kExtractorSize || given - kExtractorSize > kExtendedBufferSize ||
      LoadU16(descriptor + given - kExtractorSize - 2) != 1) {
    return BTR_STATUS_INCORRECT_DESCRIPTOR;
  }
  const auto sent = static_cast<USHORT>(given - kExtractorSize);
  WorkMemory work(kMoveHeader + sent);
  BYTE* buffer = work.get();
  if (buffer == nullptr) return BTR_STATUS_IO_ERROR;
  std::int64_t remaining = std::llabs(static_cast<std::int64_t>(mpos));
  ULONG total = 0;
  USHORT st = 0;
  // A reject count reached only means that the move goes on.
  do {
    const std::size_t at = MoveBuffer(buffer, mode, static_cast<std::uint32_t>(remaining));
    BYTE* d = buffer + at;
    std::memcpy(d, descriptor, sent);
    StoreU16(d, sent);
    StoreU16(d + 4, kFilterRejectCount);
    StoreU16(d + sent - 4, 1);
    StoreU16(d + sent - 2, 0);
    USHORT size = static_cast<USHORT>(at + sent);
    st = ReadThroughKey(*b, BTR_OP_MOVE_EXTENDED, buffer, &size);
    const ULONG moved = HasAnswer(st) && size >= 4 ? LoadU32(buffer) : 0;
    total += moved;
    remaining -= moved;
  } while (st == BTR_STATUS_REJECT_COUNT_REACHED && remaining > 0);
  StoreU32(pData, total);
  return st;
}

// Reads the next record alone, for a record longer than a copy batch can
// carry, and inserts it into the target.
USHORT BtrLayer::CopyOneRecord(BTRBLK& source, BTRBLK& target) {
  WorkMemory work(kLongRecordBufferSize);
  BYTE* record = work.get();
  if (record == nullptr) return BTR_STATUS_IO_ERROR;
  USHORT size = kLongRecordBufferSize - 2;
  if (const USHORT st = ReadThroughKey(source, BTR_OP_STEP_NEXT, record, &size); st != 0) return st;
  return Call(target, BTR_OP_INSERT, record, &size, target.idxbuf, target.idxnum);
}

USHORT BtrLayer::BtrGetInsert(LHANDLE BhBtrv, LHANDLE NhBtrv, USHORT reclen, USHORT, USHORT) {
  FileBlock source;
  FileBlock target;
  if (const USHORT st = Find(BhBtrv, source); st != 0) return st;
  if (const USHORT st = Find(NhBtrv, target); st != 0) return st;
  WorkMemory answerMemory(kCopyBufferSize);
  WorkMemory insertMemory(kCopyBufferSize);
  BYTE* answer = answerMemory.get();
  BYTE* inserts = insertMemory.get();
  if (answer == nullptr || inserts == nullptr) return BTR_STATUS_IO_ERROR;
  const auto batch = static_cast<USHORT>(std::max(1, kCopyBatchSpace / (reclen + 6)));
  USHORT inserted = 0;
  for (;;) {
    // Whole records: a variable-length tail beyond reclen is copied too.
    PlainDescriptor(answer, batch, 0xFFFF);
    USHORT size = kCopyBufferSize;
    const USHORT stepped = ReadThroughKey(*source, BTR_OP_STEP_NEXT_EXTENDED, answer, &size);
    // A step that fails leaves the copy incomplete, which the caller must learn.
    if (!HasAnswer(stepped)) return stepped;
    const USHORT count = LoadU16(answer);
    if (stepped == BTR_STATUS_DATA_BUFFER_LENGTH && count == 0) {
      inserted = CopyOneRecord(*source, *target);
    } else if (count > 0) {
      USHORT insertSize = static_cast<USHORT>(InsertBufferFrom(answer, size, inserts));
      if (insertSize == 0) return BTR_STATUS_IO_ERROR;
      inserted = Call(*target, BTR_OP_INSERT_EXTENDED, inserts, &insertSize, target->idxbuf, target->idxnum);
      target->updcnt = 0;
    }
    if (inserted != 0 || stepped == BTR_STATUS_END_OF_FILE) return inserted;
  }
}

// The copy-records buffer: the source's position block, the order (0
// physical, 1 the key of cpbuf), the longest record taken, then the key's
// segment blocks.
USHORT BtrLayer::BtrCopyRecords(LHANDLE BhBtrv, LHANDLE NhBtrv, const BYTE* cpbuf, USHORT cplen, USHORT maxlen) {
  FileBlock source;
  FileBlock target;
  if (const USHORT st = Find(BhBtrv, source); st != 0) return st;
  if (const USHORT st = Find(NhBtrv, target); st != 0) return st;
  if (cplen > 0 && cpbuf == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  const std::size_t size = kPositionBlockSize + 4 + std::size_t{cplen};
  if (size > 0xFFFF) return BTR_STATUS_DATA_BUFFER_LENGTH;
  WorkMemory memory(static_cast<ULONG>(size));
  BYTE* buffer = memory.get();
  if (buffer == nullptr) return BTR_STATUS_IO_ERROR;
  std::memcpy(buffer, source->posblk, kPositionBlockSize);
  StoreU16(buffer + kPositionBlockSize, cplen > 0 ? 1 : 0);
  StoreU16(buffer + kPositionBlockSize + 2, maxlen);
  if (cplen > 0) std::memcpy(buffer + kPositionBlockSize + 4, cpbuf, cplen);
  auto length = static_cast<USHORT>(size);
  return Call(*target, BTR_OP_COPY_RECORDS, buffer, &length, keybuf, 0);
}

}  // namespace kor::reclinkd
