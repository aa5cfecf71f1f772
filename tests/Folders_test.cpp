#include <string>

#include <gtest/gtest.h>

#include "launcher/Launcher.h"

namespace launcher {
namespace {

struct FolderCase {
  const char* path;
  const char* identifier;
  const char* tmpFolder;
  const char* workFolder;
};

class Folders : public testing::TestWithParam<FolderCase> {};

TEST_P(Folders, DerivedFromThePathAlone) {
  const FolderCase& c = GetParam();
  std::string path = c.path;
  EXPECT_EQ(getIdentifier(path), c.identifier);
  EXPECT_EQ(getTmpFolder(path), c.tmpFolder);
  EXPECT_EQ(getWorkFolder(path), c.workFolder);
  EXPECT_EQ(path, c.path);  // the argument is left alone
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Folders,
    testing::Values(FolderCase{"/data/sim/tmp/run42/buildings.txt", "run42", "/data/sim/tmp/", "/data/sim/tmp/run42/"},
                    // deeper nesting below the run folder does not change the identifier
                    FolderCase{"tmp/run42/geo/buildings.txt", "run42", "tmp/", "tmp/run42/"},
                    // a file directly in the tmp folder is its own identifier
                    FolderCase{"/data/tmp/buildings.txt", "buildings.txt", "/data/tmp/", "/data/tmp/buildings.txt/"},
                    // "tmp/" at the end of a longer folder name counts, and the first one wins
                    FolderCase{"/home/atmp/x/tmp/run7/b.txt", "x", "/home/atmp/", "/home/atmp/x/"},
                    FolderCase{"tmp/a/tmp/b/c.txt", "a", "tmp/", "tmp/a/"},
                    // an empty component after "tmp/"
                    FolderCase{"/data/tmp//b.txt", "", "/data/tmp/", "/data/tmp//"},
                    // the text only: nothing of this exists on disk
                    FolderCase{"no/such/tmp/r/file", "r", "no/such/tmp/", "no/such/tmp/r/"}));

}  // namespace
}  // namespace launcher
