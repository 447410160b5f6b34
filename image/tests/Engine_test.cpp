/*
 * Checks what a CpuEngine gives its callers: its description, the images and buffers it creates,
 * and the conversions, copies and clears it runs in host memory. Pointer comparisons count as much
 * as pixel values, since convert, ready and copyPadded hand back the very image they were given
 * when there is nothing to change. Two pieces of state outlive a single engine, the shared
 * allocator and the pointer to the float-to-byte routine. The tests that touch them therefore
 * measure against a value read beforehand or put the old one back.
 */
#include <gtest/gtest.h>

#include "core/System.h"
#include "image/Buffer.h"
#include "image/Convert.h"
#include "image/CpuEngine.h"
#include "tests/support/ImageFixture.h"

namespace fxx::Engine_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

TEST(CpuEngine, DescribesItself) {
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine());
    EXPECT_EQ(engine->name(), "CPU");
    EXPECT_TRUE(engine->isAvailable());
    EXPECT_EQ(engine->maxImageSize(), (Size{0, 0}));
    EXPECT_FALSE(engine->isGPU());
    EXPECT_EQ(engine->type(), Engine::kType_CPU);
    // Pins the number behind the enumerator, so reordering the enum fails here even though the
    // comparison by name still passes.
    EXPECT_EQ(int(engine->type()), 1);
    EXPECT_TRUE(engine->extensions().empty());
    // The engine reports all the physical memory, not the smaller share that an allocator takes as
    // its cap by default.
    EXPECT_EQ(engine->maxMemory(), System::getTotalPhysicalMemorySize());
    engine->finish();
    boost::intrusive_ptr<Buffer> buffer = engine->createBuffer(1000, 0x4);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->size, 1000u);
    EXPECT_NE(buffer->data(), nullptr);
    EXPECT_EQ(buffer->clMem, nullptr);
}

TEST(CpuEngine, EnginesWithoutAnAllocatorShareTheProcessWideOne) {
    CpuEngine a, b;
    ASSERT_EQ(a.allocator(), b.allocator());
    ASSERT_EQ(a.allocator(), &CpuEngine::sharedAllocator());
    // The shared allocator may already hold bytes booked elsewhere in the process, so the checks
    // below use differences from this reading.
    std::uint64_t before = b.allocator()->usedMemory();
    ImagePtr image = a.create(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 32, 16)),
                              Image::kType_Engine);
    EXPECT_EQ(image->type, Image::kType_Host);
    // 32 x 16 pixels of four 4-byte floats make 8192 bytes, booked by a and seen through b.
    EXPECT_EQ(b.allocator()->usedMemory(), before + 32 * 16 * 16);
    image.reset();
    EXPECT_EQ(b.allocator()->usedMemory(), before);
}

TEST(CpuEngine, CreateWithoutAllocatorGivesPlainHostImages) {
    CpuEngine engine;
    // An explicit null takes the engine off the shared allocator; images then carry no allocator,
    // but still get host memory whatever type is asked for.
    engine.setAllocator(nullptr);
    for (Image::Type type : {Image::kType_Host, Image::kType_Device, Image::kType_Engine}) {
        ImagePtr image = engine.create(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(0, 0, 4, 4)), type);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->type, Image::kType_Host);
        EXPECT_EQ(image->allocator, nullptr);
        EXPECT_NE(image->data, nullptr);
    }
    // The non-virtual form replaces the format and applies the alpha rule.
    Image::Descriptor matte = test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_A, Box(0, 0, 4, 4), Image::ALPHA_PREMULT);
    // Set once more on the descriptor itself, so that the ALPHA_OPAQUE expected below has to come
    // from create and not from the helper that built the descriptor.
    matte.alphaType = Image::ALPHA_PREMULT;
    ImagePtr made = engine.create(matte, Image::kFormat_Half, Image::kType_Engine);
    EXPECT_EQ(made->format, Image::kFormat_Half);
    EXPECT_EQ(made->alphaType, Image::ALPHA_OPAQUE);
}

TEST(CpuEngine, ConvertReturnsTheSameImageWhenNothingChanges) {
    CpuEngine engine;
    // The box starts at (2, 3) rather than at the origin, so a conversion that lost the position
    // would fail the dod check.
    ImagePtr image(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(2, 3, 10, 7), Image::ALPHA_PREMULT)));
    // A mask of 0 means "keep the channels the image has", which is why it counts as no change
    // here and gives RGBA in the float conversion below.
    EXPECT_EQ(engine.convert(image, Image::kFormat_UInt8, Image::ChannelMask(0)), image);
    EXPECT_EQ(engine.convert(image, Image::kFormat_UInt8, Image::kChannelMask_RGBA), image);
    ImagePtr asFloat = engine.convert(image, Image::kFormat_Float, Image::ChannelMask(0));
    EXPECT_NE(asFloat, image);
    EXPECT_EQ(asFloat->channelMask, Image::kChannelMask_RGBA);
    EXPECT_EQ(asFloat->dod, image->dod);
    EXPECT_EQ(asFloat->alphaType, Image::ALPHA_PREMULT);
    ImagePtr matte = engine.convert(image, Image::kFormat_Float, Image::kChannelMask_A);
    EXPECT_EQ(matte->alphaType, Image::ALPHA_OPAQUE);
    EXPECT_FALSE(engine.convert(ImagePtr(), Image::kFormat_Float, Image::ChannelMask(0)));
}

TEST(CpuEngine, ReadyGivesFloatPixelsInHostMemory) {
    CpuEngine engine;
    ImagePtr bytes(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(-4, 2, 9, 11))));
    test::fillPattern(*bytes, 4);
    ImagePtr ready = engine.ready(bytes);
    ASSERT_NE(ready, bytes);
    EXPECT_EQ(ready->format, Image::kFormat_Float);
    EXPECT_EQ(ready->channelMask, Image::kChannelMask_RGBA);
    EXPECT_EQ(ready->dod, bytes->dod);
    // 8-bit pixels lie as B, G, R, A and float pixels as R, G, B, A, so red is component 0 on one
    // side and 2 on the other. The comparison is exact: the conversion has to give the same float
    // as a division by 255.
    EXPECT_EQ(test::component<float>(*ready, 0, 5, 0), test::component<std::uint8_t>(*bytes, 0, 5, 2) / 255.0f);
    EXPECT_EQ(engine.ready(ready), ready);
    EXPECT_EQ(engine.download(ready), ready);
    EXPECT_EQ(engine.upload(ready), ready);
    EXPECT_FALSE(engine.ready(ImagePtr()));
}

TEST(CpuEngine, CopyPaddedToABox) {
    CpuEngine engine;
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 8, 6))));
    test::fillPattern(*image, 8);
    EXPECT_EQ(engine.copyPadded(image, Box(0, 0, 8, 6)), image);

    // From -2 to 12 and from -1 to 9 makes 14 by 10 pixels, with the 8 by 6 source somewhere
    // inside; size follows the new box as well as dod.
    ImagePtr larger = engine.copyPadded(image, Box(-2, -1, 12, 9));
    ASSERT_NE(larger, image);
    EXPECT_EQ(larger->size, (Size{14, 10}));
    EXPECT_EQ(larger->dod, Box(-2, -1, 12, 9));
    for (int y = -1; y < 9; ++y)
        for (int x = -2; x < 12; ++x)
            for (int c = 0; c < 4; ++c) {
                // Pixels outside the source box become zero in all four components, alpha
                // included. The test on contains comes first so that the source is asked only for
                // pixels it has.
                float want = image->dod.contains(x, y) ? test::component<float>(*image, x, y, c) : 0.0f;
                ASSERT_EQ(test::component<float>(*larger, x, y, c), want);
            }

    // An empty box gives a real image without bytes, not a null pointer.
    ImagePtr none = engine.copyPadded(image, Box());
    ASSERT_TRUE(none);
    EXPECT_NE(none, image);
    EXPECT_EQ(none->byteSize(), 0u);

    ImagePtr empty(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(5, 5, 5, 5))));
    EXPECT_EQ(engine.copyPadded(empty, Box()), empty);  // two empty boxes count as equal
}

TEST(CpuEngine, ClearZeroesTheWholeDataBox) {
    CpuEngine engine;
    // The guards around the pixels show a clear that runs past the 5 by 3 box, which the count of
    // zero bytes alone would miss.
    test::GuardedImage image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(1, 1, 6, 4)));
    test::fillPattern(*image, 2);
    engine.clear(*image);
    std::vector<std::uint8_t> bytes = test::snapshot(*image);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));
    EXPECT_TRUE(image.guardsIntact());
}

TEST(CpuEngine, FloatToByteRoutineIsChosenOnceByTheProcessorTest) {
    CpuEngine first;
    Engine::ConvertFunction chosen = Engine::convertFloatToUInt8;
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen, System::hasFeature(System::kFeature_SSE41) ? &detail::convertFloatToUInt8Vector
                                                                 : &detail::convertFloatToUInt8Scalar);
    // On a processor with SSE 4.1 this differs from the routine chosen above, so a second choice
    // by the next constructor would show.
    Engine::convertFloatToUInt8 = &detail::convertFloatToUInt8Scalar;
    CpuEngine second;
    EXPECT_EQ(Engine::convertFloatToUInt8, &detail::convertFloatToUInt8Scalar);  // not chosen again
    // The pointer is shared by the process; without this line later tests would run with the
    // scalar routine.
    Engine::convertFloatToUInt8 = chosen;
}

}  // namespace
}  // namespace fxx::Engine_test
