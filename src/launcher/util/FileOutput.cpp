#include "launcher/util/FileOutput.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// The names that tests give in place of random ones.
std::function<std::string(const std::string&)>& nameSource() {
  static std::function<std::string(const std::string&)> source;
  return source;
}

// A name beside `path` that nobody can guess: `path` + ".tmp." + 16 random letters and digits.
std::string temporaryName(const std::string& path) {
  if (nameSource()) return nameSource()(path);
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string name = path + ".tmp.";
  for (int k = 0; k < 16; ++k) name += kAlphabet[pick(random)];
  return name;
}

// ---- Removal of temporary files on a signal and at exit --------------------------------------
//
// While a temporary file exists, SIGTERM, SIGHUP and SIGINT (a batch system's time limit, a closed
// terminal, Ctrl-C) remove it and then end the process as the signal would have, and exit()
// removes it through an exit handler. The handler touches only what it may (atomics, fixed
// buffers, unlink, sigaction, raise): the names wait in fixed slots, filled before a handler can
// see them.

constexpr int kCleanupSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kSignals = 3;
constexpr int kSlots = 64;  // temporary files at once, over all threads

std::mutex handlerMutex;  // guards the four below
int openTemporaries = 0;
struct sigaction previousActions[kSignals];
struct sigaction previousFileSize;
bool exitHandlerSet = false;
std::atomic<bool> signalCleanup{true};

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

extern "C" void removeTemporariesAtExit() { removeTemporaryFiles(); }

void installHandlers() {
  std::lock_guard<std::mutex> lock(handlerMutex);
  if (!exitHandlerSet) {
    std::atexit(removeTemporariesAtExit);
    exitHandlerSet = true;
  }
  if (openTemporaries++ > 0) return;
  // A file-size limit makes the write fail (EFBIG) rather than end the process without a word.
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &previousFileSize);
  if (!signalCleanup.load()) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeTemporariesAndEnd;
  sigemptyset(&action.sa_mask);
  for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
  for (int k = 0; k < kSignals; ++k) {
    ::sigaction(kCleanupSignals[k], nullptr, &previousActions[k]);
    // A signal the process was told to ignore (nohup) stays ignored.
    if (previousActions[k].sa_handler != SIG_IGN) ::sigaction(kCleanupSignals[k], &action, nullptr);
  }
}

void restoreHandlers() {
  std::lock_guard<std::mutex> lock(handlerMutex);
  if (--openTemporaries > 0) return;
  ::sigaction(SIGXFSZ, &previousFileSize, nullptr);
  if (!signalCleanup.load()) return;
  for (int k = 0; k < kSignals; ++k) ::sigaction(kCleanupSignals[k], &previousActions[k], nullptr);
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

}  // namespace

struct TemporarySlot {
  std::atomic<bool> used{false};   // owned by a TemporaryFile
  std::atomic<bool> armed{false};  // `path` names a file of ours that the handlers remove
  char path[PATH_MAX];
};

namespace {
TemporarySlot* slots() {
  static TemporarySlot all[kSlots];
  return all;
}
}  // namespace

void removeTemporaryFiles() {
  TemporarySlot* all = slots();
  for (int k = 0; k < kSlots; ++k)
    if (all[k].armed.load()) ::unlink(all[k].path);
}

void setSignalCleanup(bool on) { signalCleanup.store(on); }

void setTemporaryNamesForTesting(std::function<std::string(const std::string& target)> names) {
  nameSource() = std::move(names);
}

// Without a free slot (or for a name too long for one) the file is written all the same, just not
// removed on a signal or at exit.
TemporaryFile::TemporaryFile(const std::string& target) : target_(target) {
  installHandlers();
  TemporarySlot* all = slots();
  for (int k = 0; k < kSlots && !slot_; ++k) {
    bool expected = false;
    if (all[k].used.compare_exchange_strong(expected, true)) slot_ = &all[k];
  }
}

TemporaryFile::~TemporaryFile() {
  remove();
  if (slot_) slot_->used.store(false);
  restoreHandlers();
}

std::int64_t TemporaryFile::create(const std::function<std::int64_t(const std::string& name)>& make) {
  CleanupSignalsBlocked blocked;
  // Each name is armed before the file is made: a signal that another thread takes at any moment
  // then removes whatever of it exists (an unguessable name that is not there yet is no one's).
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryName(target_);
    // A name taken already (a link planted there above all) is left alone: the next one
    struct stat taken;
    if (::lstat(name.c_str(), &taken) == 0) continue;
    const bool armable = slot_ && name.size() < sizeof slot_->path;
    if (armable) {
      std::memcpy(slot_->path, name.c_str(), name.size() + 1);
      slot_->armed.store(true);
    }
    errno = 0;
    const std::int64_t made = make(name);
    if (made >= 0) {
      name_ = name;
      exists_ = true;
      return made;
    }
    const int error = errno;
    // Taken in the meantime; otherwise the maker failed on a free name, and what it may have left
    // there (a library's half-made file) goes
    if (error != EEXIST) ::unlink(name.c_str());
    if (armable) slot_->armed.store(false);
    if (error != EEXIST) return -1;
  }
  return -1;
}

bool TemporaryFile::commit() {
  if (!exists_) return false;
  CleanupSignalsBlocked blocked;
  const bool renamed = std::rename(name_.c_str(), target_.c_str()) == 0;
  if (!renamed) ::unlink(name_.c_str());
  if (slot_) slot_->armed.store(false);
  exists_ = false;
  return renamed;
}

void TemporaryFile::remove() {
  if (!exists_) return;
  CleanupSignalsBlocked blocked;
  ::unlink(name_.c_str());
  if (slot_) slot_->armed.store(false);
  exists_ = false;
}

bool isSpecialFile(const std::string& path) {
  struct stat target;
  return ::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  // A device or a named pipe is written into as it is (renaming over it would replace it).
  struct stat target;
  if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    if (S_ISDIR(target.st_mode)) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd >= 0 && writeDescriptor(fd, write);
  }

  TemporaryFile file(path);
  const std::int64_t fd = file.create([](const std::string& name) -> std::int64_t {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (fd < 0) return false;
  // An exception from `write` leaves through the file's end, which removes it.
  return writeDescriptor(static_cast<int>(fd), write) && file.commit();
}

}  // namespace launcher
