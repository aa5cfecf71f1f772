#include "launcher/util/RandomSequence.h"

#include <cstdlib>
#include <cstring>

namespace launcher {

namespace {

// The library's state array: one word with the generator type and the rear position
// (kTypes * rear + type), then the state words.
constexpr std::int32_t kTypes = 5;
constexpr std::int32_t kType3 = 3;  // the default generator, 31 state words

// The process's state array. initstate installs `scratch` and returns the array that was in use,
// with its position word brought up to date; setstate puts that array back. `scratch` must stay
// alive until then.
std::int32_t* currentState(char (&scratch)[128]) {
  return reinterpret_cast<std::int32_t*>(initstate(1, scratch, sizeof scratch));
}

}  // namespace

int BorrowedRand::nextFromLibrary() { return rand(); }

BorrowedRand::BorrowedRand() {
  char scratch[128];
  std::int32_t* table = currentState(scratch);
  const std::int32_t word = table[0];
  const bool expected = word % kTypes == kType3 && word / kTypes >= 0 && word / kTypes < kDegree;
  if (expected) {
    std::memcpy(state_, table + 1, sizeof state_);
    rear_ = word / kTypes;
    front_ = (rear_ + kSeparation) % kDegree;
  }
  setstate(reinterpret_cast<char*>(table));
  if (!expected) return;
  // The library's next value must be the one predicted. The value drawn for this check is put
  // back: on success when the sequence is given back (which rewrites the whole state), otherwise
  // at once, from the state words as they were read.
  const std::uint32_t predicted = (state_[front_] + state_[rear_]) >> 1;
  borrowed_ = static_cast<int>(predicted) == rand();
  if (!borrowed_) restore(word, state_);
}

BorrowedRand::~BorrowedRand() {
  if (borrowed_) restore(kTypes * rear_ + kType3, state_);
}

void BorrowedRand::restore(std::int32_t word, const std::uint32_t (&state)[kDegree]) {
  char scratch[128];
  std::int32_t* table = currentState(scratch);
  table[0] = word;
  std::memcpy(table + 1, state, sizeof state);
  setstate(reinterpret_cast<char*>(table));
}

}  // namespace launcher
