#pragma once

namespace launcher {

// Places the worker threads of the OpenMP team one to a CPU of the process's CPU set, from the
// CPU after the calling thread's on; the calling thread stays free to move. Left to the runtime
// when the user places threads (OMP_PROC_BIND, OMP_PLACES, GOMP_CPU_AFFINITY or KMP_AFFINITY set)
// and to the scheduler when the team has fewer threads than the set has CPUs (OMP_NUM_THREADS
// below it: runs side by side). On a virtual machine, threads left to the scheduler can share a
// core for several of its ticks at the start of a run, and every step of the run waits for the
// slowest. A CPU the system refuses leaves the thread where it is. Set as a run starts.
void spreadWorkerThreads();

}  // namespace launcher
