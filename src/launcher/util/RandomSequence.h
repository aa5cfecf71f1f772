#pragma once

#include <cstdint>

namespace launcher {

// The C library's rand() sequence, drawn without its lock by one thread at a time. It takes the
// sequence over where rand() stands and gives it back when it goes out of scope, so that rand()
// goes on after the last value drawn here: the process keeps one sequence, as if every value had
// come from rand(). rand() must not be called while a BorrowedRand lives.
//
// The C library's generator adds the value three places behind to each state word and returns
// the sum without its lowest bit; its state is read and written through initstate and setstate.
// When that state is not in the expected form (another generator type, or a library whose next
// value this one does not predict), every value comes from rand() itself.
class BorrowedRand {
 public:
  BorrowedRand();
  ~BorrowedRand();
  BorrowedRand(const BorrowedRand&) = delete;
  BorrowedRand& operator=(const BorrowedRand&) = delete;

  // The value rand() would have returned next.
  int next() {
    if (!borrowed_) return nextFromLibrary();
    std::uint32_t value = state_[front_] += state_[rear_];
    front_ = front_ + 1 == kDegree ? 0 : front_ + 1;
    rear_ = rear_ + 1 == kDegree ? 0 : rear_ + 1;
    return static_cast<int>(value >> 1);
  }
  // A random draw from 0 to 1, as the run's draws divide rand().
  double draw() { return next() / 2147483647.0; }

  bool borrowed() const { return borrowed_; }

 private:
  static constexpr int kDegree = 31;
  static constexpr int kSeparation = 3;
  static int nextFromLibrary();
  // Writes a state array (position word and state words) into the library's and puts it in use.
  static void restore(std::int32_t word, const std::uint32_t (&state)[kDegree]);

  bool borrowed_ = false;
  int front_ = 0, rear_ = 0;
  std::uint32_t state_[kDegree] = {};
};

}  // namespace launcher
