// The physical engine's configuration: the key table, TOML files, --set overrides, units and errors.

#include "launcher/channel/Config.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace launcher::channel {
namespace {

// Checks how text and overrides become a ChannelConfig, and how bad input becomes an exact
// message. Two tables drive most of it: good cases go through parseConfig and then a predicate on
// the result, bad ones through parseConfigFrom, which also takes the name that its messages quote.
// Each table case builds its own config and error string, so cases do not depend on order. The
// remaining tests read real files through loadConfig and hold the help text and the documentation
// to the key table.
TEST(ChannelConfig, DefaultsComeFromTheKeyTable) {
  ChannelConfig c = defaultConfig();
  // 2.4e9 is a whole number far below 2^53, so a double holds it exactly and no tolerance is
  // needed.
  EXPECT_EQ(c.frequency, 2.4e9);
  EXPECT_EQ(c.txPosition.z, 10);
  EXPECT_EQ(c.txAntenna, "isotropic");
  EXPECT_EQ(c.rxPolarization, "V");
  EXPECT_EQ(c.receivers, "0 100 0 1.5");
  EXPECT_EQ(c.rays, 1000000);
  EXPECT_EQ(c.maxReflections, 3);
  EXPECT_EQ(c.maxDiffractions, 1);
  EXPECT_FALSE(c.diffuse);
  ChannelConfig parsed;
  std::string error;
  // Empty text without overrides is valid input, and a key it leaves out must end up as in
  // defaultConfig().
  ASSERT_TRUE(parseConfig("", {}, &parsed, &error)) << error;
  EXPECT_EQ(parsed.captureDistance, c.captureDistance);
}

struct GoodCase {
  // Becomes the end of the test's name, so it must be unique within the table and use only
  // letters, digits and underscores.
  const char* name;
  const char* text;
  // Entries in the key=value form that follows --set; they win over the same key in the text.
  std::vector<std::string> sets;
  // Combines all of a case's conditions into one bool, so a failure shows the case but not which
  // field was wrong.
  std::function<bool(const ChannelConfig&)> check;
};

class GoodConfig : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodConfig, IsRead) {
  ChannelConfig c;
  std::string error;
  // An assertion rather than an expectation, so that the predicate does not run on the config of a
  // failed parse.
  ASSERT_TRUE(parseConfig(GetParam().text, GetParam().sets, &c, &error)) << error;
  EXPECT_TRUE(GetParam().check(c));
}

// ValuesIn copies the cases, and their char pointers refer to string literals, so both outlive
// this temporary vector.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodConfig,
    testing::ValuesIn(std::vector<GoodCase>{
        {"numbers", "frequency = 3.5e9\ntx_position = [1, 2.5, 30]\ntx_power_dbm = 43\nrays = 2000\n", {},
         [](const ChannelConfig& c) {
           // Whole numbers such as 43 and the 1 in the position must be accepted where a key also
           // takes decimals.
           return c.frequency == 3.5e9 && c.txPosition.y == 2.5 && c.txPowerDbm == 43 && c.rays == 2000;
         }},
        {"units", "frequency = \"2.4 GHz\"\ncapture_distance = \"50 cm\"\n", {},
         [](const ChannelConfig& c) { return c.frequency == 2.4e9 && c.captureDistance == 0.5; }},
        {"unit_in_array", "tx_position = [\"1 km\", 0, \"25 m\"]\ntx_orientation = [\"90 deg\", 5]\n", {},
         [](const ChannelConfig& c) { return c.txPosition.x == 1000 && c.txPosition.z == 25 && c.txAzimuth == 90 && c.txTilt == 5; }},
        {"antennas", "tx_antenna = \"tr38901\"\ntx_polarization = \"dual\"\nrx_antenna = \"half_wave_dipole\"\n", {},
         [](const ChannelConfig& c) { return c.txAntenna == "tr38901" && c.txPolarization == "dual" && c.rxAntenna == "half_wave_dipole"; }},
        {"set_overrides_the_file", "frequency = 1e9\n", {"frequency=28e9", "diffuse=true", "max_reflections=5"},
         [](const ChannelConfig& c) { return c.frequency == 28e9 && c.diffuse && c.maxReflections == 5; }},
        {"set_bare_strings", "", {"tx_antenna=short_dipole", "rx_polarization=+45", "tx_polarization=-45", "frequency=900MHz"},
         [](const ChannelConfig& c) {
           // A bare word needs no quotes in an override, and +45 and -45 must stay text although
           // they look like numbers. The unit may follow without a space: 900MHz is 900 * 1e6 =
           // 9e8.
           return c.txAntenna == "short_dipole" && c.rxPolarization == "+45" && c.txPolarization == "-45" && c.frequency == 9e8;
         }},
        {"set_receivers", "", {"receivers=4", "receiver_file=rx.txt", "tx_position=[0, 0, 3]"},
         [](const ChannelConfig& c) { return c.receivers == "4" && c.receiverFile == "rx.txt" && c.txPosition.z == 3; }},
        {"grid_receivers", "receivers = \"2 0 0 100 50 1.5 10 5\"\nthreads = 4\n", {},
         [](const ChannelConfig& c) { return c.receivers == "2 0 0 100 50 1.5 10 5" && c.threads == 4; }},
        {"integral_float", "rays = 1e6\n", {}, [](const ChannelConfig& c) { return c.rays == 1000000; }},
    }),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

struct BadCase {
  const char* name;
  const char* text;
  std::vector<std::string> sets;
  // The whole expected error, or only its beginning when it ends in a space. It must not be empty,
  // since the test reads its last character.
  const char* message;
};

class BadConfig : public testing::TestWithParam<BadCase> {};

TEST_P(BadConfig, IsAnErrorNamingIt) {
  ChannelConfig c;
  std::string error;
  // The name given here opens the errors about the text; those about an override open with the
  // --set argument instead.
  EXPECT_FALSE(parseConfigFrom(GetParam().text, "run.toml", GetParam().sets, &c, &error));
  std::string message = GetParam().message;
  // For "run.toml:1: " only the first 12 characters count, leaving the wording of the syntax error
  // open. An error shorter than that is taken whole by substr and simply compares unequal.
  EXPECT_EQ(message.back() == ' ' ? error.substr(0, message.size()) : error, message);
}

// Unit symbols are case-sensitive: GHz is read above, GHZ is refused here. The errors about
// receiver codes, value counts and a needed receiver file carry no source name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfig,
    testing::ValuesIn(std::vector<BadCase>{
        {"unknown_key", "frequncy = 2.4e9", {}, "run.toml: unknown key frequncy"},
        {"table", "[tx]\nposition = [0, 0, 1]", {}, "run.toml: unknown key tx"},
        {"wrong_unit", "frequency = \"2.4 GHZ\"", {}, "run.toml: frequency: unit \"GHZ\" in \"2.4 GHZ\" is not Hz or a multiple of it"},
        {"unit_of_another_key", "capture_distance = \"3 Hz\"", {}, "run.toml: capture_distance: unit \"Hz\" in \"3 Hz\" is not m or a multiple of it"},
        {"missing_unit", "frequency = \"2.4\"", {}, "run.toml: frequency: unit \"\" in \"2.4\" is not Hz or a multiple of it"},
        {"power_unit", "tx_power_dbm = \"1 W\"", {}, "run.toml: tx_power_dbm: unit \"W\" in \"1 W\" is not dBm"},
        {"unit_on_a_count", "rays = \"1000 rays\"", {}, "run.toml: rays: not an integer"},
        {"not_a_number", "frequency = \"fast\"", {}, "run.toml: frequency: \"fast\" is not a number"},
        {"negative_frequency", "frequency = -1", {}, "run.toml: frequency: -1 is outside 1 to 1e+15"},
        {"zero_rays", "rays = 0", {}, "run.toml: rays: 0 is outside 1 to 1e+12"},
        {"fractional_count", "max_reflections = 2.5", {}, "run.toml: max_reflections: not an integer"},
        {"bool", "diffuse = 1", {}, "run.toml: diffuse: not true or false"},
        {"position_size", "tx_position = [0, 0]", {}, "run.toml: tx_position: needs 3 numbers, has 2"},
        {"position_type", "tx_position = 5", {}, "run.toml: tx_position: not an array of numbers"},
        {"antenna", "tx_antenna = \"yagi\"", {},
         "run.toml: tx_antenna: \"yagi\" is not one of isotropic,short_dipole,half_wave_dipole,tr38901"},
        {"polarization", "rx_polarization = \"v\"", {}, "run.toml: rx_polarization: \"v\" is not one of V,H,+45,-45,dual"},
        {"receiver_code", "receivers = \"7\"", {}, "receivers: \"7\" does not start with a type code 0 to 4"},
        {"receiver_values", "receivers = \"2 0 0 100\"", {},
         "receivers: type 2 needs 7 numbers after the code, \"2 0 0 100\" has 3"},
        {"receiver_file", "receivers = \"1\"", {}, "receiver_file: receivers of type 1 need a receiver file"},
        {"syntax", "frequency = = 3", {}, "run.toml:1: "},
        {"set_unknown", "", {"colour=red"}, "--set colour=red: unknown key colour"},
        {"set_without_value", "", {"rays"}, "--set rays: not key=value"},
        {"set_bad_value", "", {"rays=many"}, "--set rays=many: rays: not an integer"},
        {"set_bad_unit", "", {"frequency=2.4 GHZ"}, "--set frequency=2.4 GHZ: frequency: unit \"GHZ\" in \"2.4 GHZ\" is not Hz or a multiple of it"},
    }),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(ChannelConfig, LoadsAFileAndNamesAMissingOne) {
  test::TempDir dir;
  dir.write("run.toml", "frequency = 5e9\n");
  ChannelConfig c;
  std::string error;
  // The override sets a key that the file leaves out, so both sources must show in the one result.
  ASSERT_TRUE(loadConfig(dir.file("run.toml"), {"rays=10"}, &c, &error)) << error;
  EXPECT_EQ(c.frequency, 5e9);
  EXPECT_EQ(c.rays, 10);
  dir.write("bad.toml", "rays = -3\n");
  EXPECT_FALSE(loadConfig(dir.file("bad.toml"), {}, &c, &error));
  // The prefix is the path as passed to loadConfig, not the bare file name.
  EXPECT_EQ(error, dir.file("bad.toml") + ": rays: -3 is outside 1 to 1e+12");
  // The error string still holds the previous message, so the exact comparison also shows that a
  // new failure replaces it rather than appending.
  EXPECT_FALSE(loadConfig(dir.file("none.toml"), {}, &c, &error));
  EXPECT_EQ(error, "cannot open the configuration " + dir.file("none.toml"));
}

TEST(ChannelConfig, HelpListsEveryKeyWithUnitAndDefault) {
  std::string help = configHelp();
  for (const ConfigKey& k : configKeys()) {
    // The indent and the opening bracket tie the match to the key's own entry, not to a mention of
    // it or to a longer key.
    std::string head = std::string("  ") + k.key + " (";
    EXPECT_NE(help.find(head), std::string::npos) << k.key;
    // The closing bracket keeps a default of 1 from being met by one that merely begins with 1.
    EXPECT_NE(help.find(std::string("default ") + k.defaultValue + ")"), std::string::npos) << k.key;
    // Every default reads back through the table's own reader.
    ChannelConfig c;
    std::string error;
    // Each default is set alone on empty text, so it must also pass the checks between keys while
    // the others keep their defaults.
    std::string set = std::string(k.key) + "=" + k.defaultValue;
    EXPECT_TRUE(parseConfig("", {set}, &c, &error)) << error;
  }
}

// Every key's row of configMarkdown() stands in one of docs/*.md (the engine's keys in
// docs/physics.md, another component's wherever it documents them), and every key row of
// docs/physics.md's key table names a key of the table.
TEST(ChannelConfig, DocumentationHasEveryKeysRow) {
  // Two texts because the checks run in opposite directions: table rows are sought in all the
  // documents, documented keys only in physics.md.
  std::string docs;
  std::string physics;
  // The iteration order is unspecified, so nothing below may depend on which document comes first.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/docs")) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    docs += text.str();
    if (entry.path().filename() == "physics.md") physics = text.str();
  }
  ASSERT_FALSE(physics.empty()) << "docs/physics.md";
  std::istringstream rows(configMarkdown());
  std::string row;
  std::getline(rows, row);
  std::getline(rows, row);  // the header and its rule
  while (std::getline(rows, row)) EXPECT_NE(docs.find(row + "\n"), std::string::npos) << "no row in docs/*.md:\n" << row;
  // The key rows of the section "Configuration keys".
  size_t section = physics.find("\n## Configuration keys");
  // Must stop here when the heading is missing, because substr throws on a start of npos.
  ASSERT_NE(section, std::string::npos);
  // The search for the next heading starts one character on, or it would find this one again. If
  // this is the last section, the length becomes huge and substr cuts it at the end of the text.
  std::istringstream lines(physics.substr(section, physics.find("\n## ", section + 1) - section));
  std::string line;
  while (std::getline(lines, line)) {
    // rfind from position 0 tests only the start of the line. The table's header, its rule and
    // ordinary prose fail one of the two conditions and are passed over.
    if (line.rfind("| `", 0) != 0 || line.find("` | ") == std::string::npos) continue;
    // In "| `rays` | " the name starts at 3 and the closing backtick is at 7, giving a length of
    // 4.
    std::string key = line.substr(3, line.find('`', 3) - 3);
    bool known = false;
    for (const ConfigKey& k : configKeys()) known = known || key == k.key;
    // An expectation, so one run reports every unknown row.
    EXPECT_TRUE(known) << "docs/physics.md has a row of the unknown key " << key;
  }
}

}  // namespace
}  // namespace launcher::channel
