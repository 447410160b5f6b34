// "flip" and "flop": OpenCV's flips over the domain, twice the identity, the mirrored request,
// and nothing copied from where the input has no pixels.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::Mirror_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

struct Mirror {
    char const* op;
    int cvCode;  // cv::flip: 0 about the horizontal axis (rows), 1 about the vertical (columns)
};
void PrintTo(Mirror const& m, std::ostream* os) { *os << m.op; }

class Mirrors : public ::testing::TestWithParam<Mirror> {};

test::Result mirrored(char const* op, ImagePtr const& input, Request const& r, Engine* engine = nullptr) {
    Harness h(op);
    if (input) h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, engine ? *engine : *cpu);
}

// Over a domain that starts away from the origin, the mirror is OpenCV's flip of the domain.
TEST_P(Mirrors, AreOpenCVsFlipsOverTheDomain) {
    Mirror const& m = GetParam();
    Box const D(5, 3, 36, 28);
    ImagePtr const input = test::geo::noise({40, 30}, D, Image::kChannelMask_RGBA, 3);
    cv::Mat const src(D.height(), D.width(), CV_32FC4, input->data, std::size_t(input->rowBytes));
    cv::Mat want;
    cv::flip(src, want, m.cvCode);
    Request r;
    r.frame = {40, 30};
    r.roi = r.dod = D;
    ImagePtr const out = mirrored(m.op, input, r).image;
    ASSERT_EQ(out->dod, D);
    for (int y = D.y0; y < D.y1; ++y)
        for (int x = D.x0; x < D.x1; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(test::geo::at(*out, x, y, c), want.at<cv::Vec4f>(y - D.y0, x - D.x0)[c]) << x << "," << y;
    // Twice is the identity.
    EXPECT_EQ(test::geo::maxDiff(*mirrored(m.op, out, r).image, *input, D), 0.0);
}

// A request for one half of the domain asks the input for the other half only, and renders from it.
TEST_P(Mirrors, AskForTheMirroredHalf) {
    Mirror const& m = GetParam();
    Box const D(0, 0, 40, 30);
    bool const rows = m.cvCode == 0;
    Box const half = rows ? Box(0, 15, 40, 30) : Box(20, 0, 40, 30);
    Box const other = rows ? Box(0, 0, 40, 15) : Box(0, 0, 20, 30);
    Harness h(m.op);
    Request r = Request::tile({40, 30}, half);
    EXPECT_EQ(h.computeROI(r), other);
    ImagePtr const full = test::geo::noise({40, 30}, D, Image::kChannelMask_RGBA, 4);
    ImagePtr const part = test::geo::make({40, 30}, other, Image::kChannelMask_RGBA,
                                          [&](int x, int y, int c) { return float(test::geo::at(*full, x, y, c)); });
    ImagePtr const fromPart = mirrored(m.op, part, r).image;
    ImagePtr const fromFull = mirrored(m.op, full, r).image;
    EXPECT_EQ(fromPart->dod, half);
    EXPECT_EQ(test::geo::maxDiff(*fromPart, *fromFull, half), 0.0);
}

// Where the input has no pixel for a mirrored position, the output is zero; a request outside the
// domain mirrors to nothing and still gets its box; an empty request gets an empty box.
TEST_P(Mirrors, NothingFromOutsideTheInput) {
    Mirror const& m = GetParam();
    Request r = Request::whole({40, 30});
    ImagePtr const small = test::geo::noise({40, 30}, Box(10, 5, 25, 20), Image::kChannelMask_RGBA, 5);
    ImagePtr const out = mirrored(m.op, small, r).image;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            int const sx = m.cvCode == 1 ? 39 - x : x, sy = m.cvCode == 0 ? 29 - y : y;
            for (int c = 0; c < 4; ++c) ASSERT_EQ(test::geo::at(*out, x, y, c), test::geo::at(*small, sx, sy, c)) << x << "," << y;
        }
    Harness h(m.op);
    Request outside = Request::tile({40, 30}, Box(50, 40, 60, 50));
    EXPECT_TRUE(h.computeROI(outside).isEmpty());
    ImagePtr const beyond = mirrored(m.op, small, outside).image;
    EXPECT_EQ(beyond->dod, Box(50, 40, 60, 50));
    EXPECT_EQ(test::geo::at(*beyond, 55, 45, 3), 0.0);
    EXPECT_TRUE(mirrored(m.op, small, Request::tile({40, 30}, Box())).image->dod.isEmpty());
    EXPECT_FALSE(mirrored(m.op, nullptr, r).ok);
}

// One channel stays one channel and opaque; alpha states pass as they are (no premultiplication).
TEST_P(Mirrors, KeepLayoutAndAlpha) {
    Mirror const& m = GetParam();
    Request const r = Request::whole({20, 10});
    ImagePtr const gray = test::geo::noise({20, 10}, Box(0, 0, 20, 10), Image::kChannelMask_A, 6);
    ImagePtr const g = mirrored(m.op, gray, r).image;
    EXPECT_EQ(g->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(g->alphaType, Image::ALPHA_OPAQUE);
    EXPECT_EQ(test::geo::at(*g, 3, 2, 0), test::geo::at(*gray, m.cvCode == 1 ? 16 : 3, m.cvCode == 0 ? 7 : 2, 0));
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const rgba = test::geo::noise({20, 10}, Box(0, 0, 20, 10), Image::kChannelMask_RGBA, 7);
        rgba->alphaType = alpha;
        ImagePtr const out = mirrored(m.op, rgba, r).image;
        EXPECT_EQ(out->alphaType, alpha);
        EXPECT_EQ(test::geo::at(*out, 3, 2, 1), test::geo::at(*rgba, m.cvCode == 1 ? 16 : 3, m.cvCode == 0 ? 7 : 2, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, Mirrors, ::testing::Values(Mirror{"flip", 0}, Mirror{"flop", 1}),
                         [](::testing::TestParamInfo<Mirror> const& i) { return std::string(i.param.op); });

int const flipConformance = test::addConformance({"flip", {{"plain", {}}}, {{"input"}}, 0.0, 0.0});
int const flopConformance = test::addConformance({"flop", {{"plain", {}}}, {{"input"}}, 0.0, 0.0});

}  // namespace
}  // namespace fxx::Mirror_test
