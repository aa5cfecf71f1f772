// The ITU-R P.2040-3 materials, their frequency ranges and the materials file.

#include "launcher/channel/Materials.h"

#include <cmath>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace launcher::channel {
namespace {

// One expected result of a standard material's law at one frequency, given in GHz because the law
// takes f in GHz, while materialProperties takes Hz.
struct LawCase {
  const char* name;
  double gigahertz, permittivity, conductivity;  // εr' = a·f^b, σ = c·f^d of Table 3 (6 digits)
};

class StandardMaterials : public testing::TestWithParam<LawCase> {};

TEST_P(StandardMaterials, FollowTheirFrequencyLaws) {
  const LawCase& c = GetParam();
  Material m;
  ASSERT_TRUE(standardMaterial(c.name, &m));
  double permittivity, conductivity;
  std::string error;
  ASSERT_TRUE(materialProperties(m, c.gigahertz * 1e9, &permittivity, &conductivity, &error)) << error;
  // The tolerance is relative, because conductivities run from about 0.009 to 1e7. Expected values
  // rounded to six digits are off by at most 5e-6 of their size, which 1e-5 leaves room for.
  EXPECT_NEAR(permittivity, c.permittivity, 1e-5 * c.permittivity);
  EXPECT_NEAR(conductivity, c.conductivity, 1e-5 * c.conductivity);
}

// Glass appears twice because it has two frequency ranges with separate laws: 28 GHz falls in the
// lower one and 300 GHz in the upper one.
INSTANTIATE_TEST_SUITE_P(Table3, StandardMaterials,
                         testing::ValuesIn(std::vector<LawCase>{{"concrete", 3.5, 5.24, 0.123087},
                                                                {"brick", 10, 3.91, 0.0344015},
                                                                {"plasterboard", 5, 2.73, 0.0385568},
                                                                {"wood", 2.4, 1.99, 0.0120118},
                                                                {"glass", 28, 6.31, 0.312339},
                                                                {"glass", 300, 5.79, 5.11832},
                                                                {"ceiling_board", 60, 1.48, 0.0897233},
                                                                {"chipboard", 2.4, 2.58, 0.0429561},
                                                                {"floorboard", 60, 3.66, 1.11333},
                                                                {"metal", 2.4, 1, 1e7},
                                                                {"very_dry_ground", 5, 3, 0.00865956},
                                                                {"medium_dry_ground", 2.4, 13.7426, 0.145818},
                                                                {"wet_ground", 5, 15.7592, 1.21549}}));

struct RangeCase {
  const char* name;
  double gigahertz;
  const char* message;
};

class OutsideTheRange : public testing::TestWithParam<RangeCase> {};

// Looking up the material succeeds whatever the frequency; the range is checked when the
// properties are worked out. The whole message is compared, so its wording and number format are
// fixed here too.
TEST_P(OutsideTheRange, IsAnErrorNamingMaterialAndRange) {
  Material m;
  ASSERT_TRUE(standardMaterial(GetParam().name, &m));
  double permittivity, conductivity;
  std::string error;
  EXPECT_FALSE(materialProperties(m, GetParam().gigahertz * 1e9, &permittivity, &conductivity, &error));
  EXPECT_EQ(error, GetParam().message);
}

// The cases lie below a range (concrete, floorboard), above one (brick, medium_dry_ground) and in
// the gap between two: glass at 150 GHz is past 100 but short of 220, so its message lists both
// ranges.
INSTANTIATE_TEST_SUITE_P(
    Table3, OutsideTheRange,
    testing::ValuesIn(std::vector<RangeCase>{
        {"concrete", 0.5, "material concrete: 0.5 GHz is outside its frequency range 1 to 100 GHz"},
        {"brick", 50, "material brick: 50 GHz is outside its frequency range 1 to 40 GHz"},
        {"floorboard", 2.4, "material floorboard: 2.4 GHz is outside its frequency range 50 to 100 GHz"},
        {"medium_dry_ground", 28, "material medium_dry_ground: 28 GHz is outside its frequency range 1 to 10 GHz"},
        {"glass", 150, "material glass: 150 GHz is outside its frequency range 0.1 to 100 GHz or 220 to 450 GHz"}}));

// εr'' = σ/(ωε0) = 17.98·σ/f(GHz) (the Recommendation's rounded constant).
TEST(ComplexPermittivity, ImaginaryPartIsConductivityOverOmegaEpsilon0) {
  // The imaginary part is negative for a lossy material: at 1 GHz it is about -17.98 * 0.0462 =
  // -0.8307. The tolerance of one part in a thousand covers the rounding of 17.98, whose unrounded
  // value is about 17.975.
  for (double f : {1e9, 2.4e9, 28e9}) {
    std::complex<double> eps = complexPermittivity(5.24, 0.0462, f);
    EXPECT_EQ(eps.real(), 5.24);
    EXPECT_NEAR(eps.imag(), -17.98 * 0.0462 / (f / 1e9), 1e-3 * 17.98 * 0.0462 / (f / 1e9));
  }
}

// materialOf returns an index into materials. File 0 is the buildings and file 1 the terrain, and
// line is a primitive's index counted from 0.
std::string nameOf(const MaterialAssignment& a, int file, int line) {
  return a.materials[a.materialOf(file, line)].name;
}

// A missing materials file is not an error: loading succeeds and each of the two scene files gets
// its default material.
TEST(MaterialsFile, DefaultsWithoutAFile) {
  test::TempDir dir;
  MaterialAssignment a;
  std::string error;
  ASSERT_TRUE(loadMaterials(dir.file("materials.toml"), &a, &error)) << error;
  EXPECT_EQ(nameOf(a, 0, 0), "concrete");
  EXPECT_EQ(nameOf(a, 1, 7), "medium_dry_ground");
  // The list holds just the materials in use, not the whole standard table.
  EXPECT_EQ(a.materials.size(), 2u);
}

TEST(MaterialsFile, AssignsFilesLinesAndCustomMaterials) {
  // The text combines the two ways to name a file's material, a plain string for the terrain and a
  // table with line exceptions for the buildings, with one custom material and one change to a
  // standard one.
  const char* text = R"(
terrain = "wet_ground"
[buildings]
material = "brick"
[buildings.lines]
3 = "metal"
"5-7" = "my_wall"
[materials.my_wall]
permittivity = 4.5
conductivity = 0.02
scattering = 0.3
scattering_model = "directive"
alpha_r = 6
[materials.concrete]
scattering = 0.2
)";
  MaterialAssignment a;
  std::string error;
  ASSERT_TRUE(parseMaterials(text, "materials.toml", &a, &error)) << error;
  // File lines count from 1; primitives from 0.
  EXPECT_EQ(nameOf(a, 0, 0), "brick");
  EXPECT_EQ(nameOf(a, 0, 2), "metal");
  EXPECT_EQ(nameOf(a, 0, 3), "brick");
  for (int line = 4; line <= 6; ++line) EXPECT_EQ(nameOf(a, 0, line), "my_wall");
  EXPECT_EQ(nameOf(a, 0, 7), "brick");
  // The parser does not know how many lines the scene has, so an index far past the last exception
  // still gets the file's own material.
  EXPECT_EQ(nameOf(a, 0, 100000), "brick");
  EXPECT_EQ(nameOf(a, 1, 2), "wet_ground");
  const Material& wall = a.materials[a.materialOf(0, 5)];
  EXPECT_EQ(wall.scattering, 0.3);
  EXPECT_EQ(wall.scatteringModel, ScatteringModel::Directive);
  EXPECT_EQ(wall.directiveAlpha, 6);
  double permittivity, conductivity;
  // A material given by constants has no frequency dependence, so 60 GHz returns the two numbers
  // exactly as written.
  ASSERT_TRUE(materialProperties(wall, 60e9, &permittivity, &conductivity, &error));
  EXPECT_EQ(permittivity, 4.5);
  EXPECT_EQ(conductivity, 0.02);
  EXPECT_TRUE(checkMaterials(a, 2.4e9, &error)) << error;

  // Reuses the filled assignment, which must now reflect the new text alone. Setting one property
  // of a standard material keeps the rest: concrete gets the new scattering, and its permittivity
  // is still 5.24.
  ASSERT_TRUE(parseMaterials("buildings = \"concrete\"\n[materials.concrete]\nscattering = 0.2\n", "m", &a, &error));
  EXPECT_EQ(a.materials[a.materialOf(0, 0)].scattering, 0.2);
  ASSERT_TRUE(materialProperties(a.materials[a.materialOf(0, 0)], 1e9, &permittivity, &conductivity, &error));
  EXPECT_EQ(permittivity, 5.24);
}

TEST(MaterialsFile, RangesCostNothingForTheirLength) {
  MaterialAssignment a;
  std::string error;
  ASSERT_TRUE(parseMaterials("[terrain.lines]\n\"1000-2000000000\" = \"glass\"\n\"1-999\" = \"wood\"\n", "m", &a, &error))
      << error;
  EXPECT_EQ(nameOf(a, 1, 0), "wood");
  EXPECT_EQ(nameOf(a, 1, 998), "wood");
  EXPECT_EQ(nameOf(a, 1, 999), "glass");
  EXPECT_EQ(nameOf(a, 1, 1999999999), "glass");
  EXPECT_EQ(nameOf(a, 0, 5), "concrete");
  EXPECT_EQ(a.lineRanges[1].size(), 2u);
}

TEST(MaterialsFile, LawWithItsOwnRange) {
  MaterialAssignment a;
  std::string error;
  ASSERT_TRUE(parseMaterials("buildings = \"x\"\n[materials.x]\na = 4\nb = 0.1\nc = 0.01\nd = 1\nmin_ghz = 2\nmax_ghz = 6\n",
                             "m", &a, &error))
      << error;
  double permittivity, conductivity;
  ASSERT_TRUE(materialProperties(a.materials[a.materialOf(0, 0)], 4e9, &permittivity, &conductivity, &error));
  // With f = 4 GHz the law a * f^b gives 4 * 4^0.1, about 4.595, and c * f^d gives 0.01 * 4 =
  // 0.04. Using Hz instead of GHz in the law would fail both checks.
  EXPECT_DOUBLE_EQ(permittivity, 4 * std::pow(4, 0.1));
  EXPECT_DOUBLE_EQ(conductivity, 0.04);
  // 1 GHz is below the material's own min_ghz of 2, so the check of the whole assignment fails
  // with the same message as for a standard material.
  EXPECT_FALSE(checkMaterials(a, 1e9, &error));
  EXPECT_EQ(error, "material x: 1 GHz is outside its frequency range 2 to 6 GHz");
}

// A materials text and the error it must give; a message that ends in a space is just the start of
// the error.
struct BadFile {
  const char* text;
  const char* message;
};

class BadMaterialsFile : public testing::TestWithParam<BadFile> {};

TEST_P(BadMaterialsFile, IsAnErrorNamingTheKey) {
  MaterialAssignment a;
  std::string error;
  EXPECT_FALSE(parseMaterials(GetParam().text, "m.toml", &a, &error));
  // A syntax error: the file and line, then the TOML reader's own description.
  std::string message = GetParam().message;
  // For "m.toml:1: " the first 10 characters are compared, so the test does not depend on how the
  // TOML library words its description. Other messages must match in full. back() needs a message
  // that is not empty.
  EXPECT_EQ(message.back() == ' ' ? error.substr(0, message.size()) : error, message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadMaterialsFile,
    testing::ValuesIn(std::vector<BadFile>{
        {"buildings = \"unobtainium\"", "m.toml: buildings: unknown material \"unobtainium\""},
        {"colour = \"red\"", "m.toml: unknown key colour"},
        {"buildings = 3", "m.toml: buildings: not a material name or a table"},
        {"[buildings.lines]\n0 = \"metal\"",
         "m.toml: buildings.lines.0: not a line number or range of line numbers (from 1)"},
        {"[terrain.lines]\nx = \"metal\"",
         "m.toml: terrain.lines.x: not a line number or range of line numbers (from 1)"},
        {"[terrain.lines]\n\"7-3\" = \"metal\"",
         "m.toml: terrain.lines.7-3: not a line number or range of line numbers (from 1)"},
        {"[buildings.lines]\n3 = 4", "m.toml: buildings.lines.3: not a material name"},
        {"[buildings.lines]\n\"2-9\" = \"metal\"\n7 = \"glass\"", "m.toml: buildings.lines.7: overlaps buildings.lines.2-9"},
        {"[buildings.lines]\n3 = \"gold\"", "m.toml: buildings.lines.3: unknown material \"gold\""},
        {"[buildings]\ncolour = 1", "m.toml: buildings: unknown key colour"},
        {"[materials.w]\npermittivity = 0.5\nconductivity = 0", "m.toml: materials.w: relative permittivity 0.5 is below 1"},
        {"[materials.w]\nconductivity = 0.1", "m.toml: materials.w: give both permittivity and conductivity"},
        {"[materials.w]\npermittivity = 3\nconductivity = 0\na = 2",
         "m.toml: materials.w: give either permittivity and conductivity or a, b, c, d, not both"},
        {"[materials.w]\nfoo = 1", "m.toml: materials.w: unknown key foo"},
        {"[materials.w]\nscattering = 0.1", "m.toml: materials.w: a custom material needs permittivity and conductivity, or a, b, c, d"},
        {"[materials.concrete]\nscattering = 1.5", "m.toml: materials.concrete.scattering: 1.5 is not within 0 to 1"},
        {"[materials.concrete]\nscattering_model = \"mirror\"",
         "m.toml: materials.concrete.scattering_model: not \"lambertian\" or \"directive\""},
        {"[materials.concrete]\nalpha_r = 11", "m.toml: materials.concrete.alpha_r: not an integer from 1 to 10"},
        {"[materials.w]\npermittivity = \"high\"\nconductivity = 0", "m.toml: materials.w.permittivity: not a number"},
        {"materials = 3", "m.toml: materials: not a table of [materials.NAME] tables"},
        {"buildings = [", "m.toml:1: "},
        {"buildings = \"brick\"\n[buildings.lines]\n3 = \"metal\"", "m.toml:3: "},
    }));

}  // namespace
}  // namespace launcher::channel
