// The exported Kor API of the KORSQL library, configured by the KORSQL.INI
// that the test environment puts on the profile path.
#include <gtest/gtest.h>

#include <string>

#include "btrv/korsql/test/backend_probe.h"
#include "kor/korapi.h"

extern "C" int KorsqlCallsFromC(void);

namespace kor::korsql {
namespace {

TEST(KorsqlApi, ReadsItsEngineListWhenAttached) {
  char engines[1536];
  ASSERT_EQ(KorQueryDllExt(engines), 0u);
  EXPECT_STREQ(engines, "Rec Part");
  EXPECT_EQ(KorJudgeDll(const_cast<char*>("Part")), 0u);
}

TEST(KorsqlApi, CallsFromC) { EXPECT_EQ(KorsqlCallsFromC(), 0); }

TEST(KorsqlApi, EveryExportReachesThePreloadedBackend) {
  BackendProbe full("TBFULL");
  EXPECT_EQ(KorInitialize(5), 0u);
  PHKORLOGIN h = 0;
  ASSERT_EQ(KorLogin(&h, const_cast<char*>("u"), nullptr, nullptr, nullptr), 0u);
  PHKORLOGIN second = 0;
  ASSERT_EQ(KorLogin2(&second, nullptr, nullptr, nullptr, nullptr, const_cast<char*>("Rec")), 0u);
  EXPECT_EQ(full.Calls("KorInitialize 5"), 1);

  int calls = 0;
#define KOR_CALL_EXPORT(name, missing, clears_cache, params, args)                              \
  {                                                                                             \
    full.Clear();                                                                               \
    EXPECT_EQ(DefaultCall<decltype(::name)>::Run(::name, 0), 1u) << #name;                      \
    EXPECT_EQ(DefaultCall<decltype(::name)>::Run(::name, h), 0u) << #name;                      \
    EXPECT_EQ(full.Calls(#name), 1) << #name << ": " << full.Log();                             \
    ++calls;                                                                                    \
  }
  KOR_FORWARDED_CALLS(KOR_CALL_EXPORT)
#undef KOR_CALL_EXPORT
  EXPECT_EQ(calls, 62);

  DBQUERYINFO info{};
  EXPECT_EQ(KorDataBaseInfo(h, &info), 0u);
  EXPECT_STREQ(info.etype, "Recording");
  EXPECT_EQ(KorAttachTrace(const_cast<char*>("pw"), 3, 0), 0u);

  EXPECT_EQ(KorLogout(second), 0u);
  EXPECT_EQ(KorLogout(h), 0u);
  EXPECT_EQ(KorLogout(0), 1u);
  EXPECT_EQ(KorTerminate(), 0u);
  EXPECT_EQ(full.Calls("KorTerminate"), 1);
}

// KORSQL.INI lists Rec (preloaded) and Part: a login naming Part reaches
// Part's library.
TEST(KorsqlApi, LoginToTheSecondEngineReachesItsOwnLibrary) {
  BackendProbe full("TBFULL");
  BackendProbe part("TBPART");
  PHKORLOGIN h = 0;
  ASSERT_EQ(KorLogin2(&h, nullptr, nullptr, nullptr, nullptr, const_cast<char*>("Part")), 0u);
  EXPECT_EQ(part.Calls("KorLogin"), 1) << part.Log();
  EXPECT_EQ(full.Calls("KorLogin"), 0) << full.Log();
  EXPECT_EQ(KorClose(h, 3), 0u);
  EXPECT_EQ(part.Calls("KorClose"), 1) << part.Log();
  EXPECT_EQ(full.Calls("KorClose"), 0) << full.Log();
  EXPECT_EQ(KorLogout(h), 0u);
  EXPECT_EQ(KorTerminate(), 0u);
  EXPECT_EQ(part.Calls("KorTerminate"), 1);
}

}  // namespace
}  // namespace kor::korsql
