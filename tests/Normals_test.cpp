#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/GeometryHelper.h"

namespace launcher {
namespace {

using Polygon = std::vector<double>;

const char* kTooShort = "WARNING Zu wenig Polygone f\xC3\xBCr Normalenberechnung";

struct NormalCase {
  const char* name;
  Polygon polygon;
  const char* normal;  // text form, signed zeros included
};

class Normal : public testing::TestWithParam<NormalCase> {};

TEST_P(Normal, VotedOverTheVertexTriples) {
  const NormalCase& c = GetParam();
  test::LogCapture log;
  EXPECT_EQ(getNormal(c.polygon).toString(), c.normal);
  EXPECT_TRUE(log.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Polygons, Normal,
    testing::Values(
        // the negation leaves negative zeros in x and y
        NormalCase{"Triangle", {0, 0, 0, 1, 0, 0, 0, 1, 0}, "[-0, -0, 1]"},
        NormalCase{"TriangleReversed", {0, 0, 0, 0, 1, 0, 1, 0, 0}, "[-0, -0, -1]"},
        // extra values beyond whole vertices are ignored
        NormalCase{"TriangleTenValues", {0, 0, 0, 1, 0, 0, 0, 1, 0, 7}, "[-0, -0, 1]"},
        NormalCase{"TriangleElevenValues", {0, 0, 0, 1, 0, 0, 0, 1, 0, 7, 8}, "[-0, -0, 1]"},
        // first triple clockwise seen from +z, outvoted 2 to 4
        NormalCase{"LShape", {2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 2, 1, 0}, "[0, 0, 1]"},
        // 2 to 2: the first triple's normal stays; one more vote against turns it
        NormalCase{"Tie", {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0, 2, 0, 0}, "[-0, -0, 1]"},
        NormalCase{"Outvoted", {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0, 2, 0, 0, 1, -1, 0}, "[0, 0, -1]"},
        // a degenerate later triple votes against
        NormalCase{"RepeatedVertex", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}, "[-0, -0, 1]"},
        NormalCase{"Wall", {0, 0, 0, 0, 10, 0, 0, 10, 3, 0, 0, 3, 0, 0, 0}, "[1, -0, -0]"}),
    [](const testing::TestParamInfo<NormalCase>& info) { return std::string(info.param.name); });

TEST(Normal, FirstThreeVerticesOnOneLineGiveNaNSilently) {
  test::LogCapture log;
  for (const Polygon& p : {Polygon{0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 0}, Polygon{1, 1, 1, 1, 1, 1, 1, 1, 1}}) {
    Vector<double> n = getNormal(p);
    EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z)) << n.toString();
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST(Normal, FewerThanThreeVerticesWarnEveryTime) {
  for (std::size_t size : {0, 3, 6, 8}) {
    test::LogCapture log;
    Polygon p(size, 1.0);
    for (int call = 0; call < 2; ++call) {
      Vector<double> n = getNormal(p);
      EXPECT_EQ(n.toString(), "[0, 0, 0]") << size;
      EXPECT_FALSE(std::signbit(n.x)) << size;
    }
    EXPECT_EQ(log.messages(), std::vector<std::string>(2, kTooShort)) << size;
  }
}

TEST(TriangulatedNormal, NotNegatedNorVoted) {
  struct Case {
    Polygon polygon;
    const char* normal;
  } cases[] = {
      {{0, 0, 0, 1, 0, 0, 0, 1, 0}, "[0, 0, -1]"},
      // twelve values: still the first three vertices, no ear search
      {{0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 0}, "[0, 0, -1]"},
      // the unit square, closed: the first ear is at vertex 1
      {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0}, "[0, 0, -1]"},
      // the L-shape: no ear at the re-entrant vertex 1, the first is at vertex 2 (its first
      // three vertices alone would give [0, 0, 1])
      {{2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 2, 1, 0}, "[-0, -0, -1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(getTriangulatedNormal(c.polygon).toString(), c.normal);
}

}  // namespace
}  // namespace launcher
