// The engine-list parser and the engine-name resolution.
#include <gtest/gtest.h>

#include <string>

#include "btrv/korsql/engine_list.h"

namespace kor::korsql {
namespace {

struct ParseRow {
  const char* label;
  std::string list;
  int start;
  int rc;
  std::string engine;
  std::string library;
  int next;
};

class EngineListParse : public testing::TestWithParam<ParseRow> {};

TEST_P(EngineListParse, Entry) {
  const ParseRow& row = GetParam();
  // Exact-size copies let the sanitizer catch any read past the list's terminator.
  std::string list = row.list;
  char engine[kListEngineNameSize] = "?";
  char library[kLibraryNameSize] = "?";
  int next = -1;
  EXPECT_EQ(KorKorDllGet(list.c_str(), row.start, engine, library, &next), row.rc);
  if (row.rc == 0) {
    EXPECT_EQ(engine, row.engine);
    EXPECT_EQ(library, row.library);
    EXPECT_EQ(next, row.next);
  }
}

const std::string kLongInvalid = [] {
  std::string s;
  while (s.size() < 1100) s += "X;";
  return s + "A:B";
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, EngineListParse,
    testing::Values(
        ParseRow{"single", "Btrieve:KORBTRVD", 0, 0, "Btrieve", "KORBTRVD.DLL", 0},
        ParseRow{"with_extension", "Btrieve:KORBTRVD.DLL", 0, 0, "Btrieve", "KORBTRVD.DLL", 0},
        ParseRow{"first_of_two", "A:LIBA;B:LIBB", 0, 0, "A", "LIBA.DLL", 7},
        ParseRow{"second_of_two", "A:LIBA;B:LIBB", 7, 0, "B", "LIBB.DLL", 0},
        ParseRow{"trailing_semicolon_ends_list", "A:LIBA;", 0, 0, "A", "LIBA.DLL", 0},
        ParseRow{"nine_character_library_invalid", "A:ABCDEFGHI", 0, 1, "", "", 0},
        ParseRow{"invalid_entry_skipped", "A:ABCDEFGHI;B:LIBB", 0, 0, "B", "LIBB.DLL", 0},
        ParseRow{"library_of_thirteen_invalid", "A:ABCDEFGHIJKLM;B:X", 0, 0, "B", "X.DLL", 0},
        ParseRow{"eight_three_kept", "A:ABCDEFGH.DLL", 0, 0, "A", "ABCDEFGH.DLL", 0},
        ParseRow{"short_name_with_dot_gets_extension", "A:X.DL", 0, 0, "A", "X.DL.DLL", 0},
        ParseRow{"empty_list", "", 0, 1, "", "", 0},
        ParseRow{"no_colon_at_end", "Btrieve", 0, 1, "", "", 0},
        ParseRow{"no_colon_closed_by_semicolon", "X;A:LIBA", 0, 0, "A", "LIBA.DLL", 0},
        ParseRow{"engine_of_25_bytes", std::string(25, 'E') + ":L", 0, 0, std::string(25, 'E'), "L.DLL", 0},
        ParseRow{"engine_of_26_bytes_invalid", std::string(26, 'E') + ":L;B:M", 0, 0, "B", "M.DLL", 0},
        ParseRow{"empty_engine_name", ":LIB", 0, 0, "", "LIB.DLL", 0},
        // テスト: double-byte engine names are copied whole.
        ParseRow{"double_byte_engine", "\x83\x65\x83\x58\x83\x67:LIBT", 0, 0, "\x83\x65\x83\x58\x83\x67", "LIBT.DLL", 0},
        // ぁ ends in 0x9F, itself a lead-byte value: the ':' after it is still a separator.
        ParseRow{"trail_byte_in_lead_range", "\x82\x9F:LIB", 0, 0, "\x82\x9F", "LIB.DLL", 0},
        // A lead byte just before the terminator must not carry the parse past it.
        ParseRow{"lead_byte_at_end", "A:LIB\x81", 0, 0, "A", "LIB\x81.DLL", 0},
        ParseRow{"scan_limit", kLongInvalid, 0, 1, "", "", 0},
        ParseRow{"start_past_limit", "A:B", 1024, 1, "", "", 0}),
    [](const testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.label); });

struct ResolveRow {
  const char* label;
  const char* list;
  const char* name;
  int rc;
  const char* library;
  const char* resolvedName;
};

class EngineResolve : public testing::TestWithParam<ResolveRow> {};

TEST_P(EngineResolve, Name) {
  const ResolveRow& row = GetParam();
  char name[kListEngineNameSize];
  std::snprintf(name, sizeof name, "%s", row.name);
  char library[kLibraryNameSize] = "";
  ASSERT_EQ(KorLoginNameGet(row.list, name, library), row.rc);
  if (row.rc == 0) {
    EXPECT_STREQ(library, row.library);
    EXPECT_STREQ(name, row.resolvedName);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EngineResolve,
    testing::Values(ResolveRow{"listed", "Btrieve:KORBTRVD", "Btrieve", 0, "KORBTRVD.DLL", "Btrieve"},
                    ResolveRow{"empty_name_takes_first_valid", "Bad:ABCDEFGHIJ;A:LIBA;B:LIBB", "", 0,
                               "LIBA.DLL", "A"},
                    ResolveRow{"empty_list_fails", "", "", 1, "", ""},
                    ResolveRow{"unknown_engine", "A:LIBA", "B", 1, "", ""},
                    ResolveRow{"builtin_wins_over_list", "Btrieve_VER1.5:OTHER", "Btrieve_VER1.5", 0,
                               "KORBTRVD.DLL", "Btrieve_VER1.5"},
                    ResolveRow{"builtin_14", "", "Btrieve_VER1.4", 0, "KORBTRVN.DLL", "Btrieve_VER1.4"},
                    ResolveRow{"builtin_dbase", "", "dBase", 0, "KORDBASE.DLL", "dBase"},
                    ResolveRow{"builtin_is_case_sensitive", "A:LIBA", "dbase", 1, "", ""},
                    ResolveRow{"malformed_list_fails", "A:ABCDEFGHIJ", "A", 1, "", ""}),
    [](const testing::TestParamInfo<ResolveRow>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kor::korsql
