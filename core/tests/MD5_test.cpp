#include "core/MD5.h"
#include "tests/support/Hex.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace fxx::MD5_test {

namespace {

using fxx::test::toHex;

// RFC 1321, appendix A.5.
struct Vector {
    std::string message;
    char const* digest;
};

std::vector<Vector> const kRfc1321 = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string digestOf(std::string const& m) {
    unsigned char out[16];
    fxx::__md5_buffer(m.data(), m.size(), out);
    return toHex(out, 16);
}

TEST(MD5, PublishedVectors) {
    for (auto const& v : kRfc1321) EXPECT_EQ(digestOf(v.message), v.digest) << '"' << v.message << '"';
}

// Padding needs one block below 56 waiting bytes and two from 56 up; lengths around the block
// edges are where buffering goes wrong. Oracle: the published digest of one million "a"s, fed in
// pieces of each size.
TEST(MD5, PiecesOfAnySizeGiveTheSameDigest) {
    std::string const million(1000000, 'a');
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 4096u, 1000000u}) {
        fxx::md5_ctx ctx;
        fxx::__md5_init_ctx(&ctx);
        for (size_t off = 0; off < million.size(); off += piece)
            fxx::__md5_process_bytes(million.data() + off, std::min(piece, million.size() - off), &ctx);
        unsigned char out[16];
        fxx::__md5_finish_ctx(&ctx, out);
        EXPECT_EQ(toHex(out, 16), "7707d6ae4e027c70eea2a935c2296f21") << "piece " << piece;
    }
}

TEST(MD5, WholeBlocksAndReadingTheChainingWords) {
    fxx::md5_ctx ctx;
    fxx::__md5_init_ctx(&ctx);
    unsigned char out[16];
    // Before any input the chaining words are the initial values, low byte first.
    fxx::__md5_read_ctx(&ctx, out);
    EXPECT_EQ(toHex(out, 16), "0123456789abcdeffedcba9876543210");

    std::string const m = kRfc1321.back().message;  // 80 bytes: one whole block and a rest
    fxx::__md5_process_block(m.data(), 64, &ctx);
    fxx::__md5_process_bytes(m.data() + 64, m.size() - 64, &ctx);
    fxx::__md5_finish_ctx(&ctx, out);
    EXPECT_EQ(toHex(out, 16), kRfc1321.back().digest);
}

TEST(MD5, StreamReadsTheRestOfAFile) {
    fxx::test::TempDir dir;
    std::string const path = dir.file("data");
    std::string const million(1000000, 'a');
    FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    std::fputs("skipped", f);
    std::fwrite(million.data(), 1, million.size(), f);
    std::fseek(f, 7, SEEK_SET);
    unsigned char out[16];
    EXPECT_EQ(fxx::__md5_stream(f, out), 0);
    EXPECT_EQ(toHex(out, 16), "7707d6ae4e027c70eea2a935c2296f21");
    std::fclose(f);

    // A stream opened for writing only cannot be read: the error is reported.
    f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fxx::__md5_stream(f, out), 1);
    std::fclose(f);
}

}  // namespace

}  // namespace fxx::MD5_test
