#pragma once
// Stateless counter-based random values: each call maps a 32-bit seed or a 64-bit counter to one
// Philox4x32-10 block (four 32-bit words) and converts part of it. The value depends only on the
// argument, so pixel or element indices used as counters give the same pattern whatever the
// split of work over threads, and the same words as the OpenCL program "philoxRand".
//
// Counter and key built from the argument (all sums wrap modulo 2^32):
//   seed s:          counter (s, s + 0x10000000, s + 0x20000000, s + 0x30000000),
//                    key (s + 0xDEADBEEF, s + 0x12345678)
//   counter lo | hi: counter (lo, hi + 0x10000000, lo + 0x20000000, hi + 0x30000000),
//                    key (lo + 0xDEADBEEF, hi + 0x12345678)
// so seed s gives the block of counter s * 0x100000001.
//
// Floats: a word converted to float (round to nearest), times K = (1 - 2^-23) * 2^-32, so the
// largest word maps to 1 - 2^-23, never 1.0. The kernel program scales by 2^-32 instead (1.0
// reachable): a host value is the kernel's value times 1 - 2^-23.
#include <array>
#include <cmath>
#include <cstdint>

namespace fxx {
struct Box;
struct Point;
class Engine;
class Image;
}  // namespace fxx

struct PhiloxBlock {
    std::uint32_t w[4];
};

// One round: counter (c0, c1, c2, c3) with key (k0, k1) becomes
// (hi(P1) ^ c1 ^ k0, lo(P1), hi(P0) ^ c3 ^ k1, lo(P0)), P0 = 0xD2511F53 c0, P1 = 0xCD9E8D57 c2.
[[gnu::always_inline]] inline void philox4x32Round(std::uint32_t& c0, std::uint32_t& c1, std::uint32_t& c2, std::uint32_t& c3,
                            std::uint32_t k0, std::uint32_t k1) {
    std::uint64_t const p0 = std::uint64_t(0xD2511F53u) * c0;
    std::uint64_t const p1 = std::uint64_t(0xCD9E8D57u) * c2;
    c0 = std::uint32_t(p1 >> 32) ^ c1 ^ k0;
    c1 = std::uint32_t(p1);
    c2 = std::uint32_t(p0 >> 32) ^ c3 ^ k1;
    c3 = std::uint32_t(p0);
}

// Philox4x32-10: ten rounds, the key bumped by (0x9E3779B9, 0xBB67AE85) before every round but
// the first. Written out and always inlined, so that the counter stays in registers (a shared
// library would otherwise call it through its symbol table).
[[gnu::always_inline]] inline PhiloxBlock philox4x32(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                              std::uint32_t k0, std::uint32_t k1) {
    constexpr std::uint32_t kBump0 = 0x9E3779B9u, kBump1 = 0xBB67AE85u;
    philox4x32Round(c0, c1, c2, c3, k0, k1);
    philox4x32Round(c0, c1, c2, c3, k0 + 1 * kBump0, k1 + 1 * kBump1);
    philox4x32Round(c0, c1, c2, c3, k0 + 2 * kBump0, k1 + 2 * kBump1);
    philox4x32Round(c0, c1, c2, c3, k0 + 3 * kBump0, k1 + 3 * kBump1);
    philox4x32Round(c0, c1, c2, c3, k0 + 4 * kBump0, k1 + 4 * kBump1);
    philox4x32Round(c0, c1, c2, c3, k0 + 5 * kBump0, k1 + 5 * kBump1);
    philox4x32Round(c0, c1, c2, c3, k0 + 6 * kBump0, k1 + 6 * kBump1);
    philox4x32Round(c0, c1, c2, c3, k0 + 7 * kBump0, k1 + 7 * kBump1);
    philox4x32Round(c0, c1, c2, c3, k0 + 8 * kBump0, k1 + 8 * kBump1);
    philox4x32Round(c0, c1, c2, c3, k0 + 9 * kBump0, k1 + 9 * kBump1);
    return PhiloxBlock{{c0, c1, c2, c3}};
}

inline PhiloxBlock philoxBlock(std::uint32_t seed) {
    return philox4x32(seed, seed + 0x10000000u, seed + 0x20000000u, seed + 0x30000000u, seed + 0xDEADBEEFu,
                      seed + 0x12345678u);
}
inline PhiloxBlock philoxBlock(std::uint64_t counter) {
    std::uint32_t const lo = std::uint32_t(counter), hi = std::uint32_t(counter >> 32);
    return philox4x32(lo, hi + 0x10000000u, lo + 0x20000000u, hi + 0x30000000u, lo + 0xDEADBEEFu, hi + 0x12345678u);
}

// K: 0x2F7FFFFE as float bits.
inline constexpr float kPhiloxFloatScale = 0x1.fffffcp-33f;  // 2.3283062e-10
inline float philoxWordToFloat(std::uint32_t w) { return float(w) * kPhiloxFloatScale; }

namespace philox_detail {
inline float bipolar(PhiloxBlock const& b) { return 2.0f * (float(b.w[0]) * 0x1p-32f) - 1.0f; }
// lo + floor(n u), n = hi - lo + 1, in float; saturated into the int range (only far ranges reach
// past it).
inline int inRange(PhiloxBlock const& b, int lo, int hi) {
    float const u = philoxWordToFloat(b.w[0]);
    int const n = int(std::int64_t(hi) - lo + 1);  // wraps like the int arithmetic it stands for
    float const v = float(lo) + std::floor(float(n) * u);
    if (!(v > -2147483648.0f)) return v < 0 ? -2147483647 - 1 : 0;
    if (v >= 2147483648.0f) return 2147483647;
    return int(v);
}
inline std::array<std::uint8_t, 4> bytes(PhiloxBlock const& b) {
    return {std::uint8_t(b.w[0]), std::uint8_t(b.w[1]), std::uint8_t(b.w[2]), std::uint8_t(b.w[3])};
}
inline std::uint16_t int15(std::uint32_t w) { return std::uint16_t(std::floor(philoxWordToFloat(w) * 32769.0f)); }
inline std::array<std::uint16_t, 4> int15x4(PhiloxBlock const& b) {
    return {int15(b.w[0]), int15(b.w[1]), int15(b.w[2]), int15(b.w[3])};
}
// The low byte of each word, not its low 16 bits.
inline std::array<std::uint16_t, 4> lowBytes(PhiloxBlock const& b) {
    return {std::uint16_t(b.w[0] & 0xFFu), std::uint16_t(b.w[1] & 0xFFu), std::uint16_t(b.w[2] & 0xFFu),
            std::uint16_t(b.w[3] & 0xFFu)};
}
inline std::array<float, 4> floats(PhiloxBlock const& b) {
    return {philoxWordToFloat(b.w[0]), philoxWordToFloat(b.w[1]), philoxWordToFloat(b.w[2]), philoxWordToFloat(b.w[3])};
}
}  // namespace philox_detail

// Every function comes in a 32-bit seed form and a 64-bit counter form; each costs one block.
// [0, 1): w0 K.
inline float PhiloxRandFloat(std::uint32_t seed) { return philoxWordToFloat(philoxBlock(seed).w[0]); }
inline float PhiloxRandFloat(std::uint64_t counter) { return philoxWordToFloat(philoxBlock(counter).w[0]); }
// [-1, 1]: 2 (w0 2^-32) - 1; exactly 1 for words from 2^32 - 128 up.
inline float PhiloxRandFloatBipolar(std::uint32_t seed) { return philox_detail::bipolar(philoxBlock(seed)); }
inline float PhiloxRandFloatBipolar(std::uint64_t counter) { return philox_detail::bipolar(philoxBlock(counter)); }
// lo + floor((hi - lo + 1) u) with u = w0 K: lo itself when hi = lo, lo or below when hi < lo.
inline int PhiloxRandInt(std::uint32_t seed, int lo, int hi) { return philox_detail::inRange(philoxBlock(seed), lo, hi); }
inline int PhiloxRandInt(std::uint64_t counter, int lo, int hi) {
    return philox_detail::inRange(philoxBlock(counter), lo, hi);
}
inline std::uint8_t PhiloxRand8Bits(std::uint32_t seed) { return std::uint8_t(philoxBlock(seed).w[0]); }
inline std::uint8_t PhiloxRand8Bits(std::uint64_t counter) { return std::uint8_t(philoxBlock(counter).w[0]); }
inline std::uint16_t PhiloxRand16Bits(std::uint32_t seed) { return std::uint16_t(philoxBlock(seed).w[0]); }
inline std::uint16_t PhiloxRand16Bits(std::uint64_t counter) { return std::uint16_t(philoxBlock(counter).w[0]); }
inline std::uint32_t PhiloxRand32Bits(std::uint32_t seed) { return philoxBlock(seed).w[0]; }
inline std::uint32_t PhiloxRand32Bits(std::uint64_t counter) { return philoxBlock(counter).w[0]; }
// w0 in the high half, w1 in the low half.
inline std::uint64_t PhiloxRand64Bits(std::uint32_t seed) {
    PhiloxBlock const b = philoxBlock(seed);
    return (std::uint64_t(b.w[0]) << 32) | b.w[1];
}
inline std::uint64_t PhiloxRand64Bits(std::uint64_t counter) {
    PhiloxBlock const b = philoxBlock(counter);
    return (std::uint64_t(b.w[0]) << 32) | b.w[1];
}
// Component i from word i.
inline std::array<std::uint8_t, 4> PhiloxRandInt8_4(std::uint32_t seed) { return philox_detail::bytes(philoxBlock(seed)); }
inline std::array<std::uint8_t, 4> PhiloxRandInt8_4(std::uint64_t counter) {
    return philox_detail::bytes(philoxBlock(counter));
}
// floor(wi K 32769): 0 ... 32768 inclusive.
inline std::array<std::uint16_t, 4> PhiloxRandInt15_4(std::uint32_t seed) {
    return philox_detail::int15x4(philoxBlock(seed));
}
inline std::array<std::uint16_t, 4> PhiloxRandInt15_4(std::uint64_t counter) {
    return philox_detail::int15x4(philoxBlock(counter));
}
// wi & 0xFF: the low byte of each word (kept so: the patterns users made depend on it).
inline std::array<std::uint16_t, 4> PhiloxRandInt16_4(std::uint32_t seed) {
    return philox_detail::lowBytes(philoxBlock(seed));
}
inline std::array<std::uint16_t, 4> PhiloxRandInt16_4(std::uint64_t counter) {
    return philox_detail::lowBytes(philoxBlock(counter));
}
inline std::array<float, 4> PhiloxRandFloat_4(std::uint32_t seed) { return philox_detail::floats(philoxBlock(seed)); }
inline std::array<float, 4> PhiloxRandFloat_4(std::uint64_t counter) {
    return philox_detail::floats(philoxBlock(counter));
}

namespace fxx {

// White noise into a one-channel float host image: pixel (x, y) of the box (clipped to the data
// box) takes PhiloxRandFloat(seed + (y - centre.y) * 16384 + (x - centre.x)), in 32-bit unsigned
// arithmetic. Rows run in parallel bands; other images are refused with an Exception.
void philoxWhiteNoise(Image& image, Box const& box, std::uint32_t seed, Point const& centre);

// The same seeds through the kernel "philoxRand.generateWhiteNoiseImage" into a device image of
// the OpenCL engine: all four channels of each pixel from one block, each word scaled by 2^-32.
// Throws ocl::Exception when the engine is not the OpenCL engine or the kernel is missing.
void oclPhiloxWhiteNoise(Engine& engine, Image& image, Box const& box, std::uint32_t seed, Point const& centre);

}  // namespace fxx
