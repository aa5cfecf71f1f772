// Antenna patterns: gain normalisation, maxima, polarisation and orientation.

#include "launcher/channel/Antenna.h"

#include <cmath>

#include <gtest/gtest.h>

namespace launcher::channel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Angles are in degrees: theta is measured from +z and phi from +x towards +y. So (90, 0) is +x,
// (0, 0) is +z, and a theta above 90 points below the horizon.
Vec3 direction(double thetaDeg, double phiDeg) {
  double t = thetaDeg * kPi / 180, p = phiDeg * kPi / 180;
  return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

// std::norm is the squared magnitude, so this sum is already a power and takes no further square.
double gain(const Antenna& a, const Vec3& d, int port = 0) {
  FieldPattern f = antennaField(a, port, d);
  return std::norm(f.theta) + std::norm(f.phi);
}

// A gain of zero would give minus infinity here, so the null checks compare the linear gain
// instead.
double gainDb(const Antenna& a, const Vec3& d, int port = 0) { return 10 * std::log10(gain(a, d, port)); }

// ∫|F|² dΩ / 4π by the midpoint rule (0.25° in θ, 0.5° in φ).
double meanGain(const Antenna& a, int port) {
  // Midpoints keep the samples off the poles: theta runs from 0.125° to 179.875°.
  const int nt = 720, np = 720;
  double sum = 0;
  for (int i = 0; i < nt; ++i) {
    double t = (i + 0.5) * 180.0 / nt;
    // The sine weights each sample by its solid angle, as the cells shrink towards the poles.
    for (int j = 0; j < np; ++j) sum += gain(a, direction(t, (j + 0.5) * 360.0 / np), port) * std::sin(t * kPi / 180);
  }
  return sum * (kPi / nt) * (2 * kPi / np) / (4 * kPi);
}

// All angles are in degrees. A positive tilt lowers the beam, so the maximum lies at theta = 90 +
// tilt and phi = azimuth.
struct PatternCase {
  AntennaPattern pattern;
  Polarization polarization;
  double azimuth, tilt;
  double maxGainDb;  // at the direction of maximum below
  double maxTheta, maxPhi;
};

class Patterns : public testing::TestWithParam<PatternCase> {};

TEST_P(Patterns, RadiateUnitPowerWithTheirMaximumGain) {
  const PatternCase& c = GetParam();
  Antenna a{c.pattern, c.azimuth, c.tilt, c.polarization};
  // The ports share one direction of maximum, as the boresight is perpendicular to both dipole
  // axes.
  for (int port = 0; port < antennaPorts(a); ++port) {
    EXPECT_NEAR(meanGain(a, port), 1, 2e-4) << "port " << port;
    // The tolerance covers table values rounded to two decimals: a short dipole's 1.5 is 1.7609
    // dB, listed as 1.76.
    EXPECT_NEAR(gainDb(a, direction(c.maxTheta, c.maxPhi), port), c.maxGainDb, 0.005) << "port " << port;
  }
}

// Where a pattern is symmetric the listed direction is arbitrary, such as 37, 211 for the
// isotropic one or phi = 123 for the vertical dipole.
INSTANTIATE_TEST_SUITE_P(
    Normalised, Patterns,
    testing::ValuesIn(std::vector<PatternCase>{
        {AntennaPattern::Isotropic, Polarization::V, 0, 0, 0, 37, 211},
        {AntennaPattern::Isotropic, Polarization::Dual, 30, 10, 0, 90, 0},
        {AntennaPattern::ShortDipole, Polarization::V, 0, 0, 1.76, 90, 123},
        {AntennaPattern::ShortDipole, Polarization::H, 0, 0, 1.76, 90, 0},
        {AntennaPattern::HalfWaveDipole, Polarization::V, 0, 0, 2.15, 90, 77},
        {AntennaPattern::HalfWaveDipole, Polarization::Plus45, 40, 20, 2.15, 110, 40},
        {AntennaPattern::HalfWaveDipole, Polarization::Dual, 0, 30, 2.15, 120, 0}}));

TEST(Tr38901, ElementPatternOfTable731) {
  Antenna a{AntennaPattern::Tr38901, 0, 0, Polarization::V};
  EXPECT_NEAR(gainDb(a, direction(90, 0)), 8, 1e-12);         // maximum gain
  // The loss is 12 (offset / 65)² dB, so 32.5° gives 12 · 0.25 = 3 dB.
  EXPECT_NEAR(gainDb(a, direction(90, 32.5)), 5, 1e-12);      // half the 65° beamwidth: −3 dB
  EXPECT_NEAR(gainDb(a, direction(90 + 32.5, 0)), 5, 1e-12);  // the same vertically
  EXPECT_NEAR(gainDb(a, direction(90, 180)), 8 - 30, 1e-12);  // A_max
  EXPECT_NEAR(gainDb(a, direction(0, 0)), 8 - 12 * std::pow(90.0 / 65, 2), 1e-12);  // below SLA_V
  // The offsets are 60° down and 150° sideways: 10.2 dB plus a horizontal part already capped at
  // 30 dB, and the sum is capped at 30 dB again.
  EXPECT_NEAR(gainDb(a, direction(150, 150)), 8 - 30, 1e-12);  // A_V + A_H capped by A_max
  // The table's pattern is not normalised: it radiates 0.657 of the power (−1.83 dB).
  EXPECT_NEAR(meanGain(a, 0), 0.657, 0.002);
  // Turned by the azimuth and tilted down by the tilt: the maximum follows.
  Antenna turned{AntennaPattern::Tr38901, 120, 10, Polarization::V};
  EXPECT_NEAR(gainDb(turned, direction(100, 120)), 8, 1e-9);
  // Off the horizon a step in phi covers less arc, by about cos(tilt), so 32.5° off the beam takes
  // about 33.0° of phi. This is an approximation, hence the wide tolerance.
  EXPECT_NEAR(gainDb(turned, direction(100, 120 + 32.5 / std::cos(10 * kPi / 180))), 5, 0.2);
}

// The squares of theta and phi must sum to 1, because the test divides the field by its amplitude.
struct PolarizationCase {
  Polarization polarization;
  int port;
  double theta, phi;  // unit field components towards the boresight
};

class Polarizations : public testing::TestWithParam<PolarizationCase> {};

TEST_P(Polarizations, SlantTheFieldAboutTheBoresight) {
  const PolarizationCase& c = GetParam();
  for (AntennaPattern p : {AntennaPattern::Isotropic, AntennaPattern::ShortDipole, AntennaPattern::HalfWaveDipole,
                           AntennaPattern::Tr38901}) {
    // With no azimuth or tilt the boresight is +x, the direction sampled below.
    Antenna a{p, 0, 0, c.polarization};
    FieldPattern f = antennaField(a, c.port, {1, 0, 0});
    // Dividing by the root of the gain removes each pattern's own maximum, so one expected pair
    // serves all four patterns.
    double amplitude = std::sqrt(gain(a, {1, 0, 0}, c.port));
    EXPECT_NEAR(f.theta.real() / amplitude, c.theta, 1e-12);
    EXPECT_NEAR(f.phi.real() / amplitude, c.phi, 1e-12);
    EXPECT_EQ(f.theta.imag(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Slants, Polarizations,
                         testing::ValuesIn(std::vector<PolarizationCase>{
                             {Polarization::V, 0, 1, 0},
                             {Polarization::H, 0, 0, 1},
                             {Polarization::Plus45, 0, std::sqrt(0.5), std::sqrt(0.5)},
                             {Polarization::Minus45, 0, std::sqrt(0.5), -std::sqrt(0.5)},
                             {Polarization::Dual, 0, 1, 0},
                             {Polarization::Dual, 1, 0, 1}}));

TEST(Dipoles, VerticalRadiatesThetaOnlyWithNullsOnItsAxis) {
  Antenna v{AntennaPattern::HalfWaveDipole, 0, 0, Polarization::V};
  for (double t : {10.0, 45.0, 90.0, 150.0})
    for (double p : {0.0, 77.0, 200.0}) EXPECT_LT(std::abs(antennaField(v, 0, direction(t, p)).phi), 1e-12);
  // On the axis the half-wave formula is 0/0, so the field there has to come out as its limit,
  // zero.
  EXPECT_LT(gain(v, {0, 0, 1}), 1e-20);
  // cos(π/2 cos θ)/sin θ at θ = 60°: field 0.8165 · √1.6409.
  double expected = 1.640922 * std::pow(std::cos(kPi / 2 * 0.5) / std::sin(kPi / 3), 2);
  // cos(45°)/sin(60°) = 0.8165, squared 0.6667, times 1.6409 gives about 1.094.
  EXPECT_NEAR(gain(v, direction(60, 10)), expected, 1e-5);
  // A horizontal dipole turned by 90° has its nulls along ±x.
  Antenna h{AntennaPattern::ShortDipole, 90, 0, Polarization::H};
  // At azimuth 0 the horizontal dipole lies along y; the quarter turn puts its axis on x and its
  // maximum on y.
  EXPECT_LT(gain(h, {1, 0, 0}), 1e-20);
  EXPECT_NEAR(gain(h, {0, 1, 0}), 1.5, 1e-12);
}

TEST(AntennaNames, ParseTheConfigurationsWords) {
  AntennaPattern p;
  Polarization q;
  EXPECT_TRUE(parseAntennaPattern("half_wave_dipole", &p));
  EXPECT_EQ(p, AntennaPattern::HalfWaveDipole);
  // Part of a valid word must be refused, as "dipole" does not say which dipole is meant.
  EXPECT_FALSE(parseAntennaPattern("dipole", &p));
  EXPECT_TRUE(parsePolarization("-45", &q));
  EXPECT_EQ(q, Polarization::Minus45);
  EXPECT_FALSE(parsePolarization("v", &q));
}

}  // namespace
}  // namespace launcher::channel
