// Runs the C caller's check of the exports.
#include <gtest/gtest.h>

#include "btrv/exprcalc/c_api_check.h"

TEST(CApi, ExportsWorkFromC) { EXPECT_EQ(ExprcalcCApiCheck(), 0); }
