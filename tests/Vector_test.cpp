/*
 * Pins down the arithmetic, text forms and edge cases of the double vector. Results are compared
 * exactly, often through their text, except for rotations, where sine and cosine leave rounding
 * errors and a tolerance of 1e-15 applies. Zero lengths, zero divisors and bad indexes have
 * defined outcomes here too, which callers may meet.
 */
#include <cmath>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "launcher/Vector.h"

using launcher::Vector;
using V = Vector<double>;

TEST(Vector, TextForms) {
  // Six significant digits, with the exponent form from 1e+06 upwards and below 0.0001: 123456 and
  // 0.0001 stay plain, 0.00001 becomes 1e-05.
  struct Case {
    V v;
    const char* text;
  } cases[] = {
      {V(), "[0, 0, 0]"},
      {V(1, 2.5, -3), "[1, 2.5, -3]"},
      {V(1e6, 0.00001, 100), "[1e+06, 1e-05, 100]"},
      {V(0.0001, 2.0 / 3, 123456), "[0.0001, 0.666667, 123456]"},
      {V(2500000, 0, 0), "[2.5e+06, 0, 0]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.toString(), c.text);
    std::ostringstream os;
    os << c.v;
    EXPECT_EQ(os.str(), c.text);
  }
  V zero;
  zero.negate();
  // Negative zero equals zero, so the text is what shows the flipped sign.
  EXPECT_EQ(zero.toString(), "[-0, -0, -0]");
}

TEST(Vector, StreamOperatorKeepsCallersFormatAndSetsPrecision) {
  std::ostringstream os;
  os.precision(2);
  os << std::fixed << V(1, 2.5, -3);
  // The caller's fixed format survives, but its precision of 2 is replaced by 6 and stays so
  // afterwards.
  EXPECT_EQ(os.str(), "[1.000000, 2.500000, -3.000000]");
  EXPECT_EQ(os.precision(), 6);
}

TEST(Vector, Normalize) {
  V a(3, 4, 0);
  a.normalize();
  // Exact on purpose: 3 / 5 gives this very double, while 3 * (1 / 5.0) would be off in the last
  // bit.
  EXPECT_EQ(a.x, 0.6);
  EXPECT_EQ(a.y, 0.8);
  EXPECT_EQ(a.z, 0.0);
  V unit(1, 0, 0);
  unit.normalize();
  EXPECT_EQ(unit.toString(), "[1, 0, 0]");
  V zero;
  zero.normalize();
  // Length 0 makes each component 0 / 0.
  EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
}

TEST(Vector, RotateAndCross) {
  // Pi / 2 radians, that is 90 degrees: a positive angle about z takes the x axis onto the y axis.
  const double halfTurn = 3.14159265358979323846 / 2;
  V r = V(1, 0, 0).rotate(V(0, 0, 1), halfTurn);
  EXPECT_NEAR(r.x, 0, 1e-15);
  EXPECT_NEAR(r.y, 1, 1e-15);
  r = V(1, 0, 0).rotate(V(0, 0, 1), -halfTurn);
  EXPECT_NEAR(r.y, -1, 1e-15);
  r = V(1, 0, 0).rotate(V(0, 0, 2), halfTurn);  // the axis is not normalised
  EXPECT_NEAR(r.y, 2, 1e-15);
  V c = V(1, 0, 0).cross(V(0, 1, 0));
  EXPECT_EQ(c.toString(), "[0, 0, 1]");
  EXPECT_EQ(V(1, 2, 3) * V(4, 5, 6), 32.0);
  EXPECT_EQ(V(0, 0, 0).distance(V(3, 4, 0)), 5.0);
}

TEST(Vector, IndexOutOfRangeReportsOnStandardOutput) {
  V v(1, 2, 3);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[2], 3.0);
  // Capture has to start before the two bad reads, whose messages are expected in call order.
  testing::internal::CaptureStdout();
  EXPECT_EQ(v[3], 0.0);
  EXPECT_EQ(v[-1], 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Invalid range for vector: 3 - vector has only 3 dimensions\n"
            "Invalid range for vector: -1 - vector has only 3 dimensions\n");
}

TEST(Vector, ArithmeticAndCompoundAssignments) {
  V a(1, -2, 3);
  EXPECT_EQ((a + V(0.5, 2, -3)).toString(), "[1.5, 0, 0]");
  EXPECT_EQ((a - V(1, 1, 1)).toString(), "[0, -3, 2]");
  EXPECT_EQ((a * 2.0).toString(), "[2, -4, 6]");
  EXPECT_EQ((a / 4.0).toString(), "[0.25, -0.5, 0.75]");
  V b = a;
  b += V(1, 1, 1);
  EXPECT_EQ(b.toString(), "[2, -1, 4]");
  b *= -0.5;
  EXPECT_EQ(b.toString(), "[-1, 0.5, -2]");
  b /= 0.5;
  EXPECT_EQ(b.toString(), "[-2, 1, -4]");
  b.negate();
  EXPECT_EQ(b.toString(), "[2, -1, 4]");
  // division by zero is not guarded
  V inf = a / 0.0;
  EXPECT_TRUE(std::isinf(inf.x) && inf.x > 0 && std::isinf(inf.y) && inf.y < 0);
  V nan = V() / 0.0;
  EXPECT_TRUE(std::isnan(nan.x) && std::isnan(nan.y) && std::isnan(nan.z));
  // the dot product sums x and y first: (1e16 - 1e16) + 1, not 1e16 + (-1e16 + 1)
  EXPECT_EQ(V(1e16, -1e16, 1) * V(1, 1, 1), 1.0);
  EXPECT_EQ(V(3, 4, 0).distance(V(0, 0, 0)), 5.0);
  V unit(0, 1, 0);
  V copy = unit;
  unit.normalize();
  // Comparing bytes is stricter than ==, which would let a 0 turned into -0 pass.
  EXPECT_EQ(std::memcmp(&unit, &copy, sizeof(V)), 0);
}
