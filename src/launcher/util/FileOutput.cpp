#include "launcher/util/FileOutput.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

namespace {

// An output stream buffer over a file descriptor that remembers whether a write failed.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd), buffer_(1 << 16) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  bool failed() const { return failed_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    for (const char* p = pbase(); !failed_ && p < pptr();) {
      ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        failed_ = true;
      else
        p += n;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return !failed_;
  }

  int fd_;
  std::vector<char> buffer_;
  bool failed_ = false;
};

// Runs `write` on a stream into `fd`; true when every byte reached the descriptor and it closed
// without error. Closes `fd` in any case, also when `write` throws.
bool writeDescriptor(int fd, const std::function<void(std::ostream&)>& write) {
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  DescriptorBuffer buffer(fd);
  std::ostream out(&buffer);
  write(out);
  out.flush();
  bool written = out && !buffer.failed();
  closer.fd = -1;
  return ::close(fd) == 0 && written;
}

// A name beside `path` that nobody can guess: `path` + ".tmp." + 16 random letters and digits.
std::string temporaryName(const std::string& path) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string name = path + ".tmp.";
  for (int k = 0; k < 16; ++k) name += kAlphabet[pick(random)];
  return name;
}

// ---- Removal of temporary files on a signal --------------------------------------------------
//
// While a temporary file is open, SIGTERM, SIGHUP and SIGINT (a batch system's time limit, a
// closed terminal, Ctrl-C) remove it and then end the process as the signal would have. The
// handler touches only what it may (atomics, fixed buffers, unlink, sigaction, raise): the names
// wait in fixed slots, filled before a handler can see them.

constexpr int kCleanupSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kSlots = 16;  // temporary files open at once, over all threads

struct Slot {
  std::atomic<bool> used{false};   // owned by a writer
  std::atomic<bool> armed{false};  // `path` names a file of ours that the handler removes
  char path[PATH_MAX];
};
Slot slots[kSlots];

std::mutex handlerMutex;  // guards the two below
int openTemporaries = 0;
struct sigaction previousActions[3];

extern "C" void removeTemporariesAndEnd(int sig) {
  removeTemporaryFiles();
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  // Delivered with the default action as soon as the handler returns and unblocks it.
  ::raise(sig);
}

void installHandlers() {
  std::lock_guard<std::mutex> lock(handlerMutex);
  if (openTemporaries++ > 0) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeTemporariesAndEnd;
  sigemptyset(&action.sa_mask);
  for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
  for (int k = 0; k < 3; ++k) {
    ::sigaction(kCleanupSignals[k], nullptr, &previousActions[k]);
    // A signal the process was told to ignore (nohup) stays ignored.
    if (previousActions[k].sa_handler != SIG_IGN) ::sigaction(kCleanupSignals[k], &action, nullptr);
  }
}

void restoreHandlers() {
  std::lock_guard<std::mutex> lock(handlerMutex);
  if (--openTemporaries > 0) return;
  for (int k = 0; k < 3; ++k) ::sigaction(kCleanupSignals[k], &previousActions[k], nullptr);
}

// Blocks the cleanup signals in this thread while it lives, so that creating or renaming a
// temporary file and arming or disarming its slot happen as one step for a handler in this
// thread. Another thread may take the signal at any moment: hence a slot is armed before its file
// is made and disarmed only once the file is gone from that name.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// A temporary file removed by a cleanup signal while the object lives. Without a free slot (or
// for a name too long for one) the file is written all the same, just not removed on a signal.
class SignalCleanup {
 public:
  SignalCleanup() {
    installHandlers();
    for (Slot& s : slots) {
      bool expected = false;
      if (s.used.compare_exchange_strong(expected, true)) {
        slot_ = &s;
        break;
      }
    }
  }
  ~SignalCleanup() {
    disarm();
    if (slot_) slot_->used.store(false);
    restoreHandlers();
  }
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

  // Call with the cleanup signals blocked in this thread, before the file is created.
  void arm(const std::string& path) {
    if (!slot_ || path.size() >= sizeof slot_->path) return;
    std::memcpy(slot_->path, path.c_str(), path.size() + 1);
    slot_->armed.store(true);
  }
  void disarm() {
    if (slot_) slot_->armed.store(false);
  }

 private:
  Slot* slot_ = nullptr;
};

// Creates a new temporary file beside `path`: exclusively, so that nothing planted at its name
// (a link above all) is ever opened or followed. -1 when it cannot be created. Each name is armed
// in `cleanup` before the file is made: a signal that another thread takes at any moment then
// removes whatever of it exists (an unguessable name that is not there yet is no one's file).
int createTemporary(const std::string& path, std::string& tmp, SignalCleanup& cleanup) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = temporaryName(path);
    cleanup.arm(tmp);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    const int error = errno;
    cleanup.disarm();
    if (error != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

void removeTemporaryFiles() {
  for (Slot& slot : slots)
    if (slot.armed.load()) ::unlink(slot.path);
}

bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  // A device or a named pipe is written into as it is (renaming over it would replace it).
  struct stat target;
  if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    if (S_ISDIR(target.st_mode)) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd >= 0 && writeDescriptor(fd, write);
  }

  SignalCleanup cleanup;
  std::string tmp;
  int fd;
  {
    CleanupSignalsBlocked blocked;
    fd = createTemporary(path, tmp, cleanup);
    if (fd < 0) return false;
  }
  bool written = false;
  try {
    written = writeDescriptor(fd, write);
  } catch (...) {
    CleanupSignalsBlocked blocked;
    ::unlink(tmp.c_str());
    cleanup.disarm();
    throw;
  }
  CleanupSignalsBlocked blocked;
  bool renamed = written && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!renamed) ::unlink(tmp.c_str());
  cleanup.disarm();
  return renamed;
}

}  // namespace launcher
