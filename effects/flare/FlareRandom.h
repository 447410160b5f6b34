#pragma once
// The seeded sequence that the randomised flare elements lay their shapes out from: xorshift64*
// with a fixed seeding, so the same parameter values give the same layout on every frame and on
// both engines. A value owned by one render; never shared between renders or threads.
#include <cmath>
#include <cstdint>

namespace fxx {

class FlareRandom {
public:
    static constexpr std::uint64_t kMultiplier = 0x2545F4914F6CDD1DULL;

    // The state from a seed s: s x 32768 in single precision, truncated towards zero to an integer,
    // XOR the multiplier (seeds are resolved in steps of 1 / 32768; 0 gives the multiplier itself).
    // Seeds that stored flares may carry outside any parameter range convert by a fixed rule: NaN
    // counts as 0, a negative product wraps as a 64-bit two's-complement integer, and products
    // beyond the 64-bit range saturate.
    explicit FlareRandom(float seed) : x_(seedState(seed)) {}

    static std::uint64_t seedState(float seed) {
        float const v = seed * 32768.0f;
        std::uint64_t n = 0;
        if (v != v)
            n = 0;
        else if (v >= 18446744073709551616.0f)
            n = ~std::uint64_t(0);
        else if (v >= 9223372036854775808.0f)
            n = std::uint64_t(v);
        else if (v > -9223372036854775808.0f)
            n = std::uint64_t(std::int64_t(v));
        else
            n = std::uint64_t(1) << 63;
        return n ^ kMultiplier;
    }

    // One xorshift step; returns the new state.
    std::uint64_t step() {
        x_ ^= x_ >> 12;
        x_ ^= x_ << 25;
        x_ ^= x_ >> 27;
        return x_;
    }

    // One step, then a draw in [0, 1]: the state times the multiplier (modulo 2^64) as a float,
    // times 2^-64 (2^64 - 1 counts as 0; 1 only when the product rounds up to 2^64).
    float next() {
        std::uint64_t r = step() * kMultiplier;
        if (r == ~std::uint64_t(0)) r = 0;
        return float(r) * 5.42101086e-20f;
    }

    std::uint64_t state() const { return x_; }

private:
    std::uint64_t x_;
};

}  // namespace fxx
