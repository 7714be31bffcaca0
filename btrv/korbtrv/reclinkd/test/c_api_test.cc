// The exports of RECLINKD from a C caller, through the shared library that
// finds the record manager beside itself.
#include <gtest/gtest.h>

#include "btrv/korbtrv/reclinkd/test/c_api_check.h"
#include "btrv/korbtrv/reclinkd/test/test_support.h"

TEST(ReclinkdCApi, CallsFromC) {
  kor::platform::testing::ScratchDirectory dir;
  kor::reclinkd::testing::UseConfiguration(dir.path(), "");
  EXPECT_EQ(ReclinkdCApiCheck(dir.path().c_str()), 0);
}
