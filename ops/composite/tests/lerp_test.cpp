// "lerp": its four alpha branches against a naive premultiply-mix-straighten loop, on pictures of
// every alpha state with and without a matte; regions within the matte; the hand-ons; one-channel
// and other layouts; the conformance table.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::lerp_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;
using State = Image::AlphaType;

Size const kFrame{36, 28};

// Opaque counts as straight when the branch is picked, so the premultiplied and the unknown state
// fall on the other side.
bool straightState(State s) { return s == Image::ALPHA_STRAIGHT || s == Image::ALPHA_OPAQUE; }

Pixel premultiply(Pixel p) { return Pixel{p.r * p.a, p.g * p.a, p.b * p.a, p.a}; }

// A picture in premultiplied form by its state (an unknown one counts as straight here, as the
// engines convert it), and in straight form (an unknown one counts as premultiplied).
Pixel premultiplied(Pixel p, State s) {
    // An opaque picture passes unchanged, as a premultiplied one does; its colours are not
    // multiplied by its alpha here.
    return s == Image::ALPHA_STRAIGHT || s == Image::ALPHA_UNKNOWN ? premultiply(p) : p;
}

Pixel straightened(Pixel p, State s) {
    if (s != Image::ALPHA_PREMULT && s != Image::ALPHA_UNKNOWN) return p;
    // An alpha this small gives transparent black, which keeps a zero alpha out of the division
    // below.
    if (p.a < 0.0001f) return Pixel{};
    return Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

// The weight runs from the background at 0 to the foreground at 1 and is not clamped. Alpha is
// mixed by the same weight as the colours.
Pixel mixed(Pixel const& b, Pixel const& f, float s) {
    return Pixel{b.r + (f.r - b.r) * s, b.g + (f.g - b.g) * s, b.b + (f.b - b.b) * s, b.a + (f.a - b.a) * s};
}

// A null matte stands for a lerp weighted by the amount alone; the foreground and background must
// be set, since reference() reads both without a check.
struct Inputs {
    ImagePtr fg, bg, matte;
};

// What the lerp should give at (x, y), written the slow way: bring every picture into the form
// the branch mixes in, mix, and straighten when the branch mixes straight pictures.
Pixel reference(Inputs const& in, float amount, bool hostStraight, int x, int y) {
    // A missing matte gets the opaque state and a pixel of ones, so the conversions below leave it
    // alone and the weight is just the amount.
    State const sf = in.fg->alphaType, sb = in.bg->alphaType, sm = in.matte ? in.matte->alphaType : Image::ALPHA_OPAQUE;
    Pixel f = pixelAt(*in.fg, x, y), b = pixelAt(*in.bg, x, y);
    Pixel m = in.matte ? pixelAt(*in.matte, x, y) : Pixel{1, 1, 1, 1};
    // The host's flag is tested first and overrides the pictures' own states: everything is
    // brought to straight form and mixed there, with no straightening afterwards.
    if (hostStraight) {
        f = straightened(f, sf), b = straightened(b, sb), m = straightened(m, sm);
    } else if (!straightState(sf)) {
        // The foreground is already in the form to mix in, so it is used as it stands, even when
        // its state is unknown. An unknown background, by contrast, is multiplied by its alpha.
        b = premultiplied(b, sb), m = premultiplied(m, sm);
    } else if (!straightState(sb)) {
        // The mirror case: the background sets the form and stays untouched, while the foreground
        // is premultiplied if it is straight and kept if it is opaque.
        f = premultiplied(f, sf), m = premultiplied(m, sm);
    } else {
        m = straightened(m, sm);
        // Both pictures are multiplied by alpha whatever their label, opaque included, so that
        // colour counts by its coverage. White at alpha 0.5 over opaque black with weight 0.5
        // mixes to 0.25 at alpha 0.75, which straightens to 0.333; mixing the straight values
        // would give 0.5.
        Pixel const o = mixed(premultiply(b), premultiply(f), amount * m.r);
        if (o.a < 1e-5f) return Pixel{};
        return Pixel{o.r / o.a, o.g / o.a, o.b / o.a, o.a};
    }
    // The weight is the amount times the matte's red after its conversion. For amount 0.7 and a
    // matte value of 0.5, the foreground counts 0.35.
    return mixed(b, f, amount * m.r);
}

TEST(Lerp, AlphaBranchesEqualANaivePremultiplyMixStraightenLoop) {
    State const states[] = {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT, Image::ALPHA_OPAQUE, Image::ALPHA_UNKNOWN};
    auto cpu = test::cpuEngine();
    // The boxes are staggered so that some pixels lie in one picture and outside the other. At x =
    // 32, y = 10 the foreground has ended at 30 and counts as transparent black, while the
    // background and the matte still hold pixels.
    Box const fgBox(2, 0, 30, 24), bgBox(0, 4, 36, 28), matteBox(1, 1, 33, 26), roi(1, 2, 35, 27);
    int checked = 0;
    for (State sf : states)
        for (State sb : states)
            for (int matteKind = 0; matteKind < 3; ++matteKind)  // none, one channel, RGBA straight
                for (bool hostStraight : {false, true}) {
                    SCOPED_TRACE("fg " + std::to_string(sf) + " bg " + std::to_string(sb) + " matte " +
                                 std::to_string(matteKind) + (hostStraight ? " host straight" : ""));
                    // The pictures are made anew for each combination because their alpha state is
                    // overwritten just below.
                    Inputs in{test::picture(kFrame, 1, fgBox), test::picture(kFrame, 2, bgBox), nullptr};
                    in.fg->alphaType = sf;
                    in.bg->alphaType = sb;
                    if (matteKind == 1) in.matte = test::picture(kFrame, 3, matteBox, Image::kChannelMask_A);
                    if (matteKind == 2) {
                        in.matte = test::picture(kFrame, 3, matteBox);
                        in.matte->alphaType = Image::ALPHA_STRAIGHT;
                    }
                    test::Harness h("lerp");
                    h.param("amount", Value(70.0))
                        .input("foreground", in.fg)
                        .input("background", in.bg)
                        .input("matte", in.matte);
                    Request r = Request::tile(kFrame, roi);
                    if (hostStraight) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
                    test::Result const out = h.eval(r, *cpu);
                    ASSERT_TRUE(out.ok && out.image);
                    // The output covers the union of both pictures, cut to the region: here (1, 2,
                    // 35, 27). A matte cuts it further, to (1, 2, 33, 26), because nothing is
                    // output beyond the matte.
                    Box want = fgBox.unite(bgBox).intersect(roi);
                    if (in.matte) want = want.intersect(matteBox);
                    ASSERT_EQ(out.image->dod, want);
                    // The reference takes the weight 0.7 directly, which is the amount of 70 as a
                    // fraction.
                    for (int y = want.y0; y < want.y1; ++y)
                        for (int x = want.x0; x < want.x1; ++x)
                            ASSERT_TRUE(test::near(pixelAt(*out.image, x, y), reference(in, 0.7f, hostStraight, x, y), 3e-6))
                                << x << "," << y;
                    ++checked;
                }
    // 4 foreground states, 4 background states, 3 matte kinds and 2 host settings make 96, so a
    // list that changes has to change this number too.
    EXPECT_EQ(checked, 96);
}

TEST(Lerp, OutputsAreMarkedAsTheyAreMixed) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 4, 4);
    // An amount of 50 keeps the operator from handing on an input, so the state read back is the
    // one given to a newly mixed picture.
    auto stateOf = [&](State sf, State sb, bool hostStraight) {
        test::Harness h("lerp");
        h.param("amount", Value(50.0))
            .input("foreground", test::flat(box, Pixel{0.2f, 0.2f, 0.2f, 0.5f}, sf))
            .input("background", test::flat(box, Pixel{0.1f, 0.1f, 0.1f, 1}, sb));
        Request r = Request::whole(Size{4, 4});
        if (hostStraight) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
        return h.eval(r, *cpu).image->alphaType;
    };
    // One premultiplied picture on either side is enough to make the output premultiplied, as long
    // as the host does not ask for straight alpha.
    EXPECT_EQ(stateOf(Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT, false), Image::ALPHA_PREMULT);
    EXPECT_EQ(stateOf(Image::ALPHA_STRAIGHT, Image::ALPHA_PREMULT, false), Image::ALPHA_PREMULT);
    EXPECT_EQ(stateOf(Image::ALPHA_STRAIGHT, Image::ALPHA_STRAIGHT, false), Image::ALPHA_STRAIGHT);
    // With both pictures in the straight group no premultiplied mark appears; here the output
    // carries the foreground's opaque state.
    EXPECT_EQ(stateOf(Image::ALPHA_OPAQUE, Image::ALPHA_STRAIGHT, false), Image::ALPHA_OPAQUE);
    // The host's flag wins over two premultiplied inputs.
    EXPECT_EQ(stateOf(Image::ALPHA_PREMULT, Image::ALPHA_PREMULT, true), Image::ALPHA_STRAIGHT);
}

TEST(Lerp, WipeUseStaysInsideTheMatte) {
    auto cpu = test::cpuEngine();
    Box const all(0, 0, 36, 28), half(0, 0, 18, 28);
    ImagePtr const fg = test::flat(all, Pixel{1, 0, 0, 1}), bg = test::flat(all, Pixel{0, 0, 1, 1});
    ImagePtr const matte = test::flat(half, Pixel{1, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    // Row 5 of the matte becomes 0 from column 9 to the matte's edge at 18, so this row holds both
    // ends of a wipe: weight 1 on its left, weight 0 on its right.
    for (int x = 9; x < 18; ++x) reinterpret_cast<float*>(matte->pixel(x, 5))[0] = 0.0f;
    test::Harness h("lerp");
    h.param("amount", Value(100.0)).input("foreground", fg).input("background", bg).input("matte", matte);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    // Both pictures fill the frame, yet the output ends at column 18 with the matte.
    ASSERT_EQ(r.image->dod, half);
    // Column 3 has weight 1 and shows the red foreground; column 12 has weight 0 and shows the
    // blue background, which is still output because it lies within the matte's box.
    EXPECT_TRUE(test::near(pixelAt(*r.image, 3, 5), Pixel{1, 0, 0, 1}));
    EXPECT_TRUE(test::near(pixelAt(*r.image, 12, 5), Pixel{0, 0, 1, 1}));
}

TEST(Lerp, HandsOnAndMissingPictures) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 1, Box(-3, 0, 50, 20)), bg = test::picture(kFrame, 2, Box(0, 0, 40, 40));
    Request const tile = Request::tile(kFrame, Box(0, 0, 5, 5));
    // The pointers compared below show that the input picture itself comes back, neither copied
    // nor cropped, although the tile is just 5 by 5.
    auto run = [&](double amount, ImagePtr const& f, ImagePtr const& b) {
        test::Harness h("lerp");
        h.param("amount", Value(amount)).input("foreground", f).input("background", b);
        return h.eval(tile, *cpu);
    };
    EXPECT_EQ(run(0, fg, bg).image.get(), bg.get());
    EXPECT_EQ(run(50, nullptr, bg).image.get(), bg.get());
    test::Result const r = run(50, fg, nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), fg.get());
    EXPECT_FALSE(run(50, nullptr, nullptr).ok);
    // At amount 0 the background is the result, so its absence is a failure; the foreground does
    // not step in as it does at 50.
    EXPECT_FALSE(run(0, fg, nullptr).ok);
}

TEST(Lerp, OneChannelAndOtherLayouts) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 5, 4);
    Size const size{5, 4};
    ImagePtr const fgMatte = test::flat(box, Pixel{0.8f, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    ImagePtr const bgMatte = test::flat(box, Pixel{0.2f, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    ImagePtr const colour = test::flat(box, Pixel{0.4f, 0.6f, 0.2f, 1.0f}, Image::ALPHA_PREMULT);
    ImagePtr const weight = test::flat(box, Pixel{0.5f, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    ImagePtr const dual = test::flat(box, Pixel{0.3f, 0.9f, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_Dual);
    // This picture has a data box but no channels, so its pixels have nothing to read.
    ImagePtr const none(
        new Image(Image::Descriptor{size, Image::kFormat_Float, Image::ChannelMask(0), Image::ALPHA_OPAQUE, box}));
    struct Case {
        char const* name;
        ImagePtr fg, bg, matte;
        Image::ChannelMask out;
        Pixel want;
    };
    // The amount is 100 throughout, so the weight is the matte's 0.5, or 1 where there is no
    // matte. In "two mattes" that gives 0.2 + (0.8 - 0.2) * 0.5 = 0.5. In "matte foreground" the
    // weight of 1 still yields a new four-channel picture and not the one-channel foreground
    // itself.
    Case const cases[] = {
        // Two one-channel mattes mix channel by channel: bg (1 - s) + fg s.
        {"two mattes", fgMatte, bgMatte, weight, Image::kChannelMask_A, Pixel{0.5f, 0.5f, 0.5f, 0.5f}},
        // A one-channel background stands in all four channels.
        {"matte background", colour, bgMatte, weight, Image::kChannelMask_RGBA, Pixel{0.3f, 0.4f, 0.2f, 0.6f}},
        {"matte foreground", bgMatte, colour, nullptr, Image::kChannelMask_RGBA, Pixel{0.2f, 0.2f, 0.2f, 0.2f}},
        // Two channels read (r, g, 0, 1); no channels read as nothing.
        {"two-channel background", colour, dual, weight, Image::kChannelMask_RGBA, Pixel{0.35f, 0.75f, 0.1f, 1.0f}},
        {"no channels", none, colour, weight, Image::kChannelMask_RGBA, Pixel{0.2f, 0.3f, 0.1f, 0.5f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h("lerp");
        h.param("amount", Value(100.0)).input("foreground", c.fg).input("background", c.bg).input("matte", c.matte);
        test::Result const r = h.eval(Request::whole(size), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->channelMask, c.out);
        // One pixel is enough because every input is flat.
        EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 2), c.want));
    }
}

// The amount is 50 and both pictures are there, so no hand-on can avoid the kernel. The failure
// has to leave eval() as an exception and not as a result that is not ok.
TEST(Lerp, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    test::Harness h("lerp");
    h.param("amount", Value(50.0))
        .input("foreground", test::picture(kFrame, 1))
        .input("background", test::picture(kFrame, 2));
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

// The initialiser registers the table while the program's globals are set up, before the tests
// run. The "full" case leaves the amount at its default.
int const conformance = test::addConformance({"lerp",
                                              {{"half", {{"amount", Value(50.0)}}}, {"full", {}}},
                                              {{"foreground"}, {"background"}, {"matte", Image::kChannelMask_A}},
                                              1e-6});

}  // namespace
}  // namespace fxx::lerp_test
