// Helpers of the engine and backend tests: tables built for a test (a
// schema file written with the schema calls and a data file created to
// match through RECLINKD), a private configuration, and the data file's
// key count and owner.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btrv/korbtrv/schema/schema.h"
#include "kor/btr.h"
#include "platform/files/test_support.h"

namespace kor::testing {

using platform::testing::ReadWholeFile;
using platform::testing::ScratchDirectory;
using platform::testing::WriteWholeFile;

struct FieldSpec {
  const char* name;
  BYTE type;
  USHORT leng;      // stored length
  USHORT ldsp = 0;  // display length
  USHORT lsyo = 0;  // decimals
  BYTE xtype = 0;   // extended layout only
};

struct TableSpec {
  std::vector<FieldSpec> fields;
  std::vector<std::vector<USHORT>> indexes;  // field positions of each index's segments
  bool extended = false;
  std::string dataExtension = "ZBD";  // extended layout: the schema's data-file extension
};

// Five fields of every simple type, a text key and an index without segments.
inline TableSpec StandardTable() {
  return TableSpec{{{"NAME", 0, 20, 20},
                    {"PRICE", 1, 8, 7, 2},
                    {"FLAG", 2, 1, 1},
                    {"DAY", 4, 4, 8},
                    {"TIME", 3, 4, 6},
                    {"NOTE", 5, 0, 1024}},
                   {{0}, {}, {3, 0}}};
}

inline USHORT SchemaWord(LHANDLE h, USHORT fno, USHORT mode) {
  USHORT value = 0;
  EXPECT_EQ(ScmQueryField(h, &fno, mode, &value), 0);
  return value;
}

inline void PutWord(std::vector<BYTE>& b, std::size_t at, USHORT v) {
  b[at] = static_cast<BYTE>(v);
  b[at + 1] = static_cast<BYTE>(v >> 8);
}

// The record manager's key type of a field type.
inline BYTE KeyType(BYTE type) {
  constexpr BYTE kKeyTypes[] = {11, 2, 7, 4, 3, 1, 11};
  return kKeyTypes[type];
}

// Writes the schema file `schemaPath` and creates the data file `dataPath`
// with one key per index that has segments. Returns false when a step
// failed (the test has reported it).
inline bool BuildTable(const std::string& schemaPath, const std::string& dataPath, const TableSpec& spec) {
  LHANDLE h = 0;
  EXPECT_EQ(ScmOpen(&h, schemaPath.c_str(), kScmNew, spec.extended ? 1 : 0), 0);
  for (const FieldSpec& f : spec.fields) {
    USHORT fno = 0xFFFF;
    EXPECT_EQ(ScmAddField(h, &fno, f.name), 0);
    const USHORT type = f.type;
    EXPECT_EQ(ScmModifyField(h, fno, 2, &type), 0);
    EXPECT_EQ(ScmModifyField(h, fno, 3, &f.leng), 0);
    EXPECT_EQ(ScmModifyField(h, fno, 4, &f.ldsp), 0);
    EXPECT_EQ(ScmModifyField(h, fno, 5, &f.lsyo), 0);
    if (spec.extended) {
      const USHORT xtype = f.xtype;
      EXPECT_EQ(ScmModifyField(h, fno, 10, &xtype), 0);
    }
  }
  std::vector<BYTE> create(16, 0);
  USHORT reclen = 0;
  EXPECT_EQ(ScmQueryInfo(h, 1, &reclen), 0);
  PutWord(create, 0, reclen);
  PutWord(create, 2, 4096);
  PutWord(create, 10, 1);  // variable-length records: the memo follows the fixed part
  USHORT keys = 0;
  for (const std::vector<USHORT>& index : spec.indexes) {
    USHORT ino = 0xFFFF;
    EXPECT_EQ(ScmAddIndex(h, &ino, "IDX"), 0);
    for (std::size_t k = 0; k < index.size(); ++k) {
      USHORT kno = 0xFFFF;
      EXPECT_EQ(ScmAddKey(h, ino, &kno, index[k]), 0);
      std::vector<BYTE> segment(16, 0);
      PutWord(segment, 0, static_cast<USHORT>(SchemaWord(h, index[k], 6) + 1));
      PutWord(segment, 2, SchemaWord(h, index[k], 3));
      PutWord(segment, 4, static_cast<USHORT>(0x0100 | 0x0003 | (k + 1 < index.size() ? 0x0010 : 0)));
      segment[10] = KeyType(spec.fields[index[k]].type);
      create.insert(create.end(), segment.begin(), segment.end());
    }
    if (!index.empty()) ++keys;
  }
  PutWord(create, 4, keys);
  EXPECT_EQ(ScmUpdate(h), 0);
  EXPECT_EQ(ScmClose(h), 0);
  if (spec.extended && spec.dataExtension != "ZBD") {
    // The schema calls always name ZBD; the last four bytes of an extended
    // schema file hold the extension.
    std::string image = ReadWholeFile(schemaPath);
    EXPECT_EQ(image.substr(image.size() - 4), std::string("ZBD\0", 4));
    std::string trailer = spec.dataExtension;
    trailer.resize(4, '\0');
    image.replace(image.size() - 4, 4, trailer);
    WriteWholeFile(schemaPath, image);
  }
  EXPECT_EQ(BtrInitialize(), 0);
  std::string data = dataPath;
  EXPECT_EQ(BtrCreate(reinterpret_cast<PBYTE>(data.data()), create.data(), static_cast<USHORT>(create.size()), 0), 0);
  return !::testing::Test::HasFailure();
}

// Opens a data file through RECLINKD (the caller has started it).
inline USHORT OpenData(const std::string& path, LHANDLE* h, USHORT mode = 0, const std::string& owner = "") {
  std::string name = path;
  std::string ownerName = owner;
  return BtrOpen2(h, reinterpret_cast<PBYTE>(name.data()), reinterpret_cast<PBYTE>(ownerName.data()), mode);
}

// The number of keys of a data file; -1 when it does not open.
inline int KeyCount(const std::string& path, const std::string& owner = "") {
  LHANDLE h = 0;
  if (OpenData(path, &h, 0, owner) != 0) return -1;
  USHORT keys = 0;
  const USHORT rc = BtrQueryFileInfo(h, nullptr, nullptr, nullptr, &keys);
  BtrClose(h);
  return rc == 0 ? keys : -1;
}

// Adds a one-segment key (the first `length` bytes of the record, a
// string) to a data file, as a search on an open table does.
inline USHORT AddTemporaryKey(const std::string& path, USHORT length, const std::string& owner = "") {
  LHANDLE h = 0;
  if (const USHORT rc = OpenData(path, &h, 0, owner); rc != 0) return rc;
  std::vector<BYTE> segment(16, 0);
  PutWord(segment, 0, 1);
  PutWord(segment, 2, length);
  PutWord(segment, 4, 0x0100 | 0x0003);
  segment[10] = 0;
  const USHORT rc = BtrAddIndex(h, segment.data(), 16);
  BtrClose(h);
  return rc;
}

inline USHORT SetOwner(const std::string& path, const std::string& owner) {
  LHANDLE h = 0;
  if (const USHORT rc = OpenData(path, &h); rc != 0) return rc;
  std::string name = owner;
  const USHORT rc = BtrSetOwner(h, reinterpret_cast<PBYTE>(name.data()), 0);
  BtrClose(h);
  return rc;
}

}  // namespace kor::testing
