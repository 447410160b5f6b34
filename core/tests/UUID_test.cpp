/*
 * Pins down the 16-byte identifier: its upper-case dashed text, what its parser refuses, its byte
 * order and its random generation. Fixed bytes give literal expected results. Generated
 * identifiers have no known value, so their fixed bits, their trip through text and their
 * distinctness are checked instead.
 */
#include "core/UUID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace fxx::UUID_test {

namespace {

// Sixteen consecutive byte values, so a swapped or dropped byte shows in the text. From 0xF0 they
// end exactly at 0xFF; a higher start would wrap to 0.
fxx::UUID sequence(uint8_t first) {
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = uint8_t(first + i);
    return fxx::UUID(b);
}

TEST(UUID, TextForm) {
    EXPECT_EQ(sequence(0).toString().str(), "00010203-0405-0607-0809-0A0B0C0D0E0F");
    EXPECT_EQ(sequence(0xF0).toString().str(), "F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF");
    EXPECT_EQ(fxx::UUID().toString().str(), "00000000-0000-0000-0000-000000000000");
    // Digits of either case are read.
    EXPECT_EQ(fxx::UUID::fromString(fxx::String("f0f1f2f3-f4F5-f6f7-f8f9-fafbfcfdfeff")), sequence(0xF0));
}

TEST(UUID, MalformedTextGivesTheNullUUID) {
    char const* const cases[] = {
        "",
        "00010203-0405-0607-0809-0A0B0C0D0E0",     // 35 bytes
        "00010203-0405-0607-0809-0A0B0C0D0E0F0",   // 37 bytes
        "00010203-0405-0607-0809x0A0B0C0D0E0F",    // a letter in place of the fourth "-"
        "000102030-405-0607-0809-0A0B0C0D0E0F",    // dash moved
        "0001020G-0405-0607-0809-0A0B0C0D0E0F",    // not a hexadecimal digit
        "{0010203-0405-0607-0809-0A0B0C0D0E0F",
    };
    for (char const* t : cases) EXPECT_TRUE(fxx::UUID::fromString(fxx::String(t)).isNull()) << t;
}

TEST(UUID, CompareIsMemcmpOrder) {
    uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = 0xFF, b[i] = 0x00;
    // The first bytes must outweigh the tails, which are ordered the other way: a comparison
    // starting from the last byte would reverse both signs.
    a[0] = 0x01;
    b[0] = 0x02;
    EXPECT_EQ(fxx::UUID(a).compare(fxx::UUID(b)), -1);
    EXPECT_EQ(fxx::UUID(b).compare(fxx::UUID(a)), 1);
    EXPECT_EQ(fxx::UUID(a).compare(fxx::UUID(a)), 0);
    // Bytes compare unsigned: 0x80 sorts after 0x7F.
    a[0] = 0x80;
    b[0] = 0x7F;
    EXPECT_EQ(fxx::UUID(a).compare(fxx::UUID(b)), 1);
    EXPECT_TRUE(fxx::UUID().isNull());
    EXPECT_TRUE(fxx::UUID::null().isNull());
    EXPECT_FALSE(sequence(0).isNull());  // first byte 0, others not
}

TEST(UUID, MadeUUIDsAreRandomVersion4AndRoundTrip) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        fxx::UUID const u = fxx::UUID::make();
        // Byte 6 must lie in 0x40..0x4F (the version) and byte 8 in 0x80..0xBF (the variant, top
        // bits 10).
        EXPECT_EQ(u.bytes()[6] >> 4, 4);
        EXPECT_EQ(u.bytes()[8] >> 6, 2);
        EXPECT_EQ(fxx::UUID::fromString(u.toString()), u);
        seen.insert(u.toString().str());
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace

}  // namespace fxx::UUID_test
