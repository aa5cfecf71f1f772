#include "launcher/FileOutput.h"

#include <filesystem>
#include <new>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace launcher {
namespace {

using test::TempDir;

// The names in a folder.
std::set<std::string> names(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// A link planted at the temporary name the writer once derived from its process id points at a
// file of somebody else's: the writer neither follows it nor removes it.
TEST(FileOutput, PlantedLinkAtATemporaryNameIsNotFollowed) {
  TempDir dir;
  dir.write("victim.txt", "precious\n");
  const std::string planted = dir.file("out.txt.tmp." + std::to_string(getpid()));
  fs::create_symlink(dir.file("victim.txt"), planted);
  ASSERT_TRUE(writeFileAtomically(dir.file("out.txt"), [](std::ostream& out) { out << "new\n"; }));
  EXPECT_EQ(dir.read("victim.txt"), "precious\n");
  EXPECT_EQ(dir.read("out.txt"), "new\n");
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(names(dir.path()),
            (std::set<std::string>{"out.txt", "out.txt.tmp." + std::to_string(getpid()), "victim.txt"}));
}

// While it is written, the file is a new regular file beside the target whose name differs from
// one write to the next; afterwards only the target is left.
TEST(FileOutput, TemporaryFileIsNewBesideTheTargetUnderAnUnguessableName) {
  TempDir dir;
  dir.write("out.txt", "old\n");
  std::set<std::string> seen;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(writeFileAtomically(dir.file("out.txt"), [&](std::ostream& out) {
      out << "new " << k << "\n";
      std::set<std::string> during = names(dir.path());
      ASSERT_EQ(during.size(), 2u);
      during.erase("out.txt");
      const std::string tmp = *during.begin();
      EXPECT_EQ(tmp.rfind("out.txt.tmp.", 0), 0u) << tmp;
      EXPECT_NE(tmp, "out.txt.tmp." + std::to_string(getpid()));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file(tmp))));
      seen.insert(tmp);
    }));
    EXPECT_EQ(dir.read("out.txt"), "new " + std::to_string(k) + "\n");
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"out.txt"});
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(FileOutput, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  dir.write("out.txt", "old\n");
  // No folder to write into
  EXPECT_FALSE(writeFileAtomically(dir.file("none/out.txt"), [](std::ostream& out) { out << "x"; }));
  // A folder in the target's place
  fs::create_directory(dir.file("folder"));
  EXPECT_FALSE(writeFileAtomically(dir.file("folder"), [](std::ostream& out) { out << "x"; }));
  EXPECT_TRUE(fs::is_directory(dir.file("folder")));
  // Running out of memory while the content is made
  EXPECT_THROW(writeFileAtomically(dir.file("out.txt"),
                                   [](std::ostream& out) {
                                     out << "partial";
                                     throw std::bad_alloc();
                                   }),
               std::bad_alloc);
  EXPECT_EQ(dir.read("out.txt"), "old\n");
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"folder", "out.txt"}));
}

}  // namespace
}  // namespace launcher
