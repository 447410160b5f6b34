// kit::inRowBands: the bands' pictures laid into one picture of the request, each row from the band
// that made it (a last band shorter than the others); null, for the caller's whole road, where a
// band fails or makes a picture of another box or alpha state, and for other engines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "framework/RowBands.h"
#include "image/CpuEngine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::rowBands_test {
namespace {

using kit::ImagePtr;

Size const kFrame{40, 60};

// A band's picture: each pixel its place and the band's first row, so a row laid from the wrong
// band or the wrong place shows.
ImagePtr bandPicture(Engine& engine, Box const& band, Image::AlphaType alpha = Image::ALPHA_PREMULT) {
    ImagePtr const p = engine.create({kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, alpha, band}, Image::kType_Engine);
    for (int y = band.y0; y < band.y1; ++y)
        for (int x = band.x0; x < band.x1; ++x) {
            float* q = reinterpret_cast<float*>(p->pixel(x, y));
            q[0] = float(x), q[1] = float(y), q[2] = float(band.y0), q[3] = 1;
        }
    return p;
}

Operator::EvalContext contextOver(Box const& box) {
    Operator::EvalContext ctx;
    ctx.output.size = kFrame;
    ctx.output.roi = box;
    return ctx;
}

TEST(RowBands, LaysEveryBandsRowsIntoThePictureOfTheRequest) {
    auto const cpu = test::cpuEngine();
    Box const box(3, 2, 37, 55);  // 53 rows: three bands of 16 and one of 5
    std::atomic<int> bands{0};
    ImagePtr const out = kit::inRowBands(*cpu, contextOver(box), box, [&](Operator::EvalContext& band) {
        ++bands;
        band.image = bandPicture(*cpu, band.output.roi);
        return true;
    });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->dod, box);
    EXPECT_EQ(bands.load(), 4);
    int wrong = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            float const* q = reinterpret_cast<float const*>(out->pixel(x, y));
            int const first = box.y0 + (y - box.y0) / kit::kRowBandRows * kit::kRowBandRows;
            wrong += q[0] != float(x) || q[1] != float(y) || q[2] != float(first) || q[3] != 1.0f;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(RowBands, AnyBandItCannotLayGivesNull) {
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 40, 60);
    struct Case {
        char const* what;
        int band;  // the band that misbehaves (0 the first)
        int fault;  // 0 fails, 1 a picture one column short, 2 straight alpha, 3 no picture
    };
    for (Case const c : {Case{"first fails", 0, 0}, Case{"a later one fails", 2, 0}, Case{"short picture", 1, 1},
                         Case{"other alpha", 3, 2}, Case{"no picture", 0, 3}}) {
        SCOPED_TRACE(c.what);
        ImagePtr const out = kit::inRowBands(*cpu, contextOver(box), box, [&](Operator::EvalContext& band) {
            Box b = band.output.roi;
            bool const faulty = (b.y0 - box.y0) / kit::kRowBandRows == c.band;
            if (faulty && c.fault == 0) return false;
            if (faulty && c.fault == 3) return true;
            if (faulty && c.fault == 1) b.x1 -= 1;
            band.image = bandPicture(*cpu, b, faulty && c.fault == 2 ? Image::ALPHA_STRAIGHT : Image::ALPHA_PREMULT);
            return true;
        });
        EXPECT_FALSE(out);
    }
    // Too few rows for two bands, or an unbounded request: the whole road.
    auto const whole = [&](Operator::EvalContext& band) {
        band.image = bandPicture(*cpu, band.output.roi);
        return true;
    };
    EXPECT_FALSE(kit::inRowBands(*cpu, contextOver(box), Box(0, 0, 40, 31), whole));
    EXPECT_FALSE(kit::inRowBands(*cpu, contextOver(Box::infiniteBox()), Box::infiniteBox(), whole));
}

}  // namespace
}  // namespace fxx::rowBands_test
