// korcheck end to end, on the shipped catalogue built by korload: a sound
// catalogue passes; a damaged record is found, and a repair keeps every other
// record, keeps the damaged file aside and leaves a table that passes; a
// table that cannot be looked at, a protected one without its owner name and
// a wrong call are told apart by the exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/test_support.h"

namespace kor::korcheck {
namespace {

using ::testing::HasSubstr;
using platform::testing::ReadWholeFile;
using platform::testing::ScratchDirectory;
using platform::testing::WriteWholeFile;

using Outcome = platform::testing::ProgramRun;
using platform::testing::RunProgram;

class KorcheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("KOR_TEST_SOURCE_DIR");
    const Outcome loaded =
        RunProgram(scratch_, "KORLOAD", {std::string(root == nullptr ? "." : root) + "/data/catalogue", tables_});
    ASSERT_EQ(loaded.exitStatus, 0) << loaded.output;
  }
  Outcome Check(std::vector<std::string> args) { return RunProgram(scratch_, "KORCHECK", args); }
  std::string Table(const std::string& name) const { return tables_ + "/" + name; }

  ScratchDirectory scratch_;
  std::string tables_ = scratch_ / "tables";
};

TEST_F(KorcheckTest, ASoundCatalogueIsReportedSound) {
  const Outcome checked = Check({Table("WWW"), Table("CATEGORY"), Table("COUNTRY")});
  EXPECT_EQ(checked.exitStatus, 0) << checked.output;
  EXPECT_THAT(checked.output, HasSubstr("WWW: ok: 212 records, 8 keys"));
  EXPECT_THAT(checked.output, HasSubstr("CATEGORY: ok: 12 records, 1 key\n"));
}

TEST_F(KorcheckTest, ADamagedRecordIsFoundAndTheRepairKeepsEveryOther) {
  // Garble the middle of one entry's connection address (a field no key holds).
  const std::string data = Table("WWW.ZBD");
  std::string bytes = ReadWholeFile(data);
  const std::size_t at = bytes.find("http://www.harukaze.example.jp/ramen/kamakura/");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 11, 4, "XXXX");
  WriteWholeFile(data, bytes);

  const Outcome found = Check({Table("WWW")});
  EXPECT_EQ(found.exitStatus, 1) << found.output;
  EXPECT_THAT(found.output, HasSubstr("records: reading in physical order stopped"));
  EXPECT_THAT(found.output, HasSubstr("1 damaged beyond reading"));

  const Outcome repaired = Check({"--repair", Table("WWW")});
  EXPECT_EQ(repaired.exitStatus, 1) << repaired.output;
  EXPECT_THAT(repaired.output, HasSubstr("repaired: 211 records in a new data file"));
  EXPECT_TRUE(std::filesystem::exists(data + ".damaged"));
  EXPECT_EQ(ReadWholeFile(data + ".damaged"), bytes);

  const Outcome after = Check({Table("WWW")});
  EXPECT_EQ(after.exitStatus, 0) << after.output;
  EXPECT_THAT(after.output, HasSubstr("WWW: ok: 211 records, 8 keys"));
}

TEST_F(KorcheckTest, WhatCannotBeCheckedIsToldApart) {
  std::filesystem::remove(Table("COUNTRY.ZBD"));
  const Outcome missing = Check({Table("WWW"), Table("COUNTRY")});
  EXPECT_EQ(missing.exitStatus, 2) << missing.output;
  EXPECT_THAT(missing.output, HasSubstr("WWW: ok"));
  EXPECT_THAT(missing.output, HasSubstr("COUNTRY: data file " + Table("COUNTRY.ZBD") +
                                        ": cannot be opened: the file is missing"));

  WriteWholeFile(Table("CATEGORY.ZBS"), "not a schema");
  const Outcome schema = Check({Table("CATEGORY")});
  EXPECT_EQ(schema.exitStatus, 1) << schema.output;
  EXPECT_THAT(schema.output, HasSubstr("CATEGORY: schema file " + Table("CATEGORY.ZBS")));

  const Outcome usage = Check({"--frobnicate"});
  EXPECT_EQ(usage.exitStatus, 2);
  EXPECT_THAT(usage.output, HasSubstr("usage: korcheck"));
}

}  // namespace
}  // namespace kor::korcheck
