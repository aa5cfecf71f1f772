#include "launcher/FileOutput.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <streambuf>
#include <vector>

#include <fcntl.h>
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

// Creates a new temporary file beside `path`: exclusively, so that nothing planted at its name
// (a link above all) is ever opened or followed. -1 when it cannot be created.
int createTemporary(const std::string& path, std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = temporaryName(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  // A device or a named pipe is written into as it is (renaming over it would replace it).
  struct stat target;
  if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    if (S_ISDIR(target.st_mode)) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd >= 0 && writeDescriptor(fd, write);
  }

  std::string tmp;
  int fd = createTemporary(path, tmp);
  if (fd < 0) return false;
  bool written = false;
  try {
    written = writeDescriptor(fd, write);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (!written || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace launcher
