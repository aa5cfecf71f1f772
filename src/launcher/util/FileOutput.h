#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace launcher {

// Writes a file so that a reader never sees a partial one: `write` fills a temporary file in the
// same folder, created anew under a name nobody can guess (never through a link planted there),
// which is then renamed over `path`. Returns false, leaving nothing behind and `path` as it was,
// when the file cannot be created or written; an exception from `write` removes the temporary
// file and goes on. A target that exists and is neither a regular file nor a folder (a device
// such as /dev/null, a named pipe, or a link to one) is written into directly; a write error
// there is a failure too. SIGTERM, SIGHUP or SIGINT while the temporary file exists remove it and
// end the process as the signal does by default.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);

// Removes every temporary file that writeFileAtomically has open, for a process that is about to
// end at once; safe in a signal handler.
void removeTemporaryFiles();

}  // namespace launcher
