#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

namespace launcher {

struct MappingSlot;

// A regular file's bytes mapped read-only into memory, its pages read in at their first touch.
// Should the file shrink while it is mapped, the pages past its new end read as zeros instead of
// raising SIGBUS (which would end the process without a word), and changed() says so.
class MappedFile {
 public:
  // Maps the `size` bytes of the open regular file `fd`; mapped() is false when that fails.
  MappedFile(int fd, std::size_t size);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool mapped() const { return data_ != nullptr; }
  std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

  // Whether the file is no longer what was mapped: a page past its end was touched, or its size
  // now differs from the size mapped.
  bool changed() const;

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  int fd_ = -1;
  MappingSlot* slot_ = nullptr;
};

}  // namespace launcher
