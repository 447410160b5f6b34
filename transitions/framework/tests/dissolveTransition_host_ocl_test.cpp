// The Dissolve effect on the host's render road across the frames of a transition: the first frame
// is the outgoing clip, the last the incoming one, the middle their average ((1 - r) F + r B of
// the premultiplied clips); tiles equal whole frames on each engine, float and 8-bit tiles; the
// CPU and OpenCL agree. 8-bit frames on the CPU in bands of rows, mixed from both clips' bytes,
// are the bytes of the whole frame of floats.
#include "host/TileImage.h"
#include "transitions/framework/tests/HostRoad.h"

namespace fxx::dissolveTransition_host_ocl_test {
namespace {

using test::HostImage;

TEST(DissolveTransitionOnTheHost, DissolvesAcrossTheFrames) {
    int const w = 41, h = 29;
    HostImage const fg = test::hostPicture(w, h, 1), bg = test::hostPicture(w, h, 7);
    test::TransitionOnTheHost fx("dissolveTransition", fg, bg, 5);
    struct Frame {
        std::int64_t frame;
        float r;
    };
    for (Frame f : {Frame{0, 0}, Frame{1, 0.25f}, Frame{2, 0.5f}, Frame{4, 1}}) {
        SCOPED_TRACE(f.frame);
        HostImage const out = fx.render(f.frame, false);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(out.at(x, y)[c], (1 - f.r) * fg.at(x, y)[c] + f.r * bg.at(x, y)[c], 2e-6) << x << "," << y;
    }
}

TEST(DissolveTransitionOnTheHost, TilesAndEnginesAgree) {
    HostImage const fg = test::hostPicture(53, 37, 3), bg = test::hostPicture(53, 37, 11);
    test::TransitionOnTheHost fx("dissolveTransition", fg, bg, 9);
    for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
        // On the OpenCL road the host hands the layer's picture over in half floats: 2e-3 of full
        // scale, plus a step of 8-bit tiles.
        double const engines = 2e-3 + (format == kCVPixelFormatType_32BGRA ? 1.0 / 255 : 0.0);
        for (std::int64_t frame : {0, 3, 8}) {
            HostImage const whole = fx.render(frame, false, format);
            EXPECT_LE(test::maxDifference(fx.render(frame, false, format, 16), whole), 1e-6) << frame;
            HostImage const onDevice = fx.render(frame, true, format);
            EXPECT_LE(test::maxDifference(onDevice, whole), engines) << frame;
            EXPECT_LE(test::maxDifference(fx.render(frame, true, format, 16), onDevice), 1e-6) << frame;
        }
    }
}

// The Dissolve mixes each pixel of its clips at its place: an 8-bit frame on the CPU in bands of
// rows, each band mixed from both clips' 8-bit rows (one read of each and one write), gives the
// same bytes as the whole frame of floats and as the bands widened to floats: bands at once and in
// turn, of one row, a frame one row high, 16-pixel tiles, rows wider than a run of the byte rows,
// at the ends and between them, with the colour correction (banded from the floats) and without.
TEST(DissolveTransitionOnTheHost, BandsFromBothClipsBytesGiveTheWholeFramesBytes) {
    struct Case {
        int width, height, tile;
        double brightness;
    };
    for (Case const c : {Case{41, 29, 0, 0}, Case{41, 29, 16, 0}, Case{600, 5, 0, 0}, Case{23, 1, 0, 0}, Case{41, 29, 0, 40}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " tile " + std::to_string(c.tile) +
                     " brightness " + std::to_string(c.brightness));
        test::TransitionOnTheHost fx("dissolveTransition", test::hostPicture(c.width, c.height, 2),
                                     test::hostPicture(c.width, c.height, 9), 9);
        fx.parameters().setConstant(fx.hostId("cc.brightness"), c.brightness);
        for (std::int64_t frame : {0, 2, 4, 7, 8}) {
            SCOPED_TRACE(frame);
            auto render = [&](FxxPlug4::RowBands bands) {
                FxxPlug4::RowBands const previous = FxxPlug4::setRowBands(bands);
                HostImage image = fx.render(frame, false, kCVPixelFormatType_32BGRA, c.tile);
                FxxPlug4::setRowBands(previous);
                return image;
            };
            HostImage const whole = render({.rows = -1});
            for (FxxPlug4::RowBands const bands :
                 {FxxPlug4::RowBands{}, FxxPlug4::RowBands{.rows = 7}, FxxPlug4::RowBands{.rows = 7, .parallel = false},
                  FxxPlug4::RowBands{.rows = 1}, FxxPlug4::RowBands{.rows = 7, .bytes = false}}) {
                SCOPED_TRACE("rows " + std::to_string(bands.rows) + (bands.bytes ? "" : ", floats"));
                HostImage const banded = render(bands);
                ASSERT_EQ(banded.pixels.size(), whole.pixels.size());
                std::size_t differ = 0;
                for (std::size_t k = 0; k < whole.pixels.size(); ++k) differ += banded.pixels[k] != whole.pixels[k];
                EXPECT_EQ(differ, 0u) << "values that differ between the banded and the whole frame";
            }
        }
    }
}

}  // namespace
}  // namespace fxx::dissolveTransition_host_ocl_test
