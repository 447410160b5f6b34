// The Film Stocks pixel pass on the OpenCL engine: the kernel against the double-precision
// definition (its own rule where the engines differ) and against the CPU within 1e-4 on pictures in
// 0..1; the listed differences on values outside 0..1, each engine keeping its rule; NaN reads the
// first table entry on both; a failed table upload raises the OpenCL exception; 8-bit frames.
#include <gtest/gtest.h>

#include <limits>

#include "core/Exception.h"
#include "effects/filmlook/filmStocks.h"
#include "effects/filmlook/tests/FilmStocksReference.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"
#include "tests/support/Cases.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::filmStocks_ocl_test {
namespace {

using test::ImagePtr;
using test::Request;
using Params = ops::FilmStocks::Params;

Size const kFrame{64, 40};

// The cast checks nothing: the image must hold four floats per pixel, as the Float RGBA pictures
// here do. On an 8-bit image it would read bytes as meaningless floats.
float const* px(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y)); }

// Positions and values are percentages, so the master curve takes 0.5 to 0.62, and green runs from
// 0.06 to 0.94. Red and blue have no section of their own.
Value curves() {
    return Value(String("a[0.0000,0.0000 50.0000,62.0000 100.0000,100.0000]g[0.0000,6.0000 100.0000,94.0000]"));
}

// Each case is written twice: settings go to the operator by id, p goes to the reference. Change
// both together. If they drift apart, the two engines still agree with each other and just the
// comparison with the definition fails.
struct Case {
    char const* name;
    std::vector<std::pair<char const*, Value>> settings;
    Params p;
};

Case const kCases[] = {
    {"defaults", {}, {}},
    {"blackAndWhite", {{"bwEnable", Value(true)}, {"bwGrn", Value(20.0)}}, {.bwEnable = true, .bwGrn = 20}},
    {"response",
     {{"frData", curves()}, {"frRGB", Value(60.0)}, {"frBlu", Value(-100.0)}, {"ccMidtones", Value(-50.0)}},
     {.frData = curves(), .frRGB = 60, .frBlu = -100, .ccMidtones = -50}},
    {"correction",
     {{"ccTemp", Value(-120.0)}, {"ccCyanMagenta", Value(90.0)}, {"ccMasGam", Value(25.0)}, {"ccGrnGam", Value(-30.0)},
      {"ccMasSat", Value(40.0)}, {"ccRedSat", Value(-70.0)}, {"ccBluSat", Value(60.0)}, {"ccBri", Value(-15.0)}},
     {.ccTemp = -120, .ccCyanMagenta = 90, .ccMasGam = 25, .ccGrnGam = -30, .ccMasSat = 40, .ccRedSat = -70, .ccBluSat = 60, .ccBri = -15}},
    {"filter",
     {{"fColor", Value(Pixel{0.2f, 0.6f, 1.0f, 1})}, {"fOpacity", Value(85.0)}, {"fHighlights", Value(70.0)}},
     {.fColor = {0.2f, 0.6f, 1.0f, 1}, .fOpacity = 85, .fHighlights = 70}},
};

// Builds a new harness on each call, so no setting carries over from another case or engine.
test::Result render(Case const& c, ImagePtr const& source, Engine& engine) {
    test::Harness h("filmStocks");
    h.input("input", source);
    for (auto const& [id, v] : c.settings) h.param(id, v);
    return h.eval(Request::whole(kFrame), engine);
}

// The int exists to run the registration while the statics of this file are initialised. Statics
// in one file are initialised in order, so kCases has to stand above this line.
int const engines = test::cases("FilmStocksKernel", "EqualsTheDefinitionAndTheCpu", kCases, [](Case const& c) {
    ImagePtr const source = test::picture(kFrame, 44);
    test::Result const cpu = render(c, source, *test::cpuEngine()), ocl = render(c, source, test::openclEngine());
    ASSERT_TRUE(cpu.image && ocl.image);
    Box const frame(0, 0, kFrame.width, kFrame.height);
    EXPECT_LT(test::maxDifference(*ocl.image, *cpu.image, frame), 1e-4);
    // The reference takes straight colour, so it is fed the straightened picture, while the
    // operator gets the source as it is.
    ImagePtr const straight = test::cpuEngine()->straighten(source);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const* s = px(*straight, x, y);
            // The last argument selects the kernel's rule, because the OpenCL result is the one
            // compared here.
            Pixel const want = test::filmstocks::pass(c.p, Pixel{s[0], s[1], s[2], s[3]}, true);
            for (int k = 0; k < 4; ++k) {
                double const d = std::fabs(px(*ocl.image, x, y)[k] - (&want.r)[k]);
                // std::max(worst, d) returns worst when d is NaN, so a NaN pixel would go
                // unnoticed. Turned into infinity it stays the maximum and fails the limit below.
                worst = std::isnan(d) ? INFINITY : std::max(worst, d);
            }
        }
    EXPECT_LT(worst, 1e-4);
});

// A straight picture of a few pixels, opaque unless given an alpha.
ImagePtr pixels(std::vector<Pixel> const& list) {
    int const n = int(list.size());
    // Float and straight, so negative values, values above 1 and NaN go in as listed, and the
    // colour of a pixel with alpha 0.5 is not taken as premultiplied.
    ImagePtr image(new Image(Image::Descriptor{Size{n, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                                               Box(0, 0, n, 1)}));
    for (int x = 0; x < n; ++x) {
        float* p = reinterpret_cast<float*>(image->pixel(x, 0));
        p[0] = list[std::size_t(x)].r, p[1] = list[std::size_t(x)].g, p[2] = list[std::size_t(x)].b, p[3] = list[std::size_t(x)].a;
    }
    return image;
}

// Has the same double form as Case, plus its own input pixels, since a picture in 0..1 does not
// reach these branches.
struct Difference {
    char const* name;
    std::vector<std::pair<char const*, Value>> settings;
    Params p;
    std::vector<Pixel> in;
};

// Where the stages meet values outside 0..1, each engine keeps its own rule.
Difference const kDifferences[] = {
    // Gammas all 1: the CPU lets a negative component through, the kernel clamps it.
    {"negativeComponents", {{"ccTemp", Value(50.0)}}, {.ccTemp = 50}, {{-0.3f, 0.4f, 0.5f, 1}, {0.2f, -1.0f, 0.9f, 0.5f}}},
    // 2 - max - min = 0 with l >= 0.5: the CPU leaves the saturation alone, the kernel divides.
    {"saturationDivisor", {{"ccRedSat", Value(50.0)}}, {.ccRedSat = 50}, {{1.5f, 0.5f, 1.0f, 1}, {0.3f, 0.6f, 0.9f, 1}}},
    // From luminance 1 on the CPU protects fully, the kernel's protection falls off.
    {"brightFilter",
     {{"fColor", Value(Pixel{0.1f, 0.3f, 0.9f, 1})}, {"fOpacity", Value(100.0)}, {"fHighlights", Value(100.0)}},
     {.fColor = {0.1f, 0.3f, 0.9f, 1}, .fOpacity = 100, .fHighlights = 100},
     {{1.4f, 1.3f, 1.2f, 1}, {2.5f, 2.0f, 1.8f, 1}, {0.5f, 0.5f, 0.5f, 1}}},
};

int const differences = test::cases("FilmStocksKernel", "KeepsItsRuleOutsideTheRange", kDifferences, [](Difference const& c) {
    ImagePtr const source = pixels(c.in);
    Size const size{int(c.in.size()), 1};
    bool differ = false;
    auto const cpu = test::cpuEngine();
    // Each engine is held to its own rule. In the saturationDivisor case the first pixel has max
    // 1.5 and min 0.5, so the divisor is 2 - 1.5 - 0.5 = 0; the second, with 0.9 and 0.3, has 0.8.
    for (bool kernel : {false, true}) {
        test::Harness h("filmStocks");
        h.input("input", source);
        for (auto const& [id, v] : c.settings) h.param(id, v);
        Engine& engine = kernel ? test::openclEngine() : *cpu;
        test::Result const r = h.eval(Request::whole(size), engine);
        ASSERT_TRUE(r.image);
        for (int x = 0; x < size.width; ++x) {
            Pixel const want = test::filmstocks::pass(c.p, c.in[std::size_t(x)], kernel);
            Pixel const other = test::filmstocks::pass(c.p, c.in[std::size_t(x)], !kernel);
            // One pixel on which the two rules part is enough. Without this check a case whose
            // pixels miss the branch would pass and prove nothing.
            differ = differ || !(want == other);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(px(*r.image, x, 0)[k], (&want.r)[k], 1e-5) << kernel << " " << x << " " << k;
        }
    }
    EXPECT_TRUE(differ) << "the case shows no difference between the rules";
});

TEST(FilmStocksKernel, NaNReadsTheFirstTableEntryOnBothEngines) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    ImagePtr const source = pixels({{nan, 0.5f, 0.25f, 1}, {0.75f, nan, 1.5f, 1}, {0.1f, 0.2f, 0.3f, 1}});
    // Either setting turns the response stage on, so there are tables to read. The other stages
    // stay at their defaults and pass the table entry through unchanged, which lets the output be
    // compared with it directly.
    Params const p{.frRGB = 40, .ccCon = 50};
    auto const tables = test::filmstocks::tables(p);
    auto const cpu = test::cpuEngine();
    // The cast gives both pointers one type, which the braced list needs for its element type to
    // be deduced.
    for (Engine* engine : {static_cast<Engine*>(cpu.get()), &test::openclEngine()}) {
        test::Harness h("filmStocks");
        h.input("input", source).param("frRGB", Value(40.0)).param("ccCon", Value(50.0));
        test::Result const r = h.eval(Request::whole(Size{3, 1}), *engine);
        ASSERT_TRUE(r.image);
        EXPECT_NEAR(px(*r.image, 0, 0)[0], tables[0][0], 1e-6);
        EXPECT_NEAR(px(*r.image, 1, 0)[1], tables[1][0], 1e-6);
        // Checks every component, so that a NaN in red cannot have spread to green or blue through
        // the later stages that combine channels.
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 4; ++k) EXPECT_FALSE(std::isnan(px(*r.image, x, 0)[k])) << x << " " << k;
        Pixel const want = test::filmstocks::pass(p, Pixel{0.1f, 0.2f, 0.3f, 1}, engine->type() == Engine::kType_OpenCL);
        EXPECT_NEAR(px(*r.image, 2, 0)[2], want.b, 1e-5);
    }
}

// An engine whose buffers are too short for the tables: the upload fails.
class ShortBuffers : public OclEngine {
public:
    // Shares the context, device and queue of the given engine, so its buffers and kernels live
    // beside that engine's.
    explicit ShortBuffers(OclEngine const& e) : OclEngine(KernelArchive::provider(), e.context(), e.device(), e.queue(), nullptr) {}
    // Ignores the requested size and allocates 4 bytes, room for one float. Writing a longer table
    // into it is out of bounds, which OpenCL reports as an error.
    boost::intrusive_ptr<Buffer> createBuffer(std::uint64_t, std::uint32_t flags) const override {
        return OclEngine::createBuffer(4, flags);
    }
};

TEST(FilmStocksKernel, AFailedTableUploadRaisesTheOpenClException) {
    // The downcast is unchecked: openclEngine() has to return an OclEngine.
    auto& shared = static_cast<OclEngine&>(test::openclEngine());
    boost::intrusive_ptr<ShortBuffers> const engine(new ShortBuffers(shared));
    ImagePtr const source = test::picture(kFrame, 2);
    test::Harness h("filmStocks");
    h.input("input", source).param("ccCon", Value(30.0));
    EXPECT_THROW(h.eval(Request::whole(kFrame), *engine), ocl::Exception);
    // Without the response stage nothing is uploaded and the pass renders.
    h.param("ccCon", Value(0.0)).param("ccTemp", Value(80.0));
    // The same harness and engine are used after the throw. This shows that the failure came from
    // the upload and that it leaves both usable.
    test::Result const r = h.eval(Request::whole(kFrame), *engine);
    EXPECT_TRUE(r.ok && r.image);
}

// 8-bit frames: the engines read the same bytes and work in float from there.
TEST(FilmStocksKernel, EightBitFramesAgreeWithTheCpu) {
    ImagePtr const source = test::picture(kFrame, 12);
    ImagePtr const bytes(new Image(Image::Descriptor{kFrame, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                                                     Box(0, 0, kFrame.width, kFrame.height)}));
    auto const cpu = test::cpuEngine();
    // Converted once, so both engines start from identical bytes and the rounding to 8 bits cannot
    // appear as a difference between them.
    cpu->convert(*source, *bytes);
    for (Case const& c : kCases) {
        test::Result const a = render(c, bytes, *cpu), b = render(c, bytes, test::openclEngine());
        ASSERT_TRUE(a.image && b.image) << c.name;
        EXPECT_LT(test::maxDifference(*a.image, *b.image, Box(0, 0, kFrame.width, kFrame.height)), 1e-4) << c.name;
    }
}

}  // namespace
}  // namespace fxx::filmStocks_ocl_test
