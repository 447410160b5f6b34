// Sanitizer defaults of every test program, and of the service program the tests start, in a
// sanitizer build (FXX_SANITIZE). Tests of allocation failure ask for impossible sizes and expect an
// answer, not an abort.
//
// AddressSanitizer (FXX_SANITIZE=ON): leak checking is off by default: PoCL's threads can bring
// LeakSanitizer down as a test program exits, and the OpenCL driver and its compiler keep
// allocations of their own for the life of the process (turn it on with
// ASAN_OPTIONS=detect_leaks=1; those allocations stay suppressed). The check that a block is freed
// at the size it was allocated with (new_delete_type_mismatch) is off: the OpenCL FFT library
// (libclFFT, which we call but do not build) deletes its plans' actions through a base class of
// another size when it is torn down (616 bytes made, 16 freed), which aborted at its exit every
// process that had made an OpenCL FFT plan; ASan cannot leave one library out of that check. ASan
// keeps no alternate signal stack of its own (use_sigaltstack): the OpenCL driver's compiler
// (libLLVM) gives the threads it compiles on a signal stack it allocates, which ASan took for its
// own at the thread's end and failed to unmap, aborting the process ("unable to unmap").
//
// ThreadSanitizer (FXX_SANITIZE=thread): the libraries we call but do not build (libvips and
// GLib, OpenCV and its TBB pool, the FFT library, the OpenCL driver) run threads of their own that
// it cannot see synchronise; their accesses are not reported, ours are. OpenCV's own frames are
// named by library (called_from_lib) and never by a race: rule, because our loop bodies run inside
// cv::parallel_for_ and a race of theirs must still be reported; the loop's hand-over to its
// workers is made visible below instead (tests/sanitizer checks both).
extern "C" {

char const* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=0:new_delete_type_mismatch=0:use_sigaltstack=0"; }

char const* __lsan_default_suppressions() { return "leak:libpocl.so\nleak:libLLVM\n"; }

char const* __tsan_default_options() { return "allocator_may_return_null=1:ignore_noninstrumented_modules=1"; }

// Their races show through our inlined standard-library code too (PoCL's compiler threads appending
// to the build log's string): a report with one of their frames on its stack is theirs.
char const* __tsan_default_suppressions() {
    return "called_from_lib:libvips.so\ncalled_from_lib:libglib-2.0.so\ncalled_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libtbb.so\ncalled_from_lib:libopencv_core.so\ncalled_from_lib:libclFFT.so\n"
           "called_from_lib:libpocl.so\n"
           "race:libpocl\nrace:libLLVM\nrace:libclFFT\nrace:libvips\nrace:libglib\nrace:libtbb\n";
}

}

#if defined(__SANITIZE_THREAD__)
// OpenCV's parallel loop hands its body to TBB's workers and joins them through synchronisation the
// sanitizer cannot see (neither library is instrumented), so the body's closure, written by the
// caller before the loop, and the rows the workers wrote, read by the caller after it, show as
// races in our own code, which no suppression can tell from a real one. The loop is wrapped here,
// in the program itself (calls bind to it before the library's), with the two edges the library
// really has: the caller's release before the loop, each stripe's acquire of it, each stripe's
// release at its end and the caller's acquire after the loop. Stripes get no edge among
// themselves: a race between two stripes (ours) is still reported. Nothing here is linked against
// OpenCV: the library's loop is found at run time, and a program without it never calls this.
#include <dlfcn.h>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace cv {

class Range;
class ParallelLoopBody {
public:
    virtual ~ParallelLoopBody() __attribute__((weak));
    virtual void operator()(Range const& range) const = 0;
};
void parallel_for_(Range const& range, ParallelLoopBody const& body, double nstripes);

}  // namespace cv

namespace {

class Edges final : public cv::ParallelLoopBody {
public:
    explicit Edges(cv::ParallelLoopBody const& body) : body_(body) {}
    ~Edges() override = default;
    void operator()(cv::Range const& range) const override {
        __tsan_acquire(const_cast<char*>(&start_));
        body_(range);
        __tsan_release(const_cast<char*>(&end_));
    }
    char start_ = 0, end_ = 0;

private:
    cv::ParallelLoopBody const& body_;
};

}  // namespace

void cv::parallel_for_(cv::Range const& range, cv::ParallelLoopBody const& body, double nstripes) {
    using Loop = void (*)(cv::Range const&, cv::ParallelLoopBody const&, double);
    static Loop const library = reinterpret_cast<Loop>(dlsym(RTLD_NEXT, "_ZN2cv13parallel_for_ERKNS_5RangeERKNS_16ParallelLoopBodyEd"));
    Edges edges(body);
    __tsan_release(&edges.start_);
    library(range, edges, nstripes);
    __tsan_acquire(&edges.end_);
}
#endif
