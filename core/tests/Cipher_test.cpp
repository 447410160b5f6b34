#include "core/Cipher.h"
#include "tests/support/Hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace fxx::Cipher_test {

namespace {

using fxx::test::fromHex;
using fxx::test::toHex;

auto const kKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");

TEST(Cipher, BufferSize) {
    fxx::Cipher const c(kKey.data(), 16);
    std::pair<int, int> const cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {-1, 0}};
    for (auto [length, size] : cases) EXPECT_EQ(c.getBufferSize(length), size) << length;
}

// Whole-block ECB under the caller's key: SP 800-38A F.1.1.
TEST(Cipher, EnciphersBlocksInEcbMode) {
    auto const plain = fromHex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51");
    fxx::Cipher const c(kKey.data(), 16);
    std::vector<uint8_t> out(32);
    c.encrypt(plain.data(), out.data(), 32);
    EXPECT_EQ(toHex(out), "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf");
    std::vector<uint8_t> back(32);
    c.decrypt(out.data(), back.data(), 32);
    EXPECT_EQ(back, plain);

    // In place gives the same.
    auto inPlace = plain;
    c.encrypt(inPlace.data(), inPlace.data(), 32);
    EXPECT_EQ(inPlace, out);
}

TEST(Cipher, EqualBlocksEncipherAlikeAndRoundTrip) {
    fxx::Cipher const c(kKey.data(), 16);
    std::vector<uint8_t> plain(48);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i % 16 * 7);
    std::vector<uint8_t> enc(48), dec(48);
    c.encrypt(plain.data(), enc.data(), 48);
    EXPECT_EQ(std::memcmp(enc.data(), enc.data() + 16, 16), 0);
    EXPECT_EQ(std::memcmp(enc.data(), enc.data() + 32, 16), 0);
    EXPECT_NE(std::memcmp(enc.data(), plain.data(), 16), 0);
    c.decrypt(enc.data(), dec.data(), 48);
    EXPECT_EQ(dec, plain);
}

TEST(Cipher, ShortLastBlockIsPaddedWithZeros) {
    fxx::Cipher const c(kKey.data(), 16);
    // Five bytes of plain data; the source holds only those five.
    uint8_t const plain[5] = {1, 2, 3, 4, 5};
    std::vector<uint8_t> enc(c.getBufferSize(5), 0xEE);
    c.encrypt(plain, enc.data(), 5);
    // Oracle: the padded block enciphered by hand.
    uint8_t padded[16] = {1, 2, 3, 4, 5};
    uint8_t expected[16];
    c.encrypt(padded, expected, 16);
    EXPECT_EQ(toHex(enc), toHex(expected, 16));

    std::vector<uint8_t> dec(16);
    c.decrypt(enc.data(), dec.data(), 16);
    EXPECT_EQ(toHex(dec), toHex(padded, 16));

    // Nothing happens for a length of 0.
    uint8_t untouched[16];
    std::memset(untouched, 0x5A, 16);
    c.encrypt(plain, untouched, 0);
    EXPECT_EQ(untouched[0], 0x5A);
}

TEST(Cipher, KeyShorterThanSixteenBytesIsZeroPadded) {
    uint8_t const shortKey[3] = {0x2b, 0x7e, 0x15};
    uint8_t const padded[16] = {0x2b, 0x7e, 0x15};
    fxx::Cipher const a(shortKey, 3), b(padded, 16);
    uint8_t block[16] = {}, x[16], y[16];
    a.encrypt(block, x, 16);
    b.encrypt(block, y, 16);
    EXPECT_EQ(toHex(x, 16), toHex(y, 16));
}

}  // namespace

}  // namespace fxx::Cipher_test
