#pragma once

#include <cstddef>

namespace launcher {

// The number forms of the output files, written straight into a character buffer with
// std::to_chars. Its precision forms are defined as printf's, which is what an output stream in
// the classic locale prints through, so each function gives exactly the characters of the stream
// form it names, NaN ("nan", "-nan") and infinities ("inf", "-inf") included, at a fraction of the
// stream's cost per number.
//
// Each function writes at `out`, which must have room for kNumberTextMax characters, and returns
// the end of what it wrote. Nothing is terminated.

// Room for the longest text of any form below ("-1.797693e+308" has 14 characters).
constexpr std::size_t kNumberTextMax = 24;

// A stream's default form: 6 significant digits, exponent form below 1e-4 and from 1e6 on,
// trailing zeros dropped ("%g").
char* writeDefault(char* out, double value);

// The std::scientific form: 6 digits after the point, at least two exponent digits ("%e").
char* writeScientific(char* out, double value);

// An int as a stream writes it.
char* writeInteger(char* out, int value);

}  // namespace launcher
