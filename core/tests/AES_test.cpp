#include "core/AES.h"
#include "tests/support/Hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace fxx::AES_test {

namespace {

using fxx::test::fromHex;
using fxx::test::hexText;
using fxx::test::toHex;

// SP 800-38A, appendix F: one key and four plaintext blocks for every mode.
auto const kKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
auto const kPlain = fromHex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

TEST(AES, BlockCipherVectors) {
    struct Vector {
        char const* key;
        char const* plain;
        char const* cipher;
    };
    Vector const vectors[] = {
        // FIPS-197 appendices B and C.1.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    for (auto const& v : vectors) {
        fxx::AES_ctx ctx;
        fxx::AES_init_ctx(&ctx, fromHex(v.key).data());
        auto block = fromHex(v.plain);
        fxx::AES_ECB_encrypt(&ctx, block.data());
        EXPECT_EQ(toHex(block), v.cipher);
        fxx::AES_ECB_decrypt(&ctx, block.data());
        EXPECT_EQ(toHex(block), v.plain);
    }
}

TEST(AES, KeyExpansion) {
    // FIPS-197 appendix A.1: the last round key of the expansion of kKey.
    fxx::AES_ctx ctx;
    fxx::AES_init_ctx(&ctx, kKey.data());
    EXPECT_EQ(toHex(ctx.RoundKey + 160, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
    EXPECT_EQ(toHex(ctx.RoundKey, 16), toHex(kKey));
}

TEST(AES, Ecb) {
    auto const expected = hexText(
        "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
        "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4");
    fxx::AES_ctx ctx;
    fxx::AES_init_ctx(&ctx, kKey.data());
    auto data = kPlain;
    for (size_t off = 0; off < data.size(); off += 16) fxx::AES_ECB_encrypt(&ctx, data.data() + off);
    EXPECT_EQ(toHex(data), expected);
    for (size_t off = 0; off < data.size(); off += 16) fxx::AES_ECB_decrypt(&ctx, data.data() + off);
    EXPECT_EQ(data, kPlain);
}

TEST(AES, Cbc) {
    auto const iv = fromHex("000102030405060708090a0b0c0d0e0f");
    auto const expected = fromHex(
        "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
    fxx::AES_ctx ctx;
    fxx::AES_init_ctx_iv(&ctx, kKey.data(), iv.data());
    auto data = kPlain;
    // Two calls chain as one: the vector carries the last ciphertext block over.
    fxx::AES_CBC_encrypt_buffer(&ctx, data.data(), 16);
    fxx::AES_CBC_encrypt_buffer(&ctx, data.data() + 16, 48);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(toHex(ctx.Iv, 16), toHex(expected.data() + 48, 16));

    fxx::AES_ctx_set_iv(&ctx, iv.data());
    fxx::AES_CBC_decrypt_buffer(&ctx, data.data(), 32);
    fxx::AES_CBC_decrypt_buffer(&ctx, data.data() + 32, 32);
    EXPECT_EQ(data, kPlain);
    EXPECT_EQ(toHex(ctx.Iv, 16), toHex(expected.data() + 48, 16));
}

TEST(AES, CbcLeavesAShortTailUntouched) {
    fxx::AES_ctx ctx;
    fxx::AES_init_ctx_iv(&ctx, kKey.data(), fromHex("000102030405060708090a0b0c0d0e0f").data());
    auto data = kPlain;
    data.resize(21);
    fxx::AES_CBC_encrypt_buffer(&ctx, data.data(), data.size());
    EXPECT_EQ(toHex(data.data(), 16), "7649abac8119b246cee98e9b12e9197d");
    EXPECT_EQ(toHex(data.data() + 16, 5), toHex(kPlain.data() + 16, 5));
}

TEST(AES, Ctr) {
    auto const counter = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    auto const expected = fromHex(
        "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
        "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee");
    fxx::AES_ctx ctx;
    fxx::AES_init_ctx_iv(&ctx, kKey.data(), counter.data());
    auto data = kPlain;
    fxx::AES_CTR_xcrypt_buffer(&ctx, data.data(), data.size());
    EXPECT_EQ(data, expected);
    // Four blocks moved the counter on by 4, carrying big-endian across bytes: ..fdfeff + 4 = ..fdff03.
    EXPECT_EQ(toHex(ctx.Iv, 16), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");

    // Any length: a 37-byte prefix deciphers with the same key stream.
    fxx::AES_ctx_set_iv(&ctx, counter.data());
    std::vector<uint8_t> part(expected.begin(), expected.begin() + 37);
    fxx::AES_CTR_xcrypt_buffer(&ctx, part.data(), part.size());
    EXPECT_EQ(part, std::vector<uint8_t>(kPlain.begin(), kPlain.begin() + 37));
}

}  // namespace

}  // namespace fxx::AES_test
