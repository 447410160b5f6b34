/*
 * Applies the AES block functions to a buffer of any length, one independent block at a time. The
 * constructor expands the key once; encrypt and decrypt then only read the context.
 */
#include "core/Cipher.h"

#include "core/AES.h"

#include <algorithm>
#include <cstring>

namespace fxx {

namespace {

template <class Op>
void eachBlock(void const* source, void* destination, int length, Op op) {
    if (length <= 0) return;
    auto const* src = static_cast<uint8_t const*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    size_t const n = size_t(length);
    for (size_t off = 0; off < n; off += AES_BLOCKLEN) {
        // Working in a zeroed local block allows source and destination to be the same buffer and
        // supplies the padding: with length 20, the second pass reads 4 bytes, adds 12 zeros and
        // writes all 16.
        uint8_t block[AES_BLOCKLEN] = {};
        std::memcpy(block, src + off, std::min(AES_BLOCKLEN, n - off));
        op(block);
        std::memcpy(dst + off, block, AES_BLOCKLEN);
    }
}

}  // namespace

Cipher::Cipher(void const* key, int length) : ctx_(std::make_unique<AES_ctx>()) {
    uint8_t k[AES_KEYLEN] = {};
    if (key && length > 0) std::memcpy(k, key, std::min<size_t>(AES_KEYLEN, size_t(length)));
    AES_init_ctx(ctx_.get(), k);
}

Cipher::~Cipher() = default;

int Cipher::getBufferSize(int length) const {
    if (length <= 0) return 0;
    // Adding 15 and clearing the low four bits rounds up: 17 becomes 32, and 16 stays 16.
    return int((int64_t(length) + 15) & ~int64_t(15));
}

void Cipher::encrypt(void const* source, void* destination, int length) const {
    AES_ctx const* ctx = ctx_.get();
    eachBlock(source, destination, length, [ctx](uint8_t* b) { AES_ECB_encrypt(ctx, b); });
}

void Cipher::decrypt(void const* source, void* destination, int length) const {
    AES_ctx const* ctx = ctx_.get();
    eachBlock(source, destination, length, [ctx](uint8_t* b) { AES_ECB_decrypt(ctx, b); });
}

}  // namespace fxx
