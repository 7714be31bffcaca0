// Helpers of the schema tests: a fixed clock for the stamps, a byte builder
// that writes images from the documented file layout (not from the structs
// under test), and a schema fixture with short field and index builders.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "btrv/korbtrv/schema/schema.h"
#include "platform/files/files.h"

namespace kor::testing {

inline constexpr STIM kCreateStamp{3, 56, 34, 12, 5, 7, 1995};
inline constexpr STIM kLaterStamp{4, 7, 8, 9, 6, 7, 1995};

// Installs a platform clock that always reads the given stamp, for the
// lifetime of the object.
class FixedClock {
 public:
  explicit FixedClock(const STIM& stamp) : previous_(platform::SetClock(&Now)) { Set(stamp); }
  ~FixedClock() { platform::SetClock(previous_); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  static void Set(const STIM& stamp) { Current() = stamp; }

 private:
  static STIM& Current() {
    static STIM stamp{};
    return stamp;
  }
  static platform::DateTime Now() {
    const STIM& s = Current();
    platform::DateTime now;
    now.year = s.year;
    now.month = s.month;
    now.day = s.day;
    now.dayOfWeek = s.weekday;
    now.hour = s.hour;
    now.minute = s.minute;
    now.second = s.second;
    return now;
  }
  platform::ClockFunction previous_;
};

// Little-endian bytes, appended field by field.
class Bytes {
 public:
  Bytes& Text(std::string_view text, std::size_t width) {
    data_ += text;
    data_.append(width - text.size(), '\0');
    return *this;
  }
  Bytes& U8(unsigned value) {
    data_ += static_cast<char>(value & 0xFF);
    return *this;
  }
  Bytes& U16(unsigned value) { return U8(value).U8(value >> 8); }
  // count words: the given ones, then zeros.
  Bytes& Words(std::initializer_list<unsigned> words, std::size_t count) {
    for (unsigned w : words) U16(w);
    for (std::size_t i = words.size(); i < count; ++i) U16(0);
    return *this;
  }
  Bytes& Octets(std::initializer_list<unsigned> bytes, std::size_t count) {
    for (unsigned b : bytes) U8(b);
    for (std::size_t i = bytes.size(); i < count; ++i) U8(0);
    return *this;
  }
  Bytes& Stamp(const STIM& s) {
    return U8(s.weekday).U8(s.second).U8(s.minute).U8(s.hour).U8(s.day).U8(s.month).U16(s.year);
  }
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

// Appends (or inserts at `at`) a field of the type and stored length;
// returns its position.
inline USHORT AddField(LHANDLE h, const char* name, USHORT type, USHORT leng, USHORT at = 0xFFFF) {
  USHORT position = at;
  EXPECT_EQ(ScmAddField(h, &position, name), 0);
  EXPECT_EQ(ScmModifyField(h, position, 2, &type), 0);
  EXPECT_EQ(ScmModifyField(h, position, 3, &leng), 0);
  return position;
}

// Appends an index with one segment per field position.
inline USHORT AddIndex(LHANDLE h, const char* name, std::initializer_list<USHORT> fields) {
  USHORT position = 0xFFFF;
  EXPECT_EQ(ScmAddIndex(h, &position, name), 0);
  for (USHORT field : fields) {
    USHORT segment = 0xFFFF;
    EXPECT_EQ(ScmAddKey(h, position, &segment, field), 0);
  }
  return position;
}

// A schema in memory, with builders that go through the public calls.
class SchemaFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ScmOpen(&h_, nullptr, kScmNoFile, 0), 0); }
  void TearDown() override { ScmClose(h_); }

  USHORT AddField(const char* name, USHORT type, USHORT leng, USHORT at = 0xFFFF) {
    return testing::AddField(h_, name, type, leng, at);
  }
  USHORT AddIndex(const char* name, std::initializer_list<USHORT> fields) {
    return testing::AddIndex(h_, name, fields);
  }

  USHORT Field(USHORT fno, USHORT mode) const {
    USHORT value = 0xEEEE;
    EXPECT_EQ(ScmQueryField(h_, &fno, mode, &value), 0);
    return value;
  }
  USHORT Key(USHORT ino, USHORT kno, USHORT mode) const {
    USHORT value = 0xEEEE;
    EXPECT_EQ(ScmQueryKey(h_, ino, &kno, mode, &value), 0);
    return value;
  }
  USHORT Info(USHORT mode) const {
    USHORT value = 0xEEEE;
    EXPECT_EQ(ScmQueryInfo(h_, mode, &value), 0);
    return value;
  }
  std::string FieldName(USHORT fno) const {
    char name[22] = {};
    EXPECT_EQ(ScmQueryField(h_, &fno, 1, name), 0);
    return name;
  }

  LHANDLE h_ = 0;
};

}  // namespace kor::testing
