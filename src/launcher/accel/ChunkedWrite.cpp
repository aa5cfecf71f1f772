#include "launcher/accel/ChunkedWrite.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <vector>

#include <oneapi/tbb/parallel_pipeline.h>

#include "launcher/util/FileOutput.h"
#include "launcher/util/Threads.h"

namespace launcher {

namespace {

// Pieces in flight per thread. More than one, so that a thread the system takes off its core
// while it holds the next piece to write does not stop the others: they go on formatting ahead.
constexpr std::size_t kSlotsPerThread = 4;

// On one thread: each piece formatted and written in turn, one buffer for all.
void writeInTurn(std::ostream& out, std::size_t chunks, const ChunkFormatter& format) {
  std::string text;
  for (std::size_t chunk = 0; chunk < chunks && out; ++chunk) {
    text.clear();
    format(chunk, text);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
}

// On `threads` threads: a pipeline that takes the pieces in order, formats them in parallel and
// writes them in order. Piece c goes into slot c % slots: once piece c enters, piece c - slots has
// left the pipeline. Once a write has failed the file is lost: no further piece is taken. An
// exception from `format` ends the pipeline and is thrown on.
void writeOnThreads(std::ostream& out, std::size_t chunks, const ChunkFormatter& format, int threads) {
  const std::size_t slots = std::min(chunks, kSlotsPerThread * threads);
  std::vector<std::string> ring(slots);
  std::size_t next = 0;
  std::atomic<bool> failed{false};  // read by the stage that takes the pieces
  // Every stage takes the caller's hand-off and its piece's slot from the stage before; a stage in
  // order also follows its own last run
  HandOff handOff;
  char taking = 0, writing = 0;
  handOff.give();
  tbb::parallel_pipeline(
      slots,
      tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                          [&](tbb::flow_control& control) -> std::size_t {
                                            const HandOff::Piece taken(handOff);
                                            takenOver(&taking);
                                            if (next == chunks || failed.load(std::memory_order_relaxed)) {
                                              control.stop();
                                              return 0;
                                            }
                                            const std::size_t chunk = next++;
                                            takenOver(&ring[chunk % slots]);
                                            handedOver(&ring[chunk % slots]);
                                            handedOver(&taking);
                                            return chunk;
                                          }) &
          tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                     [&](std::size_t chunk) {
                                                       const HandOff::Piece taken(handOff);
                                                       std::string& text = ring[chunk % slots];
                                                       takenOver(&text);
                                                       text.clear();  // the capacity stays for the next piece
                                                       format(chunk, text);
                                                       handedOver(&text);
                                                       return chunk;
                                                     }) &
          tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t chunk) {
            const HandOff::Piece taken(handOff);
            const std::string& text = ring[chunk % slots];
            takenOver(&text);
            takenOver(&writing);
            if (!failed.load(std::memory_order_relaxed) && !out.write(text.data(), static_cast<std::streamsize>(text.size())))
              failed.store(true, std::memory_order_relaxed);
            handedOver(&writing);
            handedOver(&text);
          }));
  handOff.join();
}

}  // namespace

bool writeChunksAtomically(const std::string& path, std::size_t chunks, const ChunkFormatter& format) {
  const int threads = static_cast<int>(std::min<std::size_t>(threadCount(), chunks));
  return writeFileAtomically(path, [&](std::ostream& out) {
    if (threads <= 1)
      writeInTurn(out, chunks, format);
    else
      writeOnThreads(out, chunks, format, threads);
  });
}

}  // namespace launcher
