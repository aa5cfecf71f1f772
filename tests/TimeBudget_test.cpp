#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/run/Propagation.h"

namespace launcher {
namespace {

// The fan launched below with RAY_NUM = 1000 holds 968 rays, hence the count.
const char* kPartial = "WARNING time budget of -1 s spent: 968 of 968 rays not traced, the results are partial";

// A negative budget is spent before the first ray, whatever the clock says.
TEST(TimeBudget, BothLoopsWarnOnceWhenTheBudgetLeavesRaysUntraced) {
  struct Case {
    const char* what;
    double budget;
    bool fanTraced;  // every ray of the fan escaped already
    std::vector<std::string> expected;
  } cases[] = {
      {"budget spent", -1, false, {kPartial}},
      {"budget spent, nothing left to trace", -1, true, {}},
      {"budget not spent", 1e9, false, {}},
  };
  for (const Case& c : cases) {
    for (bool indexed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (indexed ? ", indexed" : ", plain"));
      test::RunParametersGuard guard;
      RAY_NUM = 1000;
      MAX_ITERATIONS = 5;
      TIMEOUT = c.budget;
      Scene scene;  // empty: every traced ray escapes
      std::vector<Ray> rays;
      launch_rays(&rays, Vector<double>(0, 0, 10), 1.0, false, Vector<double>(), false, Vector<double>(), 0, 0, -1,
                  RAY_NUM);
      // Marking the rays by hand leaves nothing to trace, so even a spent budget must go
      // unreported.
      if (c.fanTraced)
        for (Ray& ray : rays) ray.status = RAY_ESCAPED;
      test::LogCapture log;
      if (indexed)
        propagateIndexed(rays, scene, std::time(nullptr));
      else
        propagate(rays, scene, std::time(nullptr));
      // Compares the whole list, so a repeated warning fails just as a missing one does.
      EXPECT_EQ(log.messagesStartingWith("WARNING"), c.expected);
    }
  }
}

// As a user sees it: the warning on standard output and in the run log, after the generations and
// before the evaluation, with the run's result still written and status 0.
TEST(TimeBudget, ASpentBudgetIsReportedByTheRun) {
  test::TempDir dir;
  test::writeRunFolder(dir, "run1");
  test::RunArgs args;
  args.rayNum = "1000";
  args.timeout = "-1";
  args.debug = "5";
  test::RunResult r = test::runLauncher(dir, args.list());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("tmp/run1/coverage/[0, 0, 10].txt"), "0.000000e+00 \n");
  const std::string warning =
      "WARN [0, 0, 10] time budget of -1 s spent: 968 of 968 rays not traced, the results are partial "
      "[void launcher::warnBudgetSpent(const std::vector<Ray>&)]";
  const std::regex stamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} (.*)$)");
  std::vector<std::string> out, log;
  for (const std::string& line : test::lines(r.out)) {
    std::smatch m;
    // An unstamped line on standard output fails the test, while in the run log below such lines
    // are skipped.
    ASSERT_TRUE(std::regex_match(line, m, stamp)) << line;
    out.push_back(m[1]);
  }
  // Despite debug level 5, the warning must be the sole line here; the DEBUG lines are looked up
  // in the run log.
  EXPECT_EQ(out, std::vector<std::string>{warning});
  for (const std::string& line : test::lines(dir.read(test::runLogOf("run1")))) {
    std::smatch m;
    if (std::regex_match(line, m, stamp)) log.push_back(m[1]);
  }
  auto at = [&log](const std::string& prefix) {
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].compare(0, prefix.size(), prefix) == 0) return static_cast<long>(i);
    return -1L;
  };
  EXPECT_EQ(at(warning), at("DEBUG [0, 0, 10] iteration:0  #rays:968") + 1);
  // A missing evaluation line gives -1, which cannot equal at(warning) + 1, since that is at least
  // 0.
  EXPECT_EQ(at("DEBUG [0, 0, 10] Calculating signal strength"), at(warning) + 1);
}

// A budget spent before the first ray's turn ends the indexed run as it ends the plain loop (the
// same rays, messages and random sequence after it), before the scene index is even built; with
// the budget left, the index is built and the rays traced.
TEST(TimeBudget, ASpentBudgetStopsTheIndexedRunBeforeItsFirstSearch) {
  for (double budget : {-1.0, 1e9}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    test::RunParametersGuard guard;
    RAY_NUM = 20000;
    MAX_ITERATIONS = 5;
    DIFFRACTION_THRESHOLD = 1;
    DEBUG = true;
    TIMEOUT = budget;
    const Scene scene = test::generatedCityScene(3);
    const Vector<double> tx(1.5, 1.5, 5);
    std::vector<Ray> plain, indexed;
    launch_rays(&plain, tx, 1.0, false, Vector<double>(), false, Vector<double>(), 0, 0, -1, RAY_NUM);
    indexed = plain;
    std::vector<std::string> plainLog, indexedLog;
    srand(42);
    {
      test::LogCapture log;
      propagate(plain, scene, std::time(nullptr));
      plainLog = log.messages();
    }
    const int plainNext = rand();
    srand(42);
    {
      test::LogCapture log;
      propagateIndexed(indexed, scene, std::time(nullptr));
      indexedLog = log.messages();
    }
    EXPECT_EQ(rand(), plainNext);
    test::expectSameRays(plain, indexed);
    EXPECT_EQ(indexedLog, plainLog);
    EXPECT_EQ(lastPropagationStats().indexBuilt, budget > 0);
    EXPECT_EQ(lastPropagationStats().surfaceSearches > 0, budget > 0);
  }
}

}  // namespace
}  // namespace launcher
