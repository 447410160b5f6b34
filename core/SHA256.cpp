/*
 * Hashes a message fed in pieces of any size by folding it, 64 bytes at a time, into eight 32-bit
 * state words. init loads the starting words, update sends whole blocks to transform and keeps a
 * tail of under 64 bytes in block_, and final pads that tail, compresses it and writes the state
 * out big-endian. The length put into the padding is processed_ plus waiting_, so both must stay
 * in step with the bytes consumed. After final the state is spent, and init must run before the
 * next message.
 */
#include "core/SHA256.h"

#include <algorithm>
#include <cstring>

namespace fxx {

namespace {

// First 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31: a count of 0 would shift left by 32, which is undefined for a 32-bit
// value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load32be(unsigned char const* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store32be(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

}  // namespace

void SHA256::init() {
    static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(h_, kInitial, sizeof h_);
    waiting_ = 0;
    processed_ = 0;
}

// Changes h_ but not processed_, so update and final add the bytes to the count themselves.
void SHA256::transform(unsigned char const* data, size_t blocks) {
    uint32_t w[64];
    for (size_t b = 0; b < blocks; ++b, data += kBlockSize) {
        for (int i = 0; i < 16; ++i) w[i] = load32be(data + 4 * i);
        // Each word is built from those 16, 15, 7 and 2 places back, so the schedule has to be
        // filled upwards. The sums wrap modulo 2^32, as the algorithm requires.
        for (int i = 16; i < 64; ++i) {
            uint32_t const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], bb = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t const S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            uint32_t const ch = (e & f) ^ (~e & g);
            uint32_t const t1 = h + S1 + ch + kK[i] + w[i];
            uint32_t const S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            uint32_t const maj = (a & bb) ^ (a & c) ^ (bb & c);
            uint32_t const t2 = S0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        h_[0] += a;
        h_[1] += bb;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }
}

void SHA256::update(void const* data, size_t length) {
    auto const* p = static_cast<unsigned char const*>(data);
    // A pending tail must be completed first to keep the bytes in order. With 60 waiting and 10
    // arriving, 4 finish the block and the other 6 become the new tail.
    if (waiting_ != 0) {
        size_t const take = std::min(kBlockSize - waiting_, length);
        std::memcpy(block_ + waiting_, p, take);
        waiting_ += take;
        p += take;
        length -= take;
        if (waiting_ < kBlockSize) return;
        transform(block_, 1);
        processed_ += kBlockSize;
        waiting_ = 0;
    }
    size_t const blocks = length / kBlockSize;
    if (blocks != 0) {
        transform(p, blocks);
        processed_ += blocks * kBlockSize;
        p += blocks * kBlockSize;
        length -= blocks * kBlockSize;
    }
    if (length != 0) {
        std::memcpy(block_, p, length);
        waiting_ = length;
    }
}

void SHA256::final(unsigned char* digest) {
    // The full 64-bit bit count, so messages of any length hash to the standard's digest.
    uint64_t const bits = (processed_ + waiting_) * 8;
    // Padding takes one 0x80 byte and eight length bytes, so a tail of 55 just fits one block (0
    // zero bytes between), while 56 needs a second block (63 zero bytes). This is why block_ has
    // room for two.
    size_t const padded = waiting_ < 56 ? kBlockSize : 2 * kBlockSize;
    block_[waiting_] = 0x80;
    std::memset(block_ + waiting_ + 1, 0, padded - 8 - waiting_ - 1);
    store32be(block_ + padded - 8, static_cast<uint32_t>(bits >> 32));
    store32be(block_ + padded - 4, static_cast<uint32_t>(bits));
    transform(block_, padded / kBlockSize);
    for (int i = 0; i < 8; ++i) store32be(digest + 4 * i, h_[i]);
    processed_ += padded;
    waiting_ = 0;
}

}  // namespace fxx
