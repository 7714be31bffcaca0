// The descriptor of the extended get and step calls: a filter of terms
// joined by AND and OR, the most records to reject before giving up, and
// the fields to extract from each record returned.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/like.h"
#include "recmgr/file_spec.h"
#include "recmgr/status.h"

namespace kor::recmgr {

// Descriptor layout (the caller's data buffer, little-endian):
//   0  2  total length of the descriptor; must match its contents exactly
//   2  2  "EG" (start after the current record) or "UC" (start with it)
//   4  2  reject count: records rejected before status 60 (0: 4095)
//   6  2  number of terms, then per term:
//         0  1  type   1  2  field length   3  2  field offset (from 0)
//         5  1  comparison 1-6 (= > < <> >= <=), +16 texts drop their
//                trailing blanks (below), +32 the term may end the read
//                (below), +64 second operand is a field, +128 letters
//                compared without case; or 7 alone: LIKE (below)
//         6  1  connector to the next term: 0 last, 1 AND, 2 OR
//         7  .  constant (field length bytes), or the second field's
//                offset (2 bytes), or for LIKE:
//                7  1  trailing fill the text drops (LikeTrailing)
//                8  2  pattern length, at most kMaxLikePattern
//               10  .  the pattern
//   .  2  number of records to return
//   .  2  number of fields to extract, then per field: length 2, offset 2
// Answer, written over it: a count word, then per record a length word, the
// 4-byte position and the extracted bytes (cut at the record's end).
//
// A term marked +32 ends a read through a key once no record further on can
// pass: when every connector is AND, the term compares a constant with the
// bytes of the key's first segment as that segment orders them (same type,
// same letter case rule), and a record fails it on the far side of the
// constant in the read's direction, the read stops there with end of file
// instead of going on to the end of the key. A read where those conditions
// do not hold ignores the mark.
//
// A term marked +16 (on a zstring, not with +128) reads each of its texts,
// the field's and the constant or the second field, without its trailing
// blanks when no zero byte ends it within the length: the text a field
// that a writer filled with blanks up to its last byte stands for.
//
// A LIKE term holds when the text of a text field (type string, lstring or
// zstring) matches the pattern as platform::CheckOfChar matches: the text of
// an lstring is the bytes its count byte gives (at most length - 1), that of
// the others the field's bytes; either ends before its first zero byte, and
// then drops the trailing fill its LikeTrailing names. A LIKE term never
// ends a read and is never judged on key entries.
inline constexpr std::uint16_t kDefaultRejectCount = 4095;
inline constexpr std::uint8_t kCompareLike = 7;

// The fill a LIKE term's text drops from its end.
enum LikeTrailing : std::uint8_t {
  kKeepTrailing = 0,
  kDropBlanks = 1,              // blanks (20)
  kDropBlanksAndWideBlanks = 2, // blanks, and full-width blanks (81 40) that are whole characters
  kDropBlanksOfFullText = 3,    // blanks, when no zero byte ended the text
};

struct FilterTerm {
  // How a constant term is compared: integers and plain bytes directly, the
  // other types through their ordering forms (the same order either way).
  enum class Method { kSigned, kUnsigned, kBytes, kTerminated, kForms };
  std::uint8_t type = 0;
  std::uint16_t length = 0;
  std::uint16_t offset = 0;
  std::uint8_t comparison = 0;  // 1 to 6
  bool fold_case = false;
  bool with_field = false;
  bool may_end_read = false;
  bool drop_blanks = false;  // +16
  std::uint16_t other_offset = 0;
  std::string constant_form;  // ordering form of the constant('s text)
  // Terms that drop blanks, whose bytes order otherwise than their texts:
  // the highest form that may hold a text at or below the constant (its
  // bytes before the first one below a blank, then blanks; any form above
  // holds a text above the constant), and whether the forms from the
  // constant's up are exactly those that hold texts from the constant up.
  std::string upper_form;
  bool lower_exact = false;
  Method method = Method::kForms;
  std::int64_t signed_constant = 0;
  std::uint64_t unsigned_constant = 0;
  std::uint8_t connector = 0;
  // LIKE terms (comparison kCompareLike).
  bool like = false;
  LikeTrailing trailing = kKeepTrailing;
  platform::LikePattern pattern;
};

// The text of a LIKE term's field in a record.
std::string_view LikeText(const FilterTerm& t, const std::uint8_t* record);
// The same from the field's bytes (in a record, or the field's form in a key
// entry where that form is its bytes).
std::string_view LikeTextOf(const FilterTerm& t, const std::uint8_t* field);

struct Extractor {
  std::uint16_t length = 0;
  std::uint16_t offset = 0;
};

struct Descriptor {
  bool use_current = false;
  std::uint16_t reject_count = kDefaultRejectCount;
  std::vector<FilterTerm> terms;
  // The terms from these on are joined to what precedes them by AND alone
  // (or by OR alone): once the result is false (true) there, it stays.
  std::size_t and_tail = 0;
  std::size_t or_tail = 0;
  std::uint16_t records = 0;
  std::vector<Extractor> fields;
};

// Reads a descriptor from a data buffer of `capacity` bytes; filter fields
// must lie within the fixed part of records (`record_length`).
Status ParseDescriptor(const std::uint8_t* data, std::size_t capacity, std::uint16_t record_length, Descriptor* out);

// The last descriptor parsed: a caller repeating the same descriptor call
// after call (as a fetch through a filter does) has it parsed once.
class DescriptorCache {
 public:
  // As ParseDescriptor; *out stays valid until the next call.
  Status Parse(const std::uint8_t* data, std::size_t capacity, std::uint16_t record_length, const Descriptor** out);
  // The bytes of the descriptor parsed last.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  bool valid_ = false;
  std::vector<std::uint8_t> bytes_;
  std::uint16_t record_length_ = 0;
  Descriptor descriptor_;
};

// Whether a record passes the filter, evaluated strictly left to right.
bool Passes(const Descriptor& d, const std::uint8_t* record, std::string* scratch);

// Where a read judges the terms: on each record's bytes, or, in a read
// through a key whose segments hold every field the terms compare with a
// constant (same place, length, type and letter-case rule), on the key
// entry alone, without the record: an entry holds each segment's ordering
// form, which is what a term compares.
class Judge {
 public:
  // On records, or on entries of `key` where every term allows it: a
  // comparison on a segment that orders as the term does, a LIKE on a
  // segment whose form is the field's bytes (an ascending zstring or string
  // with case).
  Judge(const Descriptor& d, const Key* key);
  bool on_entries() const { return on_entries_; }
  // The order of term i's field (in a record or an entry) against its
  // operand; not for LIKE terms.
  int Order(std::size_t i, const std::uint8_t* bytes, std::string* scratch) const;
  // For a term that drops blanks: the order of its field's bytes as they
  // stand (blanks kept) against the constant's form, or its upper form.
  int RawOrder(std::size_t i, bool upper, const std::uint8_t* bytes) const;
  bool Passes(const std::uint8_t* bytes, std::string* scratch) const;

  // Term i, judged on entries, as a bound on the entries' first bytes (the
  // key's first segment): the bytes it compares them with, and the
  // comparison that holds of those first bytes against them. Nullopt for
  // any other term, and for <>, which bounds nothing. Every entry within the
  // bound passes the term; for a term that drops blanks these may be only
  // a part of the entries that pass it.
  struct EntryBound {
    std::string_view operand;
    std::uint8_t comparison;
  };
  std::optional<EntryBound> FirstSegmentBound(std::size_t i) const;

 private:
  struct EntryTerm {
    std::size_t offset;    // of the segment's form in the entry
    bool descending;       // the entry holds the form complemented
    std::string operand;   // the constant's form, complemented where the entry's is
    std::string upper;     // its upper form alike, for a term that drops blanks
  };
  const Descriptor& d_;
  bool on_entries_ = false;
  std::vector<EntryTerm> entry_terms_;
};

// The marked terms that can end a read through `key` in one direction (the
// first few: ending a read early is only a saving).
struct ReadEnd {
  struct Bound {
    std::size_t term;
    std::uint8_t comparison;
    bool ascending;  // the read meets the term's values in ascending order
    bool drop_blanks;
  };
  std::array<Bound, 4> bounds;
  std::size_t count = 0;

  ReadEnd(const Descriptor& d, const Key& key, bool forward);
  // Whether nothing after the record or entry `bytes` (which failed the
  // filter) can pass.
  bool Reached(const Judge& judge, const std::uint8_t* bytes, std::string* scratch) const;
};

// Bytes the extractors take from a record of `size` bytes.
std::size_t ExtractedSize(const Descriptor& d, std::size_t size);
void Extract(const Descriptor& d, const std::uint8_t* record, std::size_t size, std::uint8_t* out);

}  // namespace kor::recmgr
