/*
 * Loads images through ResourceManager from files written to a temporary folder, and recognises by
 * its size which of several embedded pictures was decoded. The helpers build the bytes from the
 * inside out: a PNG, an enciphered block appended to it, and a zip container around both. Each
 * fixture test has its own folder and manager, but within a test the content key and the texture
 * cache carry over from step to step, so the order of loads, key changes and file deletions
 * matters. The last two tests cover path variables and reading the key from the settings.
 */
#include <gtest/gtest.h>

#include <OpenEXR/ImfRgbaFile.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/Cipher.h"
#include "core/Config.h"
#include "core/System.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "image/ResourceManager.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/TempDir.h"

namespace fxx::ResourceManager_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// Preferences of this program live in a private folder.
bool const privateFolders = test::privateUserFolders();

// The settings test writes these same 16 bytes as hexadecimal text, while withBlock always
// enciphers with this array, so the two have to change together.
constexpr std::uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// A PNG whose size tells which one was decoded.
StringBuffer png(int width, int height) {
    // The seed is made from the size, 806 for 8 x 6, so pictures of different sizes also get
    // different patterns.
    ImagePtr image(new Image(width, height, Image::kFormat_UInt8, Image::kChannelMask_RGBA));
    test::fillPattern(*image, std::uint32_t(width * 100 + height));
    return ImageFile::encode(image, "PNG", 50);
}

// data, then `plain` enciphered under the key (zero-padded to whole blocks), then the trailer.
StringBuffer withBlock(StringBuffer const& data, StringBuffer const& plain, std::uint32_t announced = 0) {
    Cipher const cipher(kKey, 16);
    // The enciphered length, which is the plain size rounded up to whole blocks; it is also the
    // length the trailer normally states.
    int const n = cipher.getBufferSize(int(plain.size()));
    std::vector<std::uint8_t> bytes(data.ptr(), data.ptr() + (data.empty() ? 0 : data.size()));
    std::size_t const at = bytes.size();
    bytes.resize(at + std::size_t(n));
    // The write address is taken after the resize, which may move the vector's storage; that is
    // why the start of the block is kept as an offset.
    cipher.encrypt(plain.ptr(), bytes.data() + at, int(plain.size()));
    // Zero stands for the true length. Any other value is written as given, which lets a test
    // state a length that does not fit the data.
    std::uint32_t const length = announced ? announced : std::uint32_t(n);
    // Most significant byte first: a length of 288 is stored as 0, 0, 1, 32. With the four letters
    // after it the trailer takes eight bytes.
    for (int i = 3; i >= 0; --i) bytes.push_back(std::uint8_t(length >> (8 * i)));
    for (char c : {'V', 'L', 'M', 'X'}) bytes.push_back(std::uint8_t(c));
    return StringBuffer::fromData(bytes.data(), bytes.size());
}

// Entries are written in the order given, and the archive's bytes are taken only after the last
// one.
StringBuffer container(std::vector<std::pair<char const*, StringBuffer>> const& entries) {
    ZipFile zip;
    for (auto const& [name, data] : entries) EXPECT_EQ(zip.write(name, data), 0);
    return zip.data();
}

class ResourceManagerTest : public ::testing::Test {
protected:
    std::string put(std::string const& name, StringBuffer const& data) {
        std::string const path = dir.file(name);
        EXPECT_TRUE(System::writeFile(String(path), data));
        return path;
    }
    Size loadedSize(std::string const& path, Size request, Image::ChannelMask mask = Image::ChannelMask(0)) {
        ImagePtr image = manager.loadImage(String(path), request, mask);
        // The size (-1, -1) stands for a null result, so expected failures can sit in the same
        // table as expected sizes.
        return image ? image->size : Size{-1, -1};
    }

    // The manager is built from the provider and the folder's path, and members are constructed in
    // the order they are declared, so it has to stay last.
    test::TempDir dir;
    FileResourceProvider provider;
    ResourceManager manager{provider, String(dir.path())};
};

TEST_F(ResourceManagerTest, ContainersAndEncipheredBlocksFollowTheRequestedSize) {
    manager.setContentKey(kKey, 16);
    // Three different sizes, so the size alone tells whether the thumbnail, the open image or the
    // enciphered one was used.
    StringBuffer const thumb = png(4, 4), full = png(8, 6), secret = png(16, 12);
    std::string const both = put("both.fxi", container({{"thumbnail", thumb}, {"image", withBlock(full, secret)}}));
    std::string const imageOnly = put("image.fxi", container({{"image", full}}));
    std::string const plainWithBlock = put("plain.png", withBlock(full, secret));
    std::string const noEntries = put("empty.fxi", container({{"other", full}}));
    std::string const notZip = put("notzip.fxi", full);
    std::string const upper = put("border.FXI", full);
    std::string const upperZip = put("zipped.FXI", container({{"image", full}}));
    struct Case {
        char const* what;
        std::string path;
        Size request;
        Size want;  // (-1, -1): no image
    } const cases[] = {
        {"thumbnail for a small request", both, {64, 64}, {4, 4}},
        {"thumbnail up to 128 x 128", both, {128, 128}, {4, 4}},
        {"image when one side is larger; its block stays enciphered", both, {200, 100}, {8, 6}},
        {"block deciphered when both sides are larger", both, {200, 200}, {16, 12}},
        {"image when there is no thumbnail", imageOnly, {64, 64}, {8, 6}},
        {"plain file with a block, small request", plainWithBlock, {64, 64}, {8, 6}},
        {"plain file with a block, large request", plainWithBlock, {129, 129}, {16, 12}},
        {"container without its entries", noEntries, {64, 64}, {-1, -1}},
        {"fxi that is no zip archive", notZip, {64, 64}, {-1, -1}},
        {"upper-case FXI is no container", upper, {64, 64}, {8, 6}},
        {"upper-case FXI holding a zip", upperZip, {64, 64}, {-1, -1}},
        {"missing file", dir.file("missing.png"), {64, 64}, {-1, -1}},
    };
    // The requests for both.fxi expect three different pictures from one path, so a picture cached
    // for one request must not answer a request on the other side of the limit. The limit is
    // inclusive: 128 x 128 still gives the thumbnail, while 129 x 129 opens the block of the plain
    // file.
    for (Case const& c : cases) EXPECT_EQ(loadedSize(c.path, c.request), c.want) << c.what;
}

TEST_F(ResourceManagerTest, BlocksThatCannotBeDecipheredLeaveTheDataAsItIs) {
    StringBuffer const full = png(8, 6), secret = png(16, 12);
    std::string const block = put("block.png", withBlock(full, secret));
    EXPECT_FALSE(manager.hasContentKey());
    // Large enough to ask for the block, but without a key the open picture is returned and the
    // load does not fail.
    EXPECT_EQ(loadedSize(block, {256, 256}), (Size{8, 6}));  // no key
    manager.setContentKey(kKey, 16);
    struct Case {
        char const* what;
        std::uint32_t announced;
    } const cases[] = {
        {"longer than the data", 0x7ffffff0},
        {"not whole blocks", 17},
        {"huge", 0xfffffff0},
    };
    // The stated length is part of the file name, so each case has its own path and cannot be
    // answered from the cache.
    for (Case const& c : cases) {
        std::string const path = put(std::string("bad") + std::to_string(c.announced) + ".png", withBlock(full, secret, c.announced));
        EXPECT_EQ(loadedSize(path, {256, 256}), (Size{8, 6})) << c.what;
    }
    // A block of the right length under the wrong key deciphers to noise: no image.
    std::uint8_t wrong[16] = {};
    manager.setContentKey(wrong, 16);
    // There is no open picture in front of this block, so an image can only come from deciphering
    // it.
    std::string const onlyBlock = put("only.png", withBlock(StringBuffer(), secret));
    EXPECT_EQ(loadedSize(onlyBlock, {256, 256}), (Size{-1, -1}));
    manager.setContentKey(kKey, 16);
    // Same path and same request as the failed load just before, so this also shows that changing
    // the key takes effect and the failure was not remembered.
    EXPECT_EQ(loadedSize(onlyBlock, {256, 256}), (Size{16, 12}));
}

TEST_F(ResourceManagerTest, LoadsGoThroughTheTextureCacheAndFailuresAreNotCached) {
    std::string const path = put("sprite.png", png(8, 6));
    ImagePtr first = manager.loadImage(String(path), Size{64, 64}, Image::kChannelMask_RGBA);
    ASSERT_TRUE(first);
    // With the file gone, the next load can only succeed from the cache, and it has to return the
    // same object.
    ASSERT_EQ(System::deleteFile(String(path)), 0);
    EXPECT_EQ(manager.loadImage(String(path), Size{64, 64}, Image::kChannelMask_RGBA), first);
    // Another mask is another entry: the file is read again, and is gone.
    EXPECT_FALSE(manager.loadImage(String(path), Size{64, 64}, Image::kChannelMask_A));
    // The request for this mask failed a moment ago; once the file is back it has to succeed.
    put("sprite.png", png(8, 6));
    ImagePtr alpha = manager.loadImage(String(path), Size{64, 64}, Image::kChannelMask_A);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->channelMask, Image::kChannelMask_A);

    CpuEngine::ImageAllocator allocator(std::uint64_t(1) << 30);
    manager.setImageAllocator(&allocator);
    // Neither this size nor this mask has been asked for yet, so the image is made now, with the
    // allocator just set, and not taken from the cache.
    ImagePtr made = manager.loadImage(String(path), Size{32, 32}, Image::kChannelMask_B);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->allocator, &allocator);
    // The cache belongs to the fixture and outlives the local allocator, so images made with it
    // are dropped here first.
    manager.textureCache().clear();
}

TEST_F(ResourceManagerTest, ExrByExtensionInAnyCase) {
    std::string const path = dir.file("photo.EXR");
    {
        // The inner scope matters: the file is completed when this object is destroyed, which has
        // to happen before the manager opens it.
        Imf::RgbaOutputFile file(path.c_str(), 3, 2, Imf::WRITE_RGBA);
        std::vector<Imf::Rgba> pixels(6, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
        // Strides count pixels: 1 along a row and 3 between rows, so pixel (2, 1) is element 5 of
        // the six.
        file.setFrameBuffer(pixels.data(), 1, 3);
        file.writePixels(2);
    }
    ImagePtr image = manager.loadImage(String(path), Size{3, 2}, Image::ChannelMask(0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format, Image::kFormat_Float);
    // The third component of the last pixel. 0.75 is exact in half and in float, so equality
    // holds.
    EXPECT_EQ(test::component<float>(*image, 2, 1, 2), 0.75f);
    // A PNG named .exr is read through the decoders after the EXR reader refuses it.
    std::string const fake = put("fake.exr", png(5, 5));
    EXPECT_EQ(loadedSize(fake, {64, 64}), (Size{5, 5}));
}

TEST(ResourceManager, VariablesAndTheRoot) {
    FileResourceProvider provider;
    ResourceManager manager(provider, String("/opt/fx/Resources"));
    EXPECT_EQ(manager.rootPath(), "/opt/fx/Resources");
    struct Case {
        char const* text;
        char const* want;
    } const cases[] = {
        {"$(IMAGES)/Sprites/", "/opt/fx/Resources/images/Sprites/"},
        {"$(RESOURCES)/fonts/Inter-Regular.otf", "/opt/fx/Resources/fonts/Inter-Regular.otf"},
        {"$[FONTS]/a.otf", "/opt/fx/Resources/fonts/a.otf"},
        {"$(LIB)/x", "/opt/fx/Resources/lib/x"},
        {"$(ML)/models", "/opt/fx/Resources/ML/models"},
        {"$(IMAGES)/Borders/Border.%02d.fxi", "/opt/fx/Resources/images/Borders/Border.%02d.fxi"},
    };
    // Round and square brackets both work, text after the variable is kept, including a trailing
    // slash and the %02d pattern, and ML keeps its capitals where the other folders are lower
    // case.
    for (Case const& c : cases) EXPECT_EQ(manager.buildPath(String(c.text)), c.want) << c.text;

    // Set before the second manager is built, because one without a root of its own takes it from
    // this variable. The setting applies to the whole process, so it is removed again below.
    setenv("RESOURCES", "/env/res", 1);
    ResourceManager unrooted(provider, String());
    EXPECT_EQ(unrooted.rootPath(), "/env/res");
    EXPECT_EQ(unrooted.buildPath(String("$(IMAGES)/Sprites/")), "/env/res/images/Sprites/");
    unsetenv("RESOURCES");
    ResourceManager::test();
}

TEST(ResourceManager, ContentKeyComesFromTheSettings) {
    Config config(String("com.example.tests"), String("Example"), String("ResourceManagerTest"), "fxx");
    ASSERT_EQ(Config::instance(), &config);
    // Stored before the manager is constructed; the malformed text further down is likewise tried
    // with a new manager.
    config.put(ID("resources.contentKey"), Value("2b7e151628aed2a6abf7158809cf4f3c"));
    FileResourceProvider provider;
    test::TempDir dir;
    ResourceManager manager(provider, String(dir.path()));
    EXPECT_TRUE(manager.hasContentKey());
    std::string const path = dir.file("block.png");
    ASSERT_TRUE(System::writeFile(String(path), withBlock(png(3, 3), png(9, 7))));
    // Both sides exceed 128, so the block is wanted. Getting 9 x 7 and not 3 x 3 proves that the
    // text was turned into the right key, not merely that some key is present.
    ImagePtr image = manager.loadImage(String(path), Size{512, 512}, Image::ChannelMask(0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size, (Size{9, 7}));
    // Text that is not 32 hexadecimal digits is no key.
    config.put(ID("resources.contentKey"), Value("2b7e1516"));
    EXPECT_FALSE(ResourceManager(provider, String()).hasContentKey());
    // Takes the malformed text out of the settings again, so that it does not stay behind after
    // the test.
    config.remove(ID("resources.contentKey"));
}

}  // namespace
}  // namespace fxx::ResourceManager_test
