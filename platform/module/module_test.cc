// The module search rule: KOR_MODULE_PATH first, then the directory of the
// code that loads, then the system; names, not paths; failures name the module.
#include "platform/module/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kor::platform {
namespace {

using CopyFn = const char* (*)();

// Returns which copy of the test module the search found, by calling its ModuleCopy entry. A
// refused or failed load gives "failed:" plus the name LoadModule reported, and a missing entry
// gives "no entry".
std::string CopyOf(const char* name) {
  char failed[100];
  Module* module = LoadModule(name, failed, sizeof failed);
  if (module == nullptr) return std::string("failed:") + failed;
  auto fn = reinterpret_cast<CopyFn>(QueryProcAddr(module, "ModuleCopy"));
  std::string copy = fn ? fn() : "no entry";
  FreeModule(module);
  return copy;
}

class ModuleSearch : public testing::Test {
 protected:
  // The variable is process-wide, so clearing it keeps one test's search path from steering the
  // next test.
  void TearDown() override { unsetenv("KOR_MODULE_PATH"); }
};

TEST_F(ModuleSearch, BesideTheLoadingCodeWithoutAnySetting) {
  unsetenv("KOR_MODULE_PATH");
  EXPECT_EQ(CopyOf("KORMODT"), "beside");
}

TEST_F(ModuleSearch, ModulePathComesFirstInItsOrder) {
  // The first directory does not exist and is passed over. The copy in the second directory
  // answers "path" and wins over the copy beside the loading code.
  setenv("KOR_MODULE_PATH", "/nonexistent:" KOR_TEST_MODULE_DIR, 1);
  EXPECT_EQ(CopyOf("KORMODT"), "path");
}

TEST_F(ModuleSearch, FailuresNameTheModule) {
  EXPECT_EQ(CopyOf("NOSUCHMOD"), "failed:NOSUCHMOD");
  // A name with '.' or '/' is refused before any search and reported exactly as given.
  EXPECT_EQ(CopyOf("KORMODT.so"), "failed:KORMODT.so");
  EXPECT_EQ(CopyOf("../lib/KORMODT"), "failed:../lib/KORMODT");
  EXPECT_EQ(CopyOf(""), "failed:");
  // Four bytes hold three characters and the terminator, so the reported name is cut to "NOS".
  char small[4];
  EXPECT_EQ(LoadModule("NOSUCHMOD", small, sizeof small), nullptr);
  EXPECT_STREQ(small, "NOS");
}

TEST_F(ModuleSearch, MissingEntriesAreNull) {
  char failed[100];
  Module* module = LoadModule("KORMODT", failed, sizeof failed);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(QueryProcAddr(module, "NoSuchEntry"), nullptr);
  EXPECT_EQ(QueryProcAddr(module, ""), nullptr);
  FreeModule(module);
}

}  // namespace
}  // namespace kor::platform
