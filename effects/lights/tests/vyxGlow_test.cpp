// "vyxGlow": the Glow effect equals its children run by hand (selection, glow, colorCorrect,
// alphaPost), its highlight matte at known luminances, the defaults it gives its children, the
// under-source road; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Operator.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::vyxGlow_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Checks the "vyxGlow" effect against separate harnesses for its children, chained as the effect
// chains them: selection to matte, matte and source to glow, then colorCorrect, then alphaPost
// when the source is laid back. One comparison allows a small tolerance over the full chain;
// another demands equal bits where the effect may make the matte row by row instead of as a
// picture. The remaining tests pin the declared defaults, the matte's values for three greys and
// the case where the source must come back unchanged.
Size const kFrame{72, 50};

// Reads the pixel's memory as four floats without checking the format, so it suits only float RGBA
// pictures in host memory.
Pixel at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }

TEST(VyxGlow, DeclaresItsChildrenWithItsOwnDefaults) {
    boost::intrusive_ptr<Operator> op(Operator::create("vyxGlow"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op && op->init(ctx));
    // A fatal assertion cannot be used in a lambda that returns a value, so a missing parameter is
    // recorded as a failure and an empty Value is returned, letting the remaining checks run.
    auto def = [&](char const* id) {
        auto const* p = ctx.parameter(ID(id));
        EXPECT_TRUE(p) << id;
        return p ? p->definition.defaultValue : Value();
    };
    EXPECT_EQ(def("glow.blendMode").toInt(), 0);
    EXPECT_EQ(def("glow.brightness").toDouble(), 50.0);
    EXPECT_EQ(def("glow.blur").toPoint(), (Point2D{50, 50}));
    // HighlightMatteAtKnownLuminances sets no parameters, so its expected numbers depend on this
    // position and the range below.
    EXPECT_EQ(def("matte.position").toDouble(), 100.0);
    EXPECT_EQ(def("matte.range").toDouble(), 80.0);
    for (char const* cc : {"cc.hue", "cc.saturation", "cc.brightness", "cc.contrast", "cc.gamma", "cc.temperature",
                           "cc.cyanMagenta", "cc.red", "cc.green", "cc.blue"})
        EXPECT_EQ(def(cc).toDouble(), 0.0) << cc;
    // The effect has a "fromAlpha" of its own and writes it into the glow's parameters at
    // evaluation, so the child's is not offered a second time.
    EXPECT_FALSE(ctx.parameter(ID("glow.fromAlpha")));
    // Only the basic corrections are forwarded from the colorCorrect child, and the tint is not
    // one of them.
    EXPECT_FALSE(ctx.parameter(ID("cc.tintAmount")));
}

// The default matte: smoothstep(1 - 1.6 x 0.6666, 1, L).
TEST(VyxGlow, HighlightMatteAtKnownLuminances) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(Size{3, 1}, 1);
    float const greys[3] = {0.0f, 0.5f, 1.0f};
    for (int x = 0; x < 3; ++x)
        *reinterpret_cast<Pixel*>(input->pixel(x, 0)) = Pixel{greys[x], greys[x], greys[x], 1};
    // With alpha 1 the straight and premultiplied values are the same, so changing the label
    // leaves the greys as written.
    input->alphaType = Image::ALPHA_STRAIGHT;
    Harness op("vyxGlow");
    op.input("input", input);
    test::Result const r = op.eval(Request::whole(Size{3, 1}), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    // The lower edge is 1 - 1.06656 = -0.06656, below black, so black still gets a little matte: t
    // = 0.06656 / 1.06656 = 0.0624 and t * t * (3 - 2t) = 0.0112. For 0.5, t = 0.5312 gives
    // 0.5467.
    auto smooth = [](double l) {
        double const e0 = 1 - 1.6 * 0.6666, t = std::clamp((l - e0) / (1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    auto value = [&](int x) { return reinterpret_cast<float const*>(r.image->pixel(x, 0))[0]; };
    // The literals are rounded to three decimals, hence the wider tolerance. They hold the curve
    // to fixed numbers even if the formula in this test is edited; the formula then checks more
    // tightly.
    EXPECT_NEAR(value(0), 0.011, 5e-4);
    EXPECT_NEAR(value(0), smooth(0), 1e-5);
    EXPECT_NEAR(value(1), 0.547, 5e-4);
    EXPECT_NEAR(value(1), smooth(0.5), 1e-5);
    EXPECT_NEAR(value(2), 1.0, 1e-5);
}

// Names are written as the effect takes them; the test strips the prefix to find the child and its
// parameter.
struct Setting {
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
};

// The children one after another, as a parent runs them.
TEST(VyxGlow, EqualsItsChildrenRunByHand) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 31);
    // "screenCc" blurs the matte, so the effect makes it as a picture; the other two leave that
    // blur at its default. Only "under" brings alphaPost into the chain.
    for (Setting const& s :
         {Setting{"defaults", {}},
          Setting{"screenCc",
                  {{"glow.blendMode", Value(std::uint32_t(1))}, {"glow.brightness", Value(120.0)}, {"glow.blur", Value(30.0f)},
                   {"glow.color", Value(Pixel{1, 0.6f, 0.3f, 1})}, {"cc.hue", Value(40.0)}, {"cc.contrast", Value(20.0)},
                   {"matte.position", Value(70.0)}, {"matte.range", Value(40.0)}, {"matte.blur", Value(10.0)},
                   {"fromAlpha", Value(30.0)}}},
          Setting{"under", {{"underSource", Value(60.0)}, {"glow.brightness", Value(200.0)}}}}) {
        SCOPED_TRACE(s.name);
        Harness op("vyxGlow");
        op.input("input", input);
        Harness selection("selection"), glow("glow"), cc("colorCorrect"), post("alphaPost");
        // These are the defaults the effect gives its glow child, which a separate glow must be
        // told. They precede the loop so that a setting can override them, as "screenCc" does with
        // brightness 120.
        glow.param("blendMode", Value(std::uint32_t(0))).param("brightness", Value(50.0)).param("blur", Value(Point2D{50, 50}));
        // These two belong to the effect itself and carry no child prefix, so they are kept aside
        // and handed on by hand: one to alphaPost, the other to the glow.
        double under = 0, fromAlpha = 0;
        for (auto const& [id, v] : s.params) {
            op.param(id, v);
            std::string const name = id;
            // Each substr length is that of its prefix: 5 for "glow.", 3 for "cc.", 6 for
            // "matte.". A name that fits no branch reaches the effect alone, so a new kind of
            // parameter needs a branch here too.
            if (name.rfind("glow.", 0) == 0) glow.param(name.substr(5).c_str(), v);
            else if (name.rfind("cc.", 0) == 0) cc.param(name.substr(3).c_str(), v);
            else if (name.rfind("matte.", 0) == 0) selection.param(name.substr(6).c_str(), v);
            else if (name == "underSource") under = v.toDouble();
            else if (name == "fromAlpha") fromAlpha = v.toDouble();
        }
        Request const request = Request::whole(kFrame);
        test::Result const r = op.eval(request, *cpu);
        ASSERT_TRUE(r.ok && r.image);

        // The matte covers what the glow reads within the frame.
        glow.input("input", input).param("fromAlpha", Value(fromAlpha));
        Request around = request;
        around.roi = glow.computeROI(request).intersect(Box(0, 0, kFrame.width, kFrame.height));
        selection.input("input", input);
        ImagePtr const M = selection.eval(around, *cpu).image;
        // The effect sets the channel mask itself at evaluation instead of leaving it to the user,
        // so the separate glow has to be given one.
        glow.input("matte", M).param("fromAlpha", Value(fromAlpha)).param("channelMask", Value(std::int32_t(15)));
        ImagePtr const G = glow.eval(request, *cpu).image;
        cc.input("input", G);
        ImagePtr result = cc.eval(request, *cpu).image;
        // Like the effect, the chain leaves alphaPost out at 0. It comes after the correction and
        // takes the untouched input as "source", so the part laid back is not colour corrected.
        if (under != 0) {
            post.input("input", result).input("source", input).param("underSource", Value(under));
            result = post.eval(request, *cpu).image;
        }
        ASSERT_TRUE(result);
        EXPECT_LT(test::maxDifference(*cpu->straighten(r.image), *cpu->straighten(result), Box(0, 0, kFrame.width, kFrame.height)), 1e-5);
    }
}

// Without a blur of the matte the glow makes the selection's rows itself as its blur reads them:
// the bits of the selection's picture handed to the glow, over whole frames and tiles, a source
// smaller than the frame, other windows and a share from alpha.
TEST(VyxGlow, AMatteMadeInTheGlowsRowsEqualsTheSelectionsPicture) {
    struct RowsCase {
        char const* name;
        Box source;
        Box roi;
        std::vector<std::pair<char const*, Value>> params;
    };
    Box const all(0, 0, kFrame.width, kFrame.height);
    auto const cpu = test::cpuEngine();
    // No case may set "matte.blur": the effect would then make the matte as a picture, and the row
    // path would go untested. "smallSource" asks for rows 10 to 49 while the source ends at row
    // 40, so the glow is also checked past the source's edge.
    for (RowsCase const& c :
         {RowsCase{"defaults", all, all, {}},
          RowsCase{"tile", all, Box(9, 7, 50, 33), {{"matte.position", Value(60.0)}, {"matte.range", Value(30.0)}}},
          RowsCase{"smallSource", Box(5, 3, 66, 41), Box(0, 10, 72, 50),
                   {{"glow.blendMode", Value(std::uint32_t(1))}, {"glow.blur", Value(30.0f)}, {"fromAlpha", Value(30.0)}}}}) {
        SCOPED_TRACE(c.name);
        ImagePtr const input = test::picture(kFrame, 33, c.source);
        Request const request = Request::tile(kFrame, c.roi);
        Harness op("vyxGlow");
        op.input("input", input);
        Harness selection("selection"), glow("glow");
        // The chain here stops at the glow. Equal bits therefore also require that colorCorrect,
        // with its parameters at zero, changes nothing in the effect's result.
        glow.param("blendMode", Value(std::uint32_t(0))).param("brightness", Value(50.0)).param("blur", Value(Point2D{50, 50}));
        for (auto const& [id, v] : c.params) {
            op.param(id, v);
            std::string const name = id;
            // Unlike the test above, names without a known prefix go straight to the glow, which
            // has a "fromAlpha" parameter of its own.
            if (name.rfind("glow.", 0) == 0) glow.param(name.substr(5).c_str(), v);
            else if (name.rfind("matte.", 0) == 0) selection.param(name.substr(6).c_str(), v);
            else glow.param(id, v);
        }
        test::Result const r = op.eval(request, *cpu);
        ASSERT_TRUE(r.ok && r.image);

        glow.input("input", input).param("channelMask", Value(std::int32_t(15)));
        Request around = request;
        // Not cut to the frame: the selection's picture spans the whole area the glow reads, while
        // the effect limits its matte rows to the source's extent. Both must give the same glow.
        around.roi = glow.computeROI(request);
        selection.input("input", input);
        ImagePtr const M = selection.eval(around, *cpu).image;
        ASSERT_TRUE(M);
        glow.input("matte", M);
        ImagePtr const want = glow.eval(request, *cpu).image;
        ASSERT_TRUE(want);
        // Must hold before the rows are compared, because the loop addresses both pictures by the
        // extent of the expected one.
        ASSERT_EQ(r.image->dod, want->dod);
        // Compared row by row, since the two pictures may differ in the distance between rows.
        // Each pixel is four floats, 16 bytes, so a row 72 pixels wide compares 1152 bytes; even a
        // zero of the other sign would fail.
        for (int y = want->dod.y0; y < want->dod.y1; ++y)
            ASSERT_EQ(std::memcmp(r.image->pixel(want->dod.x0, y), want->pixel(want->dod.x0, y),
                                  std::size_t(want->dod.width()) * 16),
                      0)
                << "row " << y;
    }
}

// Under source 100 on an opaque source gives the source: nothing of the glow or the correction.
TEST(VyxGlow, FullUnderSourceOnAnOpaqueSourceIsTheSource) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 32);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel& p = *reinterpret_cast<Pixel*>(input->pixel(x, y));
            // The picture is premultiplied, so dividing by alpha restores the full colour: 0.3 at
            // alpha 0.5 becomes 0.6 at alpha 1. This needs an alpha other than zero in every
            // pixel.
            p = Pixel{p.r / p.a, p.g / p.a, p.b / p.a, 1};
        }
    Harness op("vyxGlow");
    // The strong glow and the hue shift are there to show: if either leaked through the source
    // laid on top, the pixels would move well beyond the tolerance.
    op.input("input", input).param("underSource", Value(100.0)).param("glow.brightness", Value(300.0)).param("cc.hue", Value(90.0));
    test::Result const r = op.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const o = at(*r.image, x, y), s = at(*input, x, y);
            ASSERT_NEAR(o.r, s.r, 1e-5);
            ASSERT_NEAR(o.b, s.b, 1e-5);
            ASSERT_NEAR(o.a, 1.0f, 1e-6);
        }
}

// The initialiser is there for its call, which registers the table. "screen" blurs the matte and
// so covers the picture path, while "defaults" and "under" leave the matte unblurred.
int const conformance = test::addConformance(
    {"vyxGlow",
     {{"defaults", {}},
      {"screen", {{"glow.blendMode", Value(std::uint32_t(1))}, {"glow.blur", Value(80.0f)}, {"matte.blur", Value(20.0)},
                  {"cc.saturation", Value(50.0)}}},
      {"under", {{"underSource", Value(50.0)}}}},
     {{"input"}},
     1e-4,
     1e-5});

}  // namespace
}  // namespace fxx::vyxGlow_test
