#pragma once

// The helpers for runs of the built programs live in TestSupport.h; this name stays for test files
// that still include it.
#include "TestSupport.h"
