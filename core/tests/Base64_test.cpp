#include "core/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace fxx::Base64_test {

namespace {

fxx::StringBuffer bytes(std::string const& s) { return fxx::StringBuffer::fromData(s.data(), s.size()); }

std::string text(fxx::StringBuffer const& b) { return std::string(reinterpret_cast<char const*>(b.ptr()), b.size()); }

TEST(Base64, EncodesRfc4648Vectors) {
    std::pair<char const*, char const*> const cases[] = {
        {"f", "Zg=="},     {"fo", "Zm8="},       {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(fxx::Base64::encode(bytes(plain)).str(), encoded) << plain;
        EXPECT_EQ(text(fxx::Base64::decode(fxx::String(encoded))), plain) << encoded;
    }
    EXPECT_TRUE(fxx::Base64::encode(fxx::StringBuffer()).empty());
    EXPECT_TRUE(fxx::Base64::decode(fxx::String()).empty());
}

// Decoding never fails: it stops at the first "=", blank or other byte outside the alphabet.
TEST(Base64, DecodingStopsAtTheFirstByteOutsideTheAlphabet) {
    std::pair<char const*, std::string> const cases[] = {
        {"YQ", "a"},            // two leftover characters give one byte
        {"YWI", "ab"},          // three give two
        {"Y", ""},              // one gives nothing
        {"YW Jj", "a"},         // stops at the blank; "YW" is an incomplete group
        {"YWJj=YWJj", "abc"},   // nothing after "=" is read
        {"YWJj\xc3\xa9YQ", "abc"},
        {"+/+/", "\xfb\xff\xbf"},
        {"=", ""},
    };
    for (auto const& [encoded, plain] : cases) EXPECT_EQ(text(fxx::Base64::decode(fxx::String(encoded))), plain) << encoded;
}

TEST(Base64, BinaryRoundTrip) {
    std::mt19937 rng(7);
    for (size_t n : {1u, 2u, 3u, 255u, 256u, 257u, 4096u}) {
        std::string data(n, '\0');
        for (auto& c : data) c = char(rng());
        fxx::String const encoded = fxx::Base64::encode(bytes(data));
        EXPECT_EQ(size_t(encoded.length()), (n + 2) / 3 * 4);
        EXPECT_EQ(text(fxx::Base64::decode(encoded)), data) << n;
    }
}

}  // namespace

}  // namespace fxx::Base64_test
