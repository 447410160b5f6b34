#pragma once
// SHA-256 (FIPS 180-4), incremental. One object per digest, used by one thread at a time.
#include <cstddef>
#include <cstdint>

namespace fxx {

class SHA256 {
public:
    static constexpr size_t kDigestSize = 32;
    static constexpr size_t kBlockSize = 64;

    SHA256() { init(); }

    // Starts a new digest.
    void init();
    // Adds bytes.
    void update(void const* data, size_t length);
    // Pads, processes the rest and writes the 32-byte digest. Call init() before reusing.
    void final(unsigned char* digest);
    // Processes whole 64-byte blocks.
    void transform(unsigned char const* data, size_t blocks);

private:
    unsigned char block_[2 * kBlockSize];
    size_t waiting_ = 0;     // bytes in block_
    uint64_t processed_ = 0; // bytes already compressed
    uint32_t h_[8];
};

}  // namespace fxx
