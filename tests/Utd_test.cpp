// Fresnel integrals, the UTD transition function, Fresnel reflection and the wedge diffraction
// coefficients against their closed forms.

#include "launcher/channel/Utd.h"

#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "launcher/channel/Materials.h"

namespace launcher::channel {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

struct FresnelCase {
  double u, c, s;  // tabulated C(u), S(u) (7 digits)
};

// An empty fixture that just carries the parameter. Its cases run under the Values/ prefix, while
// the plain TEST of the same name below runs once, without a parameter.
class FresnelIntegrals : public testing::TestWithParam<FresnelCase> {};

TEST_P(FresnelIntegrals, MatchTheTable) {
  double c, s;
  fresnelIntegrals(GetParam().u, &c, &s);
  // The table is rounded to 7 digits, so it can itself be off by 5e-8; the tolerance leaves about
  // as much again for the function's own error.
  EXPECT_NEAR(c, GetParam().c, 1e-7);
  EXPECT_NEAR(s, GetParam().s, 1e-7);
}

// The arguments lie on both sides of 1.5 and on it, and the last row repeats u = 1 with the sign
// turned, since both integrals are odd in u.
INSTANTIATE_TEST_SUITE_P(Values, FresnelIntegrals,
                         testing::ValuesIn(std::vector<FresnelCase>{{0.1, 0.0999975, 0.0005236},
                                                                    {0.5, 0.4923442, 0.0647324},
                                                                    {1.0, 0.7798934, 0.4382591},
                                                                    {1.5, 0.4452612, 0.6975050},
                                                                    {2.0, 0.4882534, 0.3434157},
                                                                    {3.0, 0.6057208, 0.4963130},
                                                                    {5.0, 0.5636312, 0.4991914},
                                                                    {-1.0, -0.7798934, -0.4382591}}));

// The integrands are a cosine and a sine, so C and S change by at most the step in u, here 2e-12.
// A gap above 1e-11 would therefore be a jump between the two methods and not the slope of the
// curve.
TEST(FresnelIntegrals, ContinuousWhereTheMethodChanges) {
  double c0, s0, c1, s1;
  fresnelIntegrals(1.5 - 1e-12, &c0, &s0);
  fresnelIntegrals(1.5 + 1e-12, &c1, &s1);
  EXPECT_NEAR(c0, c1, 1e-11);
  EXPECT_NEAR(s0, s1, 1e-11);
}

// F(x) against its small- and large-argument expansions.
TEST(TransitionFunction, MatchesItsExpansions) {
  // The expansion drops terms from order x³ on, at most about 1e-9 at x = 1e-3, so the 1e-8 bound
  // holds for the three arguments but would not for a much larger one.
  for (double x : {1e-6, 1e-4, 1e-3}) {
    Complex expected = (std::sqrt(kPi * x) - 2 * x * std::exp(Complex(0, kPi / 4)) -
                        2.0 / 3 * x * x * std::exp(Complex(0, -kPi / 4))) *
                       std::exp(Complex(0, kPi / 4 + x));
    EXPECT_LT(std::abs(transitionFunction(x) - expected), 1e-8) << x;
  }
  for (double x : {50.0, 100.0, 1000.0}) {
    Complex expected = 1.0 + Complex(0, 1) / (2 * x) - 3 / (4 * x * x) - Complex(0, 15) / (8 * x * x * x) +
                       105 / (16 * std::pow(x, 4));
    // The bound is 1.5 times the first term left out, 945/(32x⁵): about 1.4e-7 at x = 50. At x =
    // 1000 that is some 4e-14, less than rounding may cost, so the added 1e-12 decides there.
    EXPECT_LT(std::abs(transitionFunction(x) - expected), 1.5 * 945 / (32 * std::pow(x, 5)) + 1e-12) << x;
  }
  // The limit is asked for exactly, so zero must not end in a division by zero or a NaN.
  EXPECT_EQ(transitionFunction(0), Complex(0));
}

// The ground: εr' 15, σ 0.035 S/m at 2.4 GHz.
Complex ground() { return complexPermittivity(15, 0.035, 2.4e9); }

TEST(FresnelReflection, GrazingAndBrewsterOverLossyGround) {
  double grazing = 1 * kPi / 180;
  // The second argument is the sine of the angle between ray and surface, not of the angle from
  // the normal: near 0 at grazing, 1 at normal incidence.
  ReflectionCoefficients r = fresnelReflection(ground(), std::sin(grazing));
  // std::norm is the squared magnitude, so 0.76 is a share of power; the amplitude is about 0.87.
  EXPECT_NEAR(std::norm(r.tm), 0.76, 0.01);
  // The Brewster minimum of |Γ_V|² near atan(1/√εr').
  double best = 1e9, bestAngle = 0;
  // Scans 0.01° to 89.99° in steps of 0.01°, leaving out both end points. The step is a tenth of
  // the tolerance on the angle found.
  for (int i = 1; i < 9000; ++i) {
    double angle = i * 0.01 * kPi / 180;
    double p = std::norm(fresnelReflection(ground(), std::sin(angle)).tm);
    if (p < best) best = p, bestAngle = angle;
  }
  // For a lossless ground the minimum is at atan(1/√15), about 14.5°, and reaches zero. The
  // conductivity moves it slightly and keeps it above zero, hence the 0.1° here and a bound in dB
  // below.
  EXPECT_NEAR(bestAngle * 180 / kPi, std::atan(1 / std::sqrt(15.0)) * 180 / kPi, 0.1);
  EXPECT_LT(10 * std::log10(best), -30);
}

TEST(FresnelReflection, NormalIncidenceClosedForm) {
  for (Complex eps : {Complex(4, 0), ground(), Complex(5.24, -0.83)}) {
    Complex expected = (1.0 - std::sqrt(eps)) / (1.0 + std::sqrt(eps));
    ReflectionCoefficients r = fresnelReflection(eps, 1);
    EXPECT_LT(std::abs(r.te - expected), 1e-14);
    // The two polarizations have opposite signs at normal incidence: for permittivity 4, te is (1
    // − 2)/(1 + 2) = −1/3 and tm is +1/3. Hence the plus sign.
    EXPECT_LT(std::abs(r.tm + expected), 1e-14);
  }
}

TEST(FresnelReflection, MetalReflectsAlmostFully) {
  Material metal;
  ASSERT_TRUE(standardMaterial("metal", &metal));
  double permittivity, conductivity;
  std::string error;
  ASSERT_TRUE(materialProperties(metal, 2.4e9, &permittivity, &conductivity, &error));
  Complex eps = complexPermittivity(permittivity, conductivity, 2.4e9);
  for (double degrees = 1; degrees < 90; degrees += 4) {
    ReflectionCoefficients r = fresnelReflection(eps, std::sin(degrees * kPi / 180));
    EXPECT_NEAR(std::abs(r.te), 1, 1e-3) << degrees;
    EXPECT_NEAR(std::abs(r.tm), 1, 0.01) << degrees;  // σ = 1e7 S/m, not a perfect conductor
    // The signs of a perfect conductor, te towards −1 and tm towards +1, which the magnitudes
    // above cannot tell apart.
    EXPECT_LT(r.te.real(), 0);
    EXPECT_GT(r.tm.real(), 0);
  }
}

// Angles are in radians. kL is the dimensionless product of wavenumber and distance parameter; the
// test divides it by k to get the length the wedge takes.
struct HalfPlaneCase {
  double phiIncident, phiDiffracted, kL, sinBeta0;
};

class HalfPlane : public testing::TestWithParam<HalfPlaneCase> {};

// A perfectly conducting half-plane (n = 2): D = −e^{−jπ/4}/(2√(2πk) sin β0) ·
// [F(2kL cos²((φ−φ')/2))/cos((φ−φ')/2) ∓ F(2kL cos²((φ+φ')/2))/cos((φ+φ')/2)].
TEST_P(HalfPlane, MatchesTheClosedForm) {
  const HalfPlaneCase& c = GetParam();
  double k = 2 * kPi / 0.125;
  WedgeGeometry w{2, c.phiIncident, c.phiDiffracted, c.sinBeta0, c.kL / k, k};
  // One bracket term of the formula. Near beta = π both F and the cosine go to zero while the
  // quotient stays bounded and changes sign: for 3.7 − 0.5 = 3.2 the cosine is −0.029 and F's
  // argument 0.17. At exactly π it would be 0/0, so no case may land there.
  auto term = [&](double beta) {
    double cb = std::cos(beta / 2);
    return transitionFunction(2 * c.kL * cb * cb) / cb;
  };
  Complex factor = -std::exp(Complex(0, -kPi / 4)) / (2 * std::sqrt(2 * kPi * k) * c.sinBeta0);
  Complex soft = factor * (term(c.phiDiffracted - c.phiIncident) - term(c.phiDiffracted + c.phiIncident));
  Complex hard = factor * (term(c.phiDiffracted - c.phiIncident) + term(c.phiDiffracted + c.phiIncident));
  DiffractionCoefficients d = utdWedge(w);
  // Relative to the expected value, with a small absolute floor so that a coefficient close to
  // zero does not demand an impossible match.
  EXPECT_LT(std::abs(d.soft - soft), 1e-12 * std::abs(soft) + 1e-15);
  EXPECT_LT(std::abs(d.hard - hard), 1e-12 * std::abs(hard) + 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Angles, HalfPlane,
                         testing::ValuesIn(std::vector<HalfPlaneCase>{{0.5, 4.0, 100, 1},
                                                                      {0.5, 3.7, 100, 1},   // near the shadow boundary
                                                                      {0.5, 2.5, 100, 1},   // near the reflection boundary
                                                                      {1.0, 5.5, 3, 1},
                                                                      {2.0, 1.0, 1000, 0.7},
                                                                      {3.0, 6.0, 20, 0.5},
                                                                      {0.2, 6.1, 0.5, 1}}));

// Far from both boundaries the UTD coefficient becomes Keller's GTD one:
// e^{−jπ/4} sin(π/n) / (n √(2πk) sin β0) [1/(cos(π/n) − cos((φ−φ')/n)) ∓ 1/(cos(π/n) − cos((φ+φ')/n))].
TEST(UtdWedge, BecomesKellersCoefficientFarFromTheBoundaries) {
  double k = 2 * kPi / 0.125, n = 1.5;
  for (double phi : {1.0, 2.0, 4.2}) {
    double phiIncident = 0.4;
    // kL is 1e6, which makes the transition function practically 1. With φ' = 0.4 the boundaries
    // are at φ = 2.74 and 3.54, and the three angles tried stay more than 0.6 away from them.
    WedgeGeometry w{n, phiIncident, phi, 1, 1e6 / k, k};
    DiffractionCoefficients d = utdWedge(w);
    Complex factor = std::exp(Complex(0, -kPi / 4)) * std::sin(kPi / n) / (n * std::sqrt(2 * kPi * k));
    double a = 1 / (std::cos(kPi / n) - std::cos((phi - phiIncident) / n));
    double b = 1 / (std::cos(kPi / n) - std::cos((phi + phiIncident) / n));
    EXPECT_LT(std::abs(d.soft - factor * (a - b)), 1e-3 * std::abs(factor * (a - b))) << phi;
    EXPECT_LT(std::abs(d.hard - factor * (a + b)), 1e-3 * std::abs(factor * (a + b))) << phi;
  }
}

TEST(UtdWedge, LossyFormWithPerfectReflectionIsThePerfectConductor) {
  double k = 2 * kPi / 0.125;
  WedgeGeometry w{1.7, 0.6, 3.9, 0.9, 12.5, k};
  // The comparison below is exact, so changing the order of floating-point operations in just one
  // of the two functions can break it.
  DiffractionCoefficients pec = utdWedge(w), lossy = utdWedgeLossy(w, {-1, 1}, {-1, 1});
  EXPECT_EQ(pec.soft, lossy.soft);
  EXPECT_EQ(pec.hard, lossy.hard);
}

// The lossy wedge's face factors: unchanged when the incidence and diffraction angles swap, and
// on each face's reflection boundary those of the incident ray at face 0 (φ') or of the diffracted
// ray at face n (nπ − φ), the angles of the reflected field that the term must cancel.
struct WedgeReflectionCase {
  double n, phiIncident, phiDiffracted, sinBeta0;
};

class WedgeReflectionFactors : public testing::TestWithParam<WedgeReflectionCase> {};

TEST_P(WedgeReflectionFactors, AreReciprocalAndLuebbersOnTheReflectionBoundaries) {
  const WedgeReflectionCase& c = GetParam();
  const Complex eps(5.24, -0.70);  // about concrete at 2.4 GHz
  const double k = 2 * kPi / 0.125;
  WedgeGeometry w{c.n, c.phiIncident, c.phiDiffracted, c.sinBeta0, 3, k};
  WedgeGeometry swapped{c.n, c.phiDiffracted, c.phiIncident, c.sinBeta0, 3, k};
  const WedgeReflections a = wedgeReflections(w, eps), b = wedgeReflections(swapped, eps);
  // Exact equality again: the factors have to treat the two angles symmetrically down to the last
  // bit, not merely to within rounding.
  EXPECT_EQ(a.face0.te, b.face0.te);
  EXPECT_EQ(a.faceN.tm, b.faceN.tm);
  const DiffractionCoefficients da = utdWedgeLossy(w, a.face0, a.faceN), db = utdWedgeLossy(swapped, b.face0, b.faceN);
  EXPECT_EQ(da.soft, db.soft);
  EXPECT_EQ(da.hard, db.hard);
  // Face 0's boundary φ = π − φ' and face n's φ = (2n − 1)π − φ', for the incidence given
  for (int face = 0; face < 2; ++face) {
    // For n = 1.5 and φ' = 0.5, face 0 gives φ = 2.64, but face n gives 5.78, beyond the wedge's
    // 4.71, and is skipped. With φ' = 2.2 both boundaries, 0.94 and 4.08, exist and are checked.
    const double phi = face == 0 ? kPi - c.phiIncident : (2 * c.n - 1) * kPi - c.phiIncident;
    if (!(phi > 0 && phi < c.n * kPi)) continue;
    const WedgeReflections r = wedgeReflections(WedgeGeometry{c.n, c.phiIncident, phi, c.sinBeta0, 3, k}, eps);
    // The sine of the grazing angle on a face is sin β0 times the sine of the ray's angle from
    // that face, measured from face 0 for φ' and from face n for nπ − φ.
    const ReflectionCoefficients luebbers =
        fresnelReflection(eps, c.sinBeta0 * std::fabs(std::sin(face == 0 ? c.phiIncident : c.n * kPi - phi)));
    const ReflectionCoefficients& got = face == 0 ? r.face0 : r.faceN;
    EXPECT_LT(std::abs(got.te - luebbers.te), 1e-12) << "face " << face;
    EXPECT_LT(std::abs(got.tm - luebbers.tm), 1e-12) << "face " << face;
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, WedgeReflectionFactors,
                         testing::ValuesIn(std::vector<WedgeReflectionCase>{{1.5, 0.5, 3.9, 1},
                                                                            {1.5, 2.2, 0.3, 0.8},
                                                                            {1.5, 4.1, 1.2, 1},
                                                                            {1.8, 1.0, 5.0, 0.6},
                                                                            {2, 0.3, 5.9, 1},
                                                                            {2, 3.5, 2.0, 0.9}}));

TEST(Scattering, LambertianPowerIntegratesToTheScatteredShare) {
  for (ScatteringModel model : {ScatteringModel::Lambertian, ScatteringModel::Directive}) {
    Material m = constantMaterial("rough", 5, 0.01);
    m.scattering = 0.5;
    m.scatteringModel = model;
    // ki points along the travel of the wave, down onto the surface, at 45° from the normal.
    Vec3 normal{0, 0, 1}, ki = normalized(Vec3{1, 0, -1});
    // ∫ f dΩ over the hemisphere = S² cos θi.
    const int nt = 90, np = 180;
    double integral = 0;
    for (int i = 0; i < nt; ++i) {
      double t = (i + 0.5) * (kPi / 2) / nt;
      for (int j = 0; j < np; ++j) {
        double p = (j + 0.5) * 2 * kPi / np;
        Vec3 ks{std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
        // Midpoint rule over cells of 1° by 2°. The sine is the solid angle's weight in spherical
        // coordinates; the constant cell size is multiplied in after the loops.
        integral += scatteringPower(m, ki, ks, normal) * std::sin(t);
      }
    }
    integral *= (kPi / 2 / nt) * (2 * kPi / np);
    // S = 0.5 gives S² = 0.25, so the integral should be about 0.177, and the 0.0025 allowed is
    // roughly 1.4% of it.
    EXPECT_NEAR(integral, 0.25 * std::cos(kPi / 4), 0.01 * 0.25) << static_cast<int>(model);
  }
}

}  // namespace
}  // namespace launcher::channel
