/*
 * Compares three MurmurHash3 functions with fixed reference values, checks the 32-bit one against
 * a table of keys and seeds, and checks that a negative length counts as empty. The functions
 * share one signature, so HashFn lets the same code drive all three.
 */
#include "core/MurmurHash3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fxx::MurmurHash3_test {

namespace {

using HashFn = void (*)(void const*, int, uint32_t, void*);

// The reference suite's verification value: hash the keys {}, {0}, {0,1}, ... {0..254} with
// seed 256 - length, hash the concatenation of those results with seed 0, and read the first
// four bytes of that as a little-endian number.
uint32_t verificationValue(HashFn hash, int bytes) {
    uint8_t key[256];
    std::vector<uint8_t> hashes(size_t(bytes) * 256);
    for (int i = 0; i < 256; ++i) {
        key[i] = uint8_t(i);
        // Only the first i bytes are hashed, so key[i], just set, first counts in the next round.
        // For i = 3 and 4-byte results: key {0,1,2}, seed 253, result stored at offset 12.
        hash(key, i, uint32_t(256 - i), &hashes[size_t(i) * bytes]);
    }
    std::vector<uint8_t> final(bytes);
    hash(hashes.data(), int(hashes.size()), 0, final.data());
    // The bytes are widened before shifting, as a shift by 24 in int could reach the sign bit. E3
    // 7E F5 B0 reads as 0xB0F57EE3.
    return uint32_t(final[0]) | uint32_t(final[1]) << 8 | uint32_t(final[2]) << 16 | uint32_t(final[3]) << 24;
}

TEST(MurmurHash3, ReferenceVerificationValues) {
    EXPECT_EQ(verificationValue(fxx::MurmurHash3_x86_32, 4), 0xB0F57EE3u);
    EXPECT_EQ(verificationValue(fxx::MurmurHash3_x86_128, 16), 0xB3ECE62Au);
    EXPECT_EQ(verificationValue(fxx::MurmurHash3_x64_128, 16), 0x6384BA69u);
}

TEST(MurmurHash3, X86_32KnownResults) {
    struct Case {
        std::string key;
        uint32_t seed;
        uint32_t hash;
    };
    std::vector<Case> const cases = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xffffffff, 0x81F16F39},
        {std::string(4, '\0'), 0, 0x2362F9DE},
        {"\xff\xff\xff\xff", 0, 0x76293B50},
        {"!Ce\x87", 0, 0xF55B516B},
        {"!Ce", 0, 0x7E4A8634},
        {"!C", 0, 0xA0F7B07A},
        {"!", 0, 0x72661CF4},
        {"aaaa", 0x9747b28c, 0x5A97808A},
        {"Hello, world!", 0x9747b28c, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x2FA826CD},
    };
    for (auto const& c : cases) {
        uint32_t h = 0;
        fxx::MurmurHash3_x86_32(c.key.data(), int(c.key.size()), c.seed, &h);
        EXPECT_EQ(h, c.hash) << '"' << c.key << "\" seed " << c.seed;
    }
}

TEST(MurmurHash3, NegativeLengthHashesAsEmpty) {
    char const key[] = "abc";
    for (HashFn fn : {fxx::MurmurHash3_x86_32, fxx::MurmurHash3_x86_128, fxx::MurmurHash3_x64_128}) {
        // Both buffers start as zeros because the 32-bit hash fills only 4 of the 16 bytes
        // compared.
        uint8_t a[16] = {}, b[16] = {};
        fn(key, -5, 7, a);
        fn(key, 0, 7, b);
        EXPECT_EQ(std::memcmp(a, b, 16), 0);
    }
}

}  // namespace

}  // namespace fxx::MurmurHash3_test
