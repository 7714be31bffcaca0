// Helpers of the call layer's tests: a private configuration, record
// buffers with their length word, create buffers, the records of the
// common test file, and a layer bound to the real record manager.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btrv/korbtrv/reclinkd/layer.h"
#include "kor/btr.h"
#include "kor/btrcalls.h"
#include "platform/files/test_support.h"

namespace kor::reclinkd::testing {

// Points every configuration lookup into `dir` (never the user's) and
// writes KORSQL.INI there.
inline void UseConfiguration(const std::string& dir, const std::string& korsqlIni) {
  setenv("KOR_PROFILE_PATH", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir + "/system").c_str(), 1);
  setenv("KOR_USER_PROFILE", (dir + "/user.ini").c_str(), 1);
  unsetenv("BTRPARMS");
  platform::testing::WriteWholeFile(dir + "/KORSQL.INI", korsqlIni);
}

inline std::string RetryCountIni(int count) {
  return "[リトライ回数]\nファイルオープン=" + std::to_string(count) + "\n";
}

inline USHORT Word(const BYTE* p) {
  USHORT v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void PutU16(BYTE* p, std::uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

inline void PutU32(BYTE* p, std::uint32_t v) {
  PutU16(p, static_cast<std::uint16_t>(v));
  PutU16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

inline std::uint32_t GetU32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// A record buffer: the length word, then `capacity` bytes.
class Buffer {
 public:
  explicit Buffer(std::size_t capacity = 512, BYTE fill = 0) : bytes_(2 + capacity, fill) {
    SetLength(static_cast<USHORT>(capacity));
  }
  // A buffer holding `record`, its length word set to the record's length.
  static Buffer Of(const std::string& record) {
    Buffer b(record.size());
    std::memcpy(b.record_bytes(), record.data(), record.size());
    return b;
  }

  BYTE* get() { return bytes_.data(); }
  BYTE* record_bytes() { return bytes_.data() + 2; }
  std::size_t capacity() const { return bytes_.size() - 2; }
  USHORT length() const { return Word(bytes_.data()); }
  void SetLength(USHORT n) { std::memcpy(bytes_.data(), &n, sizeof n); }
  std::string record() const { return std::string(bytes_.begin() + 2, bytes_.begin() + 2 + length()); }
  // Every byte behind the record length, up to the capacity.
  std::string tail(std::size_t from) const { return std::string(bytes_.begin() + 2 + from, bytes_.end()); }

 private:
  std::vector<BYTE> bytes_;
};

// Record manager's key types and flags used by the tests.
enum : BYTE { kString = 0, kInteger = 1, kZstring = 11 };
enum : USHORT { kDuplicates = 0x01, kSegmented = 0x10, kExtendedType = 0x100 };
inline constexpr USHORT kVariableLength = 0x01;

struct Segment {
  USHORT position;  // from 1
  USHORT length;
  BYTE type;
  USHORT flags = 0;
};
using KeySpec = std::vector<Segment>;

// The segment blocks of one key.
inline std::vector<BYTE> KeyBuffer(const KeySpec& key) {
  std::vector<BYTE> b(16 * key.size(), 0);
  for (std::size_t i = 0; i < key.size(); ++i) {
    BYTE* s = &b[16 * i];
    PutU16(s, key[i].position);
    PutU16(s + 2, key[i].length);
    const USHORT continues = i + 1 < key.size() ? kSegmented : 0;
    PutU16(s + 4, static_cast<USHORT>(key[i].flags | kExtendedType | continues));
    s[10] = key[i].type;
  }
  return b;
}

// A create buffer: the file block, then the segments of every key.
inline std::vector<BYTE> CreateBuffer(USHORT reclen, const std::vector<KeySpec>& keys, USHORT fileFlags = 0) {
  std::vector<BYTE> b(16, 0);
  PutU16(&b[0], reclen);
  PutU16(&b[2], 4096);
  PutU16(&b[4], static_cast<USHORT>(keys.size()));
  PutU16(&b[10], fileFlags);
  for (const KeySpec& key : keys) {
    const std::vector<BYTE> blocks = KeyBuffer(key);
    b.insert(b.end(), blocks.begin(), blocks.end());
  }
  return b;
}

inline BYTE* Bytes(std::string& s) { return reinterpret_cast<BYTE*>(s.data()); }

// The common test file: 32-byte records of an id (key 0, unique integer),
// a name (key 1, zstring of 20 bytes with duplicates) and a value.
inline constexpr USHORT kReclen = 32;
inline const std::vector<KeySpec> kTestKeys = {{{1, 4, kInteger}}, {{5, 20, kZstring, kDuplicates}}};

inline std::string Record(std::int32_t id, const std::string& name, std::int32_t value = 0) {
  std::string r(kReclen, '\0');
  PutU32(Bytes(r), static_cast<std::uint32_t>(id));
  std::memcpy(r.data() + 4, name.data(), std::min<std::size_t>(name.size(), 19));
  PutU32(Bytes(r) + 24, static_cast<std::uint32_t>(value));
  return r;
}

inline std::int32_t IdOf(const BYTE* record) { return static_cast<std::int32_t>(GetU32(record)); }
inline std::int32_t IdOf(const std::string& record) {
  return IdOf(reinterpret_cast<const BYTE*>(record.data()));
}
inline std::int32_t ValueOf(const std::string& record) {
  return static_cast<std::int32_t>(GetU32(reinterpret_cast<const BYTE*>(record.data()) + 24));
}

// pData of BtrGetFiltEX: a 2-byte header, then a descriptor with one term
// (the integer of 4 bytes at offset 24 equal to 1), numRecords, numFields 1
// and one extractor of the whole record.
inline std::vector<BYTE> FilterData() {
  std::vector<BYTE> d(2 + 8 + 11 + 4 + 4, 0);
  BYTE* desc = d.data() + 2;
  PutU16(desc, static_cast<std::uint16_t>(d.size() - 2));
  desc[2] = 'E';
  desc[3] = 'G';
  PutU16(desc + 6, 1);
  BYTE* term = desc + 8;
  term[0] = kInteger;
  PutU16(term + 1, 4);
  PutU16(term + 3, 24);
  term[5] = 1;  // equal; connector 0: the last term
  PutU32(term + 7, 1);
  PutU16(desc + 19, 1);
  PutU16(desc + 21, 1);
  PutU16(desc + 23, kReclen);
  return d;
}

inline std::string IdKey(std::int32_t id) {
  std::string k(4, '\0');
  PutU32(Bytes(k), static_cast<std::uint32_t>(id));
  return k;
}

// A layer of its own over the real record manager, started for the test
// with a private KORSQL.INI (open retry count 3) and ended afterwards.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseConfiguration(dir_.path(), RetryCountIni(3));
    ASSERT_EQ(layer_.BtrInitialize(), 0);
  }
  void TearDown() override { layer_.BtrTerminate(); }

  std::string Path(const std::string& name) const { return dir_ / name; }

  USHORT Create(const std::string& name, std::vector<BYTE> spec) {
    std::string path = Path(name);
    return layer_.BtrCreate(Bytes(path), spec.data(), static_cast<USHORT>(spec.size()), 0);
  }
  USHORT Open(const std::string& name, LHANDLE* h, int mode = 0, const std::string& owner = "") {
    std::string path = Path(name);
    std::string ownerName = owner;
    return layer_.BtrOpen(h, Bytes(path), Bytes(ownerName), static_cast<USHORT>(mode));
  }
  // Creates the common test file and opens it.
  LHANDLE CreateTestFile(const std::string& name, const std::vector<std::string>& records = {}) {
    EXPECT_EQ(Create(name, CreateBuffer(kReclen, kTestKeys)), 0);
    LHANDLE h = kNoHandle;
    EXPECT_EQ(Open(name, &h), 0);
    for (const std::string& r : records) {
      Buffer b = Buffer::Of(r);
      EXPECT_EQ(layer_.BtrInsert(h, b.get()), 0);
    }
    return h;
  }
  USHORT SetKey(LHANDLE h, const std::string& key) {
    std::string k = key;
    k.resize(kKeyBufferSize, '\0');
    return layer_.BtrSetKeyValue(h, Bytes(k));
  }
  std::string KeyValue(LHANDLE h, std::size_t size) {
    std::string k(kKeyBufferSize, '\0');
    EXPECT_EQ(layer_.BtrGetKeyValue(h, Bytes(k)), 0);
    return k.substr(0, size);
  }
  ULONG RecordCount(LHANDLE h) {
    ULONG count = 0;
    EXPECT_EQ(layer_.BtrQueryFileInfo(h, nullptr, &count, nullptr, nullptr), 0);
    return count;
  }

  platform::testing::ScratchDirectory dir_;
  BtrLayer layer_;
};

}  // namespace kor::reclinkd::testing
