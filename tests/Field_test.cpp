// The field of exact paths against closed forms: free space (Friis), two rays over a lossy ground,
// a corner reflector, reciprocity, and the continuity of the total field across a wedge's shadow
// and reflection boundaries.

#include "launcher/channel/Field.h"

#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "launcher/channel/Materials.h"
#include "launcher/channel/Utd.h"

namespace launcher::channel {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 299792458;

// The run's material table of these tests.
const std::vector<Material>& table() {
  static const std::vector<Material> materials = [] {
    Material metal, concrete;
    standardMaterial("metal", &metal);
    standardMaterial("concrete", &concrete);
    Material rough = constantMaterial("rough", 5, 0.01);
    rough.scattering = 0.5;
    return std::vector<Material>{constantMaterial("ground", 15, 0.035), metal, concrete,
                                 constantMaterial("conductor", 1, 1e20), rough};
  }();
  return materials;
}
enum { kGround = 0, kMetal = 1, kConcrete = 2, kConductor = 3, kRough = 4 };

FieldSetup setup(double frequency, Antenna tx = {}, Antenna rx = {}) {
  FieldSetup s;
  s.frequency = frequency;
  s.tx = tx;
  s.rx = rx;
  s.materials = &table();
  return s;
}

Antenna isotropic(Polarization p) { return {AntennaPattern::Isotropic, 0, 0, p}; }

// The specular reflection on the plane through p0 with unit normal n (image method).
Interaction reflection(const Vec3& tx, const Vec3& rx, const Vec3& p0, const Vec3& n, int material) {
  Vec3 image = tx - n * (2 * dot(tx - p0, n));
  double t = dot(p0 - image, n) / dot(rx - image, n);
  Interaction in;
  in.kind = InteractionKind::Reflection;
  in.point = image + (rx - image) * t;
  in.normal = dot(tx - p0, n) > 0 ? n : -n;
  in.material = material;
  return in;
}

// The diffraction on the edge through e0 along e (stationary point), faces' outward normals n0, n1.
Interaction diffraction(const Vec3& tx, const Vec3& rx, const Vec3& e0, const Vec3& e, const Vec3& n0,
                        const Vec3& n1, int material) {
  double z1 = dot(tx - e0, e), z2 = dot(rx - e0, e);
  double r1 = length(tx - e0 - e * z1), r2 = length(rx - e0 - e * z2);
  Interaction in;
  in.kind = InteractionKind::Diffraction;
  in.point = e0 + e * ((r2 * z1 + r1 * z2) / (r1 + r2));
  in.edgeDirection = e;
  in.faceNormal0 = n0;
  in.faceNormal1 = n1;
  in.material = material;
  return in;
}

PathGeometry path(const Vec3& tx, const Vec3& rx, std::vector<Interaction> interactions = {}) {
  PathGeometry p;
  p.tx = tx;
  p.rx = rx;
  p.interactions = std::move(interactions);
  return p;
}

struct FreeSpaceCase {
  Vec3 tx, rx;
  double frequency;
};

class FreeSpace : public testing::TestWithParam<FreeSpaceCase> {};

TEST_P(FreeSpace, IsFriisWithExactDelayAndAngles) {
  const FreeSpaceCase& c = GetParam();
  PathField f = pathField(path(c.tx, c.rx), setup(c.frequency));
  double d = length(c.rx - c.tx), lambda = kC / c.frequency;
  EXPECT_NEAR(10 * std::log10(std::norm(f.a[0][0])), 20 * std::log10(lambda / (4 * kPi * d)), 0.01);
  // The phase e^{−jkd}; the sign is the V basis' (θ̂ of the departure and arrival), which turns
  // round on the z axis.
  EXPECT_NEAR(std::sin(std::arg(f.a[0][0] * std::exp(Complex(0, 2 * kPi * d / lambda)))), 0, 1e-6);
  EXPECT_DOUBLE_EQ(f.delay, d / kC);
  EXPECT_DOUBLE_EQ(f.length, d);
  Vec3 u = (c.rx - c.tx) / d;
  EXPECT_NEAR(f.aodTheta, std::acos(u.z), 1e-12);
  EXPECT_NEAR(f.aodPhi, std::atan2(u.y, u.x), 1e-12);
  EXPECT_NEAR(f.aoaTheta, std::acos(-u.z), 1e-12);
  EXPECT_NEAR(f.aoaPhi, std::atan2(-u.y, -u.x), 1e-12);
  EXPECT_EQ(f.polarizations, 1);
}

INSTANTIATE_TEST_SUITE_P(Distances, FreeSpace,
                         testing::ValuesIn(std::vector<FreeSpaceCase>{{{0, 0, 10}, {100, 0, 1.5}, 2.4e9},
                                                                      {{0, 0, 0}, {1, 1, 1}, 3.5e9},
                                                                      {{5, -3, 30}, {-1200, 800, 2}, 28e9},
                                                                      {{0, 0, 0}, {0, 0, 50}, 900e6}}));

TEST(FreeSpace, GainsOfFacingDipolesAdd) {
  Antenna v{AntennaPattern::HalfWaveDipole, 0, 0, Polarization::V};
  PathField f = pathField(path({0, 0, 10}, {200, 0, 10}), setup(2.4e9, v, v));
  double lambda = kC / 2.4e9;
  EXPECT_NEAR(10 * std::log10(std::norm(f.a[0][0])), 20 * std::log10(lambda / (4 * kPi * 200)) + 2 * 2.1514, 0.01);
  // Crossed polarisations see nothing on the line of sight.
  Antenna h{AntennaPattern::HalfWaveDipole, 90, 0, Polarization::H};
  EXPECT_LT(std::abs(pathField(path({0, 0, 10}, {200, 0, 10}), setup(2.4e9, v, h)).a[0][0]), 1e-15);
  // Dual at both ends: the identity up to the φ basis' sign on the line of sight.
  Antenna dual = isotropic(Polarization::Dual);
  PathField m = pathField(path({0, 0, 10}, {200, 0, 10}), setup(2.4e9, dual, dual));
  EXPECT_EQ(m.polarizations, 2);
  EXPECT_NEAR(std::abs(m.a[0][0]), lambda / (4 * kPi * 200), 1e-15);
  EXPECT_LT(std::abs(m.a[0][1]) + std::abs(m.a[1][0]), 1e-18);
  EXPECT_LT(std::abs(m.a[1][1] + m.a[0][0]), 1e-18);
}

// Two rays over the ground εr' 15, σ 0.035 S/m at 2.4 GHz, isotropic antennas at 10 m and 1.5 m:
// a = λ/4π (e^{−jkd1}/d1 + Γ(ψ) e^{−jkd2}/d2) with the Fresnel Γ_V or Γ_H at the grazing angle ψ.
Complex twoRay(double d, Polarization p) {
  double h1 = 10, h2 = 1.5, f = 2.4e9, lambda = kC / f, k = 2 * kPi / lambda;
  double d1 = std::hypot(d, h1 - h2), d2 = std::hypot(d, h1 + h2);
  double sinPsi = (h1 + h2) / d2, cos2 = 1 - sinPsi * sinPsi;
  Complex eps(15, -0.035 / (2 * kPi * f * 8.8541878128e-12));
  Complex root = std::sqrt(eps - cos2);
  Complex gamma = p == Polarization::V ? (eps * sinPsi - root) / (eps * sinPsi + root) : (sinPsi - root) / (sinPsi + root);
  Complex a = lambda / (4 * kPi) * (std::exp(Complex(0, -k * d1)) / d1 + gamma * std::exp(Complex(0, -k * d2)) / d2);
  return p == Polarization::V ? a : -a;  // the H field's φ̂ turns round between departure and arrival
}

Complex engineTwoRay(double d, Polarization p) {
  Vec3 tx{0, 0, 10}, rx{d, 0, 1.5};
  FieldSetup s = setup(2.4e9, isotropic(p), isotropic(p));
  return pathField(path(tx, rx), s).a[0][0] +
         pathField(path(tx, rx, {reflection(tx, rx, {0, 0, 0}, {0, 0, 1}, kGround)}), s).a[0][0];
}

class TwoRay : public testing::TestWithParam<Polarization> {};

TEST_P(TwoRay, CoherentSumMatchesTheClosedFormWithItsNulls) {
  Polarization p = GetParam();
  int nulls = 0;
  double previous[2] = {1e300, 1e300};
  double lambda = kC / 2.4e9, k = 2 * kPi / lambda;
  for (double d = 10; d < 2000; d += 0.01) {
    Complex engine = engineTwoRay(d, p), closed = twoRay(d, p);
    // Complex agreement relative to the direct ray: covers the nulls' depth and place.
    ASSERT_LT(std::abs(engine - closed), 1e-9 * lambda / (4 * kPi * d)) << d;
    double power = std::norm(engine);
    if (previous[1] < previous[0] && previous[1] < power && d > 100) {
      // A null where the rays are in antiphase: arg(Γ) − k(d2 − d1) ≡ π (mod 2π), within 0.15 rad
      // (the rays' magnitudes change with distance, which moves a minimum off exact antiphase).
      double x = d - 0.01, d1 = std::hypot(x, 8.5), d2 = std::hypot(x, 11.5);
      Complex gamma = twoRay(x, p) * (4 * kPi / lambda) * (p == Polarization::V ? 1.0 : -1.0) -
                      std::exp(Complex(0, -k * d1)) / d1;
      gamma *= d2 * std::exp(Complex(0, k * d2));
      double phase = std::arg(gamma * std::exp(Complex(0, -k * (d2 - d1))));
      EXPECT_NEAR(std::fabs(phase), kPi, 0.15) << x;
      ++nulls;
    }
    previous[0] = previous[1];
    previous[1] = power;
  }
  // The nulls from 100 m to the break point 4·h1·h2/λ = 480 m: (d2 − d1)/λ from 2.7 down to 0.5.
  EXPECT_EQ(nulls, 2);
}

TEST_P(TwoRay, FallsNearlyFortyDecibelsPerDecadePastTheBreakPoint) {
  Polarization p = GetParam();
  double breakPoint = 4 * 10 * 1.5 / (kC / 2.4e9);
  double slope = 10 * std::log10(std::norm(engineTwoRay(100 * breakPoint, p))) -
                 10 * std::log10(std::norm(engineTwoRay(10 * breakPoint, p)));
  EXPECT_LT(slope, -37);
  EXPECT_GT(slope, -40.5);
  RecordProperty("slope_db_per_decade", std::to_string(slope));
}

INSTANTIATE_TEST_SUITE_P(Polarizations, TwoRay, testing::Values(Polarization::V, Polarization::H));

// Slanted polarisations over the ground: the ±45° fields split into V (TM) and H (TE) parts and
// meet again at the receiver, whose frame (facing the same way) sees the slant mirrored:
// |a(+45 → −45)| = |Γ_TM + Γ_TE|/2 · λ/(4π d2), |a(+45 → +45)| = |Γ_TM − Γ_TE|/2 · λ/(4π d2).
TEST(SlantedPolarisations, SplitIntoTheirFresnelPartsOverTheGround) {
  double lambda = kC / 2.4e9;
  for (double d : {20.0, 60.0, 300.0}) {
    Vec3 tx{0, 0, 10}, rx{d, 0, 1.5};
    PathGeometry p = path(tx, rx, {reflection(tx, rx, {0, 0, 0}, {0, 0, 1}, kGround)});
    double d2 = std::hypot(d, 11.5);
    Complex eps(15, -0.035 / (2 * kPi * 2.4e9 * 8.8541878128e-12));
    ReflectionCoefficients r = fresnelReflection(eps, 11.5 / d2);
    double cross = std::abs(pathField(p, setup(2.4e9, isotropic(Polarization::Plus45), isotropic(Polarization::Minus45))).a[0][0]);
    double co = std::abs(pathField(p, setup(2.4e9, isotropic(Polarization::Plus45), isotropic(Polarization::Plus45))).a[0][0]);
    EXPECT_NEAR(cross, std::abs(r.tm + r.te) / 2 * lambda / (4 * kPi * d2), 1e-12 * lambda / d2) << d;
    EXPECT_NEAR(co, std::abs(r.tm - r.te) / 2 * lambda / (4 * kPi * d2), 1e-12 * lambda / d2) << d;
  }
}

// A 90° corner of two metal walls (x = 0 and y = 0), vertical polarisation: both reflections TE.
TEST(CornerReflector, TwoBouncesAreTheImageMethodsPath) {
  Vec3 tx{8, 3, 2}, rx{4, 9, 1.5};
  // Images: tx across y = 0 (8, −3, 2), then across x = 0 (−8, −3, 2); the unfolded line from there
  // to rx meets x = 0 at the second bounce, the line from the first image to that point meets y = 0.
  Vec3 image{-8, -3, 2};
  double L = length(rx - image);
  Vec3 second = image + (rx - image) * (8.0 / 12);
  Vec3 firstImage{8, -3, 2};
  Vec3 first = firstImage + (second - firstImage) * (3.0 / 8);
  ASSERT_NEAR(first.y, 0, 1e-12);
  ASSERT_NEAR(second.x, 0, 1e-12);
  Interaction a, b;
  a.kind = b.kind = InteractionKind::Reflection;
  a.point = first;
  a.normal = {0, 1, 0};
  b.point = second;
  b.normal = {1, 0, 0};
  a.material = b.material = kMetal;
  // Check the geometry: the legs add up to the unfolded length.
  double legs = length(first - tx) + length(second - first) + length(rx - second);
  ASSERT_NEAR(legs, L, 1e-9);
  PathField f = pathField(path(tx, rx, {a, b}), setup(2.4e9, isotropic(Polarization::V), isotropic(Polarization::V)));
  double lambda = kC / 2.4e9;
  // Metal at this incidence: |Γ_TE| within 1e-3 of 1 at each wall.
  EXPECT_NEAR(std::abs(f.a[0][0]) / (lambda / (4 * kPi * L)), 1, 2e-3);
  EXPECT_NEAR(f.length, L, 1e-9);
}

// |a| equal with transmitter and receiver (and their antennas) swapped; dual matrices transposed.
// Exact for reflections and for conducting and lossy wedges alike.
struct ReciprocityCase {
  const char* name;
  bool wedge;
  int material;
  double tolerance;  // relative, of |a|
};

class Reciprocity : public testing::TestWithParam<ReciprocityCase> {};

TEST_P(Reciprocity, SwappedEndsGiveTheSameMagnitude) {
  const ReciprocityCase& c = GetParam();
  Antenna sector{AntennaPattern::Tr38901, 30, 10, Polarization::Plus45};
  Antenna dipole{AntennaPattern::HalfWaveDipole, 200, -5, Polarization::V};
  Antenna dual{AntennaPattern::ShortDipole, 80, 3, Polarization::Dual};
  Vec3 tx{0, 0, 25}, rx{60, 35, 1.5};
  Vec3 e = normalized(Vec3{0.1, 1, 0.05});
  Interaction in = c.wedge ? diffraction(tx, rx, {30, 0, 12}, e, normalized(cross(e, Vec3{1, 0, 0.2})),
                                         normalized(Vec3{1, 0, 0.3}), c.material)
                           : reflection(tx, rx, {40, 0, 0}, {1, 0, 0}, c.material);
  PathGeometry forward = path(tx, rx, {in}), backward = path(rx, tx, {in});
  PathField f = pathField(forward, setup(2.4e9, sector, dipole));
  PathField b = pathField(backward, setup(2.4e9, dipole, sector));
  EXPECT_GT(std::abs(f.a[0][0]), 0);
  EXPECT_NEAR(std::abs(f.a[0][0]), std::abs(b.a[0][0]), c.tolerance * std::abs(f.a[0][0]));
  RecordProperty("relative_difference", std::to_string(std::fabs(std::abs(f.a[0][0]) / std::abs(b.a[0][0]) - 1)));
  PathField fd = pathField(forward, setup(2.4e9, dual, sector));
  PathField bd = pathField(backward, setup(2.4e9, sector, dual));
  for (int r = 0; r < 2; ++r)
    for (int t = 0; t < 2; ++t)
      EXPECT_NEAR(std::abs(fd.a[r][t]), std::abs(bd.a[t][r]), c.tolerance * std::abs(fd.a[0][0])) << r << t;
}

INSTANTIATE_TEST_SUITE_P(Paths, Reciprocity,
                         testing::ValuesIn(std::vector<ReciprocityCase>{{"concrete_wall", false, kConcrete, 1e-12},
                                                                        {"conducting_wedge", true, kConductor, 1e-8},
                                                                        {"concrete_wedge", true, kConcrete, 1e-9}}),
                         [](const testing::TestParamInfo<ReciprocityCase>& info) { return info.param.name; });

// A reflection keeps its image source's spherical wave: a ground bounce before (or after) an edge is
// the edge's path from the mirrored transmitter (or receiver) times Γ_TE, here for horizontal
// polarisation, TE at the ground, over a conductor (|Γ_TE| = 1 within 1e-9).
TEST(ChainedInteractions, GroundBounceAndEdgeAreTheImagesDiffraction) {
  Vec3 tx{-40, 3, 12}, rx{35, -4, 2}, image{-40, 3, -12}, rxImage{35, -4, -2};
  Vec3 e = normalized(Vec3{0.2, 1, 0});
  Vec3 n0 = normalized(cross(e, Vec3{0, 0, 1})), n1 = normalized(Vec3{0.3, 0, 1});
  if (dot(n0, Vec3{-1, 0, 0}) < 0) n0 = -n0;  // face 0 faces the transmitter's side
  Vec3 e0{0, 0, 8};
  FieldSetup s = setup(2.4e9, isotropic(Polarization::H), isotropic(Polarization::H));
  auto ground = [](const Vec3& from, const Vec3& to) {
    return reflection(from, to, {0, 0, 0}, {0, 0, 1}, kConductor);
  };
  // Bounce first: the edge is seen from the image; the ground point lies between tx and the edge point.
  Interaction edgeFromImage = diffraction(image, rx, e0, e, n0, n1, kConductor);
  PathField reference = pathField(path(image, rx, {edgeFromImage}), s);
  PathField chained = pathField(path(tx, rx, {ground(tx, edgeFromImage.point), edgeFromImage}), s);
  EXPECT_NEAR(std::abs(chained.a[0][0]), std::abs(reference.a[0][0]), 1e-9 * std::abs(reference.a[0][0]));
  EXPECT_NEAR(chained.length, reference.length, 1e-9);
  // Bounce last: the edge seen towards the mirrored receiver.
  Interaction edgeToImage = diffraction(tx, rxImage, e0, e, n0, n1, kConductor);
  reference = pathField(path(tx, rxImage, {edgeToImage}), s);
  chained = pathField(path(tx, rx, {edgeToImage, ground(edgeToImage.point, rx)}), s);
  EXPECT_NEAR(std::abs(chained.a[0][0]), std::abs(reference.a[0][0]), 1e-9 * std::abs(reference.a[0][0]));
  EXPECT_GT(std::abs(reference.a[0][0]), 0);
}

// A Lambertian surface element: |E_s|² = |E_i|² S² cos θi cos θs dA / (π s²), all of it transverse
// (the V and H ports of the receiver together see it whole); with diffuse scattering on, the
// specular reflection keeps √(1 − S²) of its amplitude.
TEST(DiffuseScattering, LambertianElementAndTheSpecularShare) {
  Vec3 tx{-20, 0, 15}, rx{10, 25, 3}, p{0, 0, 0};
  Interaction in;
  in.kind = InteractionKind::Scattering;
  in.point = p;
  in.normal = {0, 0, 1};
  in.material = kRough;
  FieldSetup s = setup(3.5e9, isotropic(Polarization::V), isotropic(Polarization::Dual));
  s.diffuse = true;
  s.scatteringArea = 2;
  PathField f = pathField(path(tx, rx, {in}), s);
  double s1 = length(p - tx), s2 = length(rx - p), lambda = kC / 3.5e9;
  double cosI = 15 / s1, cosS = 3 / s2;
  double expected = std::pow(lambda / (4 * kPi), 2) * 0.25 * cosI * cosS * 2 / kPi / (s1 * s1 * s2 * s2);
  EXPECT_NEAR(std::norm(f.a[0][0]) + std::norm(f.a[1][0]), expected, 1e-12 * expected);
  EXPECT_NEAR(f.delay, (s1 + s2) / kC, 1e-18);

  Interaction mirror = reflection(tx, rx, {0, 0, 0}, {0, 0, 1}, kRough);
  FieldSetup plain = setup(3.5e9, isotropic(Polarization::V), isotropic(Polarization::V));
  FieldSetup diffuse = plain;
  diffuse.diffuse = true;
  double ratio = std::abs(pathField(path(tx, rx, {mirror}), diffuse).a[0][0]) /
                 std::abs(pathField(path(tx, rx, {mirror}), plain).a[0][0]);
  EXPECT_NEAR(ratio, std::sqrt(1 - 0.25), 1e-12);
}

TEST(DegeneratePaths, CarryNoFieldInsteadOfNaN) {
  FieldSetup s = setup(2.4e9);
  // A receiver on the edge, and a path along the edge.
  Interaction onEdge = diffraction({-10, 5, 0}, {0, 0, 3}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, kMetal);
  onEdge.point = {0, 0, 3};
  PathField f = pathField(path({-10, 5, 0}, {0, 0, 3}, {onEdge}), s);
  EXPECT_EQ(f.a[0][0], Complex(0));
  Interaction along = onEdge;
  along.point = {0, 0, 5};
  f = pathField(path({0, 0, 1}, {0, 0, 9}, {along}), s);
  EXPECT_EQ(f.a[0][0], Complex(0));
  EXPECT_DOUBLE_EQ(f.length, 8);
}

// The wedge of faces y = 0 (x > 0, normal +y) and x = 0 (y < 0, normal −x): exterior 270°, n = 1.5.
struct WedgeCase {
  int material;
  Polarization polarization;
  double height;  // of the observer, for an oblique Keller cone
};

class WedgeBoundaries : public testing::TestWithParam<WedgeCase> {};

// The field at the observer at angle φ (degrees from face 0) and 15 m from the edge: the incident
// field where it is lit, face 0's reflection where it exists, and the diffraction.
Complex wedgeField(const WedgeCase& c, double phiDeg) {
  double p = phiDeg * kPi / 180, source = 30 * kPi / 180;
  Vec3 tx{20 * std::cos(source), 20 * std::sin(source), 0}, rx{15 * std::cos(p), 15 * std::sin(p), c.height};
  FieldSetup s = setup(2.4e9, isotropic(c.polarization), isotropic(c.polarization));
  Complex sum = pathField(path(tx, rx, {diffraction(tx, rx, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, c.material)}), s).a[0][0];
  if (phiDeg < 180 + 30) sum += pathField(path(tx, rx), s).a[0][0];
  if (phiDeg < 180 - 30) sum += pathField(path(tx, rx, {reflection(tx, rx, {0, 0, 0}, {0, 1, 0}, c.material)}), s).a[0][0];
  return sum;
}

TEST_P(WedgeBoundaries, TotalFieldIsContinuousAcrossShadowAndReflectionBoundaries) {
  for (double boundary : {180.0 + 30, 180.0 - 30}) {
    // 1e-4° either side: the interference of the rays changes the field by < 0.01 dB over that.
    double below = 20 * std::log10(std::abs(wedgeField(GetParam(), boundary - 1e-4)));
    double above = 20 * std::log10(std::abs(wedgeField(GetParam(), boundary + 1e-4)));
    EXPECT_NEAR(below, above, 0.5) << "boundary at " << boundary << "°";
    RecordProperty("jump_db_at_" + std::to_string(static_cast<int>(boundary)), std::to_string(above - below));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WedgeBoundaries,
                         testing::ValuesIn(std::vector<WedgeCase>{{kMetal, Polarization::V, 0},
                                                                  {kMetal, Polarization::H, 0},
                                                                  {kConcrete, Polarization::V, 0},
                                                                  {kConcrete, Polarization::H, 0},
                                                                  {kMetal, Polarization::V, 8},
                                                                  {kMetal, Polarization::H, 8},
                                                                  {kConcrete, Polarization::V, 8},
                                                                  {kConcrete, Polarization::H, 8},
                                                                  {kGround, Polarization::V, 20},
                                                                  {kGround, Polarization::H, 20}}));

}  // namespace
}  // namespace launcher::channel
