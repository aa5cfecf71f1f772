// build/channel run as a user runs it, in a temporary folder, on small generated scenes; its
// HDF5 file read back and compared with closed forms.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChannelScenes.h"
#include "TestSupport.h"
#include "launcher/channel/Field.h"
#include "launcher/channel/Materials.h"

namespace launcher::test {
namespace {

using channel::Vec3;
using Complex = std::complex<double>;

constexpr double kC = 299792458.0;
constexpr double kFrequency = 2.4e9;
const double kLambda = kC / kFrequency;

// One dataset of a file, flattened; empty when missing.
template <class T>
std::vector<T> readDataset(const std::string& file, const char* name, hid_t memType) {
  std::vector<T> out;
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return out;
  hid_t d = H5Dopen2(f, name, H5P_DEFAULT);
  if (d >= 0) {
    hid_t space = H5Dget_space(d);
    out.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    if (!out.empty()) H5Dread(d, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
    H5Sclose(space);
    H5Dclose(d);
  }
  H5Fclose(f);
  return out;
}

// The datasets of a paths file.
struct PathsFile {
  std::vector<double> position, gain, coherent, delay, aRe, aIm, aod, aoa, points;
  std::vector<std::int64_t> receiver, interactions, first, kinds, primitives, files;
  explicit PathsFile(const std::string& f) {
    auto d = [&](const char* n) { return readDataset<double>(f, n, H5T_NATIVE_DOUBLE); };
    auto i = [&](const char* n) { return readDataset<std::int64_t>(f, n, H5T_NATIVE_INT64); };
    position = d("/receivers/position");
    gain = d("/receivers/path_gain_db");
    coherent = d("/receivers/coherent_path_gain_db");
    delay = d("/paths/delay");
    aRe = d("/paths/a_re");
    aIm = d("/paths/a_im");
    aod = d("/paths/aod");
    aoa = d("/paths/aoa");
    points = d("/interactions/point");
    receiver = i("/paths/receiver");
    interactions = i("/paths/interactions");
    first = i("/paths/first_interaction");
    kinds = i("/interactions/kind");
    primitives = i("/interactions/primitive");
    files = i("/interactions/scene_file");
  }
  std::size_t paths() const { return delay.size(); }
  Complex a(std::size_t p) const { return {aRe[p], aIm[p]}; }
};

// A scene folder with its four files, a run of build/channel paths in it, and its output.
struct ChannelRun {
  TempDir dir;
  RunResult result;
  void scene(const Lines& buildings, const Lines& terrain, const Lines& buildingEdges, const Lines& terrainEdges) {
    dir.write("scene/buildings.txt", sceneText(buildings));
    dir.write("scene/terrain.txt", sceneText(terrain));
    dir.write("scene/buildings_edges.txt", sceneText(buildingEdges));
    dir.write("scene/terrain_edges.txt", sceneText(terrainEdges));
  }
  PathsFile run(const std::string& config, const std::vector<std::string>& sets = {}) {
    dir.write("run.toml", config);
    std::vector<std::string> args{"paths", "--scene", "scene", "--config", "run.toml", "-o", "paths.h5"};
    for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
    result = runProgram(CHANNEL_BINARY, args, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    return PathsFile(dir.file("paths.h5"));
  }
};

std::string vec(const Vec3& v) {
  char text[128];
  std::snprintf(text, sizeof text, "[%.17g, %.17g, %.17g]", v.x, v.y, v.z);
  return text;
}

// A receiver file's line: x y z.
std::string line(const Vec3& v) {
  char text[128];
  std::snprintf(text, sizeof text, "%.17g %.17g %.17g\n", v.x, v.y, v.z);
  return text;
}

double friisDb(double d) { return 20 * std::log10(kLambda / (4 * M_PI * d)); }

// The complex permittivity of a standard material at the test frequency.
Complex permittivity(const char* name) {
  channel::Material m;
  EXPECT_TRUE(channel::standardMaterial(name, &m));
  double er, sigma;
  std::string error;
  EXPECT_TRUE(channel::materialProperties(m, kFrequency, &er, &sigma, &error));
  return Complex(er, -sigma / (2 * M_PI * kFrequency * 8.8541878128e-12));
}

// Fresnel reflection at incidence angle theta from the normal: TE (E across the plane of
// incidence, horizontal polarisation over ground) and TM with the grazing-angle sign convention
// (both -1 at grazing incidence).
Complex gammaTE(Complex eps, double cosTheta) {
  const double sin2 = 1 - cosTheta * cosTheta;
  const Complex root = std::sqrt(eps - sin2);
  return (cosTheta - root) / (cosTheta + root);
}
Complex gammaTM(Complex eps, double cosTheta) {
  const double sin2 = 1 - cosTheta * cosTheta;
  const Complex root = std::sqrt(eps - sin2);
  return (eps * cosTheta - root) / (eps * cosTheta + root);
}

// Free space: one path per receiver whose gain is Friis', with the delay and angles exact.
TEST(ChannelEndToEnd, FreeSpaceIsFriis) {
  ChannelRun run;
  run.scene({}, {}, {}, {});
  const Vec3 tx{3, -4, 10};
  run.dir.write("receivers.txt", "103 -4 10\n3 96 30\n-47 -54 -40\n3.5 -4 10\n1003 996 10\n");
  const PathsFile out = run.run("frequency = 2.4e9\ntx_position = " + vec(tx) +
                                "\nreceivers = \"4\"\nreceiver_file = \"receivers.txt\"\nrays = 1000\n");
  ASSERT_EQ(out.paths(), 5u);
  for (std::size_t p = 0; p < out.paths(); ++p) {
    const Vec3 rx{out.position[3 * p], out.position[3 * p + 1], out.position[3 * p + 2]};
    const Vec3 d = rx - tx;
    const double dist = length(d);
    EXPECT_EQ(out.receiver[p], static_cast<std::int64_t>(p));
    EXPECT_EQ(out.interactions[p], 0);
    EXPECT_NEAR(out.gain[p], friisDb(dist), 0.01) << p;
    EXPECT_NEAR(out.coherent[p], friisDb(dist), 0.01) << p;
    EXPECT_NEAR(out.delay[p], dist / kC, 1e-15 * dist / kC) << p;
    EXPECT_NEAR(std::arg(out.a(p) * std::exp(Complex(0, 2 * M_PI * dist / kLambda))), 0, 1e-6) << p;
    EXPECT_NEAR(out.aod[2 * p], std::acos(d.z / dist), 1e-12) << p;
    EXPECT_NEAR(out.aod[2 * p + 1], std::atan2(d.y, d.x), 1e-12) << p;
    EXPECT_NEAR(out.aoa[2 * p], std::acos(-d.z / dist), 1e-12) << p;
    EXPECT_NEAR(out.aoa[2 * p + 1], std::atan2(-d.y, -d.x), 1e-12) << p;
  }
  // Dual polarisation at both ends: a 2 x 2 matrix per path, V-V as the single-port run's, no
  // cross-polar coupling, and the gain per transmit port Friis' again
  const PathsFile dual = run.run("frequency = 2.4e9\ntx_position = " + vec(tx) +
                                 "\nreceivers = \"4\"\nreceiver_file = \"receivers.txt\"\nrays = 1000\n"
                                 "tx_polarization = \"dual\"\nrx_polarization = \"dual\"\n");
  ASSERT_EQ(dual.aRe.size(), 4 * out.paths());
  for (std::size_t p = 0; p < out.paths(); ++p) {
    const Complex vv(dual.aRe[4 * p], dual.aIm[4 * p]), vh(dual.aRe[4 * p + 1], dual.aIm[4 * p + 1]);
    const Complex hv(dual.aRe[4 * p + 2], dual.aIm[4 * p + 2]), hh(dual.aRe[4 * p + 3], dual.aIm[4 * p + 3]);
    EXPECT_NEAR(std::abs(vv - out.a(p)), 0, 1e-12 * std::abs(out.a(p))) << p;
    EXPECT_NEAR(std::abs(hh), std::abs(vv), 1e-12 * std::abs(vv)) << p;
    EXPECT_LT(std::abs(vh) + std::abs(hv), 1e-12 * std::abs(vv)) << p;
    EXPECT_NEAR(dual.gain[p], out.gain[p], 1e-9) << p;
  }
}

// Two rays over medium dry ground, V and H: the coherent gain follows the closed form
// (direct + Fresnel-reflected ray) within 0.001 dB wherever it is within 20 dB of free space,
// its nulls sit where the closed form's do (to one receiver step), and past the break point
// 4 ht hr / lambda it falls by 40 dB per decade (the slope fitted from 5 to 20 km within
// 0.01 dB/decade of the closed form's).
struct TwoRayCase {
  const char* polarization;
};
class ChannelTwoRay : public ::testing::TestWithParam<TwoRayCase> {};

TEST_P(ChannelTwoRay, CoherentGainFollowsTheClosedForm) {
  const double ht = 10, hr = 1.5;
  ChannelRun run;
  run.scene({}, {rectangle(Vec3{-30000, -30000, 0}, Vec3{30000, -30000, 0}, Vec3{30000, 30000, 0})}, {}, {});
  // 10 m to 1 km in steps of 0.5 m, then out to 20 km (the break point lies at 480 m)
  std::string list;
  std::vector<double> xs;
  for (double x = 10; x <= 1000; x += 0.5) xs.push_back(x);
  for (double x = 1000; x <= 20000; x *= 1.02) xs.push_back(x);
  for (double x : xs) list += std::to_string(x) + " 0 1.5\n";
  run.dir.write("receivers.txt", list);
  const std::string pol = GetParam().polarization;
  const PathsFile out = run.run("frequency = 2.4e9\ntx_position = [0, 0, 10]\nreceivers = \"4\"\n"
                                "receiver_file = \"receivers.txt\"\nrays = 200000\nmax_reflections = 1\n"
                                "max_diffractions = 0\ntx_polarization = \"" + pol + "\"\nrx_polarization = \"" +
                                pol + "\"\n");
  ASSERT_EQ(out.coherent.size(), xs.size());
  EXPECT_EQ(out.paths(), 2 * xs.size());
  const Complex eps = permittivity("medium_dry_ground");
  const double k = 2 * M_PI / kLambda;
  std::vector<double> expected(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double d1 = std::hypot(xs[i], ht - hr), d2 = std::hypot(xs[i], ht + hr);
    const double cosTheta = (ht + hr) / d2;
    const Complex g = pol == "V" ? gammaTM(eps, cosTheta) : gammaTE(eps, cosTheta);
    const Complex sum = std::exp(Complex(0, -k * d1)) / d1 + g * std::exp(Complex(0, -k * d2)) / d2;
    expected[i] = 20 * std::log10(kLambda / (4 * M_PI) * std::abs(sum));
  }
  int compared = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (expected[i] < friisDb(xs[i]) - 20) continue;
    ++compared;
    EXPECT_NEAR(out.coherent[i], expected[i], 0.001) << "x = " << xs[i];
  }
  EXPECT_GT(compared, 1500);
  // The nulls (local minima 3 dB or more below free space) at the same receivers, to one step
  auto nulls = [&](const std::vector<double>& g) {
    std::vector<std::size_t> at;
    for (std::size_t i = 1; i + 1 < xs.size() && xs[i] <= 1000; ++i)
      if (g[i] < g[i - 1] && g[i] <= g[i + 1] && g[i] < friisDb(xs[i]) - 3) at.push_back(i);
    return at;
  };
  const std::vector<std::size_t> want = nulls(expected), got = nulls(out.coherent);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_GE(want.size(), 2u);
  for (std::size_t n = 0; n < want.size(); ++n) EXPECT_LE(std::abs(static_cast<long>(got[n] - want[n])), 1);
  // The slope from 5 to 20 km by least squares on log10(distance)
  auto slope = [&](const std::vector<double>& g) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (xs[i] < 5000) continue;
      const double lx = std::log10(xs[i]);
      sx += lx;
      sy += g[i];
      sxx += lx * lx;
      sxy += lx * g[i];
      ++n;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
  };
  EXPECT_NEAR(slope(out.coherent), slope(expected), 0.01);
  EXPECT_NEAR(slope(out.coherent), -40, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Polarizations, ChannelTwoRay, ::testing::Values(TwoRayCase{"V"}, TwoRayCase{"H"}),
                         [](const auto& info) { return std::string(info.param.polarization); });

// ITU-R P.526's knife-edge loss J(nu) = 6.9 + 20 log10(sqrt((nu - 0.1)^2 + 1) + nu - 0.1):
// a screen 2 km wide with its top edge in the edge file, the transmitter 500 m before it, the
// receivers 500 m behind it at heights that give nu from -0.7 to 3. The loss against free space
// over the direct distance (line of sight and diffraction summed coherently) stays within
// 0.3 dB of J(nu); J itself approximates the Fresnel integral to about 0.1 dB.
TEST(ChannelEndToEnd, KnifeEdgeLossFollowsItuJ) {
  const double d1 = 500, d2 = 500, h = 20;  // edge height; transmitter at the same height
  ChannelRun run;
  run.scene({rectangle(Vec3{0, -1000, -1000}, Vec3{0, 1000, -1000}, Vec3{0, 1000, h})}, {},
            {edgeLine(Vec3{0, -1000, h}, Vec3{0, 1000, h}, Vec3{-1, 0, 0}, Vec3{1, 0, 0})}, {});
  std::vector<double> nus;
  std::string list;
  const double scale = std::sqrt(2 * (d1 + d2) / (kLambda * d1 * d2));
  for (double nu = -0.7; nu <= 3.0001; nu += 0.1) {
    nus.push_back(nu);
    // The edge stands nu / scale above the line of sight at the screen: the receiver that far below
    // the edge's height doubled over the two equal spans
    const double clearance = nu / scale;
    list += std::to_string(d2) + " 0 " + std::to_string(h - 2 * clearance) + "\n";
  }
  run.dir.write("receivers.txt", list);
  for (const char* pol : {"V", "H"}) {
    const PathsFile out = run.run("frequency = 2.4e9\ntx_position = [-500, 0, 20]\nreceivers = \"4\"\n"
                                  "receiver_file = \"receivers.txt\"\nrays = 100000\nmax_reflections = 0\n"
                                  "max_diffractions = 1\n",
                                  {std::string("tx_polarization=\"") + pol + "\"",
                                   std::string("rx_polarization=\"") + pol + "\""});
    ASSERT_EQ(out.coherent.size(), nus.size());
    double worst = 0;
    for (std::size_t i = 0; i < nus.size(); ++i) {
      const double nu = nus[i];
      const Vec3 rx{out.position[3 * i], out.position[3 * i + 1], out.position[3 * i + 2]};
      const double loss = friisDb(length(rx - Vec3{-500, 0, 20})) - out.coherent[i];
      const double j = 6.9 + 20 * std::log10(std::sqrt((nu - 0.1) * (nu - 0.1) + 1) + nu - 0.1);
      EXPECT_NEAR(loss, j, 0.3) << pol << " nu = " << nu;
      worst = std::max(worst, std::fabs(loss - j));
    }
    std::printf("%s: greatest difference from J(nu) %.3f dB\n", pol, worst);
  }
}

// A right-angled wedge (a tall box's corner): receivers on a circle around its edge, finely
// spaced across the shadow boundary and the reflection boundary; the coherent gain changes by
// less than 0.5 dB from one receiver to the next (without the diffracted field it jumps by
// about 6 dB at the shadow boundary).
TEST(ChannelEndToEnd, WedgeGainIsContinuousAcrossTheBoundaries) {
  ChannelRun run;
  const Lines building = box(0, 0, 50, 50, 300);
  Lines shifted;
  for (std::vector<double> p : building) {
    for (std::size_t k = 2; k < p.size(); k += 3) p[k] -= 150;
    shifted.push_back(p);
  }
  run.scene(shifted, {}, extractEdges(shifted), {});
  const Vec3 tx{-20, 10, 0};
  const double radius = 20;
  const double shadow = std::atan2(-10.0, 20.0), reflection = std::atan2(-10.0, -20.0);  // rad
  std::string list;
  std::vector<double> angles;
  for (double boundary : {shadow, reflection})
    for (int k = -40; k <= 40; ++k) {
      const double a = boundary + k * 0.0002;
      angles.push_back(a);
      list += line(Vec3{radius * std::cos(a), radius * std::sin(a), 0});
    }
  run.dir.write("receivers.txt", list);
  for (const char* pol : {"V", "H"}) {
    const PathsFile out = run.run("frequency = 2.4e9\ntx_position = " + vec(tx) +
                                      "\nreceivers = \"4\"\nreceiver_file = \"receivers.txt\"\nrays = 100000\n"
                                      "max_reflections = 1\nmax_diffractions = 1\n",
                                  {std::string("tx_polarization=\"") + pol + "\"",
                                   std::string("rx_polarization=\"") + pol + "\""});
    ASSERT_EQ(out.coherent.size(), angles.size());
    for (std::size_t i = 1; i < angles.size(); ++i) {
      if (i == 81) continue;  // the second boundary's sweep starts
      EXPECT_LT(std::fabs(out.coherent[i] - out.coherent[i - 1]), 0.5)
          << pol << " at " << angles[i] * 180 / M_PI << " degrees";
    }
  }
}

// Diffuse scattering off a rough Lambertian plate (20 x 20 m, scattering coefficient 0.6): the
// scattered power summed over the diffuse paths (one per ray that meets the plate, each standing
// for its tube's footprint) equals the same field integrated over the plate by a 400 x 400
// midpoint rule, within 0.5 %; the specular path loses the scattered share, |a|^2 times 1 - S^2.
TEST(ChannelEndToEnd, DiffusePowerIsTheIntegralOverThePlate) {
  ChannelRun run;
  const double w = 10;
  run.scene({}, {rectangle(Vec3{-w, -w, 0}, Vec3{w, -w, 0}, Vec3{w, w, 0})}, {}, {});
  run.dir.write("scene/materials.toml",
                "terrain = \"rough\"\n[materials.rough]\npermittivity = 5.0\nconductivity = 0.01\nscattering = 0.6\n");
  const Vec3 tx{-15, 0, 8}, rx{12, 3, 5};
  const std::string common = "frequency = 2.4e9\ntx_position = " + vec(tx) + "\nreceivers = \"0 12 3 5\"\n"
                             "rays = 400000\nmax_reflections = 1\nmax_diffractions = 0\n";
  const PathsFile plain = run.run(common);
  const PathsFile rough = run.run(common + "diffuse = true\n");
  double scattered = 0, specular = 0, specularPlain = 0;
  std::size_t diffusePaths = 0;
  for (std::size_t p = 0; p < rough.paths(); ++p) {
    const bool diffuse = rough.interactions[p] == 1 && rough.kinds[static_cast<std::size_t>(rough.first[p])] == 3;
    if (diffuse) {
      scattered += std::norm(rough.a(p));
      ++diffusePaths;
    } else if (rough.interactions[p] == 1) {
      specular += std::norm(rough.a(p));
    }
  }
  for (std::size_t p = 0; p < plain.paths(); ++p)
    if (plain.interactions[p] == 1) specularPlain += std::norm(plain.a(p));
  EXPECT_GT(diffusePaths, 1000u);
  EXPECT_NEAR(specular, specularPlain * (1 - 0.36), 1e-9 * specularPlain);
  // The integral by the field of one element at each cell's centre
  channel::MaterialAssignment materials;
  std::string error;
  ASSERT_TRUE(channel::parseMaterials(run.dir.read("scene/materials.toml"), "materials.toml", &materials, &error))
      << error;
  channel::FieldSetup setup;
  setup.frequency = kFrequency;
  setup.materials = &materials.materials;
  setup.diffuse = true;
  const int cells = 400;
  const double side = 2 * w / cells;
  setup.scatteringArea = side * side;
  double integral = 0;
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j) {
      channel::PathGeometry g;
      g.tx = tx;
      g.rx = rx;
      channel::Interaction at;
      at.kind = channel::InteractionKind::Scattering;
      at.point = Vec3{-w + (i + 0.5) * side, -w + (j + 0.5) * side, 0};
      at.sceneFile = 1;
      at.normal = Vec3{0, 0, 1};
      at.material = materials.materialOf(1, 0);
      g.interactions.push_back(at);
      integral += std::norm(channel::pathField(g, setup).a[0][0]);
    }
  EXPECT_NEAR(scattered, integral, 0.005 * integral);
}

// The key of a path: its interactions' (kind, file, primitive), in order from the transmitter.
std::vector<std::int64_t> pathKey(const PathsFile& f, std::size_t p, bool reversed) {
  std::vector<std::int64_t> key;
  for (std::int64_t k = 0; k < f.interactions[p]; ++k) {
    const std::size_t at = static_cast<std::size_t>(f.first[p] + (reversed ? f.interactions[p] - 1 - k : k));
    key.insert(key.end(), {f.kinds[at], f.files[at], f.primitives[at]});
  }
  return key;
}

// Reciprocity: transmitter and receiver swapped, the same paths with the same |a| each, in a
// street of two buildings over ground with reflections and diffractions: within 1e-9 relative for
// every path on metal and on concrete buildings, since the lossy wedges' faces take their Fresnel
// factors at angles that the swap leaves unchanged.
struct ReciprocityCase {
  const char* material;
  double diffractionTolerance;  // relative; 0: not compared
};
class ChannelReciprocity : public ::testing::TestWithParam<ReciprocityCase> {};

TEST_P(ChannelReciprocity, SwappedEndsGiveTheSamePaths) {
  ChannelRun run;
  Lines buildings = box(10, 5, 30, 25, 15);
  for (auto& p : box(-20, -40, 5, -10, 20)) buildings.push_back(p);
  run.scene(buildings, {rectangle(Vec3{-200, -200, 0}, Vec3{200, -200, 0}, Vec3{200, 200, 0})},
            extractEdges(buildings), {});
  run.dir.write("scene/materials.toml", std::string("buildings = \"") + GetParam().material + "\"\n");
  const Vec3 a{0, 0, 12}, b{40, 30, 1.5};
  const std::string common = "frequency = 2.4e9\nrays = 400000\nmax_reflections = 2\nmax_diffractions = 1\n";
  const PathsFile forward = run.run(common + "tx_position = " + vec(a) + "\nreceivers = \"0 40 30 1.5\"\n");
  const PathsFile backward = run.run(common + "tx_position = " + vec(b) + "\nreceivers = \"0 0 0 12\"\n");
  std::map<std::vector<std::int64_t>, double> there;
  for (std::size_t p = 0; p < forward.paths(); ++p) there[pathKey(forward, p, false)] = std::abs(forward.a(p));
  ASSERT_GT(there.size(), 5u);
  ASSERT_EQ(backward.paths(), forward.paths());
  int diffracted = 0;
  double worst = 0;  // relative difference of the diffraction paths' |a|
  for (std::size_t p = 0; p < backward.paths(); ++p) {
    const auto key = pathKey(backward, p, true);
    ASSERT_TRUE(there.count(key)) << "path " << p << " of the swapped run is missing";
    const bool diffraction = std::find(key.begin(), key.end(), 2) != key.end() &&
                             [&] {
                               for (std::size_t k = 0; k < key.size(); k += 3)
                                 if (key[k] == 2) return true;
                               return false;
                             }();
    diffracted += diffraction;
    const double tolerance = diffraction ? GetParam().diffractionTolerance : 1e-9;
    if (tolerance > 0) {
      EXPECT_NEAR(std::abs(backward.a(p)), there[key], tolerance * there[key]) << p;
      if (diffraction) worst = std::max(worst, std::fabs(std::abs(backward.a(p)) / there[key] - 1));
    }
  }
  EXPECT_GT(diffracted, 0);
  std::printf("%d diffraction paths, greatest relative difference of |a| %.2e\n", diffracted, worst);
}

INSTANTIATE_TEST_SUITE_P(Materials, ChannelReciprocity,
                         ::testing::Values(ReciprocityCase{"metal", 1e-9}, ReciprocityCase{"concrete", 1e-9}),
                         [](const auto& info) { return std::string(info.param.material); });

// The corner reflector's double bounce (concrete walls, V polarisation, both ends at one height:
// TE at both walls): delay and |a| those of the image method, |G1 G2| lambda / (4 pi L).
TEST(ChannelEndToEnd, CornerReflectorDoubleBounceIsTheImageMethods) {
  ChannelRun run;
  run.scene({rectangle(Vec3{0, 0, 0}, Vec3{0, 20, 0}, Vec3{0, 20, 10}),
             rectangle(Vec3{0, 0, 0}, Vec3{20, 0, 0}, Vec3{20, 0, 10})},
            {}, {}, {});
  const PathsFile out = run.run("frequency = 2.4e9\ntx_position = [5, 3, 2]\nreceivers = \"0 8 6 2\"\n"
                                "rays = 100000\nmax_reflections = 2\nmax_diffractions = 0\n");
  ASSERT_EQ(out.paths(), 4u);
  const std::size_t p = 3;
  ASSERT_EQ(out.interactions[p], 2);
  const double len = std::sqrt(250.0);
  EXPECT_NEAR(out.delay[p], len / kC, 1e-15);
  const Complex eps = permittivity("concrete");
  const double expected = std::abs(gammaTE(eps, 9 / len) * gammaTE(eps, 13 / len)) * kLambda / (4 * M_PI * len);
  EXPECT_NEAR(std::abs(out.a(p)), expected, 1e-9 * expected);
}

// launcher.channel(...) from Python with the program's keys gives the program's results, and
// names a bad key in a ValueError.
TEST(ChannelEndToEnd, PythonModuleGivesTheProgramsResults) {
  const std::string module = std::string(BUILD_DIR) + "/python";
  if (std::system(("ls " + module + "/launcher*.so > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "no Python module in this build";
  ChannelRun run;
  run.scene(box(10, 5, 30, 25, 15), {rectangle(Vec3{-200, -200, 0}, Vec3{200, -200, 0}, Vec3{200, 200, 0})},
            extractEdges(box(10, 5, 30, 25, 15)), {});
  const PathsFile out = run.run("frequency = 2.4e9\ntx_position = [0, 0, 12]\n"
                                "receivers = \"2 -20 -20 60 60 1.5 20 20\"\nrays = 50000\n");
  const std::string script =
      "import sys, launcher\n"
      "r = launcher.channel('scene', config='run.toml')\n"
      "print(len(r.delay)); print(' '.join('%.17g' % v for v in r.coherent_path_gain_db))\n"
      "try:\n    launcher.channel('scene', rays='many')\nexcept ValueError as e:\n    print(e)\n";
  run.dir.write("check.py", script);
  const RunResult py = runProgram("/usr/bin/env", {"PYTHONPATH=" + module, "/usr/bin/python3", "check.py"},
                                  run.dir.path());
  ASSERT_EQ(py.status, 0) << py.err;
  std::string expected = std::to_string(out.paths()) + "\n";
  for (std::size_t i = 0; i < out.coherent.size(); ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%.17g", i ? " " : "", out.coherent[i]);
    expected += text;
  }
  EXPECT_EQ(py.out.substr(0, expected.size()), expected);
  EXPECT_NE(py.out.find("rays"), std::string::npos) << py.out;
}

// Faults of the user: a bad key or value is named, status 2, nothing written; a missing scene
// file is named, status 1; --help lists every key.
TEST(ChannelEndToEnd, BadInputsAreNamedAndWriteNothing) {
  ChannelRun run;
  run.scene({}, {}, {}, {});
  run.dir.write("run.toml", "frequency = 2.4e9\n");
  const std::set<std::string> before = listTree(run.dir);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* named;
  };
  const std::vector<Case> cases = {
      {{"--set", "no_such_key=1"}, 2, "no_such_key"},
      {{"--set", "rays=many"}, 2, "rays"},
      {{"--set", "frequency=2.4 parsecs"}, 2, "frequency"},
      {{"--set", "receivers=7 1 2"}, 2, "receivers"},
      {{"--set", "max_reflections=6", "--set", "max_diffractions=3"}, 2, "max_reflections"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"paths", "--scene", "scene", "--config", "run.toml", "-o", "paths.h5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runProgram(CHANNEL_BINARY, args, run.dir.path());
    EXPECT_EQ(r.status, c.status) << c.named;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(listTree(run.dir), before) << c.named;
  }
  const RunResult missing = runProgram(
      CHANNEL_BINARY, {"paths", "--scene", "nowhere", "--config", "run.toml", "-o", "paths.h5"}, run.dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nowhere/buildings.txt"), std::string::npos) << missing.err;
  EXPECT_EQ(listTree(run.dir), before);
  const RunResult help = runProgram(CHANNEL_BINARY, {"--help"}, run.dir.path());
  EXPECT_EQ(help.status, 0);
  for (const char* key : {"frequency", "tx_position", "tx_power_dbm", "tx_antenna", "tx_orientation",
                          "tx_polarization", "rx_antenna", "receivers", "receiver_file", "rays", "max_reflections",
                          "max_diffractions", "diffuse", "capture_distance"})
    EXPECT_NE(help.out.find(key), std::string::npos) << key;
}


// The output is written whole: never in an input's place, into a named pipe as a pipe.
TEST(ChannelEndToEnd, AnOutputInAnInputsPlaceIsRefusedAndAPipeIsWrittenInto) {
  ChannelRun run;
  run.scene({}, {}, {}, {});
  run.dir.write("run.toml", "frequency = 2.4e9\nrays = 1000\n");
  for (const char* input : {"scene/buildings.txt", "scene/terrain_edges.txt", "run.toml"}) {
    const std::string before = run.dir.read(input);
    const RunResult r = runProgram(CHANNEL_BINARY, {"paths", "--scene", "scene", "--config", "run.toml", "-o", input},
                                   run.dir.path());
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(run.dir.read(input), before) << input;
  }
  const std::string pipe = run.dir.file("out.fifo");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Read without blocking, so that a pipe replaced by a file fails the test instead of hanging it
  const int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string bytes;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char block[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n > 0) {
        bytes.append(block, static_cast<std::size_t>(n));
      } else if (done.load()) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  const RunResult r = runProgram(CHANNEL_BINARY, {"paths", "--scene", "scene", "--config", "run.toml", "-o", "out.fifo"},
                                 run.dir.path());
  done.store(true);
  reader.join();
  close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89HDF\r\n\x1a\n", 8));
  struct stat info;
  ASSERT_EQ(stat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace launcher::test
