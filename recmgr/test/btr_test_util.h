// Helpers of the record manager's tests: a scratch directory, create
// buffers, and a handle wrapper over the call entry that keeps the position
// block and a data buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "kor/btrcalls.h"
#include "recmgr/bytes.h"
#include "recmgr/file_spec.h"
#include "recmgr/key_types.h"

namespace kor::recmgr::testing {

// A directory removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "recmgr-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Seg {
  std::uint16_t position;  // from 1
  std::uint16_t length;
  std::uint16_t flags;  // the extended-type flag is added
  std::uint8_t type;
};

inline std::vector<std::uint8_t> SegmentBlocks(const std::vector<Seg>& segments) {
  std::vector<std::uint8_t> b(kSpecBlockSize * segments.size(), 0);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::uint8_t* s = &b[kSpecBlockSize * i];
    StoreU16(s, segments[i].position);
    StoreU16(s + 2, segments[i].length);
    StoreU16(s + 4, static_cast<std::uint16_t>(segments[i].flags | kKeyExtendedType));
    s[10] = segments[i].type;
  }
  return b;
}

inline std::vector<std::uint8_t> CreateBuffer(std::uint16_t record_length, std::uint16_t key_count,
                                              const std::vector<Seg>& segments, std::uint16_t file_flags = 0) {
  std::vector<std::uint8_t> b(kSpecBlockSize, 0);
  StoreU16(&b[0], record_length);
  StoreU16(&b[2], 4096);
  StoreU16(&b[4], key_count);
  StoreU16(&b[10], file_flags);
  const auto blocks = SegmentBlocks(segments);
  b.insert(b.end(), blocks.begin(), blocks.end());
  return b;
}

// The 4-byte little-endian key value of an integer.
inline std::string IntKey(std::int32_t v) {
  std::string k(4, '\0');
  StoreU32(k.data(), static_cast<std::uint32_t>(v));
  return k;
}

// A record of `length` bytes beginning with an integer id and a value.
inline std::string IdValueRecord(std::uint16_t length, std::int32_t id, std::int32_t value) {
  std::string r(length, '\0');
  StoreU32(r.data(), static_cast<std::uint32_t>(id));
  StoreU32(r.data() + 4, static_cast<std::uint32_t>(value));
  return r;
}

inline std::int16_t Create(const std::string& path, std::vector<std::uint8_t> spec, int mode = 0) {
  std::uint16_t length = static_cast<std::uint16_t>(spec.size());
  std::string name = path;
  name.push_back('\0');
  return BTRCALL(BTR_OP_CREATE, nullptr, spec.data(), &length, name.data(), 255, static_cast<std::uint16_t>(mode));
}

inline std::int16_t Call(int operation, void* data = nullptr, std::uint16_t* length = nullptr) {
  return BTRCALL(static_cast<std::uint16_t>(operation), nullptr, data, length, nullptr, 0, 0);
}

// The seed of a random test: RECMGR_SEED when set, else a fresh one,
// printed so that a failing run can be repeated.
inline std::uint32_t SeedFromEnvironment() {
  const char* text = std::getenv("RECMGR_SEED");
  const std::uint32_t seed =
      text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
  std::cout << "RECMGR_SEED=" << seed << "\n";
  return seed;
}

// One open handle: its position block, a record buffer and a key buffer.
class Btr {
 public:
  Btr() { std::memset(position_block, 0, sizeof position_block); }
  ~Btr() {
    std::uint16_t length = 0;
    BTRCALL(BTR_OP_CLOSE, position_block, nullptr, &length, nullptr, 0, 0);
  }
  Btr(const Btr&) = delete;
  Btr& operator=(const Btr&) = delete;

  std::int16_t Open(const std::string& path, int mode = 0, const std::string& owner = "") {
    std::string name = path;
    name.push_back('\0');
    std::string owner_buffer = owner;
    owner_buffer.push_back('\0');
    std::uint16_t length = static_cast<std::uint16_t>(owner_buffer.size());
    return BTRCALL(BTR_OP_OPEN, position_block, owner_buffer.data(), &length, name.data(), 255,
                   static_cast<std::uint16_t>(mode));
  }
  std::int16_t Close() {
    std::uint16_t length = 0;
    return BTRCALL(BTR_OP_CLOSE, position_block, nullptr, &length, nullptr, 0, 0);
  }

  // An operation with `data` as the data buffer (record in, record out),
  // `key` as the key buffer (255 bytes) and key number `key_number`.
  std::int16_t Op(int operation, int key_number = 0) {
    length = static_cast<std::uint16_t>(data.size());
    return BTRCALL(static_cast<std::uint16_t>(operation), position_block, data.data(), &length, key, 255,
                   static_cast<std::uint16_t>(key_number));
  }
  std::int16_t Insert(const std::string& record, int key_number = 0) {
    data.assign(record.begin(), record.end());
    const std::int16_t st = Op(BTR_OP_INSERT, key_number);
    return st;
  }
  std::int16_t Update(const std::string& record, int key_number = 0) {
    data.assign(record.begin(), record.end());
    return Op(BTR_OP_UPDATE, key_number);
  }
  // A read into a buffer of `capacity` bytes; `record()` is what came back.
  std::int16_t Read(int operation, int key_number = 0, std::size_t capacity = 4096) {
    data.assign(capacity, 0);
    return Op(operation, key_number);
  }
  std::int16_t ReadKey(int operation, const std::string& key_value, int key_number = 0, std::size_t capacity = 4096) {
    std::memset(key, 0, sizeof key);
    std::memcpy(key, key_value.data(), key_value.size());
    return Read(operation, key_number, capacity);
  }
  std::int16_t Position(std::uint32_t* id) {
    data.assign(4, 0);
    const std::int16_t st = Op(BTR_OP_GET_POSITION);
    *id = LoadU32(data.data());
    return st;
  }
  std::int16_t Direct(std::uint32_t id, int key_number = 0, int bias = 0) {
    data.assign(4096, 0);
    StoreU32(data.data(), id);
    return Op(BTR_OP_GET_DIRECT + bias, key_number);
  }
  std::string record() const { return std::string(data.begin(), data.begin() + length); }

  std::uint8_t position_block[BTR_POSITION_BLOCK_SIZE];
  std::vector<std::uint8_t> data;
  std::uint16_t length = 0;
  std::uint8_t key[256] = {};
};

}  // namespace kor::recmgr::testing
