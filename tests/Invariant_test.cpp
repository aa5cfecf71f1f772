#include <gtest/gtest.h>

#include "launcher/util/Invariant.h"

namespace launcher {
namespace {

// In a release build the condition is not even evaluated; where checks are on it is, once.
TEST(Invariant, EvaluatesItsConditionOnlyWhereTheBuildChecks) {
  int evaluated = 0;
  LAUNCHER_INVARIANT(++evaluated > 0);
  EXPECT_EQ(evaluated, kInvariantsChecked ? 1 : 0);
#if defined(NDEBUG) && !defined(LAUNCHER_CHECK_INVARIANTS)
  EXPECT_FALSE(kInvariantsChecked);
#else
  EXPECT_TRUE(kInvariantsChecked);
#endif
}

TEST(InvariantDeathTest, AFailedCheckAbortsNamingTheConditionAndItsPlace) {
  if (!kInvariantsChecked) GTEST_SKIP() << "invariant checks are compiled out in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(LAUNCHER_INVARIANT(1 + 1 == 3), R"(Invariant_test\.cpp:[0-9]+: invariant failed: 1 \+ 1 == 3)");
}

}  // namespace
}  // namespace launcher
