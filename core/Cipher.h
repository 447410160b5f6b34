#pragma once
// Whole-block AES-128 ECB enciphering under a key supplied by the caller (no key is built in).
// Buffers that encrypt and decrypt write hold getBufferSize(length) bytes.
#include <memory>

namespace fxx {

struct AES_ctx;

class Cipher {
public:
    // Keys the cipher with the first 16 bytes of the key. A shorter key (or a null one) is
    // padded with zero bytes rather than read past its end.
    Cipher(void const* key, int length);
    ~Cipher();
    Cipher(Cipher const&) = delete;
    Cipher& operator=(Cipher const&) = delete;

    // The length rounded up to a multiple of 16 (0 for lengths of 0 or less).
    int getBufferSize(int length) const;

    // For each block that getBufferSize(length) covers, in order: copies it from source to
    // destination and enciphers (deciphers) it there. Source and destination may be the same
    // buffer. Only `length` bytes are read from the source: a short last block is completed with
    // zero bytes, which is how every writer of enciphered data pads it.
    void encrypt(void const* source, void* destination, int length) const;
    void decrypt(void const* source, void* destination, int length) const;

private:
    std::unique_ptr<AES_ctx> ctx_;
};

}  // namespace fxx
