#pragma once
// AES-128 block cipher (FIPS-197) with the ECB, CBC and CTR modes of operation (SP 800-38A).
// Buffers are enciphered in place. No global state: one context per user, one thread at a time.
#include <cstddef>
#include <cstdint>

namespace fxx {

constexpr size_t AES_BLOCKLEN = 16;
constexpr size_t AES_KEYLEN = 16;
constexpr size_t AES_keyExpSize = 176;

struct AES_ctx {
    uint8_t RoundKey[AES_keyExpSize];  // 11 round keys
    uint8_t Iv[AES_BLOCKLEN];          // chaining vector (CBC) or counter (CTR)
};

void AES_init_ctx(AES_ctx* ctx, uint8_t const* key);
void AES_init_ctx_iv(AES_ctx* ctx, uint8_t const* key, uint8_t const* iv);
void AES_ctx_set_iv(AES_ctx* ctx, uint8_t const* iv);

// One 16-byte block.
void AES_ECB_encrypt(AES_ctx const* ctx, uint8_t* block);
void AES_ECB_decrypt(AES_ctx const* ctx, uint8_t* block);

// Whole blocks only: trailing bytes beyond the last multiple of 16 are left untouched.
// Afterwards the vector is the last ciphertext block written (encrypt) or read (decrypt).
void AES_CBC_encrypt_buffer(AES_ctx* ctx, uint8_t* buffer, size_t length);
void AES_CBC_decrypt_buffer(AES_ctx* ctx, uint8_t* buffer, size_t length);

// Counter mode over any length (the same call enciphers and deciphers). The vector is the
// 128-bit counter, incremented as a big-endian number after each block, a short last block
// included, so a following call starts at a fresh counter block.
void AES_CTR_xcrypt_buffer(AES_ctx* ctx, uint8_t* buffer, size_t length);

}  // namespace fxx
