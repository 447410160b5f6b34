// The pixel passes of Depth Map ML on the OpenCL engine ("depth" and "pickwell" programs) against
// the CPU rows, within 1e-6: the normalisation in both forms, the heat map, the extraction and
// the five output modes with float and 8-bit mattes whose boxes do not cover the region.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "image/CpuEngine.h"
#include "image/OclEngine.h"
#include "ml/ops/DepthPasses.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::depthPasses_ocl_test {
namespace {

using depth::OutputMode;
using test::ImagePtr;

// The frame size is the box's far corner, so the box (3, 2) to (40, 27) lies in a 40 by 27 frame.
// No pixel is written here: callers fill or clear the picture, or hand it to a pass as its target.
ImagePtr image(Box const& box, Image::Format format, Image::ChannelMask mask) {
    return ImagePtr(
        new Image(Image::Descriptor{{box.x1, box.y1},
                                    format,
                                    mask,
                                    mask == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE,
                                    box}));
}

ImagePtr rawDepth(Box const& box) {
    ImagePtr d = image(box, Image::kFormat_Float, Image::kChannelMask_A);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) d->row<float>(y)[x - box.x0] = std::sin(0.3f * x) * 2.0f - 0.07f * y;
    return d;
}

// Each pass runs once per engine on equal input. The OpenCL result is brought back with toHost
// before the comparison, since maxDifference gets host pictures.
TEST(DepthPassesOcl, EachPassEqualsTheCpuRows) {
    auto cpu = test::cpuEngine();
    OclEngine& ocl = test::oclEngine();
    Box const box(3, 2, 40, 27);
    ImagePtr const raw = rawDepth(box);

    // A rising range, a falling one, equal ends (which would divide by zero if not handled apart)
    // and the absolute form with factor 1.5.
    for (depth::Normalization const n :
         {depth::Normalization{-1.5f, 1.2f, 0, false}, depth::Normalization{1.2f, -1.5f, 0, false},
          depth::Normalization{0.3f, 0.3f, 0, false}, depth::Normalization{0, 0, 1.5f, true}}) {
        ImagePtr const a = image(box, Image::kFormat_Float, Image::kChannelMask_RGBA);
        depth::normalizeDepth(*cpu, raw, *a, n);
        ImagePtr const device = ocl.create(a->descriptor(), Image::kType_Engine);
        depth::normalizeDepth(ocl, raw, *device, n);
        ImagePtr const b = test::toHost(device);
        EXPECT_LE(test::maxDifference(*a, *b, box), 1e-6) << n.start << " " << n.end << " " << n.useAbsolute;

        // The heat map of that map.
        ImagePtr const heatB = test::toHost(depth::heatMap(ocl, test::toDevice(a)));
        // Both engines colour the CPU's map, so a small difference in the normalisation cannot add
        // to the one measured here.
        ImagePtr const heatA = depth::heatMap(*cpu, a);
        EXPECT_LE(test::maxDifference(*heatA, *heatB, box), 1e-6);
    }

    // The extraction over part of the region.
    ImagePtr const map = image(box, Image::kFormat_Float, Image::kChannelMask_RGBA);
    depth::normalizeDepth(*cpu, raw, *map, depth::Normalization{-2.5f, 2.0f, 0, false});
    // The region runs past the map's right edge at 40, so columns 40 to 43 have no map pixel to
    // take.
    Box const roi(5, 4, 44, 20);
    ImagePtr const mA = image(Box(0, 0, 44, 30), Image::kFormat_Float, Image::kChannelMask_A);
    // Both mattes start from zero because the comparison covers the whole matte, including pixels
    // the extraction leaves alone.
    cpu->clear(*mA);
    depth::extractMatte(*cpu, *map, *mA, roi);
    ImagePtr const mB = ocl.create(mA->descriptor(), Image::kType_Engine);
    ocl.clear(*mB);
    depth::extractMatte(ocl, *test::toDevice(map), *mB, roi);
    EXPECT_LE(test::maxDifference(*mA, *test::toHost(mB), mA->dod), 1e-6);

    // The output modes, float and 8-bit mattes.
    ImagePtr const source = image(Box(0, 0, 30, 30), Image::kFormat_Float, Image::kChannelMask_RGBA);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            float* p = source->row<float>(y) + x * 4;
            // Alpha climbs from 0.1 to 0.825 and is independent of the colours, so a mix-up of
            // channels shows.
            p[0] = 0.02f * x, p[1] = 0.03f * y, p[2] = 0.5f, p[3] = 0.1f + 0.025f * x;
        }
    ImagePtr const bytes = image(Box(4, 4, 44, 26), Image::kFormat_UInt8, Image::kChannelMask_A);
    // The sum runs from 40 to 376 and wraps: (30, 15) gives 255 and (31, 13) gives 0, so both ends
    // of the byte range occur.
    for (int y = 4; y < 26; ++y)
        for (int x = 4; x < 44; ++x) *bytes->pixel(x, y) = std::uint8_t((x * 7 + y * 3) % 256);
    // The extracted float matte spans the whole region; the 8-bit one lacks a margin of four
    // pixels at the left, top and bottom, and the source ends at column 30.
    for (ImagePtr const& matte : {mA, bytes}) {
        for (OutputMode mode : {OutputMode::BwMatte, OutputMode::AlphaChannel, OutputMode::MultiplyAlpha,
                                OutputMode::ScreenAlpha, OutputMode::StencilAlpha, OutputMode::Unlisted}) {
            SCOPED_TRACE(testing::Message() << int(mode) << " format " << matte->format);
            Box const region(0, 0, 44, 30);
            ImagePtr const a = image(region, Image::kFormat_Float, Image::kChannelMask_RGBA);
            depth::composeOutput(*cpu, mode, *source, *matte, *a, region);
            ImagePtr const device = ocl.create(a->descriptor(), Image::kType_Engine);
            depth::composeOutput(ocl, mode, *test::toDevice(source), *test::toDevice(matte), *device, region);
            EXPECT_LE(test::maxDifference(*a, *test::toHost(device), region), 1e-6);
        }
    }
}

}  // namespace
}  // namespace fxx::depthPasses_ocl_test
