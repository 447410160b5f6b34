// Sanitizer defaults of every test program, and of the service program the tests start, in a
// sanitizer build (FXX_SANITIZE). Tests of allocation failure ask for impossible sizes and expect an
// answer, not an abort.
//
// AddressSanitizer (FXX_SANITIZE=ON): leak checking is off by default: PoCL's threads can bring
// LeakSanitizer down as a test program exits, and the OpenCL driver and its compiler keep
// allocations of their own for the life of the process (turn it on with
// ASAN_OPTIONS=detect_leaks=1; those allocations stay suppressed).
//
// ThreadSanitizer (FXX_SANITIZE=thread): the libraries we call but do not build (libvips and
// GLib, OpenCV and its TBB pool, the FFT library, the OpenCL driver) run threads of their own that
// it cannot see synchronise; their accesses are not reported, ours are.
extern "C" {

char const* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=0"; }

char const* __lsan_default_suppressions() { return "leak:libpocl.so\nleak:libLLVM\n"; }

char const* __tsan_default_options() { return "allocator_may_return_null=1:ignore_noninstrumented_modules=1"; }

// Their races show through our inlined standard-library code too (PoCL's compiler threads appending
// to the build log's string): a report with one of their frames on its stack is theirs.
char const* __tsan_default_suppressions() {
    return "called_from_lib:libvips.so\ncalled_from_lib:libglib-2.0.so\ncalled_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libtbb.so\ncalled_from_lib:libclFFT.so\ncalled_from_lib:libpocl.so\n"
           "race:libpocl\nrace:libLLVM\nrace:libclFFT\nrace:libvips\nrace:libglib\nrace:libtbb\n";
}

}
