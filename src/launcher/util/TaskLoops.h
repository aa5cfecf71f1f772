#pragma once

#include <algorithm>
#include <cstddef>

#include <omp.h>

namespace launcher {

// The tasks to split a task loop of `iterations` into, of about `grain` iterations each, and no
// more than eight per thread of the team: GCC's OpenMP runtime runs a new task at once on the
// thread that makes it while the team holds more than 64 tasks per thread, so a loop of more
// tasks than that ran on one thread alone (the classification of a city of 100,000 polygons: a
// quarter of a second on one of 15 threads while the others slept).
inline std::size_t loopTasks(std::size_t iterations, std::size_t grain) {
  const std::size_t most = 8 * static_cast<std::size_t>(std::max(1, omp_get_num_threads()));
  return std::max<std::size_t>(1, std::min(most, (iterations + grain - 1) / grain));
}

}  // namespace launcher
