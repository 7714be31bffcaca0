// The fixture of the backend's end-to-end tests: KORSQL loads KORBTRVD for
// the engine "Btrieve" (KORSQL.INI of the test's environment); tables are
// built for a test in a scratch directory, and a trace window can listen.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "btrv/korbtrv/engine/test/table_builder.h"
#include "kor/btr.h"
#include "kor/korapi.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_test_support.h"

namespace kor::api_testing {

using testing::BuildTable;
using testing::KeyCount;
using testing::OpenData;
using testing::ScratchDirectory;
using testing::StandardTable;
using platform::testing::TraceViewer;

inline constexpr KORSTATUS Status(USHORT detail, USHORT errorClass) { return (KORSTATUS{detail} << 16) | errorClass; }
inline constexpr KORSTATUS kBadLogin = Status(200, 2);
inline constexpr KORSTATUS kBadTable = Status(202, 2);
inline constexpr KORSTATUS kWrongOwner = Status(51, 5);
inline constexpr KORSTATUS kFileHeld = Status(85, 6);
inline constexpr KORSTATUS kSharingViolation = Status(632, 6);
inline constexpr PHKORTABLE kNoTable = 0xFFFFFFFFu;
inline constexpr USHORT kExclusive = static_cast<USHORT>(-4);

inline char* Text(const std::string& s) { return const_cast<char*>(s.c_str()); }

// A login of the test through KORSQL; the engine ends with the last one.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KorInitialize(0), 0u); }
  void TearDown() override {
    for (const PHKORLOGIN h : logins_) KorLogout(h);
    EXPECT_EQ(KorTerminate(), 0u);
  }

  PHKORLOGIN Login(const char* user = "KOR") {
    PHKORLOGIN h = 0;
    EXPECT_EQ(KorLogin(&h, const_cast<char*>(user), nullptr, nullptr, nullptr), 0u);
    logins_.push_back(h);
    return h;
  }
  std::string Table(const std::string& name) const { return dir_ / name; }
  std::string Data(const std::string& name) const { return Table(name) + ".ZBD"; }
  bool Build(const std::string& name, const testing::TableSpec& spec = StandardTable()) {
    return BuildTable(Table(name) + ".ZBS", Data(name), spec);
  }
  KORSTATUS Open(PHKORLOGIN h, const std::string& name, USHORT mode, PHKORTABLE* t) {
    *t = 0;
    return KorOpen(h, t, Text(Table(name)), mode);
  }
  // Whether the data file could be had exclusively at this moment.
  bool DataFileFree(const std::string& name) {
    LHANDLE h = 0;
    if (OpenData(Data(name), &h, kExclusive) != 0) return false;
    BtrClose(h);
    return true;
  }
  std::string Value(PHKORLOGIN h, PHKORTABLE t, USHORT field, PUSHORT type = nullptr) {
    char text[1100] = "(untouched)";
    EXPECT_EQ(KorGetValue(h, t, field, reinterpret_cast<PBYTE>(text), type), 0u) << "field " << field;
    return text;
  }

  ScratchDirectory dir_;
  std::vector<PHKORLOGIN> logins_;
};

}  // namespace kor::api_testing
