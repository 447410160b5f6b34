/*
 * Turns a byte string into a digest in three stages: whole blocks are mixed into the running
 * state, leftover bytes are padded with zeros and mixed in, and the length is folded in before a
 * final scramble. Words are assembled from and stored as single bytes, so neither alignment nor
 * processor byte order affects the digest. The constants, rotations and order of steps define the
 * result, so changing one makes new digests disagree with stored ones.
 */
#include "core/MurmurHash3.h"

#include <cstring>

namespace fxx {

namespace {

// r must stay within 1 to 31: at 0 the right shift would be by the full 32 bits, which is
// undefined.
inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Bytes 01 02 03 04 give 0x04030201. Widening before the shift keeps a high byte out of the sign
// bit of int.
inline uint32_t word32(uint8_t const* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t word64(uint8_t const* p) { return uint64_t(word32(p)) | uint64_t(word32(p + 4)) << 32; }

// Each step is reversible, so different inputs stay different; 0 maps to 0.
inline uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

inline uint64_t fmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

void storeWords32(void* out, uint32_t const* h, int n) {
    auto* o = static_cast<uint8_t*>(out);
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) o[4 * i + b] = static_cast<uint8_t>(h[i] >> (8 * b));
}

}  // namespace

void MurmurHash3_x86_32(void const* key, int length, uint32_t seed, void* out) {
    auto const* data = static_cast<uint8_t const*>(key);
    // With a length of 0 neither the loop nor the tail reads the key.
    size_t const len = length > 0 ? size_t(length) : 0;
    size_t const blocks = len / 4;
    uint32_t constexpr c1 = 0xcc9e2d51, c2 = 0x1b873593;
    uint32_t h1 = seed;

    for (size_t i = 0; i < blocks; ++i) {
        uint32_t k1 = word32(data + 4 * i);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    size_t const rest = len & 3;
    if (rest) {
        // The zeroed copy lets word32 read four bytes without running past the end of the key.
        uint8_t tail[4] = {};
        std::memcpy(tail, data + 4 * blocks, rest);
        uint32_t k1 = word32(tail);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // Separates keys that padding makes alike: the byte 61 and the bytes 61 00 share a tail word,
    // but their lengths 1 and 2 differ.
    h1 ^= uint32_t(len);
    h1 = fmix32(h1);
    storeWords32(out, &h1, 1);
}

void MurmurHash3_x86_128(void const* key, int length, uint32_t seed, void* out) {
    auto const* data = static_cast<uint8_t const*>(key);
    size_t const len = length > 0 ? size_t(length) : 0;
    size_t const blocks = len / 16;
    uint32_t constexpr c1 = 0x239b961b, c2 = 0xab0e9789, c3 = 0x38b34ae5, c4 = 0xa1e38b93;
    uint32_t h1 = seed, h2 = seed, h3 = seed, h4 = seed;

    // Each lane: multiply, rotate, multiply by the next constant, mix into its own hash word.
    auto lane1 = [&](uint32_t k) { k *= c1; k = rotl32(k, 15); k *= c2; h1 ^= k; };
    auto lane2 = [&](uint32_t k) { k *= c2; k = rotl32(k, 16); k *= c3; h2 ^= k; };
    auto lane3 = [&](uint32_t k) { k *= c3; k = rotl32(k, 17); k *= c4; h3 ^= k; };
    auto lane4 = [&](uint32_t k) { k *= c4; k = rotl32(k, 18); k *= c1; h4 ^= k; };

    for (size_t i = 0; i < blocks; ++i) {
        uint8_t const* b = data + 16 * i;
        lane1(word32(b));
        h1 = rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1b;
        lane2(word32(b + 4));
        h2 = rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747;
        lane3(word32(b + 8));
        h3 = rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35;
        lane4(word32(b + 12));
        // h1 already includes this block here, while h1 itself took in h2 from before the block,
        // so the four lanes cannot be reordered.
        h4 = rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17;
    }

    size_t const rest = len & 15;
    if (rest) {
        uint8_t tail[16] = {};
        std::memcpy(tail, data + 16 * blocks, rest);
        // Six leftover bytes run lanes 2 and 1 only. A skipped lane's word would be all padding,
        // and zero leaves its hash word unchanged.
        if (rest > 12) lane4(word32(tail + 12));
        if (rest > 8) lane3(word32(tail + 8));
        if (rest > 4) lane2(word32(tail + 4));
        lane1(word32(tail));
    }

    h1 ^= uint32_t(len); h2 ^= uint32_t(len); h3 ^= uint32_t(len); h4 ^= uint32_t(len);
    // h1 gathers the other three words and is then added back to them, so each output word depends
    // on all four lanes.
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    h1 = fmix32(h1); h2 = fmix32(h2); h3 = fmix32(h3); h4 = fmix32(h4);
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;

    uint32_t const h[4] = {h1, h2, h3, h4};
    storeWords32(out, h, 4);
}

void MurmurHash3_x64_128(void const* key, int length, uint32_t seed, void* out) {
    auto const* data = static_cast<uint8_t const*>(key);
    size_t const len = length > 0 ? size_t(length) : 0;
    size_t const blocks = len / 16;
    uint64_t constexpr c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
    uint64_t h1 = seed, h2 = seed;

    auto lane1 = [&](uint64_t k) { k *= c1; k = rotl64(k, 31); k *= c2; h1 ^= k; };
    auto lane2 = [&](uint64_t k) { k *= c2; k = rotl64(k, 33); k *= c1; h2 ^= k; };

    for (size_t i = 0; i < blocks; ++i) {
        uint8_t const* b = data + 16 * i;
        lane1(word64(b));
        h1 = rotl64(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
        lane2(word64(b + 8));
        // Adds the h1 just updated from this block, so lane 1 must finish first.
        h2 = rotl64(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
    }

    size_t const rest = len & 15;
    if (rest) {
        uint8_t tail[16] = {};
        std::memcpy(tail, data + 16 * blocks, rest);
        // With 11 leftover bytes the second word holds three of them and five zeros.
        if (rest > 8) lane2(word64(tail + 8));
        lane1(word64(tail));
    }

    h1 ^= uint64_t(len); h2 ^= uint64_t(len);
    h1 += h2; h2 += h1;
    h1 = fmix64(h1); h2 = fmix64(h2);
    h1 += h2; h2 += h1;

    auto* o = static_cast<uint8_t*>(out);
    for (int b = 0; b < 8; ++b) {
        o[b] = static_cast<uint8_t>(h1 >> (8 * b));
        o[8 + b] = static_cast<uint8_t>(h2 >> (8 * b));
    }
}

}  // namespace fxx
