/*
 * Seeds the generator's state and twists it in place, a block at a time, for the inline draws to
 * consume.
 */
#include "imaging/MersenneRandom.h"

namespace fxx {

void MersenneRandom::initialize(std::uint32_t seed) {
    state_[0] = seed != 0 ? 2u * seed + 1u : kDefaultSeed;
    for (int i = 1; i < N; ++i) state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + std::uint32_t(i);
    next_ = 0;
    left_ = 0;
}

void MersenneRandom::reload() {
    auto mix = [](std::uint32_t hi, std::uint32_t lo) {
        std::uint32_t y = (hi & 0x80000000u) | (lo & 0x7FFFFFFFu);
        return (y >> 1) ^ ((lo & 1u) ? 0x9908B0DFu : 0u);
    };
    int k = 0;
    for (; k < N - M; ++k) state_[k] = state_[k + M] ^ mix(state_[k], state_[k + 1]);
    // Reads words this pass has already twisted, so k must ascend.
    for (; k < N - 1; ++k) state_[k] = state_[k + M - N] ^ mix(state_[k], state_[k + 1]);
    state_[N - 1] = state_[M - 1] ^ mix(state_[N - 1], state_[0]);
    next_ = 0;
    // One less than N, as the draw that triggered the reload takes a word itself.
    left_ = N - 1;
}

}  // namespace fxx
