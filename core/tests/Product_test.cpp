#include "core/Product.h"

#include <gtest/gtest.h>

#include <string>

#include "core/MD5.h"

namespace fxx::Product_test {
namespace {

// The digest of the three texts run together, computed in a single call.
UUID md5Of(std::string const& text) {
    unsigned char digest[16];
    __md5_buffer(text.data(), text.size(), digest);
    return UUID(digest);
}

TEST(Product, VersionTextAndIdentity) {
    struct Case {
        Product product;
        char const* version;
    } const cases[] = {
        {Product(String("com.example"), String("Example"), String("Solstice"), 1.0f), "1.000000"},
        {Product(String("com.example"), String("Example"), String("Solstice"), 2.5f), "2.500000"},
        {Product(String("com.example"), String("Example"), String("Solstice"), String("2.5")), "2.5"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.product.version, c.version);
        // The organisation name takes no part in the identity.
        EXPECT_EQ(c.product.uuid(), md5Of("com.exampleSolstice" + std::string(c.version))) << c.version;
    }
    EXPECT_NE(cases[1].product.uuid(), cases[2].product.uuid());
    Product renamed(String("com.example"), String("Other"), String("Solstice"), String("2.5"));
    EXPECT_EQ(renamed.uuid(), cases[2].product.uuid());
}

}  // namespace
}  // namespace fxx::Product_test
