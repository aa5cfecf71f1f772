#include "launcher/util/MappedFile.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

// The mappings that the SIGBUS handler may mend, in fixed slots it reads without a lock.
struct MappingSlot {
  std::atomic<bool> used{false};
  std::atomic<std::uintptr_t> begin{0}, end{0};  // 0, 0 while the slot fills or empties
  std::atomic<bool> faulted{false};
};

namespace {

constexpr int kMappingSlots = 64;  // files mapped at once; beyond them a file is read, not mapped
MappingSlot mappingSlots[kMappingSlots];

struct sigaction previousBusAction;
std::uintptr_t pageSize = 4096;  // set before the handler is installed

// A fault in one of our mappings (its file shrank): a page of zeros takes the missing page's place
// and the read goes on. Any other fault goes to the handler from before, or ends the process.
extern "C" void mendTruncatedMapping(int sig, siginfo_t* info, void* context) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (MappingSlot& slot : mappingSlots) {
    const std::uintptr_t begin = slot.begin.load(), end = slot.end.load();
    if (begin == 0 || at < begin || at >= end) continue;
    const std::uintptr_t page = at & ~(pageSize - 1);
    if (mmap(reinterpret_cast<void*>(page), pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
      break;
    slot.faulted.store(true);
    return;
  }
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    if (previousBusAction.sa_sigaction) previousBusAction.sa_sigaction(sig, info, context);
    return;
  }
  if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(sig);
    return;
  }
  // The fault comes back at once on return, now with the default action.
  signal(sig, SIG_DFL);
}

void installBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = mendTruncatedMapping;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousBusAction);
  });
}

MappingSlot* takeSlot() {
  for (MappingSlot& slot : mappingSlots) {
    bool expected = false;
    if (slot.used.compare_exchange_strong(expected, true)) return &slot;
  }
  return nullptr;
}

}  // namespace

MappedFile::MappedFile(int fd, std::size_t size) {
  if (size == 0) return;
  slot_ = takeSlot();
  if (!slot_) return;
  installBusHandler();
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    slot_->used.store(false);
    slot_ = nullptr;
    return;
  }
  data_ = map;
  size_ = size;
  fd_ = dup(fd);
  slot_->faulted.store(false);
  // The whole pages that the mapping spans
  const std::uintptr_t page = pageSize;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(map);
  slot_->end.store((begin + size + page - 1) & ~(page - 1));
  slot_->begin.store(begin);
}

MappedFile::~MappedFile() {
  if (!data_) return;
  slot_->begin.store(0);
  slot_->end.store(0);
  munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  slot_->used.store(false);
}

bool MappedFile::changed() const {
  if (!data_) return false;
  struct stat info;
  return slot_->faulted.load() || fd_ < 0 || fstat(fd_, &info) != 0 || static_cast<std::size_t>(info.st_size) != size_;
}

}  // namespace launcher
