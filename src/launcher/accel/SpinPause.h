#pragma once

#include <atomic>

namespace launcher {

// One turn of a spin wait on a value another thread will change: tells the processor that the
// thread is waiting, which spares power and leaves the core to its sibling hardware thread. Where
// the processor has no such hint, only the compiler is kept from folding the loop.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
  asm volatile("yield" ::: "memory");
#elif defined(__powerpc__) || defined(__powerpc64__)
  asm volatile("or 27,27,27" ::: "memory");  // lower the thread's priority for a moment
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace launcher
