#include "FuzzSupport.h"

#include <csignal>
#include <iostream>
#include <set>
#include <sstream>

#include <easylogging++.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/Vector.h"

// The edge counters of the instrumented code, one section that the linker bounds.
extern "C" {
extern std::uint8_t __start___sancov_cntrs[];
extern std::uint8_t __stop___sancov_cntrs[];
}

namespace launcher::fuzz {

void silenceLogging() {
  el::Configurations conf;
  conf.setGlobally(el::ConfigurationType::Enabled, "false");
  conf.setGlobally(el::ConfigurationType::ToFile, "false");
  conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  el::Loggers::reconfigureAllLoggers(conf);
  el::Loggers::reconfigureLogger("trivial", conf);
}

void fail(const std::string& what) {
  std::cerr << "fuzz finding: " << what << std::endl;
  std::abort();
}

namespace {

std::set<std::string> scratchFiles;

void removeScratchFiles() {
  for (const std::string& path : scratchFiles) std::remove(path.c_str());
}

}  // namespace

std::string scratchFile(const std::string& content, const char* suffix) {
  // In memory where the machine has it: a file per input on a disk costs more than the reading.
  static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string path = folder + "/launcher-fuzz-" + std::to_string(getpid()) + suffix;
  // Removed when the fuzzing ends normally; a finding leaves them for a look.
  if (scratchFiles.empty()) std::atexit(removeScratchFiles);
  scratchFiles.insert(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0)
    fail("cannot write " + path);
  return path;
}

namespace {

constexpr unsigned kChildSeconds = 20;

std::size_t counterBytes() { return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs); }

// Shared with the children: their counters at their end.
std::uint8_t* childCounters() {
  static std::uint8_t* shared = [] {
    void* p = mmap(nullptr, counterBytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) fail("no shared memory for the children's coverage");
    return static_cast<std::uint8_t*>(p);
  }();
  return shared;
}

// In the child, at exit() (before the fuzzer's own exit handler, which would report it): its
// counters to the parent, then the end with the status it was given.
void handOverAndEnd(int status, void*) {
  std::memcpy(childCounters(), __start___sancov_cntrs, counterBytes());
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

int runInChild(const std::function<void()>& body) {
  std::uint8_t* shared = childCounters();
  std::memset(shared, 0, counterBytes());
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    // A child that hangs is ended by the alarm, a finding like a crash.
    std::signal(SIGALRM, SIG_DFL);
    alarm(kChildSeconds);
    on_exit(handOverAndEnd, nullptr);
    body();
    handOverAndEnd(0, nullptr);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  for (std::size_t i = 0, n = counterBytes(); i < n; ++i) {
    unsigned sum = __start___sancov_cntrs[i] + shared[i];
    __start___sancov_cntrs[i] = static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
  }
  if (WIFSIGNALED(status)) fail("the child died of signal " + std::to_string(WTERMSIG(status)));
  return WEXITSTATUS(status);
}

bool longReceiverLine(const std::string& text) {
  std::istringstream in(text.substr(0, text.find('\n')));
  double xa = 0, ya = 0, za = 0, xe = 0, ye = 0, ze = 0, step = 0;
  return in >> xa >> ya >> za >> xe >> ye >> ze >> step && step > 0 &&
         !(Vector<double>(xa, ya, za).distance(Vector<double>(xe, ye, ze)) / step < 1e5);
}

std::vector<std::string> split(const std::string& data, char separator) {
  std::vector<std::string> parts(1);
  for (char c : data)
    if (c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  return parts;
}

}  // namespace launcher::fuzz
