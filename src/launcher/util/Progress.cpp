#include "launcher/util/Progress.h"

#include <chrono>
#include <cstdio>

#include <unistd.h>


namespace launcher {

namespace {

using Clock = std::chrono::steady_clock;

struct ProgressLine {
  bool shown = isatty(STDERR_FILENO) == 1;
  bool drawn = false;
  Clock::time_point last;
  char text[160] = "";

  // Whether the line is due for a redraw; the caller then formats `text` and calls draw().
  bool due(bool force) {
    if (!shown) return false;
    Clock::time_point now = Clock::now();
    if (!force && drawn && now - last < std::chrono::milliseconds(200)) return false;
    last = now;
    return true;
  }
  void draw() {
    drawn = true;
    // Back to the line's start and clear it, so that a shorter text leaves nothing behind.
    std::fprintf(stderr, "\r\033[K%s", text);
    std::fflush(stderr);
  }
};

ProgressLine& line() {
  static ProgressLine progress;
  return progress;
}

}  // namespace

bool progressShown() { return line().shown; }

void showPropagationProgress(int generation, long traced, std::time_t starttime, double timeout,
                             bool last) {
  ProgressLine& progress = line();
  if (!progress.due(last)) return;
  std::snprintf(progress.text, sizeof progress.text, "generation %d, %ld rays traced, %g of %g s time budget used",
                generation, traced, std::difftime(std::time(nullptr), starttime), timeout);
  progress.draw();
}

void showReceptionProgress(std::size_t evaluated, std::size_t total, bool last) {
  ProgressLine& progress = line();
  if (!progress.due(last)) return;
  std::snprintf(progress.text, sizeof progress.text, "receivers evaluated: %zu of %zu", evaluated, total);
  progress.draw();
}

void endProgress() {
  ProgressLine& progress = line();
  if (!progress.drawn) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  progress.drawn = false;
}

}  // namespace launcher
