#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunChecks.h"
#include "TestSupport.h"

namespace launcher {
namespace {

// Runs the built simulator in `dir` with standard error on a terminal (a pseudo-terminal whose
// other end this process reads) and standard output into a file; returns what the terminal got.
std::string runOnTerminal(const test::TempDir& dir, const std::vector<std::string>& args, int& status) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    std::vector<char*> argv{const_cast<char*>(LAUNCHER_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(LAUNCHER_BINARY, argv.data());
    _exit(127);
  }
  close(slave);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  close(master);
  int raw = 0;
  waitpid(child, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return seen;
}

test::RunArgs gridRun() {
  test::RunArgs args;
  args.typeString = "2 -20 -20 1.5 20 20 2 2";
  args.rayNum = "2000";
  return args;
}

TEST(Progress, ALineOnATerminalThatKeepsBeingRedrawn) {
  test::TempDir dir;
  test::writeRunFolder(dir, "run1",
                       test::polygonLines({{-30, -30, 0, 30, -30, 0, 30, 30, 0, -30, 30, 0, -30, -30, 0}}));
  int status = 0;
  std::string seen = runOnTerminal(dir, gridRun().list(), status);
  EXPECT_EQ(status, 0) << seen;
  // Redrawn in place (a carriage return and a clear to the line's end before each text), the
  // last text of each phase ended by a line feed (which the terminal shows as \r\n).
  EXPECT_TRUE(
      std::regex_search(seen, std::regex("^\r\033\\[Kgeneration 0, \\d+ rays traced, \\d+ of 100 s time budget used")))
      << seen;
  EXPECT_TRUE(std::regex_search(
      seen, std::regex("\r\033\\[Kgeneration \\d+, \\d+ rays traced, \\d+ of 100 s time budget used\r\n")))
      << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex("\r\033\\[Kreceivers evaluated: (\\d+) of \\1\r\n$"))) << seen;
  EXPECT_EQ(dir.read("stdout.txt"), "");
}

TEST(Progress, NothingMoreWhenStandardErrorIsNoTerminal) {
  test::TempDir dir;
  test::writeRunFolder(dir, "run1",
                       test::polygonLines({{-30, -30, 0, 30, -30, 0, 30, 30, 0, -30, 30, 0, -30, -30, 0}}));
  test::RunResult r = test::runLauncher(dir, gridRun().list());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace launcher
