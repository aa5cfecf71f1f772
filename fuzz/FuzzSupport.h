#pragma once

// Shared pieces of the fuzz targets: quiet logging, bit comparisons, a scratch file per process,
// and a way to run code that may end the process (the readers end it on a rejected input).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace launcher::fuzz {

// Every logger off: a target runs millions of inputs and its findings are its own messages.
void silenceLogging();

// Ends the fuzzing run as a finding (libFuzzer then writes the input as the reproducer).
[[noreturn]] void fail(const std::string& what);

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A file of this process in /dev/shm or the temporary folder (one per suffix), written with
// `content`.
std::string scratchFile(const std::string& content, const char* suffix = "");

// Runs `body` in a child process, whose edge coverage is merged back into this one so that the
// fuzzer learns from it. Returns the child's exit status: the one it passed to exit(), or 0 when
// `body` returned. A child that dies of a signal (a crash the sanitizers report) or runs for more
// than 20 seconds is a finding.
int runInChild(const std::function<void()>& body);

// Whether the first line of a receiver line file describes a line of very many points, which takes
// its time and memory (the memory check refuses only what cannot fit); the targets test the reading.
bool longReceiverLine(const std::string& text);

// Splits `data` at every `separator`.
std::vector<std::string> split(const std::string& data, char separator);

}  // namespace launcher::fuzz
