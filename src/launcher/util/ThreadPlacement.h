#pragma once

#include <functional>

namespace launcher {

// Makes the OpenMP team while the calling thread runs `work` (the run's setup), and places the
// team's worker threads one to a CPU of the process's CPU set, from the CPU after the calling
// thread's on; the calling thread stays free to move. Left to the runtime when the user places
// threads (OMP_PROC_BIND, OMP_PLACES, GOMP_CPU_AFFINITY or KMP_AFFINITY set) and to the scheduler
// when the team has fewer threads than the set has CPUs (OMP_NUM_THREADS below it: runs side by
// side). On a virtual machine, threads left to the scheduler can share a core for several of its
// ticks at the start of a run, and every step of the run waits for the slowest; and a new thread
// can wait milliseconds for its first turn on a CPU (0.7 to 3.8 ms measured on 14 workers), which
// the setup's own time hides. Each worker also grows its heap meanwhile (growThreadHeap). A CPU
// the system refuses leaves the thread where it is. An exception that `work` throws is thrown
// again here once the team has met. Called as a run starts.
void startWorkersDuring(const std::function<void()>& work);

}  // namespace launcher
