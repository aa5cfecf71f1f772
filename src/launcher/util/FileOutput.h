#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace launcher {

struct TemporarySlot;

// A new file beside `target` under a name nobody can guess, which becomes `target` by commit() and
// is removed otherwise: when the object ends uncommitted, when the process ends through exit(),
// and on SIGTERM, SIGHUP or SIGINT (which then end the process as they do by default). While one
// exists, SIGXFSZ is ignored, so that a file-size limit makes a write fail instead of killing the
// process.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Makes the file: `make(name)` must create `name` anew and exclusively (O_CREAT | O_EXCL, which
  // never follows a link planted there) and return its descriptor or handle, or a negative value
  // when it cannot. Returns what `make` returned for the name that worked; negative when none did.
  std::int64_t create(const std::function<std::int64_t(const std::string& name)>& make);

  // Renames the file over the target; false (the file removed) when that fails.
  bool commit();
  // Removes the file now.
  void remove();

  const std::string& name() const { return name_; }

 private:
  std::string target_, name_;
  TemporarySlot* slot_ = nullptr;
  bool exists_ = false;
};

// Writes a file so that a reader never sees a partial one: `write` fills a TemporaryFile, which
// then replaces `path`. Returns false, leaving nothing behind and `path` as it was, when the file
// cannot be created or written; an exception from `write` removes the temporary file and goes on.
// A special target (a device such as /dev/null, a named pipe, or a link to one) is written into
// directly, never replaced; a write error there is a failure too.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);

// Whether `path` names an existing file that is neither a regular file nor a folder (following
// links): such a target is written into, not replaced.
bool isSpecialFile(const std::string& path);

// Whether `a` and `b` name the same existing file (the same device and inode, following links).
bool sameFile(const std::string& a, const std::string& b);

// Removes every temporary file that is not committed yet, for a process that is about to end at
// once; safe in a signal handler.
void removeTemporaryFiles();

// Whether the cleanup signals get the handler above while a temporary file exists (the default).
// A host with handlers of its own (an interpreter) turns it off and removes its files itself.
void setSignalCleanup(bool on);

// Tests only: the names that TemporaryFile tries, in place of random ones (empty: random again).
void setTemporaryNamesForTesting(std::function<std::string(const std::string& target)> names);

}  // namespace launcher
