// Parsing and evaluating extended-call descriptors.
#include "recmgr/extended_descriptor.h"

#include <algorithm>
#include <cstring>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "recmgr/bytes.h"
#include "recmgr/key_types.h"

namespace kor::recmgr {
namespace {

constexpr std::uint8_t kCompareDropsBlanks = 0x10;
constexpr std::uint8_t kCompareEndsRead = 0x20;
constexpr std::uint8_t kCompareWithField = 0x40;
constexpr std::uint8_t kCompareFoldCase = 0x80;

std::uint64_t LoadLittle(const std::uint8_t* p, std::uint16_t length) {
  // Filters test every record: the usual widths take one load.
  switch (length) {
    case 1:
      return p[0];
    case 2:
      return LoadU16(p);
    case 4:
      return LoadU32(p);
    case 8:
      return LoadU64(p);
    default:
      break;
  }
  std::uint64_t v = 0;
  for (std::uint16_t i = length; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

std::int64_t LoadSigned(const std::uint8_t* p, std::uint16_t length) {
  const int shift = 64 - 8 * length;
  return static_cast<std::int64_t>(LoadLittle(p, length) << shift) >> shift;
}

bool IsPowerOfTwoUpTo8(std::uint16_t length) { return length == 1 || length == 2 || length == 4 || length == 8; }

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Chooses the direct comparison where it orders exactly as the forms do.
void ChooseMethod(FilterTerm* t, const std::uint8_t* constant) {
  if ((t->type == kInteger || t->type == kAutoIncrement) && IsPowerOfTwoUpTo8(t->length)) {
    t->method = FilterTerm::Method::kSigned;
    t->signed_constant = LoadSigned(constant, t->length);
  } else if ((t->type == kUnsignedBinary || t->type == kLogical) && IsPowerOfTwoUpTo8(t->length)) {
    t->method = FilterTerm::Method::kUnsigned;
    t->unsigned_constant = LoadLittle(constant, t->length);
  } else if (t->type == kString && !t->fold_case) {
    t->method = FilterTerm::Method::kBytes;
  } else if (t->type == kZstring && !t->fold_case) {
    t->method = FilterTerm::Method::kTerminated;
  }
}

std::size_t WithoutBlanks(const std::uint8_t* text, std::size_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// The length of a terminated text: its bytes up to the first zero, or all of
// them, then without trailing blanks when it drops them.
std::size_t TerminatedLength(const std::uint8_t* field, std::size_t length, bool drop_blanks) {
  if (const void* zero = std::memchr(field, 0, length)) {
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - field);
  }
  return drop_blanks ? WithoutBlanks(field, length) : length;
}

// A terminated text against the ordering form of the constant: the text's
// bytes, then zeros (the form itself, without building it).
int CompareTerminated(const std::uint8_t* field, const std::string& form, std::uint16_t length, bool drop_blanks) {
  const auto* constant = reinterpret_cast<const std::uint8_t*>(form.data());
  // The first bytes decide most comparisons, without the text's length: a
  // first byte that is neither the end nor a blank is part of the text
  // whatever is dropped, and the bytes compare there.
  if (length > 0 && field[0] != constant[0] && field[0] != 0 && field[0] != ' ') {
    return field[0] < constant[0] ? -1 : 1;
  }
  const std::size_t count = TerminatedLength(field, length, drop_blanks);
  if (const int order = std::memcmp(field, constant, count); order != 0) return order;
  for (std::size_t i = count; i < length; ++i) {
    if (constant[i] != 0) return -1;
  }
  return 0;
}

// The order of a record's field against the term's constant or second field.
int TermOrder(const FilterTerm& t, const std::uint8_t* record, std::string* scratch) {
  const std::uint8_t* field = record + t.offset;
  switch (t.with_field ? FilterTerm::Method::kForms : t.method) {
    case FilterTerm::Method::kSigned:
      return Order(LoadSigned(field, t.length), t.signed_constant);
    case FilterTerm::Method::kUnsigned:
      return Order(LoadLittle(field, t.length), t.unsigned_constant);
    case FilterTerm::Method::kBytes:
      return std::memcmp(field, t.constant_form.data(), t.length);
    case FilterTerm::Method::kTerminated:
      return CompareTerminated(field, t.constant_form, t.length, t.drop_blanks);
    case FilterTerm::Method::kForms:
      break;
  }
  if (t.with_field && t.drop_blanks) {
    // Terminated texts order as their bytes up to the shorter one's end.
    const std::uint8_t* other = record + t.other_offset;
    const std::size_t a = TerminatedLength(field, t.length, true);
    const std::size_t b = TerminatedLength(other, t.length, true);
    if (const int order = std::memcmp(field, other, std::min(a, b)); order != 0) return order;
    return Order(a, b);
  }
  if (t.with_field) return CompareValues(t.type, field, record + t.other_offset, t.length, t.fold_case);
  scratch->clear();
  AppendOrderingForm(t.type, field, t.length, false, t.fold_case, scratch);
  return scratch->compare(t.constant_form);
}

// The end of a text without its trailing blanks and the full-width blanks
// that are whole characters (walked from the start: a byte pair 81 40 may be
// the tail of one character and the head of the next).
std::size_t WithoutWideBlanks(const std::uint8_t* text, std::size_t length) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length;) {
    const std::size_t width = kor::iskanji(text[i]) && i + 1 < length && kor::iskanji2(text[i + 1]) ? 2 : 1;
    const bool wideBlank = width == 2 && text[i] == 0x81 && text[i + 1] == 0x40;
    if (!wideBlank && !(width == 1 && text[i] == ' ')) kept = i + width;
    i += width;
  }
  return kept;
}

// The constant of a term that drops blanks: its form made the form of its
// text, its upper form, and whether its lower bound is exact. A form above
// the upper one rises above it at a byte above a blank (or above a byte of
// the constant that is not below one), which no dropping of blanks takes
// away. A text below its bytes is a full text that lost trailing blanks:
// its bytes reach the constant's only where the constant goes on from the
// text with blanks, or with a byte below a blank.
void PrepareBlankDropping(FilterTerm* t) {
  auto* form = reinterpret_cast<std::uint8_t*>(t->constant_form.data());
  const std::size_t length = t->constant_form.size();
  const std::size_t text = TerminatedLength(form, length, true);
  std::fill(form + text, form + length, 0);
  const std::size_t below = static_cast<std::size_t>(
      std::find_if(form, form + length, [](std::uint8_t b) { return b < ' '; }) - form);
  t->upper_form.assign(t->constant_form, 0, below);
  t->upper_form.resize(length, ' ');
  t->lower_exact = below == text && (text == 0 || form[text - 1] != ' ');
}

bool Holds(int comparison, int order) {
  switch (comparison) {
    case 1:
      return order == 0;
    case 2:
      return order > 0;
    case 3:
      return order < 0;
    case 4:
      return order != 0;
    case 5:
      return order >= 0;
    default:
      return order <= 0;
  }
}

}  // namespace

Status ParseDescriptor(const std::uint8_t* data, std::size_t capacity, std::uint16_t record_length, Descriptor* out) {
  if (data == nullptr || capacity < 2) return BTR_STATUS_DATA_BUFFER_LENGTH;
  const std::size_t length = LoadU16(data);
  if (length > capacity) return BTR_STATUS_DATA_BUFFER_LENGTH;
  if (length < 12) return BTR_STATUS_INCORRECT_DESCRIPTOR;
  Descriptor d;
  if (data[2] == 'U' && data[3] == 'C') {
    d.use_current = true;
  } else if (data[2] != 'E' || data[3] != 'G') {
    return BTR_STATUS_INCORRECT_DESCRIPTOR;
  }
  const std::uint16_t rejects = LoadU16(data + 4);
  d.reject_count = rejects == 0 ? kDefaultRejectCount : rejects;
  const std::uint16_t term_count = LoadU16(data + 6);
  std::size_t at = 8;
  for (std::uint16_t i = 0; i < term_count; ++i) {
    if (at + 7 > length) return BTR_STATUS_INCORRECT_DESCRIPTOR;
    FilterTerm t;
    t.type = data[at];
    t.length = LoadU16(data + at + 1);
    t.offset = LoadU16(data + at + 3);
    const std::uint8_t comparison = data[at + 5];
    t.connector = data[at + 6];
    t.comparison = comparison & 0x07;
    t.with_field = (comparison & kCompareWithField) != 0;
    t.fold_case = (comparison & kCompareFoldCase) != 0;
    t.may_end_read = (comparison & kCompareEndsRead) != 0;
    t.drop_blanks = (comparison & kCompareDropsBlanks) != 0;
    t.like = comparison == kCompareLike;
    const bool last = i + 1 == term_count;
    if (!IsKeyType(t.type) || !IsValidFieldLength(t.type, t.length) || t.comparison < 1 ||
        (t.comparison > 6 && !t.like) || (t.like && !IsTextType(t.type)) || (comparison & 0x08) != 0 ||
        (t.drop_blanks && (t.type != kZstring || t.fold_case)) ||
        t.connector > 2 || (t.connector == 0) != last || std::size_t{t.offset} + t.length > record_length) {
      return BTR_STATUS_INCORRECT_DESCRIPTOR;
    }
    at += 7;
    if (t.like) {
      if (at + 3 > length || data[at] > kDropBlanksOfFullText) return BTR_STATUS_INCORRECT_DESCRIPTOR;
      const std::size_t pattern_length = LoadU16(data + at + 1);
      if (pattern_length > platform::kMaxLikePattern || at + 3 + pattern_length > length) {
        return BTR_STATUS_INCORRECT_DESCRIPTOR;
      }
      t.trailing = static_cast<LikeTrailing>(data[at]);
      t.pattern = platform::LikePattern(
          std::string_view(reinterpret_cast<const char*>(data + at + 3), pattern_length));
      at += 3 + pattern_length;
    } else if (t.with_field) {
      if (at + 2 > length) return BTR_STATUS_INCORRECT_DESCRIPTOR;
      t.other_offset = LoadU16(data + at);
      if (std::size_t{t.other_offset} + t.length > record_length) return BTR_STATUS_INCORRECT_DESCRIPTOR;
      at += 2;
    } else {
      if (at + t.length > length) return BTR_STATUS_INCORRECT_DESCRIPTOR;
      AppendOrderingForm(t.type, data + at, t.length, false, t.fold_case, &t.constant_form);
      if (t.drop_blanks) PrepareBlankDropping(&t);
      ChooseMethod(&t, data + at);
      at += t.length;
    }
    d.terms.push_back(std::move(t));
  }
  d.and_tail = d.or_tail = d.terms.size();
  while (d.and_tail > 1 && d.terms[d.and_tail - 2].connector == 1) --d.and_tail;
  while (d.or_tail > 1 && d.terms[d.or_tail - 2].connector == 2) --d.or_tail;
  if (at + 4 > length) return BTR_STATUS_INCORRECT_DESCRIPTOR;
  d.records = LoadU16(data + at);
  const std::uint16_t field_count = LoadU16(data + at + 2);
  at += 4;
  if (d.records == 0 || at + 4u * field_count != length) return BTR_STATUS_INCORRECT_DESCRIPTOR;
  for (std::uint16_t i = 0; i < field_count; ++i, at += 4) {
    const Extractor e{LoadU16(data + at), LoadU16(data + at + 2)};
    if (std::size_t{e.offset} + e.length > 0xFFFF) return BTR_STATUS_INCORRECT_DESCRIPTOR;
    d.fields.push_back(e);
  }
  *out = std::move(d);
  return kOk;
}

Status DescriptorCache::Parse(const std::uint8_t* data, std::size_t capacity, std::uint16_t record_length,
                              const Descriptor** out) {
  if (data != nullptr && capacity >= 2 && valid_ && record_length == record_length_) {
    const std::size_t length = LoadU16(data);
    if (length <= capacity && length == bytes_.size() && std::memcmp(data, bytes_.data(), length) == 0) {
      *out = &descriptor_;
      return kOk;
    }
  }
  valid_ = false;
  if (const Status st = ParseDescriptor(data, capacity, record_length, &descriptor_); st != kOk) return st;
  bytes_.assign(data, data + LoadU16(data));
  record_length_ = record_length;
  valid_ = true;
  *out = &descriptor_;
  return kOk;
}

namespace {

template <class HoldsAt>
bool PassesWith(const Descriptor& d, HoldsAt holds_at) {
  bool result = true;
  for (std::size_t i = 0; i < d.terms.size(); ++i) {
    const bool holds = holds_at(i);
    result = i == 0 ? holds : d.terms[i - 1].connector == 1 ? (result && holds) : (result || holds);
    if (i + 1 >= (result ? d.or_tail : d.and_tail)) break;
  }
  return result;
}

bool TermHolds(const FilterTerm& t, const std::uint8_t* record, std::string* scratch) {
  if (t.like) return t.pattern.Matches(LikeText(t, record));
  return Holds(t.comparison, TermOrder(t, record, scratch));
}

bool SameOrder(const FilterTerm& t, const Segment& s) {
  const bool fold = s.fold_case() && IsTextType(s.type);
  return !t.with_field && !t.like && t.offset == s.offset && t.length == s.length && t.type == s.type &&
         (t.fold_case && IsTextType(t.type)) == fold;
}

// A segment whose form in the entries is the field's bytes as far as a LIKE
// reads them: a zstring's text then zeros, a string's bytes.
bool LikeOnForm(const FilterTerm& t, const Segment& s) {
  return t.like && t.offset == s.offset && t.length == s.length && t.type == s.type &&
         (s.type == kZstring || s.type == kString) && !s.descending() && !s.fold_case();
}

}  // namespace

std::string_view LikeText(const FilterTerm& t, const std::uint8_t* record) { return LikeTextOf(t, record + t.offset); }

std::string_view LikeTextOf(const FilterTerm& t, const std::uint8_t* field) {
  const std::uint8_t* text = field;
  std::size_t room = t.length;
  if (t.type == kLstring) {
    room = std::min<std::size_t>(text[0], t.length - 1u);
    ++text;
  }
  const void* zero = std::memchr(text, 0, room);
  std::size_t end = zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - text) : room;
  switch (t.trailing) {
    case kKeepTrailing:
      break;
    case kDropBlanks:
      end = WithoutBlanks(text, end);
      break;
    case kDropBlanksAndWideBlanks:
      end = WithoutWideBlanks(text, end);
      break;
    case kDropBlanksOfFullText:
      if (zero == nullptr) end = WithoutBlanks(text, end);
      break;
  }
  return std::string_view(reinterpret_cast<const char*>(text), end);
}

bool Passes(const Descriptor& d, const std::uint8_t* record, std::string* scratch) {
  return PassesWith(d, [&](std::size_t i) { return TermHolds(d.terms[i], record, scratch); });
}

Judge::Judge(const Descriptor& d, const Key* key) : d_(d) {
  if (key == nullptr) return;
  std::string zeros;
  for (const FilterTerm& t : d.terms) {
    std::size_t offset = 0;
    bool found = false;
    for (const Segment& s : key->segments) {
      if (SameOrder(t, s) || LikeOnForm(t, s)) {
        std::string operand = t.constant_form;
        std::string upper = t.upper_form;
        if (s.descending()) {
          for (char& c : operand) c = static_cast<char>(~c);
          for (char& c : upper) c = static_cast<char>(~c);
        }
        entry_terms_.push_back(EntryTerm{offset, s.descending(), std::move(operand), std::move(upper)});
        found = true;
        break;
      }
      // Every form of a segment has one width, whatever the value.
      zeros.assign(s.length, '\0');
      const std::size_t before = offset;
      std::string form;
      AppendOrderingForm(s.type, reinterpret_cast<const std::uint8_t*>(zeros.data()), s.length, false, false, &form);
      offset = before + form.size();
    }
    if (!found) {
      entry_terms_.clear();
      return;
    }
  }
  on_entries_ = true;
}

int Judge::Order(std::size_t i, const std::uint8_t* bytes, std::string* scratch) const {
  const FilterTerm& t = d_.terms[i];
  if (!on_entries_) return TermOrder(t, bytes, scratch);
  const EntryTerm& e = entry_terms_[i];
  if (t.drop_blanks) {
    // The entry holds the field's form: its text, then zeros.
    const std::uint8_t* form = bytes + e.offset;
    if (e.descending) {
      scratch->assign(reinterpret_cast<const char*>(form), t.length);
      for (char& c : *scratch) c = static_cast<char>(~c);
      form = reinterpret_cast<const std::uint8_t*>(scratch->data());
    }
    return CompareTerminated(form, t.constant_form, t.length, true);
  }
  const int order = std::memcmp(bytes + e.offset, e.operand.data(), e.operand.size());
  return e.descending ? -order : order;
}

int Judge::RawOrder(std::size_t i, bool upper, const std::uint8_t* bytes) const {
  const FilterTerm& t = d_.terms[i];
  if (!on_entries_) return CompareTerminated(bytes + t.offset, upper ? t.upper_form : t.constant_form, t.length, false);
  const EntryTerm& e = entry_terms_[i];
  const std::string& operand = upper ? e.upper : e.operand;
  const int order = std::memcmp(bytes + e.offset, operand.data(), operand.size());
  return e.descending ? -order : order;
}

std::optional<Judge::EntryBound> Judge::FirstSegmentBound(std::size_t i) const {
  if (!on_entries_ || entry_terms_[i].offset != 0 || d_.terms[i].comparison == 4 || d_.terms[i].like) {
    return std::nullopt;
  }
  const FilterTerm& t = d_.terms[i];
  std::uint8_t c = t.comparison;
  std::string_view operand = entry_terms_[i].operand;
  // A term that drops blanks keeps its constant as a bound from above (a
  // text never orders above its bytes); from below, bytes above its upper
  // form hold texts above the constant, and so do bytes from the constant
  // up where its lower bound is exact.
  if (t.drop_blanks && (c == 2 || (c == 5 && !t.lower_exact))) {
    c = 2;
    operand = entry_terms_[i].upper;
  }
  // A descending segment holds its forms complemented: the order turns round.
  if (entry_terms_[i].descending) {
    constexpr std::uint8_t kMirror[] = {0, 1, 3, 2, 4, 6, 5};
    c = kMirror[c];
  }
  return EntryBound{operand, c};
}

bool Judge::Passes(const std::uint8_t* bytes, std::string* scratch) const {
  if (!on_entries_) return kor::recmgr::Passes(d_, bytes, scratch);
  return PassesWith(d_, [&](std::size_t i) {
    const FilterTerm& t = d_.terms[i];
    if (t.like) return t.pattern.Matches(LikeTextOf(t, bytes + entry_terms_[i].offset));
    return Holds(t.comparison, Order(i, bytes, scratch));
  });
}

ReadEnd::ReadEnd(const Descriptor& d, const Key& key, bool forward) {
  const bool and_only = d.and_tail <= 1;
  const Segment& first = key.segments.front();
  for (std::size_t i = 0; i < d.terms.size() && count < bounds.size(); ++i) {
    if (and_only && d.terms[i].may_end_read && SameOrder(d.terms[i], first)) {
      bounds[count++] = Bound{i, d.terms[i].comparison, forward != first.descending(), d.terms[i].drop_blanks};
    }
  }
}

bool ReadEnd::Reached(const Judge& judge, const std::uint8_t* bytes, std::string* scratch) const {
  for (std::size_t n = 0; n < count; ++n) {
    const Bound& b = bounds[n];
    const int c = b.comparison;
    if (b.drop_blanks) {
      // A text is never above its bytes: bytes below the constant (at most
      // it, for >) hold texts that fail it, as do all that a descending read
      // meets later. Bytes above the upper form hold texts above the
      // constant, as do all that an ascending read meets later.
      const int raw = judge.RawOrder(b.term, b.ascending, bytes);
      const bool beyond = b.ascending ? raw > 0 && (c == 1 || c == 3 || c == 6)
                                      : (raw < 0 && (c == 1 || c == 5)) || (raw <= 0 && c == 2);
      if (beyond) return true;
      continue;
    }
    const int order = judge.Order(b.term, bytes, scratch);
    if (Holds(c, order)) continue;
    // Failed beyond the constant: every value the read meets later lies at
    // or beyond this one, and fails as well.
    if (b.ascending ? order >= 0 && (c == 1 || c == 3 || c == 6) : order <= 0 && (c == 1 || c == 2 || c == 5)) {
      return true;
    }
  }
  return false;
}

std::size_t ExtractedSize(const Descriptor& d, std::size_t size) {
  std::size_t total = 0;
  for (const Extractor& e : d.fields) {
    if (e.offset < size) total += std::min<std::size_t>(e.length, size - e.offset);
  }
  return total;
}

void Extract(const Descriptor& d, const std::uint8_t* record, std::size_t size, std::uint8_t* out) {
  for (const Extractor& e : d.fields) {
    if (e.offset >= size) continue;
    const std::size_t n = std::min<std::size_t>(e.length, size - e.offset);
    std::memcpy(out, record + e.offset, n);
    out += n;
  }
}

}  // namespace kor::recmgr
