#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace launcher {

// Appends the text of piece `chunk` to `text`, which it is given empty.
using ChunkFormatter = std::function<void(std::size_t chunk, std::string& text)>;

// Writes a file of `chunks` pieces of text through writeFileAtomically (whole or not at all): the
// pieces are made by `format` on all threads and written in chunk order as each one's turn comes,
// so that at most one piece per thread is held at a time, never the whole text. `format` must be
// safe to call from several threads at once. Returns false when the file cannot be written; an
// exception from `format` leaves no file and is thrown on, as writeFileAtomically does.
bool writeChunksAtomically(const std::string& path, std::size_t chunks, const ChunkFormatter& format);

}  // namespace launcher
