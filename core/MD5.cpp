/*
 * Computes MD5 digests of data that arrives in pieces of any length. A context is initialised, fed
 * through __md5_process_bytes and closed by __md5_finish_ctx; the buffer and stream functions run
 * that sequence on a context of their own. Whole 64-byte blocks go to compress straight from the
 * caller's data, while a remainder of fewer than 64 bytes waits in the context's buffer. total
 * counts only compressed bytes until the finish adds the waiting ones.
 */
#include "core/MD5.h"

#include <algorithm>
#include <cstring>

namespace fxx {

namespace {

// n must lie between 1 and 31, since shifting 32 bits by 32 is undefined; the amounts in kShift
// run from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built from single bytes, so neither the machine's byte order nor the alignment of p matters.
inline uint32_t load32le(unsigned char const* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32le(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row for each round of 16 steps; within a round the four amounts repeat.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void compress(md5_ctx* ctx, unsigned char const* block) {
    uint32_t X[16];
    for (int i = 0; i < 16; ++i) X[i] = load32le(block + 4 * i);
    uint32_t a = ctx->A, b = ctx->B, c = ctx->C, d = ctx->D;
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int k;
        int const round = i / 16;
        switch (round) {
        case 0: f = (b & c) | (~b & d); k = i; break;
        // Each round reads all sixteen words once, in its own order: here 1, 6, 11, 0 and so on.
        case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        // The four words change roles at each step. The old d is saved first, and a is overwritten
        // last because the sum for b still needs it.
        uint32_t const t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + X[k], kShift[round][i % 4]);
        a = t;
    }
    // Added to the words the block began with, not stored over them, as the algorithm requires;
    // this chains each block to those before it.
    ctx->A += a;
    ctx->B += b;
    ctx->C += c;
    ctx->D += d;
}

void addLength(md5_ctx* ctx, size_t length) {
    // Joined to 64 bits so the carry reaches the high word: a low word of 0xffffffc0 plus 64 gives
    // low 0 and high 1.
    uint64_t total = (uint64_t(ctx->total[1]) << 32 | ctx->total[0]) + uint64_t(length);
    ctx->total[0] = static_cast<uint32_t>(total);
    ctx->total[1] = static_cast<uint32_t>(total >> 32);
}

}  // namespace

void __md5_init_ctx(md5_ctx* ctx) {
    ctx->A = 0x67452301;
    ctx->B = 0xefcdab89;
    ctx->C = 0x98badcfe;
    ctx->D = 0x10325476;
    ctx->total[0] = ctx->total[1] = 0;
    ctx->buflen = 0;
}

// Does not look at the bytes waiting in the buffer, so a direct call belongs where buflen is 0;
// otherwise later bytes would be hashed before earlier ones.
void __md5_process_block(void const* data, size_t length, md5_ctx* ctx) {
    auto const* p = static_cast<unsigned char const*>(data);
    size_t const blocks = length / 64;
    for (size_t i = 0; i < blocks; ++i) compress(ctx, p + 64 * i);
    addLength(ctx, blocks * 64);
}

void __md5_process_bytes(void const* data, size_t length, md5_ctx* ctx) {
    auto const* p = static_cast<unsigned char const*>(data);
    if (length == 0) return;
    if (ctx->buflen != 0) {
        // With 10 bytes waiting and 100 arriving, 54 fill the block and the other 46 go on to wait
        // in the emptied buffer.
        size_t const take = std::min<size_t>(64 - ctx->buflen, length);
        std::memcpy(ctx->buffer + ctx->buflen, p, take);
        ctx->buflen += static_cast<uint32_t>(take);
        p += take;
        length -= take;
        if (ctx->buflen < 64) return;
        __md5_process_block(ctx->buffer, 64, ctx);
        ctx->buflen = 0;
    }
    // Clears the low six bits: of 200 bytes, 192 are compressed now and 8 wait.
    size_t const whole = length & ~size_t(63);
    if (whole != 0) {
        __md5_process_block(p, whole, ctx);
        p += whole;
        length -= whole;
    }
    if (length != 0) {
        std::memcpy(ctx->buffer, p, length);
        ctx->buflen = static_cast<uint32_t>(length);
    }
}

void* __md5_read_ctx(md5_ctx const* ctx, void* resbuf) {
    auto* out = static_cast<unsigned char*>(resbuf);
    store32le(out, ctx->A);
    store32le(out + 4, ctx->B);
    store32le(out + 8, ctx->C);
    store32le(out + 12, ctx->D);
    return resbuf;
}

void* __md5_finish_ctx(md5_ctx* ctx, void* resbuf) {
    uint32_t const waiting = ctx->buflen;
    addLength(ctx, waiting);
    // Taken before the padding goes in, since the length stored in the last block covers the
    // message alone.
    uint64_t const bits = (uint64_t(ctx->total[1]) << 32 | ctx->total[0]) << 3;
    // One 0x80 byte, zeros up to 56 mod 64, then the bit length: one block or two.
    uint32_t const padded = waiting < 56 ? 64 : 128;
    ctx->buffer[waiting] = 0x80;
    // With 55 bytes waiting this fill is empty and one block holds everything. With 56 the length
    // no longer fits, padded is 128 and the fill is 63 bytes.
    std::memset(ctx->buffer + waiting + 1, 0, padded - 8 - waiting - 1);
    store32le(ctx->buffer + padded - 8, static_cast<uint32_t>(bits));
    store32le(ctx->buffer + padded - 4, static_cast<uint32_t>(bits >> 32));
    // Calls compress directly, so the padding is not added to total.
    for (uint32_t off = 0; off < padded; off += 64) compress(ctx, ctx->buffer + off);
    // The chaining words keep the digest, so the context must be initialised again before another
    // message.
    ctx->buflen = 0;
    return __md5_read_ctx(ctx, resbuf);
}

void* __md5_buffer(char const* data, size_t length, void* resbuf) {
    md5_ctx ctx;
    __md5_init_ctx(&ctx);
    __md5_process_bytes(data, length, &ctx);
    return __md5_finish_ctx(&ctx, resbuf);
}

int __md5_stream(FILE* stream, void* resbuf) {
    md5_ctx ctx;
    __md5_init_ctx(&ctx);
    unsigned char piece[4096];
    for (;;) {
        size_t const n = std::fread(piece, 1, sizeof piece, stream);
        if (n != 0) __md5_process_bytes(piece, n, &ctx);
        // A short read means the end or an error, and only ferror tells which. On an error resbuf
        // is left unwritten.
        if (n < sizeof piece) {
            if (std::ferror(stream)) return 1;
            break;
        }
    }
    __md5_finish_ctx(&ctx, resbuf);
    return 0;
}

}  // namespace fxx
