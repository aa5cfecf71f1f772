#pragma once

#include <easylogging++.h>

// Every message of the system goes through the logger "trivial" at DEBUG, INFO or WARNING. The
// run log's configuration (file, format, levels) is set by the run driver before the first message.
#define RUNLOG(LEVEL) CLOG(LEVEL, "trivial")
