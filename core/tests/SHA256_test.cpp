#include "core/SHA256.h"
#include "tests/support/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace fxx::SHA256_test {

namespace {

using fxx::test::hexText;
using fxx::test::toHex;

std::string digestOf(std::string const& m, size_t piece) {
    fxx::SHA256 sha;
    for (size_t off = 0; off < m.size(); off += piece) sha.update(m.data() + off, std::min(piece, m.size() - off));
    unsigned char out[32];
    sha.final(out);
    return toHex(out, 32);
}

// FIPS 180-4 examples and the NIST long-message vector.
TEST(SHA256, PublishedVectors) {
    struct Vector {
        std::string message;
        char const* digest;
    };
    std::vector<Vector> const vectors = {
        {"", "e3b0c442 98fc1c14 9afbf4c8 996fb924 27ae41e4 649b934c a495991b 7852b855"},
        {"abc", "ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61 d20638b8 e5c02693 0c3e6039 a33ce459 64ff2167 f6ecedd4 19db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a7 78af8380 036ce59e 7b049237 0b249b11 e8f07a51 afac4503 7afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c 9914fb92 81a1c7e2 84d73e67 f1809a48 a497200e 046d39cc c7112cd0"},
    };
    // Piece sizes around the block and padding edges.
    for (auto const& v : vectors)
        for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 1000000u})
            EXPECT_EQ(digestOf(v.message, piece), hexText(v.digest)) << v.message.size() << " bytes by " << piece;
}

TEST(SHA256, InitStartsAgain) {
    fxx::SHA256 sha;
    sha.update("garbage", 7);
    sha.init();
    sha.update("abc", 3);
    unsigned char out[32];
    sha.final(out);
    EXPECT_EQ(toHex(out, 32), hexText("ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad"));
}

// A message of 1 GiB: its bit count needs more than 32 bits, so a truncated length field would
// give a different digest. NIST's "extremely long message" vector.
TEST(SHA256, MessagesBeyondFourGigabitsKeepTheirLength) {
    std::string const pattern = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno";
    std::string chunk;
    for (int i = 0; i < 1 << 14; ++i) chunk += pattern;  // 1 MiB
    fxx::SHA256 sha;
    for (int i = 0; i < 1 << 10; ++i) sha.update(chunk.data(), chunk.size());
    unsigned char out[32];
    sha.final(out);
    EXPECT_EQ(toHex(out, 32), "50e72a0e26442fe2552dc3938ac58658228c0cbfb1d2ca872ae435266fcd055e");
}

}  // namespace

}  // namespace fxx::SHA256_test
