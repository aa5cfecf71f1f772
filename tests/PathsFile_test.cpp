// The paths file's writer and launcher_paths, as a user runs it.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "TestSupport.h"
#include "launcher/util/FileOutput.h"
#ifdef LAUNCHER_PATHS_BINARY
#include "launcher/run/PathsFile.h"
#endif

namespace fs = std::filesystem;

namespace launcher {
namespace {

#ifdef LAUNCHER_PATHS_BINARY

using test::RunArgs;
using test::RunResult;
using test::TempDir;

const std::string kHdf5Magic = "\x89HDF\r\n\x1a\n";

// A small scene of two squares and a 5 x 5 grid; the run takes a moment with `rays` rays.
std::vector<std::string> runArguments(const TempDir& dir, const std::string& rays = "2000") {
  test::writeRunFolder(dir, "run1", "0 -5 -5 0 5 -5 0 5 5 0 -5 5 0 -5 -5\n",
                       "-50 -50 0 50 -50 0 50 50 0 -50 50 0 -50 -50 0\n");
  RunArgs args;
  args.typeString = "2 -4 -4 4 4 1.5 2 2";
  args.tx = "10";
  args.rayNum = rays;
  return args.list();
}

RunResult runPaths(const TempDir& dir, const std::string& pathsFile, std::vector<std::string> args,
                   const std::string& shellPrefix = "") {
  args.insert(args.begin(), pathsFile);
  if (shellPrefix.empty()) return test::runProgram(LAUNCHER_PATHS_BINARY, args, dir.path());
  args.insert(args.begin(), LAUNCHER_PATHS_BINARY);
  args.insert(args.begin(), {"-c", shellPrefix + "; exec \"$0\" \"$@\""});
  return test::runProgram("/bin/bash", args, dir.path());
}

// Every file below `dir` whose name holds a temporary file's mark.
std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") != std::string::npos || name.find(".partial") != std::string::npos) found.push_back(name);
  }
  return found;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A link planted at the very name the writer tries first: HDF5 neither follows it nor removes it.
TEST(PathsFile, PlantedLinkAtATemporaryNameIsNotFollowed) {
  TempDir dir;
  dir.write("victim.txt", "precious\n");
  fs::create_symlink(dir.file("victim.txt"), dir.file("paths.h5.tmp.planted"));
  int tried = 0;
  setTemporaryNamesForTesting(
      [&](const std::string& target) { return target + (tried++ == 0 ? ".tmp.planted" : ".tmp.second"); });
  bool created, finished;
  {
    PathsFile file;
    created = file.create(dir.file("paths.h5"), {"a"}, Vector<double>(0, 0, 0));
    finished = created && file.finish();
  }
  setTemporaryNamesForTesting(nullptr);
  ASSERT_TRUE(created && finished);
  EXPECT_EQ(tried, 2);
  EXPECT_EQ(dir.read("victim.txt"), "precious\n");
  EXPECT_TRUE(fs::is_symlink(dir.file("paths.h5.tmp.planted")));
  EXPECT_EQ(contents(dir.file("paths.h5")).substr(0, 8), kHdf5Magic);
  EXPECT_FALSE(dir.exists("paths.h5.tmp.second"));
}

// A named pipe receives the very bytes of the file a regular path gets, and stays a pipe.
TEST(PathsFile, NamedPipeReceivesTheFile) {
  TempDir dir;
  const std::vector<std::string> args = runArguments(dir);
  ASSERT_EQ(runPaths(dir, "regular.h5", args).status, 0);
  const std::string pipe = dir.file("paths.fifo");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = contents(pipe); });
  RunResult r = runPaths(dir, "paths.fifo", args);
  reader.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(received, dir.read("regular.h5"));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// Every failure after the paths file was created: one warning, status 1 (not a crash, not death
// by a signal), no file at PATHS_FILE and no temporary file left.
TEST(PathsFile, FailuresLeaveNoFileAndNoTemporary) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    const char* shellPrefix;  // the shell's set-up before the run ("": none)
    const char* warning;
  } cases[] = {
      {"terrain file is a folder",
       [](const TempDir& d) {
         fs::remove(d.file("tmp/run1/terrain.txt"));
         fs::create_directory(d.file("tmp/run1/terrain.txt"));
       },
       "", "Can't open tmp/run1/terrain.txt"},
      {"edge line of 5 values", [](const TempDir& d) { d.write("tmp/run1/terrain_edges.txt", "1 2 3 4 5\n"); }, "",
       "line 1 holds 5 values"},
      {"file-size limit", [](const TempDir&) {}, "ulimit -f 8", "Can't write paths.h5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.shellPrefix && test::kThreadSanitizer) continue;
    TempDir dir;
    std::vector<std::string> args = runArguments(dir);
    c.prepare(dir);
    RunResult r = runPaths(dir, "paths.h5", args, c.shellPrefix);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    EXPECT_FALSE(dir.exists("paths.h5"));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// A device that cannot take the file (a full disk, as /dev/full is): one warning, status 1, no
// crash in the library at the process's end.
TEST(PathsFile, FullDeviceIsOneMessageAndStatus1) {
  TempDir dir;
  const std::string full = dir.file("full");
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0 || access(full.c_str(), W_OK) != 0)
    GTEST_SKIP() << "device nodes cannot be made here";
  int fd = open(full.c_str(), O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "device nodes cannot be opened here";
  close(fd);
  RunResult r = runPaths(dir, "full", runArguments(dir));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Can't write full"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_character_file(full));
}

// A batch system's time limit while the paths file is being made: no file, no temporary.
TEST(PathsFile, TerminatedRunLeavesNoTemporary) {
  TempDir dir;
  std::vector<std::string> args = runArguments(dir, "3000000");
  RunResult r = runPaths(dir, "paths.h5", args,
                         "(for i in $(seq 2000); do ls | grep -q '^paths.h5.tmp.' && break; sleep 0.01; done; "
                         "kill -TERM $$) & :");
  // The shell execs the program, which the signal then ends: status 128 + 15.
  EXPECT_EQ(r.status, 143) << r.out << r.err;
  EXPECT_FALSE(dir.exists("paths.h5"));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// PATHS_FILE naming one of the run's inputs, or its coverage file: refused before anything is
// written, the file as it was.
TEST(PathsFile, OutputThatIsAnInputIsRefused) {
  for (const char* input : {"tmp/run1/buildings.txt", "tmp/run1/terrain_edges.txt", "tmp/run1/coverage/[10, 0, 10].txt"}) {
    SCOPED_TRACE(input);
    TempDir dir;
    std::vector<std::string> args = runArguments(dir);
    if (!dir.exists(input)) dir.write(input, "earlier result\n");
    fs::create_symlink(dir.file(input), dir.file("link.h5"));  // the same file under another name too
    for (const std::string& given : {std::string(input), std::string("link.h5")}) {
      const std::string before = dir.read(input);
      RunResult r = runPaths(dir, given, args);
      EXPECT_EQ(r.status, 1) << given << r.out;
      EXPECT_NE(r.out.find(given), std::string::npos) << r.out;
      EXPECT_EQ(dir.read(input), before) << given;
    }
  }
}

#else

TEST(PathsFile, NotBuilt) { GTEST_SKIP() << "launcher_paths is not built here (HDF5 missing)"; }

#endif

}  // namespace
}  // namespace launcher
