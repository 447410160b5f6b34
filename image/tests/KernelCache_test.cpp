#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/FilePath.h"
#include "core/Product.h"
#include "core/System.h"
#include "image/KernelCache.h"
#include "tests/support/Hex.h"
#include "tests/support/TempDir.h"

namespace fxx::KernelCache_test {
namespace {

// The settings store of this program lives in a private folder.
bool const privateFolders = test::privateUserFolders();

StringBuffer bytes(std::string_view hex) {
    std::vector<std::uint8_t> b = test::fromHex(hex);
    return StringBuffer::fromData(b.data(), b.size());
}

std::string hexOf(StringBuffer const& b) { return b.empty() ? std::string() : test::toHex(b.ptr(), b.size()); }

// The key of the AES-128 example of FIPS-197 (appendix C.1).
std::vector<std::uint8_t> const kKey = test::fromHex("000102030405060708090a0b0c0d0e0f");

class KernelCacheTest : public ::testing::Test {
protected:
    Product product{String("com.example.tests"), String("Example"), String("KernelCacheTest"), String("1.0")};
    KernelCache cache{product, kKey.data(), 16};
    StringBuffer file(char const* key) { return System::readFile(cache.pathFor(String(key))); }
};

TEST_F(KernelCacheTest, FilesHoldTheLengthAndTheEncipheredBinary) {
    String const key("Portable Computing Language/cpu/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(cache.pathFor(key), System::getDataPath(product) + String("/OpenCL/") + key);
    // One block: the FIPS-197 plaintext enciphers to its published ciphertext.
    cache.put(key, bytes("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(hexOf(System::readFile(cache.pathFor(key))), "10000000" "69c4e0d86a7b0430d8cdb78070b4c55a");
    EXPECT_EQ(hexOf(cache.get(key)), "00112233445566778899aabbccddeeff");

    struct Case {
        std::size_t length, fileSize;
    } const cases[] = {{20, 36}, {32, 36}, {1, 20}, {33, 52}};
    for (Case const& c : cases) {
        std::vector<std::uint8_t> binary(c.length);
        for (std::size_t i = 0; i < c.length; ++i) binary[i] = std::uint8_t(i * 37 + 11);
        std::string const name = "p/d/binary" + std::to_string(c.length);
        cache.put(String(name), StringBuffer::fromData(binary.data(), binary.size()));
        StringBuffer const stored = file(name.c_str());
        ASSERT_EQ(stored.size(), c.fileSize) << c.length;
        EXPECT_EQ(stored.ptr()[0], c.length);
        StringBuffer const back = cache.get(String(name));
        ASSERT_EQ(back.size(), c.length);
        EXPECT_EQ(std::vector<std::uint8_t>(back.ptr(), back.ptr() + back.size()), binary);
    }
    EXPECT_TRUE(cache.get(String("p/d/never")).empty());
}

TEST_F(KernelCacheTest, FilesPutDidNotWriteReadAsMissing) {
    struct Case {
        char const* what;
        char const* hex;
    } const cases[] = {
        {"shorter than the length", "1000"},
        {"length without blocks", "10000000"},
        {"not whole blocks", "10000000 00112233445566778899aabbccddee"},
        {"negative length", "f0ffffff 00112233445566778899aabbccddeeff"},
        {"length beyond the blocks", "11000000 00112233445566778899aabbccddeeff"},
        {"zero length", "00000000 00112233445566778899aabbccddeeff"},
    };
    for (Case const& c : cases) {
        String const path = cache.pathFor(String("bad/file"));
        ASSERT_TRUE(System::createPath(FilePath::filePath(path)));
        ASSERT_TRUE(System::writeFile(path, bytes(c.hex)));
        EXPECT_TRUE(cache.get(String("bad/file")).empty()) << c.what;
    }
}

TEST_F(KernelCacheTest, KeysNeverLeaveTheCacheFolder) {
    for (char const* key : {"../escape", "a/../../escape", "/tmp/escape", "a//b", "", "a/./b"}) {
        EXPECT_TRUE(cache.pathFor(String(key)).empty()) << key;
        cache.put(String(key), bytes("00112233445566778899aabbccddeeff"));
        EXPECT_TRUE(cache.get(String(key)).empty()) << key;
    }
    EXPECT_FALSE(System::exists(System::getDataPath(product) + String("/escape")));
    EXPECT_FALSE(System::exists(String("/tmp/escape")));
}

TEST(KernelCache, WithoutAKeyNothingIsStored) {
    Product const product(String("com.example.tests"), String("Example"), String("KernelCacheNoKey"), String("1.0"));
    KernelCache const none(product);
    EXPECT_FALSE(none.hasKey());
    none.put(String("p/d/k"), bytes("00112233445566778899aabbccddeeff"));
    EXPECT_FALSE(System::exists(none.pathFor(String("p/d/k"))));
    EXPECT_TRUE(none.get(String("p/d/k")).empty());

    Config config(String("com.example.tests"), String("Example"), String("KernelCacheNoKey"), "fxx");
    config.put(ID("ocl.kernelCacheKey"), Value("000102030405060708090A0B0C0D0E0F"));
    KernelCache const configured(product);
    ASSERT_TRUE(configured.hasKey());
    configured.put(String("k"), bytes("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(hexOf(System::readFile(configured.pathFor(String("k")))), "10000000" "69c4e0d86a7b0430d8cdb78070b4c55a");
    config.remove(ID("ocl.kernelCacheKey"));
}

}  // namespace
}  // namespace fxx::KernelCache_test
