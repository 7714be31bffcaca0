// Pieces shared by the sources of the filter layer: the byte layout of the
// record-manager filter descriptor with a bounded reader of its terms, the
// key-range analysis as a value, and memory blocks of the file and memory
// library held for a scope.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/engine/tables.h"
#include "kor/exprcalc.h"
#include "kor/kortypes.h"

namespace kor::filter_internal {

// Record-manager filter descriptor, little-endian:
//   0 2 total length   2 2 "EG"   4 2 reject count (0)   6 2 number of terms
//   8 . the terms, each:
//       0 1 type   1 2 length   3 2 offset in the record
//       5 1 comparison (1 = 2 > 3 < 4 <> 5 >= 6 <=, +0x10 a full text
//           drops its trailing blanks, +0x20 may end a read through a key
//           whose first segment it bounds, +0x40 against a field; 7 LIKE)
//       6 1 connector to the next term (0 last, 1 AND, 2 OR)
//       7 . the constant (length bytes) or the other field's offset (2 bytes);
//           for LIKE the trailing fill the field's text drops (1 byte), the
//           pattern's length (2 bytes) and the pattern
//   . 2 records to return (1)   . 2 fields to extract (1)
//   . 2 length to extract (the read capacity)   . 2 offset to extract (0)
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kTrailerSize = 8;
inline constexpr std::size_t kTermHeaderSize = 7;
inline constexpr std::size_t kFieldTermSize = kTermHeaderSize + 2;
inline constexpr std::size_t kLikeOperandHeader = 3;
inline constexpr BYTE kDropsBlanks = 0x10;
inline constexpr BYTE kMayEndRead = 0x20;
inline constexpr BYTE kAgainstField = 0x40;
inline constexpr BYTE kComparisonMask = 0x0F;
// The descriptor and the record manager's answer share the login's work
// buffer behind its length word.
inline constexpr std::size_t kMaxDescriptorSize = kRecordAreaSize;

enum Comparison : BYTE {
  kEqual = 1,
  kGreater = 2,
  kLess = 3,
  kNotEqual = 4,
  kGreaterOrEqual = 5,
  kLessOrEqual = 6,
  kLike = 7,
};
enum Connector : BYTE { kLastTerm = 0, kAnd = 1, kOr = 2 };

inline USHORT LoadWord(const BYTE* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
inline void StoreWord(BYTE* p, USHORT v) {
  p[0] = static_cast<BYTE>(v & 0xFF);
  p[1] = static_cast<BYTE>(v >> 8);
}

struct Term {
  BYTE type = 0;
  USHORT length = 0;
  USHORT offset = 0;
  BYTE comparison = 0;  // with kAgainstField for a field term
  const BYTE* constant = nullptr;  // constant terms
  bool AgainstField() const { return (comparison & kAgainstField) != 0; }
};

// Calls visit(term) for each comparison term of the descriptor d; LIKE
// terms bound no key and are stepped over. False when the descriptor does
// not hold together.
template <class Visit>
bool ForEachTerm(const BYTE* d, Visit&& visit) {
  const std::size_t total = LoadWord(d);
  if (total < kHeaderSize + kTrailerSize) return false;
  const USHORT count = LoadWord(d + 6);
  std::size_t at = kHeaderSize;
  for (USHORT i = 0; i < count; ++i) {
    if (at + kTermHeaderSize > total - kTrailerSize) return false;
    Term term;
    term.type = d[at];
    term.length = LoadWord(d + at + 1);
    term.offset = LoadWord(d + at + 3);
    term.comparison = d[at + 5];
    const bool like = term.comparison == kLike;
    if (like && at + kTermHeaderSize + kLikeOperandHeader > total - kTrailerSize) return false;
    const std::size_t size = like                 ? kTermHeaderSize + kLikeOperandHeader + LoadWord(d + at + 8)
                             : term.AgainstField() ? kFieldTermSize
                                                   : kTermHeaderSize + term.length;
    if (at + size > total - kTrailerSize) return false;
    if (!term.AgainstField()) term.constant = d + at + kTermHeaderSize;
    if (!like) visit(term);
    at += size;
  }
  return true;
}

// A memory object of the file and memory library, freed at the end of the
// scope unless released.
class Block {
 public:
  Block() = default;
  explicit Block(ULONG size) : handle_(size != 0 ? DlbMalloc(&address_, size) : 0) {
    if (handle_ == 0) address_ = nullptr;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Block(Block&& other) noexcept : address_(other.address_), handle_(other.release()) {}
  Block& operator=(Block&& other) noexcept {
    if (this != &other) {
      if (handle_ != 0) DlbMfree(handle_);
      address_ = other.address_;
      handle_ = other.release();
    }
    return *this;
  }
  ~Block() {
    if (handle_ != 0) DlbMfree(handle_);
  }
  BYTE* get() const { return static_cast<BYTE*>(address_); }
  LHANDLE release() {
    const LHANDLE h = handle_;
    handle_ = 0;
    address_ = nullptr;
    return h;
  }

 private:
  void* address_ = nullptr;
  LHANDLE handle_ = 0;
};

// Reads the items of a converted token stream: a code byte and a text.
class StreamReader {
 public:
  StreamReader(const BYTE* stream, std::size_t size) : stream_(stream), size_(size), at_(2) {}
  // false when the stream ends without its end byte or an item without its
  // terminator.
  bool Next(BYTE* code, std::string_view* text) {
    if (at_ >= size_) return false;
    *code = stream_[at_];
    if (*code == 0) return true;
    const auto* start = reinterpret_cast<const char*>(stream_ + at_ + 1);
    const void* nul = std::memchr(start, 0, size_ - at_ - 1);
    if (nul == nullptr) return false;
    *text = std::string_view(start, static_cast<const char*>(nul) - start);
    at_ += 1 + text->size() + 1;
    return true;
  }

 private:
  const BYTE* stream_;
  std::size_t size_;
  std::size_t at_;
};

// Whether a condition with these P-code flags may be a flat list of terms
// (field against constant or field, or a function call) joined by AND alone
// or by OR alone, which a converted token stream then shows item by item.
inline bool ShapeFits(BYTE flags) {
  if ((flags & (EXPR_FLAG_ARITHMETIC | EXPR_FLAG_NOT_FIELD_FIRST)) != 0) return false;
  if ((flags & (EXPR_FLAG_COMPARISON | EXPR_FLAG_FUNCTION)) == 0 || (flags & EXPR_FLAG_FILE_FIELD) == 0) return false;
  return (flags & EXPR_FLAG_AND) == 0 || (flags & EXPR_FLAG_OR) == 0;
}

// Runs a compile of the expression library (PCOMPILE or PCONVERT) once,
// into a buffer that holds any result (sizes are 16-bit counts), and gives
// the result in a block made to measure: *size bytes, none for a size of 0.
// 220 without memory, else the compiler's status.
using CompileEntry = USHORT (*)(APPSUB, PVOID, const char*, PBYTE, PUSHORT) noexcept;
USHORT CompileOnce(CompileEntry entry, APPSUB callback, PVOID table, const char* text, Block* out, USHORT* size);

}  // namespace kor::filter_internal
