/*
 * Checks hand-written number formatting against the C++ stream as the reference. Each value goes
 * through a writer into a plain buffer and, separately, through a reused string stream, and the
 * two texts must match exactly. The doubles come from a table of edge values and from seeded
 * random draws, each run in default and scientific form; integers get one test of their own. A few
 * literal texts also pin the results down independently of the stream.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/run/NumberText.h"

namespace {

using Writer = char* (*)(char*, double);

// The stream forms the files were written with: a fresh stream in each form, reused for every value.
class StreamText {
 public:
  // The scientific flag is set once and stays with the stream, so one object must not serve both
  // forms. Without it the stream keeps its default notation with six significant digits.
  explicit StreamText(bool scientific) {
    if (scientific) stream_ << std::scientific;
  }
  template <typename T>
  std::string operator()(T value) {
    // Empties the text but keeps the format flags. Without this step each result would still carry
    // the texts of the values before it.
    stream_.str(std::string());
    stream_ << value;
    return stream_.str();
  }

 private:
  std::ostringstream stream_;
};

// The writer returns the end of what it wrote, and that pointer alone sets the string's length, so
// no terminating zero is needed. The writer is told no size: kNumberTextMax has to cover the
// longest text. W is left open so that the integer writer fits as well as the two for doubles.
template <typename T, typename W>
std::string written(W write, T value) {
  char buffer[launcher::kNumberTextMax];
  return std::string(buffer, write(buffer, value));
}

// Copies the bytes instead of converting the number, which is how a chosen NaN payload or
// subnormal can be built.
double fromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Pairs a writer with the stream setting it must reproduce; the two have to agree or every
// comparison is meaningless.
struct Form {
  const char* name;
  Writer write;
  bool scientific;
};
const Form kForms[] = {{"default", launcher::writeDefault, false}, {"scientific", launcher::writeScientific, true}};

// Values where the forms change: signed zeros, the ends of the subnormal and normal ranges, the
// switch between fixed and exponent form, and values that round up to the next power of ten.
std::vector<double> edgeValues() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           0.1,
                           0.001,
                           12.5,
                           7,
                           1e-5,
                           123456.78,
                           1234567,
                           1.0 / 3,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::nextafter(std::numeric_limits<double>::min(), 0.0),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::epsilon(),
                           inf,
                           -inf,
                           nan,
                           -nan,
                           fromBits(0x7ff0000000000001ull),
                           fromBits(0xfff8000000000001ull),  // NaNs with payloads
                           0.99999996,
                           0.9999995,
                           0.99999949999,
                           9.9999995e-5,
                           9.999995e-5,
                           99999.95,
                           999999.5,
                           999999.49999,
                           9999995,
                           9.9999995e15,
                           9.999995e307,
                           1.7976931348623157e308,
                           0.5,
                           2.5,
                           0.000125,
                           1e-4,
                           9.9999999e-5,
                           1e6,
                           999999.4,
                           1e22,
                           1e23,
                           5e-324,
                           2.2250738585072014e-308,
                           4.9406564584124654e-320,
                           1e-310,
                           123456789012345678.0,
                           0.30000000000000004};
  // Every power of ten with its neighbours and the values just below it that round up to it
  for (int e = -324; e <= 308; ++e) {
    // At e = -324 the power is too small for a double and becomes 0, so its upper neighbour is the
    // smallest subnormal. At e = 308 the factors near 10 and 5 overflow to infinity, which the
    // writers must handle too.
    double p = std::pow(10.0, e);
    for (double x : {p, std::nextafter(p, 0.0), std::nextafter(p, inf), p * 0.9999995, p * 0.99999995, p * 0.999999949,
                     p * 9.9999995, p * 9.999995, p * 1.0000005, p * 5.0000005})
      for (double s : {x, -x}) v.push_back(s);
  }
  return v;
}

}  // namespace

TEST(NumberText, EdgeValuesAsTheStreamWritesThem) {
  for (const Form& form : kForms) {
    StreamText stream(form.scientific);
    // The assertion ends the test at the first mismatch. Its message gives the value in
    // hexadecimal because neighbouring doubles can look the same in short decimal form.
    for (double value : edgeValues())
      ASSERT_EQ(written(form.write, value), stream(value)) << form.name << " form of " << std::hexfloat << value;
  }
  // What the stream prints for the values that have no digits
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(written(launcher::writeDefault, -nan), "-nan");
  EXPECT_EQ(written(launcher::writeScientific, nan), "nan");
  EXPECT_EQ(written(launcher::writeDefault, -inf), "-inf");
  EXPECT_EQ(written(launcher::writeScientific, inf), "inf");
  EXPECT_EQ(written(launcher::writeDefault, -0.0), "-0");
  EXPECT_EQ(written(launcher::writeScientific, -0.0), "-0.000000e+00");
  // Six digits cannot hold 999999.5, so it rounds up to 1000000; the exponent is then 6, no longer
  // below the precision, and the text switches to exponent form.
  EXPECT_EQ(written(launcher::writeDefault, 999999.5), "1e+06");
  EXPECT_EQ(written(launcher::writeScientific, 9.9999996), "1.000000e+01");
}

// Random bit patterns cover every exponent, both signs, subnormals and NaN payloads alike; random
// values of the sizes a run writes (coordinates, directions, energies) cover the common digits.
TEST(NumberText, MillionsOfRandomValuesAsTheStreamWritesThem) {
  for (const Form& form : kForms) {
    StreamText stream(form.scientific);
    const unsigned seed = 20261222;
    // Seeded anew for each form, so both forms see the same values and a reported draw can be
    // reproduced.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(-5000, 5000);
    std::uniform_int_distribution<int> exponent(-40, 10);
    for (int k = 0; k < 2000000; ++k) {
      double value = fromBits(random());
      // Even draws keep the raw bit pattern; odd ones replace it with a coordinate scaled by a
      // power of two between 2^-120 and 2^30.
      if (k % 2) value = std::ldexp(coordinate(random), exponent(random) * 3);
      ASSERT_EQ(written(form.write, value), stream(value))
          << form.name << " form of " << std::hexfloat << value << ", seed " << seed << ", draw " << k;
    }
  }
}

TEST(NumberText, IntegersAsTheStreamWritesThem) {
  StreamText stream(false);
  // The smallest int is spelled as a subtraction because 2147483648 does not fit an int. It
  // matters as a case because its negation overflows.
  std::vector<int> values = {0, 1, -1, 2, 9, 10, -10, 99, 100, 2147483647, -2147483647 - 1, 1000000000, -999999999};
  std::mt19937 random(7);
  // Draws above 2147483647 wrap to negative values, 4294967295 to -1 for example, so both signs
  // are covered.
  for (int k = 0; k < 100000; ++k) values.push_back(static_cast<int>(random()));
  for (int value : values) ASSERT_EQ(written(launcher::writeInteger, value), stream(value)) << value;
}
