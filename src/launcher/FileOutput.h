#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace launcher {

// Writes a file so that a reader never sees a partial one: `write` fills a temporary file in the
// same folder, which is then renamed over `path`. Returns false, leaving nothing behind, when the
// file cannot be opened or written.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);

}  // namespace launcher
