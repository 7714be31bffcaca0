// The byte image of a schema file in both layouts, and its transfer to and
// from the open file. A write never overwrites the only readable image: the
// new image first goes, complete and checked, behind the old one in the same
// file, and only then over it, so the open handle keeps its deny mode.
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/schema/schema_internal.h"
#include "platform/files/files.h"

namespace kor {
namespace schema_internal {
namespace {

static_assert(std::endian::native == std::endian::little, "schema records are stored little-endian as laid out in memory");

constexpr char kTitle[32] = " DATABASE SCHEMA FOR DB-KORVAN ";
constexpr char kDataExtension[4] = "ZBD";

// Replacement image area, used only while a write is under way: an 8-byte
// mark, the 32-bit image length, a 32-bit checksum of the image, then the
// image. It lies behind the largest possible image, so rewriting the image
// at offset 0 never touches it, and readers ignore bytes behind the tables.
constexpr LONG kPendingOffset = 16384;
constexpr BYTE kPendingMark[8] = {'K', 'O', 'R', 'S', 'C', 'M', 'P', '1'};
constexpr std::size_t kPendingHeaderSize = 16;
static_assert(kPendingOffset >= static_cast<LONG>(kScmMaxImageSize), "pending image must lie behind any image");
static_assert(kPendingHeaderSize + kScmMaxImageSize <= 0xFFFF, "one block transfer");

std::uint32_t Checksum(const BYTE* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

std::size_t IndexRecordSize(USHORT version) {
  return version == kScmVersionExtended ? sizeof(XKTBL) : sizeof(KTBL);
}
std::size_t ImageSize(USHORT version, USHORT fcnt, USHORT icnt) {
  return sizeof(SHED) + fcnt * sizeof(ITEM) + icnt * IndexRecordSize(version) +
         (version == kScmVersionExtended ? sizeof(kDataExtension) : 0);
}

// Status of a header that the tables cannot take, 0 when it fits them.
USHORT CheckHeader(const SHED& head) {
  if (head.version != kScmVersionStandard && head.version != kScmVersionExtended) return kScmBadVersion;
  if (head.fcnt > kScmMaxFields) return kScmTooManyFields;
  if (head.icnt > kScmMaxIndexes) return kScmTooManyIndexes;
  return 0;
}

// The values that the two field records share, apart from name and kref.
template <class From, class To>
void CopyFieldValues(const From& from, To* to) {
  to->offs = from.offs;
  to->leng = from.leng;
  to->ldsp = from.ldsp;
  to->lsyo = from.lsyo;
  to->type = from.type;
  to->attr = from.attr;
  to->init = from.init;
}

bool Terminated(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

// A name of at most 20 characters: its terminator within the first 21 bytes.
bool NameFits(const char* name) { return Terminated(name, kScmMaxName + 1); }

// Extended segment -> field slot: the first field at the segment's offset
// with the segment's length (as the writer puts them), else the first there
// that has a length, else the first there at all, else field 0. Preferring
// a field with bytes keeps a key on its field when a zero-length field
// shares the offset.
std::optional<USHORT> SegmentField(const SINF& inf, USHORT offset, USHORT length) {
  std::optional<USHORT> withBytes;
  std::optional<USHORT> any;
  for (USHORT p = 0; p < inf.field.count; ++p) {
    const ITEM& item = inf.field.item[inf.field.order[p]];
    if (item.offs != offset) continue;
    if (item.leng == length) return inf.field.order[p];
    if (!withBytes && item.leng != 0) withBytes = inf.field.order[p];
    if (!any) any = inf.field.order[p];
  }
  if (withBytes) return withBytes;
  if (any) return any;
  if (inf.field.count > 0) return inf.field.order[0];
  return std::nullopt;
}

USHORT ReadFields(const BYTE* at, const SHED& head, SINF* s) {
  const bool extended = head.version == kScmVersionExtended;
  for (USHORT i = 0; i < head.fcnt; ++i, at += sizeof(ITEM)) {
    ITEM& item = s->field.item[i];
    if (extended) {
      XITEM& x = s->xfield.item[i];
      std::memcpy(&x, at, sizeof x);
      if (!Terminated(x.name, sizeof x.name)) return kScmNameTooLong;
      std::memcpy(item.name, x.name, sizeof x.name);
      CopyFieldValues(x, &item);
    } else {
      std::memcpy(&item, at, sizeof item);
      if (!NameFits(item.name)) return kScmNameTooLong;
    }
    // A memo field's text lies behind the fixed part; every other field
    // must lie inside the longest record.
    if (item.type != 5 && std::uint32_t{head.reched} + item.offs + head.fldhed + item.leng > kScmMaxRecordLength) {
      return kScmRecordTooLong;
    }
  }
  s->field.count = head.fcnt;
  s->xfield.count = extended ? head.fcnt : 0;
  return 0;
}

USHORT CheckSegments(const char* name, USHORT klen, USHORT kcnt, USHORT* total) {
  if (!NameFits(name)) return kScmNameTooLong;
  if (kcnt > kScmMaxSegments) return kScmTooManySegments;
  *total = static_cast<USHORT>(*total + kcnt);
  if (*total > kScmMaxAllSegments) return kScmTooManySegments;
  if (klen > kScmMaxKeyLength) return kScmKeyTooLong;
  return 0;
}

USHORT ReadIndexes(const BYTE* at, const SHED& head, SINF* s) {
  USHORT total = 0;
  for (USHORT i = 0; i < head.icnt; ++i) {
    KTBL& key = s->index.ktbl[i];
    if (head.version == kScmVersionExtended) {
      XKTBL& x = s->xindex.ktbl[i];
      std::memcpy(&x, at, sizeof x);
      at += sizeof x;
      if (const USHORT rc = CheckSegments(x.name, x.klen, x.kcnt, &total); rc != 0) return rc;
      std::memcpy(key.name, x.name, sizeof key.name);
      key.klen = x.klen;
      key.kcnt = x.kcnt;
      std::memcpy(key.katt, x.katt, sizeof key.katt);
      for (USHORT k = 0; k < x.kcnt; ++k) {
        const std::optional<USHORT> slot = SegmentField(*s, x.xkoffs[k], x.xklen[k]);
        if (!slot) return kScmFieldGone;
        key.kfno[k] = *slot;
      }
    } else {
      std::memcpy(&key, at, sizeof key);
      at += sizeof key;
      if (const USHORT rc = CheckSegments(key.name, key.klen, key.kcnt, &total); rc != 0) return rc;
      for (USHORT k = 0; k < kScmMaxSegments; ++k) {
        if (k >= key.kcnt) {
          key.kfno[k] = 0;
        } else if (key.kfno[k] >= head.fcnt) {
          return kScmFieldGone;
        }
      }
    }
  }
  s->index.count = head.icnt;
  if (head.version == kScmVersionExtended) {
    s->xindex.count = head.icnt;
    s->xindex.kttl = total;
  }
  return 0;
}

// The image at offset 0: the header, then exactly the tables it announces.
USHORT ReadImageAtStart(HFILE hf, std::vector<BYTE>* image) {
  if (const USHORT rc = DlbSeek(hf, 0, platform::FILE_BEGIN, nullptr); rc != 0) return rc;
  SHED head;
  if (const USHORT rc = DlbRead(hf, &head, sizeof head, nullptr); rc != 0) return rc;
  if (const USHORT rc = CheckHeader(head); rc != 0) return rc;
  image->resize(ImageSize(head.version, head.fcnt, head.icnt));
  std::memcpy(image->data(), &head, sizeof head);
  const auto rest = static_cast<USHORT>(image->size() - sizeof head);
  return rest == 0 ? 0 : DlbRead(hf, image->data() + sizeof head, rest, nullptr);
}

// A complete replacement image left by a write that did not finish; found
// stays false when there is none or it is incomplete.
USHORT ReadPendingImage(HFILE hf, std::vector<BYTE>* image, bool* found) {
  *found = false;
  if (const USHORT rc = DlbSeek(hf, kPendingOffset, platform::FILE_BEGIN, nullptr); rc != 0) return rc;
  BYTE head[kPendingHeaderSize];
  USHORT got = 0;
  if (const USHORT rc = DlbRead(hf, head, sizeof head, &got); rc != 0) return rc;
  if (got < sizeof head || std::memcmp(head, kPendingMark, sizeof kPendingMark) != 0) return 0;
  std::uint32_t length = 0;
  std::uint32_t checksum = 0;
  std::memcpy(&length, head + 8, 4);
  std::memcpy(&checksum, head + 12, 4);
  if (length < sizeof(SHED) || length > kScmMaxImageSize) return 0;
  image->resize(length);
  if (const USHORT rc = DlbRead(hf, image->data(), static_cast<USHORT>(length), &got); rc != 0) return rc;
  *found = got == length && Checksum(image->data(), length) == checksum;
  return 0;
}

USHORT WriteAt(HFILE hf, LONG offset, const BYTE* data, std::size_t size) {
  if (const USHORT rc = DlbSeek(hf, offset, platform::FILE_BEGIN, nullptr); rc != 0) return rc;
  if (const USHORT rc = DlbWrite(hf, data, static_cast<USHORT>(size), nullptr); rc != 0) return rc;
  return DlbFlush(hf);
}

USHORT CutFile(HFILE hf, std::size_t size) {
  if (const std::uint32_t rc = platform::FileSetSize(hf, static_cast<std::int64_t>(size)); rc != platform::NO_ERROR) {
    return static_cast<USHORT>(kDlbErrorBase + (rc < 0xFFFFu - kDlbErrorBase ? rc : platform::ERROR_GEN_FAILURE));
  }
  return DlbFlush(hf);
}

// Puts a replacement image that an earlier write left complete over the
// image at offset 0, which that write may have left half-done: the
// replacement area is about to be reused.
USHORT SettlePendingImage(HFILE hf) {
  std::vector<BYTE> pending;
  bool found = false;
  if (const USHORT rc = ReadPendingImage(hf, &pending, &found); rc != 0 || !found) return rc;
  return WriteAt(hf, 0, pending.data(), pending.size());
}

}  // namespace

USHORT ReadSchemaFile(SINF* pInf) {
  std::vector<BYTE> image;
  bool pending = false;
  if (const USHORT rc = ReadPendingImage(pInf->hf, &image, &pending); rc != 0) return rc;
  if (!pending) {
    if (const USHORT rc = ReadImageAtStart(pInf->hf, &image); rc != 0) return rc;
  }
  return _ScmParseImage(image.data(), image.size(), pInf);
}

USHORT WriteSchemaFile(SINF* pInf) {
  const STIM now = _ScmNow();
  const STIM create = pInf->mode == kScmNew ? now : pInf->create;
  std::vector<BYTE> block(kPendingHeaderSize + kScmMaxImageSize);
  BYTE* image = block.data() + kPendingHeaderSize;
  const std::size_t size = _ScmBuildImage(pInf, create, now, image);
  const auto length = static_cast<std::uint32_t>(size);
  const std::uint32_t checksum = Checksum(image, size);
  std::memcpy(block.data(), kPendingMark, sizeof kPendingMark);
  std::memcpy(block.data() + 8, &length, 4);
  std::memcpy(block.data() + 12, &checksum, 4);

  const HFILE hf = pInf->hf;
  if (const USHORT rc = SettlePendingImage(hf); rc != 0) return rc;
  if (const USHORT rc = WriteAt(hf, kPendingOffset, block.data(), kPendingHeaderSize + size); rc != 0) return rc;
  if (const USHORT rc = WriteAt(hf, 0, image, size); rc != 0) return rc;
  if (const USHORT rc = CutFile(hf, size); rc != 0) return rc;
  pInf->create = create;
  pInf->update = now;
  if (pInf->mode == kScmNew) pInf->mode = kScmReadWrite;
  pInf->created = false;
  return 0;
}

}  // namespace schema_internal

USHORT _ScmParseImage(const BYTE* image, std::size_t size, SINF* pInf) noexcept {
  using namespace schema_internal;
  if (image == nullptr || pInf == nullptr || size < sizeof(SHED)) return kDlbShortRead;
  SHED head;
  std::memcpy(&head, image, sizeof head);
  if (const USHORT rc = CheckHeader(head); rc != 0) return rc;
  if (size < ImageSize(head.version, head.fcnt, head.icnt)) return kDlbShortRead;
  if (!Terminated(head.comment, sizeof head.comment)) return kScmNameTooLong;
  if (std::uint32_t{head.reched} + head.reclen > kScmMaxRecordLength) return kScmRecordTooLong;

  std::unique_ptr<SINF> read(new (std::nothrow) SINF{});
  if (!read) return kScmNoMemory;
  ResetTables(read.get());
  const BYTE* at = image + sizeof head;
  if (const USHORT rc = ReadFields(at, head, read.get()); rc != 0) return rc;
  at += head.fcnt * sizeof(ITEM);
  if (const USHORT rc = ReadIndexes(at, head, read.get()); rc != 0) return rc;
  at += head.icnt * IndexRecordSize(head.version);
  if (head.version == kScmVersionExtended) {
    std::memcpy(read->fext, at, sizeof read->fext);
    if (!Terminated(read->fext, sizeof read->fext)) return kScmNameTooLong;
  }
  std::memcpy(read->comment, head.comment, sizeof read->comment);
  read->create = head.create;
  read->update = head.update;
  read->reclen = head.reclen;
  read->reched = head.reched;
  read->fldhed = head.fldhed;
  CountKeyReferences(read.get());

  CopyDefinition(*read, pInf);
  pInf->version = head.version;
  std::memcpy(pInf->fext, read->fext, sizeof pInf->fext);
  return 0;
}

std::size_t _ScmBuildImage(SINF* pInf, const STIM& create, const STIM& update, BYTE* out) noexcept {
  using namespace schema_internal;
  SINF& s = *pInf;
  const bool extended = s.version == kScmVersionExtended;
  SHED head{};
  std::memcpy(head.title, kTitle, sizeof head.title);
  head.version = s.version;
  std::memcpy(head.comment, s.comment, sizeof head.comment);
  head.create = create;
  head.update = update;
  head.reclen = s.reclen;
  head.reched = s.reched;
  head.fldhed = s.fldhed;
  head.fcnt = s.field.count;
  head.icnt = s.index.count;
  BYTE* at = out;
  std::memcpy(at, &head, sizeof head);
  at += sizeof head;

  if (extended) {
    for (USHORT p = 0; p < s.field.count; ++p) {
      const USHORT slot = s.field.order[p];
      const ITEM& item = s.field.item[slot];
      XITEM& x = s.xfield.item[slot];
      std::memcpy(x.name, item.name, sizeof x.name);
      x.name[sizeof x.name - 1] = '\0';
      CopyFieldValues(item, &x);
      x.kref = item.kref;
    }
    for (USHORT p = 0; p < s.index.count; ++p) {
      const USHORT slot = s.index.order[p];
      const KTBL& key = s.index.ktbl[slot];
      XKTBL& x = s.xindex.ktbl[slot];
      x = XKTBL{};
      std::memcpy(x.name, key.name, sizeof x.name);
      x.klen = key.klen;
      x.kcnt = key.kcnt;
      std::memcpy(x.katt, key.katt, sizeof x.katt);
      for (USHORT k = 0; k < key.kcnt; ++k) {
        x.xkoffs[k] = s.field.item[key.kfno[k]].offs;
        x.xklen[k] = s.field.item[key.kfno[k]].leng;
      }
    }
    s.xfield.count = s.field.count;
    std::memcpy(s.xfield.order, s.field.order, sizeof s.xfield.order);
    s.xindex.count = s.index.count;
    s.xindex.kttl = s.index.kttl;
    std::memcpy(s.xindex.order, s.index.order, sizeof s.xindex.order);
    for (USHORT p = 0; p < s.field.count; ++p, at += sizeof(XITEM)) {
      std::memcpy(at, &s.xfield.item[s.field.order[p]], sizeof(XITEM));
    }
    for (USHORT p = 0; p < s.index.count; ++p, at += sizeof(XKTBL)) {
      std::memcpy(at, &s.xindex.ktbl[s.index.order[p]], sizeof(XKTBL));
    }
    std::memcpy(at, kDataExtension, sizeof kDataExtension);
    at += sizeof kDataExtension;
    std::memcpy(s.fext, kDataExtension, sizeof s.fext);
  } else {
    for (USHORT p = 0; p < s.field.count; ++p, at += sizeof(ITEM)) {
      std::memcpy(at, &s.field.item[s.field.order[p]], sizeof(ITEM));
    }
    for (USHORT p = 0; p < s.index.count; ++p, at += sizeof(KTBL)) {
      KTBL key = s.index.ktbl[s.index.order[p]];
      for (USHORT k = 0; k < key.kcnt; ++k) {
        key.kfno[k] = PositionOfSlot(s.field, key.kfno[k]).value_or(key.kfno[k]);
      }
      std::memcpy(at, &key, sizeof key);
    }
  }
  return static_cast<std::size_t>(at - out);
}

}  // namespace kor
