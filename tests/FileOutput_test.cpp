#include "launcher/util/FileOutput.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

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

// A link planted at the very name the writer tries first points at a file of somebody else's:
// the writer neither follows it nor removes it, and takes another name.
TEST(FileOutput, PlantedLinkAtATemporaryNameIsNotFollowed) {
  TempDir dir;
  dir.write("victim.txt", "precious\n");
  const std::string planted = dir.file("out.txt.tmp.planted");
  fs::create_symlink(dir.file("victim.txt"), planted);
  int tried = 0;
  setTemporaryNamesForTesting([&](const std::string& target) {
    return target + (tried++ == 0 ? ".tmp.planted" : ".tmp.second");
  });
  const bool written = writeFileAtomically(dir.file("out.txt"), [](std::ostream& out) { out << "new\n"; });
  setTemporaryNamesForTesting(nullptr);
  ASSERT_TRUE(written);
  EXPECT_EQ(tried, 2);
  EXPECT_EQ(dir.read("victim.txt"), "precious\n");
  EXPECT_EQ(dir.read("out.txt"), "new\n");
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"out.txt", "out.txt.tmp.planted", "victim.txt"}));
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

// Character devices of the test's own, like the machine's /dev/null and /dev/full; the test
// skips where it may not make device nodes.
struct OwnDevices {
  std::string null, full;
  bool made = false;
  explicit OwnDevices(const TempDir& dir) : null(dir.file("null")), full(dir.file("full")) {
    made = mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
           mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    // A folder mounted without devices lets the nodes be made but not opened
    if (made) {
      int fd = open(null.c_str(), O_WRONLY);
      made = fd >= 0;
      if (fd >= 0) close(fd);
    }
  }
};

// Devices and named pipes, also through a link, are written into and stay what they are; a write
// error there is a failure.
TEST(FileOutput, SpecialTargetsAreWrittenIntoDirectly) {
  TempDir dir;
  OwnDevices devices(dir);
  if (!devices.made) GTEST_SKIP() << "device nodes cannot be made or opened here";
  fs::create_symlink(devices.null, dir.file("null-link"));
  fs::create_symlink(devices.full, dir.file("full-link"));
  struct Case {
    std::string target;
    bool written;
  } cases[] = {
      {devices.null, true},
      {devices.full, false},
      {dir.file("null-link"), true},
      {dir.file("full-link"), false},
  };
  const std::string text(100000, 'x');  // more than one buffer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(writeFileAtomically(c.target, [&](std::ostream& out) { out << text; }), c.written);
    EXPECT_TRUE(fs::is_character_file(c.target));
  }
  EXPECT_TRUE(fs::is_symlink(dir.file("null-link")));
  EXPECT_TRUE(fs::is_symlink(dir.file("full-link")));
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"full", "full-link", "null", "null-link"}));
}

TEST(FileOutput, NamedPipeReceivesTheContent) {
  TempDir dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Holding both ends open lets neither the reader's nor the writer's open wait for the other.
  int keeper = open(pipe.c_str(), O_RDWR);
  ASSERT_GE(keeper, 0);
  const std::string text(100000, 'y');
  std::string received;
  std::thread reader([&] {
    std::ifstream in(pipe, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    received = ss.str();
  });
  bool written = writeFileAtomically(pipe, [&](std::ostream& out) { out << text; });
  close(keeper);  // the reader sees the end once the writer has closed too
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received, text);
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"pipe"});
}

// A run whose coverage file name is a link to a device writes into the device and keeps the link.
TEST(FileOutput, RunWritesIntoADeviceAtTheCoverageFileName) {
  TempDir nodes;
  OwnDevices devices(nodes);
  if (!devices.made) GTEST_SKIP() << "device nodes cannot be made or opened here";
  struct Case {
    std::string device;
    int status;
  } cases[] = {{devices.null, 0}, {devices.full, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    TempDir dir;
    test::writeRunFolder(dir, "run1");
    const std::string coverage = "tmp/run1/coverage/[0, 0, 10].txt";
    fs::create_symlink(c.device, dir.file(coverage));
    test::RunResult r = test::runLauncher(dir, test::RunArgs().list());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out.find("Can't open " + coverage) != std::string::npos, c.status != 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(dir.file(coverage)));
    EXPECT_TRUE(fs::is_character_file(c.device));
    EXPECT_EQ(names(dir.file("tmp/run1/coverage")), std::set<std::string>{"[0, 0, 10].txt"});
  }
}

// How a child process that runs `body` ended: its status as waitpid gives it.
template <class Body>
int statusOfChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A signal while the content is written removes the temporary file and ends the process by
// that signal; the target stays as it was.
TEST(FileOutput, SignalWhileWritingRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    dir.write("out.txt", "old\n");
    int status = statusOfChild([&] {
      writeFileAtomically(dir.file("out.txt"), [&](std::ostream& out) {
        out << "partial";
        out.flush();
        raise(sig);
        out << " and the rest\n";
      });
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"out.txt"});
    EXPECT_EQ(dir.read("out.txt"), "old\n");
  }
}

// A process that ends through exit() while the content is written (a failure elsewhere in the
// run) leaves no temporary file.
TEST(FileOutput, ExitWhileWritingRemovesTheTemporaryFile) {
  TempDir dir;
  int status = statusOfChild([&] {
    writeFileAtomically(dir.file("out.txt"), [](std::ostream& out) {
      out << "partial";
      out.flush();
      exit(3);
    });
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(names(dir.path()), std::set<std::string>{});
}

// Under a file-size limit (ulimit -f) a write beyond it fails, leaving nothing, instead of
// SIGXFSZ ending the process.
TEST(FileOutput, FileSizeLimitMakesTheWriteFail) {
  TempDir dir;
  int status = statusOfChild([&] {
    rlimit limit{20 * 1024, 20 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    bool written = writeFileAtomically(dir.file("out.txt"), [](std::ostream& out) { out << std::string(100000, 'z'); });
    _exit(written ? 5 : 0);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(names(dir.path()), std::set<std::string>{});
}

// A run whose ray dump outgrows the file-size limit (ulimit -f): one warning, status 1, no
// temporary file, instead of death by SIGXFSZ.
TEST(FileOutput, RunBeyondTheFileSizeLimitFailsWithOneMessage) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer's own mappings fault under a file-size limit";
  TempDir dir;
  test::writeRunFolder(dir, "run1");
  test::RunArgs args;
  args.rayNum = "20000";
  args.saveRays = "1";
  std::vector<std::string> list = args.list();
  list.insert(list.begin(), {"-c", "ulimit -f 20; exec \"$0\" \"$@\"", LAUNCHER_BINARY});
  test::RunResult r = test::runProgram("/bin/bash", list, dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Can't open rays/[0, 0, 10].txt"), std::string::npos) << r.out;
  EXPECT_EQ(names(dir.file("rays")), std::set<std::string>{});
}

// A signal the process ignores (as under nohup) stays ignored; the handlers are those of before
// once the file is written.
TEST(FileOutput, SignalHandlingIsBackAsItWasAfterTheWrite) {
  TempDir dir;
  int status = statusOfChild([&] {
    signal(SIGHUP, SIG_IGN);
    bool written = writeFileAtomically(dir.file("out.txt"), [](std::ostream& out) {
      raise(SIGHUP);
      out << "whole\n";
    });
    struct sigaction term, hup;
    sigaction(SIGTERM, nullptr, &term);
    sigaction(SIGHUP, nullptr, &hup);
    _exit(written && term.sa_handler == SIG_DFL && hup.sa_handler == SIG_IGN ? 0 : 3);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(dir.read("out.txt"), "whole\n");
}

// A batch system's time limit while the run writes its ray dump: the run ends by the signal and
// leaves no temporary file behind.
TEST(FileOutput, RunStoppedWhileWritingTheRayDumpLeavesNoTemporaryFile) {
  bool caught = false;
  for (const char* rays : {"300000", "3000000"}) {
    TempDir dir;
    test::writeRunFolder(dir, "run1");
    test::RunArgs args;
    args.rayNum = rays;
    args.maxIterations = "1";
    args.saveRays = "1";
    std::vector<std::string> list = args.list();
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      std::vector<char*> argv{const_cast<char*>(LAUNCHER_BINARY)};
      for (std::string& a : list) argv.push_back(a.data());
      argv.push_back(nullptr);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      execv(LAUNCHER_BINARY, argv.data());
      _exit(127);
    }
    // Stop it as soon as the temporary file of the dump shows
    int status = 0;
    bool sent = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (!sent)
        for (const std::string& name : names(dir.file("rays")))
          if (name.find(".tmp.") != std::string::npos) {
            kill(pid, SIGTERM);
            sent = true;
          }
      usleep(500);
    }
    if (!sent) continue;  // written before it was seen: again with a larger dump
    caught = true;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(names(dir.file("rays")), std::set<std::string>{});
    break;
  }
  EXPECT_TRUE(caught) << "the ray dump was always written before its temporary file was seen";
}

}  // namespace
}  // namespace launcher
