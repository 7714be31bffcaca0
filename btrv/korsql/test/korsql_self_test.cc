// A KORSQL.INI that names the dispatcher library itself as a backend: the
// login is refused instead of the library calling itself without end.
#include <gtest/gtest.h>

#include "kor/korapi.h"

namespace {

TEST(KorsqlSelf, ABackendThatIsTheDispatcherIsRefused) {
  PHKORLOGIN login = 0;
  char empty[] = "";
  char engine[] = "Self";
  EXPECT_EQ(KorInitialize(0), 0u);
  EXPECT_EQ(KorLogin2(&login, empty, empty, empty, empty, engine), 1u);
  EXPECT_EQ(KorTerminate(), 0u);
}

}  // namespace
