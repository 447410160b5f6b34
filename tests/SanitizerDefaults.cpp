// Sanitizer defaults of every test program, and of the service program the tests start, in a
// sanitizer build (FXX_SANITIZE). Tests of
// allocation failure ask for impossible sizes and expect an answer, not an abort. Leak checking
// is off by default: PoCL's threads can bring LeakSanitizer down as a test program exits, and the
// OpenCL driver and its compiler keep allocations of their own for the life of the process (turn
// it on with ASAN_OPTIONS=detect_leaks=1; those allocations stay suppressed).
extern "C" {

char const* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=0"; }

char const* __lsan_default_suppressions() { return "leak:libpocl.so\nleak:libLLVM\n"; }

}
