#pragma once
// How many threads the imaging kernels split their work over. By default every hardware thread;
// tests and benchmarks lower it to check that results do not depend on it and to compare with
// other libraries at equal thread counts.
namespace fxx::imaging {

// The worker count to hand to fxx::Parallel (-1: one band per hardware thread).
int parallelWorkers();
// The threads that share the kernels' work: the limit where one is set, else every hardware thread.
int parallelThreads();
// The worker count to hand to fxx::Parallel for `bandsPerThread` bands a thread, each taken by
// whichever thread comes free: where passes' rows cost unevenly, one band a thread fixed beforehand
// leaves the others waiting on the slowest.
inline int sharedBandWorkers(int bandsPerThread) { return parallelThreads() * bandsPerThread - 1; }

// Limits the kernels to `threads` threads (at least 1) while the object lives.
class ScopedThreadLimit {
public:
    explicit ScopedThreadLimit(int threads);
    ~ScopedThreadLimit();
    ScopedThreadLimit(ScopedThreadLimit const&) = delete;
    ScopedThreadLimit& operator=(ScopedThreadLimit const&) = delete;

private:
    int previous_;
};

}  // namespace fxx::imaging
