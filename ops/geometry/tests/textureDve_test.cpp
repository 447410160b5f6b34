// "textureDve" on the CPU engine: the eleven steps of the transform against a double-precision
// reference, the fits, crops and edge modes, the displacement, the filters' weights against their
// published closed forms, and inputs that must not break it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/EdgeSampling.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::textureDve_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::H;
using test::geo::ImagePtr;

constexpr double kPi = 3.14159265358979323846;

struct Transform {
    float top = 0, bottom = 0, left = 0, right = 0;
    Point2D cp[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    Point2D position{0, 0};
    Point2D scale{100, 100};
    float rotate = 0;
    Point2D shear{0, 0};
    Point2D anchor{0, 0};
    int fit = 2;
    int edgeMode = 0;
};

Harness dve(Transform const& t, int filter) {
    Harness h("textureDve");
    h.param("top", Value(t.top)).param("bottom", Value(t.bottom)).param("left", Value(t.left)).param("right", Value(t.right));
    char const* pins[4] = {"cp1", "cp2", "cp3", "cp4"};
    for (int k = 0; k < 4; ++k) h.param(pins[k], Value(t.cp[k]));
    h.param("position", Value(t.position)).param("scale", Value(t.scale)).param("rotate", Value(t.rotate));
    h.param("shear", Value(t.shear)).param("anchor", Value(t.anchor));
    h.param("fit", Value(t.fit)).param("edgeMode", Value(t.edgeMode)).param("filter", Value(filter));
    return h;
}

// The eleven steps in double precision, composed as maps of texture points into the frame, and
// inverted: output pixel -> texture pixel.
H samplingMap(Transform const& t, Size frame, Size texture, Point2D renderScale, float pixelAspect) {
    double const W = frame.width, Hh = frame.height, iw = texture.width, ih = texture.height;
    double const rx = double(renderScale.x) / pixelAspect, ry = renderScale.y;
    H F = H::translate(t.position.x * W, t.position.y * Hh) * H::translate(W / 2, Hh / 2) * H::scale(rx, ry) *
          H::rotate(t.rotate * kPi / 180) * H::shear(-t.shear.x * kPi / 180, -t.shear.y * kPi / 180) *
          H::scale(t.scale.x / 100.0, t.scale.y / 100.0) * H::scale(1 / rx, 1 / ry) *
          H::translate(-t.anchor.x / 100.0 * iw, -t.anchor.y / 100.0 * ih);
    double const from[4][2] = {{-W / 2, -Hh / 2}, {W / 2, -Hh / 2}, {W / 2, Hh / 2}, {-W / 2, Hh / 2}};
    double to[4][2];
    for (int k = 0; k < 4; ++k) to[k][0] = t.cp[k].x * W, to[k][1] = t.cp[k].y * Hh;
    F = F * H::squareToQuad(to) * H::squareToQuad(from).inverse();
    double fx = W / iw, fy = Hh / ih;
    if (t.fit == 2) fx = fy = std::min(fx, fy);
    if (t.fit == 3) fx = fy = std::max(fx, fy);
    if (t.fit != 0) F = F * H::scale(fx, fy);
    F = F * H::translate(-iw / 2, -ih / 2);
    return F.inverse();
}

Box cropBox(Transform const& t, Image const& texture) {
    double const iw = texture.size.width, ih = texture.size.height;
    Box const crop(int(t.left / 100.0 * iw), int(t.top / 100.0 * ih), int((1 - t.right / 100.0) * iw),
                   int((1 - t.bottom / 100.0) * ih));
    return crop.isEmpty() ? texture.dod : crop;
}

double triangle(double x) { return std::fabs(x) < 1 ? 1 - std::fabs(x) : 0; }

struct StepsCase {
    char const* name;
    Transform t;
    Size texture;
    Point2D renderScale{1, 1};
    float pixelAspect = 1;
};
void PrintTo(StepsCase const& c, std::ostream* os) { *os << c.name; }

class Steps : public ::testing::TestWithParam<StepsCase> {};

// With "Triangle", every output pixel is the reference's filtered sample at the reference's
// position, to 1e-4 (the operator works in single precision).
TEST_P(Steps, TriangleMatchesTheDoublePrecisionSteps) {
    StepsCase const& c = GetParam();
    Size const frame{72, 48};
    ImagePtr const texture = test::geo::noise(c.texture, Box(0, 0, c.texture.width, c.texture.height), Image::kChannelMask_RGBA, 3);
    Harness h = dve(c.t, 1);
    h.input("input", texture);
    Request r = Request::whole(frame);
    r.renderScale = c.renderScale;
    r.pixelAspect = c.pixelAspect;
    auto const cpu = test::cpuEngine();
    test::Result const got = h.eval(r, *cpu);
    ASSERT_TRUE(got.ok && got.image);
    ASSERT_EQ(got.image->dod, r.roi);
    H const S = samplingMap(c.t, frame, c.texture, c.renderScale, c.pixelAspect);
    Box const box = cropBox(c.t, *texture);
    double worst = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            double px, py;
            S.apply(x, y, px, py);
            std::vector<double> const want = test::geo::filtered(*texture, box, c.t.edgeMode, triangle, 1.0, px, py);
            for (int ch = 0; ch < 4; ++ch)
                worst = std::max(worst, std::fabs(test::geo::at(*got.image, x, y, ch) - want[std::size_t(ch)]));
        }
    EXPECT_LT(worst, 1e-4);
}

Transform everything() {
    Transform t;
    t.top = 10, t.left = 5, t.right = 15;
    t.cp[0] = {-0.45f, -0.5f}, t.cp[2] = {0.55f, 0.42f};
    t.position = {0.06f, -0.04f};
    t.scale = {80, 120};
    t.rotate = 23;
    t.shear = {10, -5};
    t.anchor = {10, -20};
    t.edgeMode = 2;
    return t;
}
Transform with(int fit, int edgeMode = 0, float rotate = 0) {
    Transform t;
    t.fit = fit, t.edgeMode = edgeMode, t.rotate = rotate;
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Steps,
    ::testing::Values(StepsCase{"defaults", Transform{}, {72, 48}}, StepsCase{"stretch", with(1), {40, 30}},
                      StepsCase{"fitInside", with(2), {40, 30}}, StepsCase{"fitOutside", with(3, 1), {40, 30}},
                      StepsCase{"none", with(0, 3, 30), {40, 30}}, StepsCase{"everythingReflect", everything(), {40, 30}},
                      StepsCase{"halfScaleWideAspect", with(1, 1, -40), {40, 30}, {0.5f, 0.5f}, 2.0f},
                      StepsCase{"wrapWithCrop", [] {
                                    Transform t = everything();
                                    t.edgeMode = 3;
                                    return t;
                                }(), {40, 30}}));

// A texture of the frame's size at the defaults lands on itself, pixel for pixel, through the
// default Catmull-Rom and the other filters that are 1 at distance 0 and 0 at whole distances.
TEST(TextureDve, DefaultsMapEachPixelOntoItself) {
    Size const frame{40, 30};
    ImagePtr const texture = test::geo::noise(frame, Box(0, 0, 40, 30), Image::kChannelMask_RGBA, 9);
    auto const cpu = test::cpuEngine();
    for (Value const& filter : {Value(), Value(0), Value(1), Value(4)}) {
        Harness h("textureDve");
        if (!filter.empty()) h.param("filter", filter);
        h.input("input", texture);
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(test::geo::maxDiff(*r.image, *texture, texture->dod), 0.0) << filter.toInt();
    }
}

// Fits of a 40 x 20 texture in an 80 x 56 frame (ratios 2 and 2.8), read at whole positions
// with Catmull-Rom.
TEST(TextureDve, FitsPlaceTheTexture) {
    Size const frame{80, 56};
    ImagePtr const texture = test::geo::make({40, 20}, Box(0, 0, 40, 20), Image::kChannelMask_RGBA,
                                             [](int x, int y, int c) { return c == 3 ? 1.0f : float(x + 100 * y + c) / 4000.0f; });
    auto const cpu = test::cpuEngine();
    auto render = [&](int fit) {
        Harness h("textureDve");
        h.param("fit", Value(fit)).input("input", texture);
        return h.eval(Request::whole(frame), *cpu).image;
    };
    // Fit Inside: scaled by 2 to 80 x 40, rows 8 to 47; transparent bars above and below.
    ImagePtr const inside = render(2);
    EXPECT_EQ(test::geo::at(*inside, 40, 3, 3), 0.0);
    EXPECT_EQ(test::geo::at(*inside, 40, 52, 3), 0.0);
    EXPECT_NEAR(test::geo::at(*inside, 40, 28, 0), test::geo::at(*texture, 20, 10, 0), 1e-6);  // the centres meet
    EXPECT_NEAR(test::geo::at(*inside, 44, 32, 0), test::geo::at(*texture, 22, 12, 0), 1e-6);
    // Fit Outside: scaled by 2.8, covering the frame: no transparent pixel (but in the rows that\n    // fade at the texture's top and bottom edge).
    ImagePtr const outside = render(3);
    for (int y = 2; y < 54; ++y)
        for (int x = 0; x < 80; ++x) ASSERT_GT(test::geo::at(*outside, x, y, 3), 0.5) << x << "," << y;
    // None: the texture's own pixel size, centred.
    ImagePtr const none = render(0);
    for (int k : {-19, -3, 0, 7, 19}) EXPECT_EQ(test::geo::at(*none, 40 + k, 28, 0), test::geo::at(*texture, 20 + k, 10, 0)) << k;
    EXPECT_EQ(test::geo::at(*none, 40 + 21, 28, 3), 0.0);
    // Stretch: per axis, (2, 2.8); output (40 + 2k, 28) reads texture (20 + k, 10).
    ImagePtr const stretch = render(1);
    EXPECT_NEAR(test::geo::at(*stretch, 50, 28, 0), test::geo::at(*texture, 25, 10, 0), 1e-6);
    // Any other value stretches.
    EXPECT_EQ(test::geo::maxDiff(*render(9), *stretch, Box(0, 0, 80, 56)), 0.0);
}

// The edge modes at a crop box, read at whole positions with Catmull-Rom: "None" leaves the texture
// at its size, so output x reads texture x - 20 (frame 80 wide, texture 40).
TEST(TextureDve, EdgeModesActAtTheCropBox) {
    Size const frame{80, 40};
    ImagePtr const texture = test::geo::make({40, 40}, Box(0, 0, 40, 40), Image::kChannelMask_RGBA,
                                             [](int x, int, int c) { return c == 3 ? 1.0f : float(x) / 64.0f; });
    auto const cpu = test::cpuEngine();
    auto readsAt = [&](int mode, int textureX) {
        Harness h("textureDve");
        h.param("fit", Value(0)).param("edgeMode", Value(mode)).param("left", Value(25.0f)).param("right", Value(25.0f));
        h.input("input", texture);
        ImagePtr const out = h.eval(Request::whole(frame), *cpu).image;
        return test::geo::at(*out, textureX + 20, 20, 0) * 64.0;  // the texture column it read
    };
    // The crop box is columns 10 to 29.
    EXPECT_EQ(readsAt(0, 9), 0.0);
    EXPECT_EQ(readsAt(0, 10), 10.0);
    EXPECT_EQ(readsAt(1, 3), 10.0);
    EXPECT_EQ(readsAt(1, 35), 29.0);
    EXPECT_EQ(readsAt(2, 9), 10.0);  // the edge pixel doubled
    EXPECT_EQ(readsAt(2, 8), 11.0);
    EXPECT_EQ(readsAt(2, 30), 29.0);
    EXPECT_EQ(readsAt(3, 9), 29.0);
    EXPECT_EQ(readsAt(3, 30), 10.0);
    EXPECT_EQ(readsAt(9, 9), 29.0);  // any other mode wraps
}

// Left and right adding to 100 percent or more leave no crop box: the texture's data box serves.
TEST(TextureDve, AnEmptyCropUsesTheDataBox) {
    Size const frame{48, 32};
    ImagePtr const texture = test::geo::noise(frame, Box(0, 0, 48, 32), Image::kChannelMask_RGBA, 4);
    auto const cpu = test::cpuEngine();
    Harness plain("textureDve"), cropped("textureDve");
    plain.param("edgeMode", Value(2)).param("rotate", Value(10.0f)).input("input", texture);
    cropped.param("edgeMode", Value(2)).param("rotate", Value(10.0f)).param("left", Value(60.0f)).param("right", Value(40.0f));
    cropped.input("input", texture);
    EXPECT_EQ(test::geo::maxDiff(*plain.eval(Request::whole(frame), *cpu).image,
                                 *cropped.eval(Request::whole(frame), *cpu).image, Box(0, 0, 48, 32)),
              0.0);
}

// Displacement 100 with a white source moves every sample by (0.1 W, 0.1 H); mid grey moves
// nothing; displacement 0 leaves "displaceSource" alone, even full of NaN.
TEST(TextureDve, DisplacementMovesBySourceLuma) {
    Size const frame{60, 40};  // moves of 6 and 4 pixels
    ImagePtr const texture = test::geo::noise(frame, Box(0, 0, 60, 40), Image::kChannelMask_RGBA, 8);
    auto flat = [&](float v) {
        return test::geo::make(frame, Box(0, 0, 60, 40), Image::kChannelMask_RGBA, [v](int, int, int) { return v; });
    };
    auto const cpu = test::cpuEngine();
    auto render = [&](float displacement, ImagePtr const& source) {
        Harness h("textureDve");
        h.param("displacement", Value(displacement)).param("filter", Value(4)).input("input", texture);
        if (source) h.input("displaceSource", source);
        return h.eval(Request::whole(frame), *cpu).image;
    };
    ImagePtr const moved = render(100, flat(1.0f));
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 54; ++x)
            ASSERT_NEAR(test::geo::at(*moved, x, y, 1), test::geo::at(*texture, x + 6, y + 4, 1), 1e-5) << x << "," << y;
    EXPECT_LT(test::geo::maxDiff(*render(100, flat(0.5f)), *texture, texture->dod), 1e-5);
    ImagePtr const nan = flat(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(test::geo::maxDiff(*render(0, nan), *texture, texture->dod), 0.0);
    // Without a source the CPU does not displace.
    EXPECT_EQ(test::geo::maxDiff(*render(100, nullptr), *texture, texture->dod), 0.0);
}

// The cubic filters' weights are the Mitchell-Netravali family's closed forms: "Cubic" (B = 1,
// C = 0) and "Catmull-Rom" (B = 0, C = 1/2) clamped to [0, 1], "Mitchell" (B = C = 1/3) as it is.
// An impulse sampled at p gives w(dx) w(dy) over the sums of the weights along each axis.
TEST(TextureDve, CubicWeightsAreTheClosedForms) {
    Size const frame{32, 32};
    ImagePtr const impulse = test::geo::make(frame, Box(0, 0, 32, 32), Image::kChannelMask_A,
                                             [](int x, int y, int) { return x == 16 && y == 16 ? 1.0f : 0.0f; });
    auto const cpu = test::cpuEngine();
    struct Filter {
        int index;
        double B, C;
        bool clamped;
    };
    for (Filter const f : {Filter{3, 1.0, 0.0, true}, Filter{4, 0.0, 0.5, true}, Filter{6, 1.0 / 3, 1.0 / 3, false}}) {
        auto w = [&](double x) {
            double const v = test::geo::mitchellNetravali(x, f.B, f.C);
            return f.clamped ? std::min(1.0, std::max(0.0, v)) : v;
        };
        Point2D const shift{0.3f / 32.0f, -0.45f / 32.0f};  // frame units: 0.3 and -0.45 pixels
        Harness h("textureDve");
        h.param("filter", Value(f.index)).param("position", Value(shift)).input("input", impulse);
        ImagePtr const out = h.eval(Request::whole(frame), *cpu).image;
        double const dx = double(shift.x * 32.0f), dy = double(shift.y * 32.0f);
        for (int y = 13; y < 20; ++y)
            for (int x = 13; x < 20; ++x) {
                double const px = x - dx, py = y - dy;  // where output (x, y) samples
                double sx = 0, sy = 0;
                for (int k = int(std::floor(px)) - 2; k <= int(std::floor(px)) + 3; ++k) sx += w(k - px);
                for (int k = int(std::floor(py)) - 2; k <= int(std::floor(py)) + 3; ++k) sy += w(k - py);
                double want = w(16 - px) * w(16 - py) / (sx * sy);
                want = std::min(1.0, std::max(0.0, want));  // one channel: clamped
                EXPECT_NEAR(test::geo::at(*out, x, y, 0), want, 1e-5) << f.index << " at " << x << "," << y;
            }
    }
}

// Inputs that must not break it: a filter outside the list (the sampler's default, Mitchell), an
// edge mode outside the list (Wrap), a filter by name, a zero scale (the texture shrinks to a point
// at the centre: every other pixel transparent), no input at all.
TEST(TextureDve, OutOfRangeSettings) {
    Size const frame{40, 30};
    ImagePtr const texture = test::geo::noise(frame, Box(0, 0, 40, 30), Image::kChannelMask_RGBA, 2);
    auto const cpu = test::cpuEngine();
    auto render = [&](std::vector<std::pair<char const*, Value>> const& values) {
        Harness h("textureDve");
        h.param("rotate", Value(15.0f)).input("input", texture);
        for (auto const& [id, v] : values) h.param(id, v);
        return h.eval(Request::whole(frame), *cpu).image;
    };
    Box const all(0, 0, 40, 30);
    EXPECT_EQ(test::geo::maxDiff(*render({{"filter", Value(12)}}), *render({{"filter", Value(6)}}), all), 0.0);
    EXPECT_EQ(test::geo::maxDiff(*render({{"filter", Value(-1)}}), *render({{"filter", Value(6)}}), all), 0.0);
    EXPECT_EQ(test::geo::maxDiff(*render({{"filter", Value(String("Sinc"))}}), *render({{"filter", Value(7)}}), all), 0.0);
    EXPECT_EQ(test::geo::maxDiff(*render({{"edgeMode", Value(7)}}), *render({{"edgeMode", Value(3)}}), all), 0.0);
    ImagePtr const point = render({{"scale", Value(Point2D{0, 0})}});
    ASSERT_TRUE(test::allFinite(*point, all));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (x != 20 || y != 15) {
                ASSERT_EQ(test::geo::at(*point, x, y, 3), 0.0) << x << "," << y;
            }
    Harness none("textureDve");
    EXPECT_FALSE(none.eval(Request::whole(frame), *cpu).ok);
}

// One-channel textures come out clamped to [0, 1]; two-channel ones are filtered two floats per
// pixel, never read as four.
TEST(TextureDve, NarrowTextures) {
    Size const frame{36, 28};
    auto const cpu = test::cpuEngine();
    Transform t;
    t.rotate = 31, t.scale = {90, 70}, t.edgeMode = 1;
    H const S = samplingMap(t, frame, frame, {1, 1}, 1);
    for (int channels : {1, 2}) {
        ImagePtr const texture = test::geo::make(frame, Box(0, 0, 36, 28), test::geo::maskOf(channels),
                                                 [](int x, int y, int c) { return ((x * 7 + y * 3 + c) % 5) * 0.4f - 0.3f; });
        Harness h = dve(t, 4);
        h.input("input", texture);
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_EQ(r.image->channelMask, texture->channelMask);
        auto catrom = [](double x) { return std::min(1.0, std::max(0.0, test::geo::mitchellNetravali(x, 0, 0.5))); };
        for (int y = 0; y < 28; ++y)
            for (int x = 0; x < 36; ++x) {
                double px, py;
                S.apply(x, y, px, py);
                std::vector<double> want = test::geo::filtered(*texture, texture->dod, 1, catrom, 2.0, px, py);
                if (channels == 1) want[0] = std::min(1.0, std::max(0.0, want[0]));
                for (int c = 0; c < channels; ++c)
                    ASSERT_NEAR(test::geo::at(*r.image, x, y, c), want[std::size_t(c)], 1e-4) << channels << " " << x << "," << y;
            }
    }
    // A texture without channels gives an output without channels.
    ImagePtr const empty(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::ChannelMask(0), Image::ALPHA_OPAQUE,
                                                     Box(0, 0, 36, 28)}));
    Harness h("textureDve");
    h.input("input", empty);
    EXPECT_TRUE(h.eval(Request::whole(frame), *cpu).ok);
}

// Maps that keep the axes make each column's taps and each row's once rather than each pixel's:
// for every filter, edge mode and layout the pixels equal, to the bit, those of the per-pixel
// path, which a displacement by a mid-grey source takes while moving nothing (its luma is 0.5
// exactly, so every sample stays where it was). The textures hold -0, NaN, infinities and values
// beyond [0, 1]; the maps stretch, shrink, flip, crop and move by fractions of a pixel. A NaN equals
// any NaN: which sign the arithmetic gives one is not defined, and it follows the order in which
// the compiler lays out the sums (an optimised build gives the two paths NaNs of opposite sign).
TEST(TextureDve, AxisKeepingMapsEqualThePerPixelPathToTheBit) {
    struct Case {
        char const* name;
        Transform t;
        Size texture;
        Point2D renderScale{1, 1};
        float pixelAspect = 1;
    };
    auto make = [](int fit, Point2D scale, Point2D position, float left = 0, float right = 0) {
        Transform t;
        t.fit = fit, t.scale = scale, t.position = position, t.left = left, t.right = right;
        return t;
    };
    Case const cases[] = {
        {"stretchUp", make(1, {100, 100}, {0, 0}), {9, 7}},
        {"fitInsideShrunk", make(2, {100, 100}, {0, 0}), {90, 70}},
        {"flippedAndMoved", make(0, {-130, 85}, {0.031f, -0.017f}), {30, 20}},
        {"croppedScaled", make(3, {70, 140}, {-0.05f, 0.02f}, 20, 15), {24, 16}},
        {"halfScaleWideAspect", make(1, {110, 90}, {0.01f, 0}), {20, 14}, {0.5f, 0.5f}, 2.0f},
    };
    auto value = [](int x, int y, int c) {
        int const k = (x * 7 + y * 13 + c * 5) % 29;
        if (k == 3) return -0.0f;
        if (k == 5) return std::numeric_limits<float>::quiet_NaN();
        if (k == 7) return -std::numeric_limits<float>::infinity();
        return float(k) * 0.06f - 0.3f;
    };
    Size const frame{48, 32};
    ImagePtr const grey = test::geo::make(frame, Box(0, 0, 48, 32), Image::kChannelMask_RGBA, [](int, int, int) { return 0.5f; });
    auto const cpu = test::cpuEngine();
    for (Case const& c : cases)
        for (Image::ChannelMask mask :
             {Image::kChannelMask_RGBA, Image::kChannelMask_RGB, Image::kChannelMask_A, Image::kChannelMask_Dual}) {
            ImagePtr const texture = test::geo::make(c.texture, Box(0, 0, c.texture.width, c.texture.height), mask, value);
            int const channels = Image::channelCount(mask);
            for (int filter = 0; filter < 8; ++filter)
                for (int mode = 0; mode < 4; ++mode) {
                    Transform t = c.t;
                    t.edgeMode = mode;
                    Request r = Request::whole(frame);
                    r.renderScale = c.renderScale;
                    r.pixelAspect = c.pixelAspect;
                    Harness axes = dve(t, filter), perPixel = dve(t, filter);
                    axes.input("input", texture);
                    perPixel.input("input", texture).input("displaceSource", grey).param("displacement", Value(7.0f));
                    test::Result const a = axes.eval(r, *cpu), b = perPixel.eval(r, *cpu);
                    ASSERT_TRUE(a.ok && a.image && b.ok && b.image);
                    ASSERT_EQ(a.image->dod, b.image->dod);
                    Box const out = a.image->dod;
                    for (int y = out.y0; y < out.y1; ++y)
                        for (int x = out.x0; x < out.x1; ++x)
                            for (int ch = 0; ch < channels; ++ch) {
                                float p, q;
                                std::memcpy(&p, a.image->pixel(x, y) + 4 * ch, sizeof p);
                                std::memcpy(&q, b.image->pixel(x, y) + 4 * ch, sizeof q);
                                ASSERT_TRUE((std::isnan(p) && std::isnan(q)) || std::memcmp(&p, &q, sizeof p) == 0)
                                    << c.name << " mask " << int(mask) << " filter " << filter << " mode " << mode << " at "
                                    << x << "," << y << " channel " << ch << ": " << p << " against " << q;
                            }
                }
        }
}

// The conformance suite: a rotated, scaled, sheared texture through Triangle and Catmull-Rom in the
// four edge modes, with a crop and a displacement source; OpenCL within 1e-4 of the CPU.
test::ConformanceCase dveCase(char const* name, int filter, int mode) {
    return {name,
            {{"filter", Value(filter)}, {"edgeMode", Value(mode)}, {"rotate", Value(21.0f)},
             {"scale", Value(Point2D{70, 115})}, {"shear", Value(Point2D{8, 0})}, {"left", Value(10.0f)},
             {"position", Value(Point2D{0.05f, -0.03f})}, {"displacement", Value(12.0f)}}};
}
int const conformance = test::addConformance(
    {"textureDve",
     {dveCase("triangleTransparent", 1, 0), dveCase("triangleRepeat", 1, 1), dveCase("triangleReflect", 1, 2),
      dveCase("triangleWrap", 1, 3), dveCase("catromTransparent", 4, 0), dveCase("catromRepeat", 4, 1),
      dveCase("catromReflect", 4, 2), dveCase("catromWrap", 4, 3)},
     {{"input"}, {"displaceSource"}},
     1e-4,
     1e-5});

// Maps that move each axis on its own, at scales and offsets that single precision holds exactly:
// every output pixel, over the whole frame and over a tile that cuts the row spans, is the
// sampler's filtered sample at the map's point, to the bit (the row and column windows are
// weighed once and shared; the value must not change by it). The frame is wide enough for several
// spans of columns; windows cross the texture's and the crop box's edges, or lie wholly outside them.
TEST(TextureDve, AxisAlignedMapsSampleAsEachPixelAlone) {
    struct Case {
        char const* name;
        Size texture;
        int channels, fit, filter, edgeMode;
        float scale, left, right;
        Point2D position;
    };
    Case const cases[] = {
        {"magnified", {40, 10}, 4, 1, 4, 0, 100, 0, 0, {0, 0}},
        {"magnified grey", {40, 10}, 1, 1, 4, 1, 100, 0, 0, {0, 0}},
        {"magnified pairs", {40, 10}, 2, 1, 4, 2, 100, 0, 0, {0.0625f, 0}},
        {"reduced, moved", {320, 80}, 4, 1, 5, 1, 100, 0, 0, {0.125f, 0.25f}},
        {"own size, cropped", {64, 32}, 4, 0, 6, 2, 200, 25, 25, {-0.0625f, 0.125f}},
        {"sinc, wrapped", {40, 10}, 1, 1, 7, 3, 50, 0, 0, {0, 0}},
        {"own size, clear around", {40, 10}, 1, 0, 4, 0, 100, 0, 0, {0.125f, 0}},
        {"cropped, clear around", {64, 32}, 4, 0, 4, 0, 200, 25, 25, {0, 0}},
    };
    char const* const filters[] = {"box", "triangle", "quadratic", "cubic", "catrom", "gaussian", "mitchell", "sinc"};
    Size const frame{160, 40};
    auto const cpu = test::cpuEngine();
    for (Case const& c : cases) {
        Image::ChannelMask const mask = test::geo::maskOf(c.channels);
        ImagePtr const texture = test::geo::noise(c.texture, Box(0, 0, c.texture.width, c.texture.height), mask, 21);
        Transform t;
        t.fit = c.fit;
        t.edgeMode = c.edgeMode;
        t.scale = {c.scale, c.scale};
        t.left = c.left;
        t.right = c.right;
        t.position = c.position;
        double const iw = c.texture.width, ih = c.texture.height;
        double const fx = c.fit == 1 ? frame.width / iw : 1.0, fy = c.fit == 1 ? frame.height / ih : 1.0;
        EdgeSampler const sampler = edgeSampler(*texture, cropBox(t, *texture), EdgeMode(c.edgeMode));
        FilteredSampler const f{&sampler, filt_find(filters[c.filter]), 1.0f, 1.0f};
        for (Box const roi : {Box(0, 0, frame.width, frame.height), Box(37, 5, 150, 33)}) {
            Harness h = dve(t, c.filter);
            h.input("input", texture);
            test::Result const got = h.eval(Request::tile(frame, roi), *cpu);
            ASSERT_TRUE(got.ok && got.image) << c.name;
            int mismatches = 0;
            for (int y = roi.y0; y < roi.y1; ++y)
                for (int x = roi.x0; x < roi.x1; ++x) {
                    Point2D const p{float((x - c.position.x * frame.width - frame.width / 2.0) / (c.scale / 100.0) / fx + iw / 2),
                                    float((y - c.position.y * frame.height - frame.height / 2.0) / (c.scale / 100.0) / fy + ih / 2)};
                    float want[4];
                    if (c.channels == 1)
                        want[0] = filteredSampleGray(f, p);
                    else if (c.channels == 2)
                        filteredSample<2>(f, p, want);
                    else
                        filteredSample<4>(f, p, want);
                    float const* o = reinterpret_cast<float const*>(got.image->pixel(x, y));
                    for (int k = 0; k < c.channels; ++k)
                        if (std::memcmp(&o[k], &want[k], sizeof(float)) != 0 && ++mismatches <= 3)
                            ADD_FAILURE() << c.name << " at " << x << "," << y << " channel " << k << ": " << o[k] << " against " << want[k];
                }
            EXPECT_EQ(mismatches, 0) << c.name << " over " << roi.x0 << "," << roi.y0;
        }
    }
}

}  // namespace
}  // namespace fxx::textureDve_test
