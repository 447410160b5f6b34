/*
 * Expands a 16-byte key into a context and runs AES-128 on blocks in place, with the chaining and
 * counter modes built on the single-block functions. Key expansion and rounds read substitution
 * tables built on first use and constant afterwards. A context needs its key before any block is
 * processed, and its vector too before CBC or CTR, since AES_init_ctx does not set one.
 */
#include "core/AES.h"

#include <cstring>

namespace fxx {

namespace {

constexpr int kRounds = 10;

// The S-box of FIPS-197 and its inverse, computed once from the field inverse and the affine map
// rather than typed in.
struct SBoxes {
    uint8_t fwd[256];
    uint8_t inv[256];

    SBoxes() {
        // p runs over the multiplicative group by powers of 3, q over the inverses by powers of 1/3.
        uint8_t p = 1, q = 1;
        // Each pass multiplies p by 3 and divides q by 3, so q stays the inverse of p: the first
        // pass gives p = 3, q = 0xF6 and fwd[3] = 0x7B. Powers of 3 visit all 255 non-zero bytes
        // before p returns to 1, its starting value, so the test has to come last.
        do {
            p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
            q ^= static_cast<uint8_t>(q << 1);
            q ^= static_cast<uint8_t>(q << 2);
            q ^= static_cast<uint8_t>(q << 4);
            if (q & 0x80) q ^= 0x09;
            uint8_t const x = static_cast<uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4));
            fwd[p] = static_cast<uint8_t>(x ^ 0x63);
        } while (p != 1);
        // Zero has no inverse and p never reaches it; its entry is the affine constant alone, set
        // before the inverse table is filled from fwd.
        fwd[0] = 0x63;
        for (int i = 0; i < 256; ++i) inv[fwd[i]] = static_cast<uint8_t>(i);
    }

    static uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }
};

SBoxes const& boxes() {
    static SBoxes const b;
    return b;
}

inline uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add product in the field: mul(0x57, 0x13) adds 0x57, 0xAE and 0x07 for bits 0, 1 and
// 4, giving 0xFE.
inline uint8_t mul(uint8_t x, uint8_t y) {
    uint8_t r = 0;
    while (y) {
        if (y & 1) r ^= x;
        x = xtime(x);
        y >>= 1;
    }
    return r;
}

// State bytes in input order: byte r + 4c is row r, column c.
void addRoundKey(uint8_t* s, uint8_t const* rk) {
    for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
}

void subBytes(uint8_t* s, uint8_t const* box) {
    for (int i = 0; i < 16; ++i) s[i] = box[s[i]];
}

// Row r moves r columns to the left (encrypt) or right (decrypt).
void shiftRows(uint8_t* s, bool inverse) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // In row 1, column 0 is filled from column 1 to encrypt and from column 3 to decrypt;
            // the + 4 keeps the remainder from going negative.
            int const from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
            t[r + 4 * c] = s[r + 4 * from];
        }
    std::memcpy(s, t, 16);
}

void mixColumns(uint8_t* s, bool inverse) {
    // Rows of the circulant matrix: {02 03 01 01} or its inverse {0e 0b 0d 09}.
    uint8_t const m[4] = {static_cast<uint8_t>(inverse ? 0x0e : 0x02), static_cast<uint8_t>(inverse ? 0x0b : 0x03),
                          static_cast<uint8_t>(inverse ? 0x0d : 0x01), static_cast<uint8_t>(inverse ? 0x09 : 0x01)};
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        // Every output byte depends on all four inputs, so the column is copied before it is
        // overwritten.
        uint8_t const a[4] = {col[0], col[1], col[2], col[3]};
        for (int r = 0; r < 4; ++r)
            col[r] = static_cast<uint8_t>(mul(a[0], m[(4 - r) % 4]) ^ mul(a[1], m[(5 - r) % 4]) ^
                                          mul(a[2], m[(6 - r) % 4]) ^ mul(a[3], m[(7 - r) % 4]));
    }
}

void xorBlock(uint8_t* dst, uint8_t const* src) {
    for (size_t i = 0; i < AES_BLOCKLEN; ++i) dst[i] ^= src[i];
}

}  // namespace

void AES_init_ctx(AES_ctx* ctx, uint8_t const* key) {
    uint8_t const* sbox = boxes().fwd;
    uint8_t* w = ctx->RoundKey;
    std::memcpy(w, key, AES_KEYLEN);
    uint8_t rcon = 1;
    for (size_t i = AES_KEYLEN; i < AES_keyExpSize; i += 4) {
        uint8_t t[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
        // The first word of each round key is rotated, substituted and given the round constant.
        // This happens ten times, at i = 16 to 160, with rcon running 1, 2, 4 up to 0x80, then
        // 0x1B and 0x36.
        if (i % AES_KEYLEN == 0) {
            uint8_t const first = t[0];
            t[0] = static_cast<uint8_t>(sbox[t[1]] ^ rcon);
            t[1] = sbox[t[2]];
            t[2] = sbox[t[3]];
            t[3] = sbox[first];
            rcon = xtime(rcon);
        }
        for (int k = 0; k < 4; ++k) w[i + k] = static_cast<uint8_t>(w[i + k - AES_KEYLEN] ^ t[k]);
    }
}

void AES_init_ctx_iv(AES_ctx* ctx, uint8_t const* key, uint8_t const* iv) {
    AES_init_ctx(ctx, key);
    AES_ctx_set_iv(ctx, iv);
}

void AES_ctx_set_iv(AES_ctx* ctx, uint8_t const* iv) { std::memcpy(ctx->Iv, iv, AES_BLOCKLEN); }

void AES_ECB_encrypt(AES_ctx const* ctx, uint8_t* block) {
    uint8_t const* sbox = boxes().fwd;
    addRoundKey(block, ctx->RoundKey);
    for (int round = 1; round <= kRounds; ++round) {
        subBytes(block, sbox);
        shiftRows(block, false);
        if (round != kRounds) mixColumns(block, false);
        addRoundKey(block, ctx->RoundKey + 16 * round);
    }
}

void AES_ECB_decrypt(AES_ctx const* ctx, uint8_t* block) {
    uint8_t const* inv = boxes().inv;
    addRoundKey(block, ctx->RoundKey + 16 * kRounds);
    // Undoes the encryption rounds from last to first. The round key is removed before the columns
    // are unmixed, so the encryption key schedule serves unchanged.
    for (int round = kRounds - 1; round >= 0; --round) {
        shiftRows(block, true);
        subBytes(block, inv);
        addRoundKey(block, ctx->RoundKey + 16 * round);
        if (round != 0) mixColumns(block, true);
    }
}

void AES_CBC_encrypt_buffer(AES_ctx* ctx, uint8_t* buffer, size_t length) {
    for (size_t off = 0; off + AES_BLOCKLEN <= length; off += AES_BLOCKLEN) {
        uint8_t* block = buffer + off;
        xorBlock(block, ctx->Iv);
        AES_ECB_encrypt(ctx, block);
        std::memcpy(ctx->Iv, block, AES_BLOCKLEN);
    }
}

void AES_CBC_decrypt_buffer(AES_ctx* ctx, uint8_t* buffer, size_t length) {
    uint8_t cipherText[AES_BLOCKLEN];
    for (size_t off = 0; off + AES_BLOCKLEN <= length; off += AES_BLOCKLEN) {
        uint8_t* block = buffer + off;
        // Deciphering in place destroys the ciphertext, which is still needed as the vector for
        // the next block.
        std::memcpy(cipherText, block, AES_BLOCKLEN);
        AES_ECB_decrypt(ctx, block);
        xorBlock(block, ctx->Iv);
        std::memcpy(ctx->Iv, cipherText, AES_BLOCKLEN);
    }
}

void AES_CTR_xcrypt_buffer(AES_ctx* ctx, uint8_t* buffer, size_t length) {
    uint8_t stream[AES_BLOCKLEN];
    for (size_t off = 0; off < length; off += AES_BLOCKLEN) {
        std::memcpy(stream, ctx->Iv, AES_BLOCKLEN);
        AES_ECB_encrypt(ctx, stream);
        size_t const n = length - off < AES_BLOCKLEN ? length - off : AES_BLOCKLEN;
        for (size_t i = 0; i < n; ++i) buffer[off + i] ^= stream[i];
        // The carry moves left only while bytes wrap: a counter ending 00 FF becomes 01 00. Unused
        // stream bytes are dropped, so data split across calls matches a single call only when the
        // pieces before the last are multiples of 16 bytes.
        for (int i = AES_BLOCKLEN - 1; i >= 0; --i)
            if (++ctx->Iv[i] != 0) break;
    }
}

}  // namespace fxx
