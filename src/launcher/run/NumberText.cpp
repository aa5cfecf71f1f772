/*
 * Writes single numbers as text into a caller's buffer through std::to_chars, with a stream's
 * precision of 6 for both floating-point forms.
 */
#include "launcher/run/NumberText.h"

#include <charconv>

#include "launcher/util/Invariant.h"

namespace launcher {

namespace {

// A stream's precision when nothing sets another.
constexpr int kStreamPrecision = 6;

// Hands on the end pointer once to_chars has reported success; an error would mean the text
// outgrew kNumberTextMax.
char* finished(std::to_chars_result result) {
  LAUNCHER_INVARIANT(result.ec == std::errc());
  return result.ptr;
}

}  // namespace

char* writeDefault(char* out, double value) {
  return finished(std::to_chars(out, out + kNumberTextMax, value, std::chars_format::general, kStreamPrecision));
}

char* writeScientific(char* out, double value) {
  return finished(std::to_chars(out, out + kNumberTextMax, value, std::chars_format::scientific, kStreamPrecision));
}

char* writeInteger(char* out, int value) { return finished(std::to_chars(out, out + kNumberTextMax, value)); }

}  // namespace launcher
