#pragma once
// FXX_CLONES: a function built twice, for AVX2 and for the SSE floor, the one this processor runs
// chosen when the program loads (GCC's target_clones). Built for the floor only where that choice
// cannot be made: clang does not clone function templates (the fuzz builds use it), and under
// ThreadSanitizer the loader runs the choosers before the sanitizer's runtime has started, which
// brings every program down before main.
#if defined(__clang__) || defined(__SANITIZE_THREAD__)
#define FXX_CLONES
#else
#define FXX_CLONES __attribute__((target_clones("avx2", "default")))
#endif
