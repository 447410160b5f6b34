#pragma once
// Test aids that arm themselves when a named trigger file lies in the temporary folder. Each aid
// looks for its file once per process, on its first call; creating or deleting the file later has
// no effect until the process restarts.
#include "core/String.h"

namespace fxx {

class Debugging {
public:
    // Once armed, throws an ocl::Exception with `code` and "deliberate ocl exception" on every
    // call, so that every GPU render fails and the fallback to the CPU is exercised.
    static void deliberateOclExceptionWithTrigger(String const& trigger, int code);
    // Logs that the crash trigger was found; the caller goes on with its request.
    static void deliberateCrashWithTrigger(String const& trigger);
};

}  // namespace fxx

// The debug trace of the planar tracker's host interface: a printf-style entry point that prints
// nothing (the trace is off in every build of this system).
void debugPrint(char const* format, ...) __attribute__((format(printf, 1, 2)));
