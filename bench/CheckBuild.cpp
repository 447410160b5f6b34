// Linked into every benchmark program of a check build (-DFXX_BENCH_CHECK=ON, the test script's):
// one line before anything runs, so that no one quotes what such a program prints. Its own code is
// compiled without optimisation, and so are the out-of-line copies of inline functions (the
// standard containers' and strings' members) that it exports: the dynamic linker binds the
// libraries' calls of those functions to the program's copies, so even the libraries' work runs
// slower there (the host road's plug-in state took 1.4 ms a frame in such a build, 0.76 ms in a
// release one).
#include <cstdio>

namespace {

struct CheckBuildNote {
    CheckBuildNote() {
        std::fprintf(stderr,
                     "note: this benchmark program was built for checking (FXX_BENCH_CHECK): its times are not the "
                     "bench's; time it in a build without -DFXX_BENCH_CHECK=ON\n");
    }
} const note;

}  // namespace
