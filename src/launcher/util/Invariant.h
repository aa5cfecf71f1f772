#pragma once

// LAUNCHER_INVARIANT(condition): a check of something the code itself guarantees (a reserved
// capacity before appends in place, a slot's state code, a stack deep enough for the tree), never
// of input. Compiled out where NDEBUG is defined (the release builds), so it costs nothing there
// and its condition is not evaluated; on in debug builds and wherever LAUNCHER_CHECK_INVARIANTS is
// defined (the sanitizer build defines it). A failed check writes the condition and its place to
// standard error and aborts, which the sanitizers report with a stack trace.

#if !defined(NDEBUG) || defined(LAUNCHER_CHECK_INVARIANTS)
#define LAUNCHER_INVARIANTS_ON 1
#else
#define LAUNCHER_INVARIANTS_ON 0
#endif

#include <cstdio>
#include <cstdlib>

namespace launcher {

// Whether LAUNCHER_INVARIANT checks in this build.
constexpr bool kInvariantsChecked = LAUNCHER_INVARIANTS_ON;

[[noreturn]] inline void invariantFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace launcher

#if LAUNCHER_INVARIANTS_ON
#define LAUNCHER_INVARIANT(condition) \
  ((condition) ? static_cast<void>(0) : ::launcher::invariantFailed(#condition, __FILE__, __LINE__))
#else
// The condition stays compiled (names in it are checked) but is never evaluated.
#define LAUNCHER_INVARIANT(condition) static_cast<void>(sizeof(!(condition)))
#endif
