#pragma once

#include <cstddef>
#include <ctime>

namespace launcher {

// One line on standard error that a long run keeps updating (generation, rays traced, time budget
// used, then receivers evaluated), shown only when standard error is a terminal: scripts and batch
// logs see the same output as without it. The calls come from one thread at a time and redraw the
// line at most a few times a second; a phase's `last` state is always drawn.
bool progressShown();
// `timeout` is the run's time budget in seconds, shown beside the time used.
void showPropagationProgress(int generation, long traced, std::time_t starttime, double timeout,
                             bool last = false);
void showReceptionProgress(std::size_t evaluated, std::size_t total, bool last = false);
// Ends the line, leaving its last state on the terminal.
void endProgress();

}  // namespace launcher
