#include "launcher/run/SceneText.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include <emmintrin.h>
#include <oneapi/tbb/blocked_range.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/Launcher.h"
#include "launcher/util/FileInput.h"
#include "launcher/util/Log.h"
#include "launcher/util/MappedFile.h"
#include "launcher/util/MemoryLimit.h"
#include "launcher/util/RunEnd.h"
#include "launcher/util/Threads.h"

namespace launcher {

double atofPiece(const char* first, const char* last, std::string& scratch) {
  // A plain decimal number (digits, point, exponent, a leading minus) converts to the same
  // correctly rounded double through from_chars, much faster; anything else (white space, a
  // leading plus, hexadecimal, inf or nan, trailing text, a result out of range) goes to atof.
  bool plain = first != last && *first != '+';
  for (const char* c = first; plain && c != last; ++c)
    plain = (*c >= '0' && *c <= '9') || *c == '.' || *c == 'e' || *c == 'E' || *c == '-' || *c == '+';
  if (plain) {
    double value;
    std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec == std::errc() && r.ptr == last) return value;
  }
  scratch.assign(first, last);
  return atof(scratch.c_str());
}

namespace {

// Whether from_chars reads a piece starting at `c` as atof does: a decimal number, its sign a
// minus at most (a plus, white space, inf and nan go to atof).
inline bool decimalStart(const char* c, const char* end) {
  auto digitOrPoint = [](char x) { return (x >= '0' && x <= '9') || x == '.'; };
  return digitOrPoint(*c) || (*c == '-' && c + 1 < end && digitOrPoint(c[1]));
}

// The values of one line: every blank ends a piece; what follows the last blank is a piece only
// when not empty. A piece that from_chars reads whole as a decimal number up to a blank or the
// line's end converts in that one pass (the same correctly rounded value as atof), without a
// search for its blank; any other piece, or a result out of range, goes to atofPiece.
void parseLine(const char* line, const char* end, std::vector<double>& values, std::string& scratch) {
  const char* start = line;
  while (start < end) {
    if (decimalStart(start, end)) {
      double value;
      const std::from_chars_result r = std::from_chars(start, end, value);
      if (r.ec == std::errc() && (r.ptr == end || *r.ptr == ' ')) {
        values.push_back(value);
        if (r.ptr == end) return;
        start = r.ptr + 1;
        continue;
      }
    }
    const char* blank = static_cast<const char*>(std::memchr(start, ' ', static_cast<std::size_t>(end - start)));
    const char* pieceEnd = blank ? blank : end;
    values.push_back(atofPiece(start, pieceEnd, scratch));
    if (!blank) return;
    start = blank + 1;
  }
}

// The blanks in [first, last), sixteen bytes at a time: each byte lane counts its blanks (a match
// is -1), and the lanes are summed before any can reach 256.
std::size_t blankCount(const char* first, const char* last) {
  std::size_t blanks = 0;
  const __m128i blank = _mm_set1_epi8(' ');
  while (last - first >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int block = 0; block < 255 && last - first >= 16; ++block, first += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, blank));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    blanks += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
  for (; first != last; ++first) blanks += *first == ' ';
  return blanks;
}

// How many values parseLine makes of a line: one per blank, and one for the text after the last.
std::uint32_t pieceCount(const char* line, const char* end) {
  const std::uint32_t blanks = static_cast<std::uint32_t>(blankCount(line, end));
  return blanks + (line < end && end[-1] != ' ' ? 1 : 0);
}

// A file's whole text: a regular file mapped into memory (no copy of it, and no large block of
// the heap), its pages mapped at their first read on all cores for a large file, anything else
// read from the stream.
class FileText {
 public:
  FileText(const char* filename, std::ifstream& file) {
    // Only a regular file is opened a second time: opening a pipe would wait for a writer
    struct stat info;
    const int fd = stat(filename, &info) == 0 && S_ISREG(info.st_mode) ? ::open(filename, O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
      map_ = std::make_unique<MappedFile>(fd, static_cast<std::size_t>(info.st_size));
    if (fd >= 0) ::close(fd);
    if (map_ && map_->mapped()) return;
    map_.reset();
    char block[1 << 16];
    while (file.read(block, sizeof block) || file.gcount() > 0)
      read_.append(block, static_cast<std::size_t>(file.gcount()));
  }

  std::string_view text() const { return map_ ? map_->text() : std::string_view(read_); }
  // Whether a mapped file shrank or grew while it was read.
  bool changed() const { return map_ && map_->changed(); }

 private:
  std::unique_ptr<MappedFile> map_;
  std::string read_;
};

// Files from this size on are converted on all threads; a smaller one takes less time than waking them.
constexpr std::size_t kTeamParseBytes = 1 << 16;

// Where a file's lines start, and how many values each holds.
struct LineIndex {
  std::vector<std::size_t> starts;
  std::vector<std::uint32_t> pieces;
};

// The lines as getline gives them: one from the text's start and one after each newline before
// the text's end. Found in pieces of the text as tasks: a piece holds the lines
// that start in it (a line may run on through the pieces after it), counted first so that each
// piece knows where its lines go.
LineIndex indexLines(std::string_view text) {
  const char* t = text.data();
  const std::size_t size = text.size();
  constexpr std::size_t kPiece = 1 << 16;
  const std::size_t pieces = (size + kPiece - 1) / kPiece;
  // A line starts at p in [a, b) where p is 0 or follows a newline
  std::vector<std::size_t> firstLine(pieces + 1, 0);
  parallelFor(std::size_t(0), pieces, [&](std::size_t c) {
    const std::size_t a = c * kPiece, b = std::min(size, a + kPiece);
    std::size_t starts = a == 0 ? 1 : 0;
    for (const char* at = t + std::max<std::size_t>(a, 1) - 1; at < t + b - 1; ++starts) {
      at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(t + b - 1 - at)));
      if (!at) break;
      ++at;
    }
    firstLine[c + 1] = starts;
  });
  for (std::size_t c = 0; c < pieces; ++c) firstLine[c + 1] += firstLine[c];
  LineIndex lines;
  lines.starts.resize(firstLine[pieces]);
  lines.pieces.resize(firstLine[pieces]);
  parallelFor(std::size_t(0), pieces, [&](std::size_t c) {
    const std::size_t a = c * kPiece, b = std::min(size, a + kPiece);
    std::size_t line = firstLine[c];
    std::size_t p = a;
    if (a > 0) {
      const void* newline = std::memchr(t + a - 1, '\n', b - a);
      p = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - t) + 1 : b;
    }
    while (p < b) {
      const void* newline = std::memchr(t + p, '\n', size - p);
      const std::size_t end = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - t) : size;
      lines.starts[line] = p;
      lines.pieces[line] = pieceCount(t + p, t + end);
      ++line;
      p = end + 1;
    }
  });
  return lines;
}

}  // namespace

std::vector<std::vector<double>> readSceneFile(const std::string& name) {
  const char* filename = name.c_str();
  std::ifstream file;
  // parseFile reports a file that cannot be opened (and reads one that can by now)
  if (!openForReading(file, filename)) return parseFile(filename);
  const FileText whole(filename, file);
  const std::string_view text = whole.text();
  threadCount();
  LineIndex lines;
  runAloneIf(text.size() < kTeamParseBytes, [&] { lines = indexLines(text); });
  const std::size_t count = lines.starts.size();
  auto lineEnd = [&](std::size_t i) {
    const std::size_t next = i + 1 < count ? lines.starts[i + 1] : text.size();
    return text[next - 1] == '\n' ? next - 1 : next;  // a line holds at least one character
  };
  // Each line's list is made at its size by the thread that converts it (no room to grow), the
  // lines spread over the threads rather than made one after the other on this one.
  std::vector<std::vector<double>> result;
  result.resize(count);
  std::atomic<bool> changedMeanwhile{false};  // a line read otherwise in its second pass
  runAloneIf(text.size() < kTeamParseBytes, [&] {
    parallelFor(tbb::blocked_range<std::size_t>(0, count, 256), [&](const tbb::blocked_range<std::size_t>& r) {
      std::string scratch;
      for (std::size_t i = r.begin(); i < r.end(); ++i) {
        result[i].reserve(lines.pieces[i]);
        parseLine(text.data() + lines.starts[i], text.data() + lineEnd(i), result[i], scratch);
        if (result[i].size() != lines.pieces[i]) changedMeanwhile.store(true, std::memory_order_relaxed);
      }
    });
  });
  if (changedMeanwhile.load() || whole.changed()) {
    RUNLOG(WARNING) << "Scene file " << name << " changed while it was read; it must stay as it is during the run";
    endRun(1, RunFailure::INVALID_INPUT);
  }
  return result;
}


}  // namespace launcher
