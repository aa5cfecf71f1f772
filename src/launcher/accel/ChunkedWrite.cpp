#include "launcher/accel/ChunkedWrite.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include <omp.h>

#include "launcher/util/FileOutput.h"

namespace launcher {

namespace {

// Pieces in flight per thread. More than one, so that a thread the system takes off its core
// while it holds the next piece to write does not stop the others: they go on formatting ahead.
constexpr std::size_t kSlotsPerThread = 4;

// One piece in flight. Piece c goes into slot c % slots once piece c - slots has been written.
struct Slot {
  std::string text;
  std::atomic<std::size_t> ready{0};  // c + 1 once piece c is in `text`
  std::atomic<std::size_t> free{0};   // the piece that may be formatted into `text` next
};

void waitFor(const std::atomic<std::size_t>& value, std::size_t wanted) {
  for (int spins = 0; value.load(std::memory_order_acquire) != wanted;)
    if (++spins > 64) std::this_thread::yield();
}

// On one thread: each piece formatted and written in turn, one buffer for all.
void writeInTurn(std::ostream& out, std::size_t chunks, const ChunkFormatter& format) {
  std::string text;
  for (std::size_t chunk = 0; chunk < chunks && out; ++chunk) {
    text.clear();
    format(chunk, text);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
}

// On `threads` threads: every thread but the first takes the next piece, waits for its slot and
// formats it; the first writes the pieces in order and, while the next one is not ready, formats
// a piece whose slot is free already. Once a write has failed the file is lost: the remaining
// pieces are passed through unformatted. The first exception from `format` does the same and is
// thrown on once every thread has finished.
void writeOnThreads(std::ostream& out, std::size_t chunks, const ChunkFormatter& format, int threads) {
  const std::size_t slots = kSlotsPerThread * threads;
  std::unique_ptr<Slot[]> ring(new Slot[slots]);
  for (std::size_t k = 0; k < slots; ++k) ring[k].free.store(k);
  std::atomic<std::size_t> next{0};  // the next piece nobody has taken
  std::atomic<bool> failed{false};
  std::exception_ptr thrown;
  std::mutex thrownMutex;
  auto make = [&](std::size_t chunk) {
    Slot& slot = ring[chunk % slots];
    if (!failed.load(std::memory_order_relaxed)) {
      try {
        format(chunk, slot.text);
      } catch (...) {
        std::lock_guard<std::mutex> lock(thrownMutex);
        if (!thrown) thrown = std::current_exception();
        failed.store(true);
      }
    }
    slot.ready.store(chunk + 1, std::memory_order_release);
  };
// The whole team (after a smaller one, the next region of the whole team waits milliseconds for
// the threads left out); threads beyond the pieces find none left
#pragma omp parallel
  {
    if (omp_get_thread_num() == 0) {
      for (std::size_t written = 0; written < chunks;) {
        Slot& slot = ring[written % slots];
        if (slot.ready.load(std::memory_order_acquire) == written + 1) {
          if (!failed.load(std::memory_order_relaxed) &&
              !out.write(slot.text.data(), static_cast<std::streamsize>(slot.text.size())))
            failed.store(true);
          slot.text.clear();  // the capacity stays for the next piece
          slot.free.store(written + slots, std::memory_order_release);
          ++written;
          continue;
        }
        // Piece c's slot is free once piece c - slots is written, which holds for c < written + slots.
        std::size_t chunk = next.load();
        if (chunk < chunks && chunk < written + slots && next.compare_exchange_weak(chunk, chunk + 1))
          make(chunk);
        else
          std::this_thread::yield();
      }
    } else {
      for (std::size_t chunk; (chunk = next.fetch_add(1)) < chunks;) {
        waitFor(ring[chunk % slots].free, chunk);
        make(chunk);
      }
    }
  }
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace

bool writeChunksAtomically(const std::string& path, std::size_t chunks, const ChunkFormatter& format) {
  int threads = static_cast<int>(std::min<std::size_t>(std::max(1, omp_get_max_threads()), chunks));
  return writeFileAtomically(path, [&](std::ostream& out) {
    if (threads <= 1)
      writeInTurn(out, chunks, format);
    else
      writeOnThreads(out, chunks, format, threads);
  });
}

}  // namespace launcher
