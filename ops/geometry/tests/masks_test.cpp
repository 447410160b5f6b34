// "hdtvMasks" and "filmMasks" against a naive drawing: the areas, marks, labels and crosses each
// case should give, written out by hand, drawn pixel by pixel with the byte blend into a canvas,
// the labels cut from the atlas file in resources/. Over a transparent input the output is the
// canvas itself (straight alpha), so every output pixel, rounded to bytes, must equal the naive
// canvas. Frames of other sizes get the canvas stretched bilinearly; rows starting at the bottom
// get it flipped; equal parameters are drawn once per frame size (the texture cache).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/ResourceProvider.h"
#include "image/ResourceManager.h"
#include "ops/geometry/Masks.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::masks_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// These must agree with the size in the header that atlasFile() expects. They also give the row
// stride wherever the atlas is indexed.
constexpr int kAtlasW = 347, kAtlasH = 240;

// The atlas as committed (binary PGM).
std::vector<std::uint8_t> const& atlasFile() {
    // The file is read once, on the first call. label() asks for the atlas at every label pixel,
    // so reading it each time would be very slow.
    static std::vector<std::uint8_t> const atlas = [] {
        char const* root = std::getenv("FXX_TEST_ROOT");
        std::string const path = std::string(root ? root : ".") + "/resources/images/Masks/labels.pgm";
        std::ifstream f(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The header is compared byte for byte, so a PGM with a comment line or other spacing
        // fails even if its pixels are right. It has 15 bytes and the pixels 347 * 240 = 83280,
        // which makes a file of 83295.
        std::string const header = "P5\n347 240\n255\n";
        EXPECT_EQ(bytes.size(), header.size() + std::size_t(kAtlasW) * kAtlasH) << path;
        // A missing file gives no bytes. The zero-filled atlas keeps the indices in label() within
        // range, while the size check above has already recorded the failure.
        if (bytes.size() < header.size()) return std::vector<std::uint8_t>(std::size_t(kAtlasW) * kAtlasH, 0);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(header.size())), header);
        return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(header.size()), bytes.end());
    }();
    return atlas;
}

// For atlas cells x1 and y1 lie just outside, so the width is x1 - x0. For safe areas the four
// numbers are the lines on which the marks are centred.
struct Rect {
    int x0, y0, x1, y1;
};
// The position in this table is the label number used by Area and Spot. Entries 1 and 2 are the
// same cell, so two numbers draw the same picture.
Rect const kLabelRects[] = {{2, 1, 76, 36},      {2, 38, 76, 73},     {2, 38, 76, 73},     {2, 75, 76, 110},
                            {74, 75, 148, 110},  {149, 75, 223, 110}, {224, 75, 298, 110}, {2, 109, 76, 144},
                            {81, 109, 155, 144}, {2, 143, 246, 173},  {2, 175, 246, 203},  {2, 208, 246, 236}};

// ---- the naive drawing ----

struct Area {
    // The mask covers what lies outside this rectangle, and the outline is centred on its edges.
    int x0, y0, x1, y1;
    // From 0 to 1, unlike the operator's percent parameters. At 0 the area has no mask but keeps
    // its outline and label.
    double opacity;
    int label;
};
// A label without an area, used for the safe areas. x and y are the left and bottom of the
// rectangle it belongs to, and draw() moves it inwards by the thickness. For example {11, 312,
// 1027} belongs to the safe area {312, 54, 1608, 1027}.
struct Spot {
    int label, x, y;
};
struct Cross {
    int x, y;
};
// The cases below fill this by position, so the order of the members must stay: areas, safe areas,
// crosses, labels.
struct Drawing {
    std::vector<Area> areas;
    std::vector<Rect> safe;
    std::vector<Cross> crosses;  // drawn only when the case turns the centre on
    std::vector<Spot> labels;
};

struct Colour {
    double r, g, b, a;
};

// Colours are single-precision numbers.
int byteOf(double v) {
    // Values outside 0 to 1 are clamped and the rest rounded to nearest: 0.5 gives floor(127.5 +
    // 0.5) = 128, and 0.25 gives floor(63.75 + 0.5) = 64.
    float const f = float(v);
    return f < 0 ? 0 : f > 1 ? 255 : int(std::floor(f * 255.0f + 0.5f));
}

struct NaiveCanvas {
    int W, H;
    std::vector<std::uint8_t> px;  // B, G, R, A

    // The canvas starts as transparent black, so pixels that nothing covers keep alpha 0, which
    // expectCanvas() treats as having no colour.
    NaiveCanvas(int w, int h) : W(w), H(h), px(std::size_t(w) * h * 4, 0) {}
    // There is no range check here: rect() limits its loops to the canvas and label() skips pixels
    // outside it before calling.
    std::uint8_t* at(int x, int y) { return &px[(std::size_t(y) * W + x) * 4]; }

    // Fills columns l to r - 1 and rows t to b - 1, cut to the canvas. If l >= r or t >= b nothing
    // is drawn, which is how marks of thickness 0 vanish.
    void rect(long l, long t, long r, long b, Colour c) {
        int const B = byteOf(c.b), G = byteOf(c.g), R = byteOf(c.r), A = byteOf(c.a);
        for (long y = std::max(t, 0L); y < std::min(b, long(H)); ++y)
            for (long x = std::max(l, 0L); x < std::min(r, long(W)); ++x) {
                std::uint8_t* p = at(int(x), int(y));
                // The division truncates, and the expected bytes depend on that. Green 128 at A =
                // 204 over an empty pixel gives 128 * 204 / 255 = 102.4, stored as 102.
                p[0] = std::uint8_t((B * A + p[0] * (255 - A)) / 255);
                p[1] = std::uint8_t((G * A + p[1] * (255 - A)) / 255);
                p[2] = std::uint8_t((R * A + p[2] * (255 - A)) / 255);
                // Alpha moves towards 255 with each layer. Two layers of A = 204 give 204, then
                // (255 * 204 + 204 * 51) / 255 = 244.8, stored as 244, so overlapping strips come
                // out denser than single ones.
                p[3] = std::uint8_t((255 * A + p[3] * (255 - A)) / 255);
            }
    }
    // x is the label's left column and y the row just below it: the last label row, j = h - 1,
    // lands on row y - 1.
    void label(int index, long x, long y, Colour c) {
        Rect const& r = kLabelRects[index];
        int const w = r.x1 - r.x0, h = r.y1 - r.y0;
        int const q[3] = {byteOf(c.b), byteOf(c.g), byteOf(c.r)}, A = byteOf(c.a);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                long const cx = x + i, cy = y - h + j;
                // Clipping each pixel, rather than shrinking the rectangle, keeps i and j tied to
                // the atlas, so a cut label is not shifted.
                if (cx < 0 || cy < 0 || cx >= W || cy >= H) continue;
                // The atlas byte is the coverage, scaled by the colour's alpha. E replaces A as
                // the blend weight below.
                int const E = atlasFile()[std::size_t(r.y0 + j) * kAtlasW + std::size_t(r.x0 + i)] * A / 255;
                if (E == 0) continue;
                std::uint8_t* p = at(int(cx), int(cy));
                for (int k = 0; k < 3; ++k) p[k] = std::uint8_t((p[k] * (255 - E) + q[k] * E) / 255);
                // Alpha moves towards A here, not towards 255 as in rect(), so a translucent label
                // lowers the alpha of an opaque pixel. With 255 below, A = 128 and full coverage,
                // E is 128 and the result is (255 * 127 + 128 * 128) / 255 = 191.
                p[3] = std::uint8_t((p[3] * (255 - E) + A * E) / 255);
            }
    }
};

// The defaults stand for a case that sets no colours, opacity or thickness. The alpha of mask goes
// unused, because draw() takes the opacity from each area.
struct Look {
    Colour mask{0, 0, 0, 1};
    Colour reticle{1, 1, 1, 1};  // alpha: the reticle opacity
    int thickness = 5;
    bool center = false;
};

// The order is part of the expected result, since each blend truncates and depends on what is
// below: masks of all areas, outlines, safe area marks, labels, then crosses.
NaiveCanvas draw(int W, int H, Drawing const& d, Look const& s) {
    NaiveCanvas c(W, H);
    long const t = s.thickness;
    for (Area const& a : d.areas) {
        // Skipping changes no pixel: with A = 0 the blend gives p * 255 / 255, the byte that was
        // there.
        if (a.opacity <= 0) continue;
        Colour const m{s.mask.r, s.mask.g, s.mask.b, a.opacity};
        // The top and bottom bands take the full width, and the side bands just the rows between
        // them. The four don't overlap, so one area masks a pixel once. Pixels outside two areas
        // are blended twice, once for each.
        c.rect(0, 0, W, a.y0, m);
        c.rect(0, a.y1, W, H, m);
        c.rect(0, a.y0, a.x0, a.y1, m);
        c.rect(a.x1, a.y0, W, a.y1, m);
    }
    // Integer half-width of the outlines, at least 1: thickness 5 gives 2, 3 gives 1 and 0 still
    // gives 1. The strips are therefore 2h pixels wide, 4 for thickness 5.
    long const h = std::max(t, 2L) / 2;
    for (Area const& a : d.areas) {
        // Each strip runs h past both ends, so neighbouring strips share the corner squares. With
        // a translucent reticle these are blended twice, and the expected bytes include that.
        c.rect(a.x0 - h, a.y0 - h, a.x1 + h, a.y0 + h, s.reticle);  // top
        c.rect(a.x1 - h, a.y0 - h, a.x1 + h, a.y1 + h, s.reticle);  // right
        c.rect(a.x0 - h, a.y1 - h, a.x1 + h, a.y1 + h, s.reticle);  // bottom
        c.rect(a.x0 - h, a.y0 - h, a.x0 + h, a.y1 + h, s.reticle);  // left
    }
    // The marks and crosses have no minimum, unlike the outlines: thickness 0 or 1 gives k = 0 and
    // every one of their rectangles is empty.
    long const k = t / 2;
    for (Rect const& b : d.safe) {
        // A mark is a tenth of the shorter side, in integers. For {312, 54, 1608, 1027} the sides
        // are 1296 and 973, so L = min(129, 97) = 97 and the middle is (960, 540).
        long const L = std::min((b.x1 - b.x0) / 10, (b.y1 - b.y0) / 10), xc = (b.x0 + b.x1) / 2, yc = (b.y0 + b.y1) / 2;
        // Both helpers lengthen the stroke by k at each end, so the two strokes of a corner meet
        // in a full square, which is blended twice.
        auto hb = [&](long a, long e, long y) { c.rect(a - k, y - k, e + k, y + k, s.reticle); };  // a <= e here
        auto vb = [&](long a, long e, long x) { c.rect(x - k, a - k, x + k, e + k, s.reticle); };
        // The two top corners, each an L of one horizontal and one vertical stroke running
        // inwards. The next line does the same for the bottom corners.
        hb(b.x0, b.x0 + L, b.y0), vb(b.y0, b.y0 + L, b.x0), hb(b.x1 - L, b.x1, b.y0), vb(b.y0, b.y0 + L, b.x1);
        hb(b.x0, b.x0 + L, b.y1), vb(b.y1 - L, b.y1, b.x0), hb(b.x1 - L, b.x1, b.y1), vb(b.y1 - L, b.y1, b.x1);
        // Ticks centred on the middle of each side. L / 2 truncates too, so L = 97 gives 48 pixels
        // to either side before the extension by k.
        hb(xc - L / 2, xc + L / 2, b.y0), hb(xc - L / 2, xc + L / 2, b.y1);
        vb(yc - L / 2, yc + L / 2, b.x0), vb(yc - L / 2, yc + L / 2, b.x1);
    }
    // The shadow follows the reticle's opacity at half strength: a reticle alpha of 0.8 gives 0.4,
    // or byte 102. At 0 both label and shadow disappear.
    Colour const shadow{0, 0, 0, 0.5 * s.reticle.a};
    // The shadow goes first, 2 pixels right and down, so that the label covers it. With thickness
    // 5, the area {83, 46, 1911, 1034} gets its label at column 88, ending above row 1029.
    for (Area const& a : d.areas)
        c.label(a.label, a.x0 + t + 2, a.y1 - t + 2, shadow), c.label(a.label, a.x0 + t, a.y1 - t, s.reticle);
    for (Spot const& l : d.labels)
        c.label(l.label, l.x + t + 2, l.y - t + 2, shadow), c.label(l.label, l.x + t, l.y - t, s.reticle);
    if (s.center) {
        // Each tenth is cut to an integer, multiplied in single precision and cut again. For
        // 1920x1080 that is 192 * 0.6 = 115 and 108 * 0.6 = 64, so the arm is 64 / 2 = 32.
        long const arm = std::min(long(float(W / 10) * 0.6f), long(float(H / 10) * 0.6f)) / 2;
        for (Cross const& p : d.crosses) {
            // The two bars share the middle square, which a translucent reticle therefore blends
            // twice.
            c.rect(p.x - arm - k, p.y - k, p.x + arm + k, p.y + k, s.reticle);
            c.rect(p.x - k, p.y - arm - k, p.x + k, p.y + arm + k, s.reticle);
        }
    }
    return c;
}

// ---- rendering ----

ImagePtr transparent(Size frame) {
    ImagePtr image(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                               Image::ALPHA_STRAIGHT, Box(0, 0, frame.width, frame.height)}));
    // Each row is filled from its own first pixel, so nothing here relies on how one row follows
    // another in memory.
    for (int y = 0; y < frame.height; ++y)
        std::fill_n(reinterpret_cast<float*>(image->pixel(0, y)), 4 * frame.width, 0.0f);
    return image;
}

using Params = std::vector<std::pair<char const*, Value>>;

// Builds a new operator for each call, with a transparent input of the request's frame size. A
// failed evaluation is recorded here but still returns, possibly with a null image, so callers
// that read the result check it first.
ImagePtr render(char const* op, Params const& params, Request const& r, Engine& engine) {
    Harness h(op);
    for (auto const& [id, v] : params) h.param(id, v);
    h.input("input", transparent(r.frame));
    test::Result const result = h.eval(r, engine);
    EXPECT_TRUE(result.ok);
    return result.image;
}

// Every pixel of the output, rounded to bytes, equals the canvas pixel `source(x, y)`.
template <class Source>
void expectCanvas(Image const& out, Size frame, Source const& source) {
    // Mismatches are counted and reported once with the first position, since a wrong drawing
    // could otherwise print a message for each of two million pixels.
    long mismatches = 0;
    std::string first;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float const* o = reinterpret_cast<float const*>(out.pixel(x, y));
            std::uint8_t const* n = source(x, y);
            // The output is R, G, B, A and the canvas B, G, R, A, so channels 0 and 2 swap places
            // here.
            int const got[4] = {int(std::lround(o[2] * 255)), int(std::lround(o[1] * 255)),
                                int(std::lround(o[0] * 255)), int(std::lround(o[3] * 255))};
            // A pixel without alpha has no colour to show (straight alpha over nothing).
            bool const same =
                n[3] == 0 ? got[3] == 0 : std::equal(got, got + 4, n, [](int a, std::uint8_t b) { return a == b; });
            // The increment runs just for a differing pixel, and its old value is 0 once, so the
            // text keeps the first mismatch in row order.
            if (!same && mismatches++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): BGRA " + std::to_string(got[0]) + " " +
                        std::to_string(got[1]) + " " + std::to_string(got[2]) + " " + std::to_string(got[3]) +
                        ", drawn " + std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]) +
                        " " + std::to_string(n[3]);
        }
    EXPECT_EQ(mismatches, 0) << "first at " << first;
}

// The frame must be the size of the operator's own canvas for the given parameters, because pixels
// are compared one to one. A null image ends this function before it is read.
void expectDrawn(char const* op, Params const& params, Size frame, Drawing const& d, Look const& look) {
    ImagePtr const out = render(op, params, Request::whole(frame), *test::cpuEngine());
    ASSERT_TRUE(out);
    NaiveCanvas c = draw(frame.width, frame.height, d, look);
    expectCanvas(*out, frame, [&](int x, int y) { return c.at(x, y); });
}

Value yes() {
    return Value(true);
}
// Menu parameters take a 32-bit index or the entry's text; the cases below use both.
Value index(int i) {
    return Value(std::int32_t(i));
}
// The operator's opacities run from 0 to 100, those of Area from 0 to 1, so percent(40) goes with
// 0.4 in a drawing.
Value percent(double v) {
    return Value(v);
}

// ---- the atlas ----

TEST(MaskLabels, TheLibraryDrawsTheCommittedAtlasWhoseLabelsSitAsStated) {
    std::vector<std::uint8_t> const& file = atlasFile();
    ASSERT_EQ(file.size(), std::size_t(kAtlasW) * kAtlasH);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), masks::labelAtlas()));
    for (int i = 0; i < 12; ++i) {
        Rect const& r = kLabelRects[i];
        Box const b = masks::labelRect(i);
        EXPECT_EQ(Box(r.x0, r.y0, r.x1, r.y1), b) << i;
        // Both start at the far edge, so a cell without any ink reports its whole width, 74 or
        // more, and fails the upper limit of 6.
        int left = r.x1, top = r.y1;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                if (file[std::size_t(y) * kAtlasW + x] > 0) left = std::min(left, x), top = std::min(top, y);
        EXPECT_GE(left - r.x0, 3) << i;
        EXPECT_LE(left - r.x0, 6) << i;
        EXPECT_LE(top - r.y0, 3) << i;
    }
    // Valid label numbers are 0 to 11; the ones just outside on either side give an empty box.
    EXPECT_TRUE(masks::labelRect(12).isEmpty());
    EXPECT_TRUE(masks::labelRect(-1).isEmpty());
}

// ---- HDTV ----

struct DrawCase {
    // Also becomes part of the test's name through the generator passed to
    // INSTANTIATE_TEST_SUITE_P, so names in one suite must be distinct and made of letters, digits
    // or underscores.
    char const* name;
    Params params;
    Drawing drawing;
    Look look;
};
// GoogleTest finds this by argument-dependent lookup and prints the name. Without it a failure
// would show the raw bytes of the struct.
void PrintTo(DrawCase const& c, std::ostream* os) {
    *os << c.name;
}

// Matches the reticleColor {1, 0.5, 0.25, 1} with a reticleOpacity of 80 percent used in the
// cases: the opacity parameter supplies the alpha of 0.8.
Colour const kOrange{1, 0.5, 0.25, 0.8};
Look orangeCentred() {
    Look l;
    l.reticle = kOrange;
    l.center = true;
    return l;
}

class HdtvDrawing : public ::testing::TestWithParam<DrawCase> {};

TEST_P(HdtvDrawing, EqualsTheNaiveDrawing) {
    DrawCase const& c = GetParam();
    expectDrawn("hdtvMasks", c.params, Size{1920, 1080}, c.drawing, c.look);
}

// Both have opacity 0 until with() sets one. Their centres are (997, 540) and (960, 540), where
// the crosses of the single-area cases sit.
Area const k185{83, 46, 1911, 1034, 0, 3}, kTvt{240, 0, 1680, 1080, 0, 9};
Area with(Area a, double opacity) {
    a.opacity = opacity;
    return a;
}

// A cross is expected where one area is on alone; with both areas, or with a safe area beside it,
// aspectCenter draws nothing. In "transmitted" the mask colour's own alpha of 0.1 must not show,
// since the mask is opaque at 100 percent.
INSTANTIATE_TEST_SUITE_P(
    Cases, HdtvDrawing,
    ::testing::Values(
        DrawCase{"nothing", {{"aspectCenter", yes()}}, {}, Look{}},
        DrawCase{"area185",
                 {{"185", yes()},
                  {"mask185Opacity", percent(50)},
                  {"aspectCenter", yes()},
                  {"reticleColor", Value(Pixel{1, 0.5f, 0.25f, 1})},
                  {"reticleOpacity", percent(80)}},
                 {{with(k185, 0.5)}, {}, {{997, 540}}, {}},
                 orangeCentred()},
        DrawCase{"bothAreasNoCentre",
                 {{"185", yes()},
                  {"tvTransmitted", yes()},
                  {"mask185Opacity", percent(30)},
                  {"maskTVtOpacity", percent(60)},
                  {"aspectCenter", yes()},
                  {"reticleThickness", Value(std::int32_t(3))}},
                 {{with(k185, 0.3), with(kTvt, 0.6)}, {}, {}, {}},
                 Look{{0, 0, 0, 1}, {1, 1, 1, 1}, 3, true}},
        DrawCase{"safeAreas",
                 {{"safeAction", yes()},
                  {"safeTitle", yes()},
                  {"aspectCenter", yes()},
                  {"reticleThickness", Value(std::int32_t(10))}},
                 {{}, {{312, 54, 1608, 1027}, {388, 108, 1533, 972}}, {}, {{11, 312, 1027}, {10, 388, 972}}},
                 Look{{0, 0, 0, 1}, {1, 1, 1, 1}, 10, true}},
        DrawCase{"transmitted",
                 {{"tvTransmitted", yes()},
                  {"maskTVtOpacity", percent(100)},
                  {"aspectCenter", yes()},
                  {"maskColor", Value(Pixel{0.2f, 0.4f, 0.6f, 0.1f})},
                  {"reticleThickness", Value(std::int32_t(2))}},
                 {{with(kTvt, 1)}, {}, {{960, 540}}, {}},
                 Look{{0.2, 0.4, 0.6, 1}, {1, 1, 1, 1}, 2, true}},
        // A thickness that is not an integer counts as 0: half-width 1 outlines, empty marks.
        DrawCase{"fractionalThickness",
                 {{"185", yes()}, {"safeAction", yes()}, {"aspectCenter", yes()}, {"reticleThickness", Value(7.0)}},
                 {{with(k185, 0)}, {{312, 54, 1608, 1027}}, {}, {{11, 312, 1027}}},
                 Look{{0, 0, 0, 1}, {1, 1, 1, 1}, 0, true}},
        DrawCase{
            "noReticle",
            {{"185", yes()}, {"mask185Opacity", percent(25)}, {"aspectCenter", yes()}, {"reticleOpacity", percent(0)}},
            {{with(k185, 0.25)}, {}, {{997, 540}}, {}},
            Look{{0, 0, 0, 1}, {1, 1, 1, 0}, 5, true}}),
    [](auto const& info) { return std::string(info.param.name); });

// Shared by the flip, stretch and cache tests. Both rectangles lie symmetrically about the middle
// row (46 + 1034 = 108 + 972 = 1080), so it is the labels near the bottom that make a flip
// visible.
DrawCase hdtvArea185() {
    return DrawCase{"",
                    {{"185", yes()},
                     {"mask185Opacity", percent(50)},
                     {"aspectCenter", yes()},
                     {"reticleColor", Value(Pixel{1, 0.5f, 0.25f, 1})},
                     {"reticleOpacity", percent(80)},
                     {"safeTitle", yes()}},
                    {{with(k185, 0.5)}, {{388, 108, 1533, 972}}, {}, {{10, 388, 972}}},
                    orangeCentred()};
}

TEST(HdtvMasks, RowsFromTheBottomGetTheCanvasFlipped) {
    DrawCase const c = hdtvArea185();
    Request r = Request::whole({1920, 1080});
    r.origin = Image::kOrigin_Bottom;
    ImagePtr const out = render("hdtvMasks", c.params, r, *test::cpuEngine());
    ASSERT_TRUE(out);
    NaiveCanvas n = draw(1920, 1080, c.drawing, c.look);
    // Output row 0 must show the last canvas row, 1079.
    expectCanvas(*out, r.frame, [&](int x, int y) { return n.at(x, 1079 - y); });
}

// Step 2 lands on whole canvas pixels; step 1.5 blends two in each axis, edge pixels repeating.
TEST(HdtvMasks, OtherFrameSizesStretchTheCanvas) {
    DrawCase const c = hdtvArea185();
    NaiveCanvas n = draw(1920, 1080, c.drawing, c.look);
    ImagePtr const half = render("hdtvMasks", c.params, Request::whole({960, 540}), *test::cpuEngine());
    ASSERT_TRUE(half);
    // Output pixel x reads canvas column 2x exactly, with no half-pixel offset; an offset would
    // mix neighbours and fail the byte comparison.
    expectCanvas(*half, Size{960, 540}, [&](int x, int y) { return n.at(2 * x, 2 * y); });

    Size const frame{1280, 720};
    ImagePtr const out = render("hdtvMasks", c.params, Request::whole(frame), *test::cpuEngine());
    ASSERT_TRUE(out);
    double worst = 0;
    // Every third row is enough to meet both vertical fractions: y = 3 gives v = 4.5 and y = 6
    // gives v = 9.
    for (int y = 0; y < frame.height; y += 3)
        for (int x = 0; x < frame.width; ++x) {
            double const u = x * 1.5, v = y * 1.5;
            int const i = int(u), j = int(v);
            double const fx = u - i, fy = v - j;
            auto px = [&](int a, int b, int k) { return n.at(std::min(a, 1919), std::min(b, 1079))[k] / 255.0; };
            float const* o = reinterpret_cast<float const*>(out->pixel(x, y));
            // The four weights add up to 1. At x = 1, y = 3 both fractions are 0.5, so the
            // expected alpha is the plain mean of canvas pixels (1, 4), (2, 4), (1, 5) and (2, 5).
            // Colour is not compared here.
            double const alpha = (1 - fx) * (1 - fy) * px(i, j, 3) + fx * (1 - fy) * px(i + 1, j, 3) +
                                 (1 - fx) * fy * px(i, j + 1, 3) + fx * fy * px(i + 1, j + 1, 3);
            worst = std::max(worst, std::abs(o[3] - alpha));
        }
    EXPECT_LT(worst, 1e-5);
}

TEST(HdtvMasks, EqualParametersAreDrawnOncePerFrameSize) {
    FileResourceProvider provider;
    ResourceManager resources(provider, String("/nonexistent"));
    TextureCache& cache = resources.textureCache();
    DrawCase const c = hdtvArea185();
    Request r = Request::whole({1920, 1080});
    // render() builds a new operator each time, so a canvas can be shared between these calls just
    // through the cache in resources.
    r.resources = &resources;
    ImagePtr const first = render("hdtvMasks", c.params, r, *test::cpuEngine());
    std::uint64_t const one = cache.inUseSize();
    EXPECT_EQ(one, 1920u * 1080u * 4u);  // the byte canvas
    ImagePtr const again = render("hdtvMasks", c.params, r, *test::cpuEngine());
    // An unchanged size shows that the second call found the first canvas and added none.
    EXPECT_EQ(cache.inUseSize(), one);
    EXPECT_EQ(test::maxDifference(*first, *again, first->dod), 0.0);

    // A different thickness changes the drawing, so it needs its own entry. The total of 2 * one
    // also shows that the first canvas is still held.
    Params other = c.params;
    other.push_back({"reticleThickness", Value(std::int32_t(9))});
    render("hdtvMasks", other, r, *test::cpuEngine());
    EXPECT_EQ(cache.inUseSize(), 2 * one);
    r.origin = Image::kOrigin_Bottom;  // a flipped canvas is another entry
    render("hdtvMasks", c.params, r, *test::cpuEngine());
    EXPECT_EQ(cache.inUseSize(), 3 * one);
}

TEST(HdtvMasks, TheUiEnablesOpacitiesWithTheirAreas) {
    Harness h("hdtvMasks");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_NE(ui, nullptr);
    test::RecordingUiContext ctx;
    // Changing a switch that no other control depends on must ask for no updates.
    ui->changed(ID("safeTitle"), ctx);
    EXPECT_TRUE(ctx.transcript.empty());
    ui->changed(ID("185"), ctx);
    // The transcript is compared whole, so the order of the updates counts as well as their
    // number.
    EXPECT_EQ(ctx.transcript,
              (std::vector<std::string>{"update maskTVtOpacity", "update mask185Opacity", "update aspectCenter"}));
    // The first two members are the switches set before the updates, the other three the expected
    // states. Each opacity follows its own area, and the centre switch needs either one.
    struct Row {
        bool a185, tv, mask185, maskTVt, center;
    };
    for (Row const& row : {Row{false, false, false, false, false}, Row{true, false, true, false, true},
                           Row{false, true, false, true, true}, Row{true, true, true, true, true}}) {
        ctx.values[ID("185")] = Value(row.a185);
        ctx.values[ID("tvTransmitted")] = Value(row.tv);
        for (char const* id : {"mask185Opacity", "maskTVtOpacity", "aspectCenter", "safeTitle"})
            ui->update(ID(id), ctx);
        EXPECT_EQ(ctx.enabled[ID("mask185Opacity")], row.mask185);
        EXPECT_EQ(ctx.enabled[ID("maskTVtOpacity")], row.maskTVt);
        EXPECT_EQ(ctx.enabled[ID("aspectCenter")], row.center);
        // The update of safeTitle must leave no state at all, neither enabled nor disabled.
        EXPECT_EQ(ctx.enabled.count(ID("safeTitle")), 0u);
    }
}

// ---- film ----

class FilmDrawing : public ::testing::TestWithParam<DrawCase> {};

TEST_P(FilmDrawing, EqualsTheNaiveDrawing) {
    DrawCase const& c = GetParam();
    // Relies on "image" being the first parameter of every case. Index and text are both resolved
    // to a menu position, so the frame gets the size of the canvas and no stretching takes place.
    int const image = ParamHelper::getEnum(c.params.front().second,
                                           StringList{String("2048x1556"), String("1828x1332"), String("Variable")});
    Size const frame = image == 0 ? Size{2048, 1556} : image == 1 ? Size{1828, 1332} : Size{1920, 1080};
    expectDrawn("filmMasks", c.params, frame, c.drawing, c.look);
}

Look centred() {
    Look l;
    l.center = true;
    return l;
}
// Turns on "240" too, although the Academy drawings contain no such area: it must be ignored
// there. "image" comes first because FilmDrawing reads it from the front.
Params academyAll(Value image) {
    return Params{{"image", image},
                  {"185", yes()},
                  {"166", yes()},
                  {"tvTransmitted", yes()},
                  {"safeAction", yes()},
                  {"safeTitle", yes()},
                  {"240", yes()},
                  {"aspectCenter", yes()},
                  {"mask185Opacity", percent(20)},
                  {"mask166Opacity", percent(40)},
                  {"maskTVtOpacity", percent(70)}};
}

// The variable cases fit the aspect into 1920x1080 and centre it. 1080 * 1.37 = 1479.6 gives 1480
// columns from 220 to 1700, 1920 / 2.4 = 800 rows from 140 to 940, and 1920 / 1.78 = 1078.7 gives
// 1079 rows. They draw neither cross nor safe areas, whatever those switches say.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilmDrawing,
    ::testing::Values(
        // Both full-aperture areas at the top: one cross, the 2:40 area's.
        DrawCase{"fullTop",
                 {{"image", index(0)},
                  {"apertureFull", yes()},
                  {"common", index(1)},
                  {"240", yes()},
                  {"185", yes()},
                  {"mask240Opacity", percent(40)},
                  {"mask185Opacity", percent(70)},
                  {"aspectCenter", yes()}},
                 {{{18, 175, 2030, 1013, 0.4, 1}, {18, 175, 2030, 1255, 0.7, 3}}, {}, {{1024, 591}}, {}},
                 centred()},
        // 1:85 centred: the cross stays at row 779; the TV booleans mean nothing here.
        DrawCase{"fullCentre185",
                 {{"image", index(0)},
                  {"apertureFull", yes()},
                  {"185", yes()},
                  {"tvTransmitted", yes()},
                  {"safeAction", yes()},
                  {"aspectCenter", yes()}},
                 {{{18, 238, 2030, 1318, 0, 3}}, {}, {{1024, 779}}, {}},
                 centred()},
        DrawCase{"fullCentre240And166",
                 {{"image", index(0)},
                  {"apertureFull", yes()},
                  {"apertureAcademy", yes()},
                  {"240", yes()},
                  {"166", yes()},
                  {"mask166Opacity", percent(90)},
                  {"aspectCenter", yes()}},
                 {{{18, 360, 2030, 1198, 0, 0}, {18, 175, 2030, 1383, 0.9, 6}}, {}, {{1024, 779}}, {}},
                 centred()},
        // Image 0 with neither aperture: nothing, whatever the areas say.
        DrawCase{"noAperture", academyAll(index(0)), {}, centred()},
        DrawCase{"academyRaster",
                 academyAll(Value(String("1828x1332"))),
                 {{{32, 193, 1780, 1138, 0.2, 3}, {32, 141, 1780, 1194, 0.4, 6}, {77, 39, 1754, 1297, 0.7, 9}},
                  {{152, 100, 1662, 1233}, {240, 163, 1573, 1168}},
                  {{906, 665}},
                  {{11, 152, 1233}, {10, 240, 1168}}},
                 centred()},
        DrawCase{"variable240",
                 {{"image", index(2)},
                  {"aspectMode", index(6)},
                  {"maskVarOpacity", percent(100)},
                  {"185", yes()},
                  {"safeTitle", yes()},
                  {"aspectCenter", yes()}},
                 {{{0, 140, 1920, 940, 1, 2}}, {}, {}, {}},
                 centred()},
        DrawCase{"variable137",
                 {{"image", index(2)}, {"aspectMode", Value(String("1:37"))}, {"maskVarOpacity", percent(50)}},
                 {{{220, 0, 1700, 1080, 0.5, 7}}, {}, {}, {}},
                 Look{}},
        DrawCase{"variable178",
                 {{"image", index(2)}, {"aspectMode", index(4)}, {"maskVarOpacity", percent(50)}},
                 {{{0, 0, 1920, 1079, 0.5, 4}}, {}, {}, {}},
                 Look{}},
        DrawCase{
            "variableNone", {{"image", index(2)}, {"aspectMode", index(0)}, {"aspectCenter", yes()}}, {}, centred()}),
    [](auto const& info) { return std::string(info.param.name); });

// The Academy layout inside the full frame, written out (its TV area is not the raster's shifted).
TEST(FilmMasks, TheAcademyApertureInsideTheFullFrame) {
    Params p = academyAll(index(0));
    // This one switch separates the drawing from "noAperture", which draws nothing.
    p.push_back({"apertureAcademy", yes()});
    // Against the raster case the areas, marks and cross move by (220, 112), but the TV area by
    // (210, 110): 77 becomes 287 and 39 becomes 149.
    Drawing const d{{{252, 305, 2000, 1250, 0.2, 3}, {252, 253, 2000, 1306, 0.4, 6}, {287, 149, 1964, 1407, 0.7, 9}},
                    {{372, 212, 1882, 1345}, {460, 275, 1793, 1280}},
                    {{1126, 777}},
                    {{11, 372, 1345}, {10, 460, 1280}}};
    expectDrawn("filmMasks", p, Size{2048, 1556}, d, centred());
}

// A frame too low for a label: the label is cut at the canvas's top, each visible pixel still
// the atlas pixel at its place in the label.
TEST(FilmMasks, LabelsAreClippedInPlace) {
    Params const p{{"image", index(2)}, {"aspectMode", index(1)}, {"maskVarOpacity", percent(30)}};
    // 30 * 1.37 = 41.1 gives 41 columns from 179. The label is 35 rows high and ends above row 30
    // - 5 = 25, so its first 10 rows fall above the canvas; the shadow, 2 rows lower, loses 8.
    expectDrawn("filmMasks", p, Size{400, 30}, Drawing{{{179, 0, 220, 30, 0.3, 7}}, {}, {}, {}}, Look{});
}

// "Variable" at render scale 0.5: the canvas is the full-resolution frame, stretched to the frame.
TEST(FilmMasks, VariableDrawsAtFullResolution) {
    Params const p{{"image", index(2)}, {"aspectMode", index(6)}, {"maskVarOpacity", percent(60)}};
    Request r = Request::whole({960, 540});
    // 960 / 0.5 = 1920 and 540 / 0.5 = 1080, so the outline and label are drawn at full size and
    // then shrunk with the frame. A canvas of 960x540 would show them twice as large.
    r.renderScale = Point2D{0.5f, 0.5f};
    ImagePtr const out = render("filmMasks", p, r, *test::cpuEngine());
    ASSERT_TRUE(out);
    NaiveCanvas n = draw(1920, 1080, Drawing{{{0, 140, 1920, 940, 0.6, 2}}, {}, {}, {}}, Look{});
    expectCanvas(*out, r.frame, [&](int x, int y) { return n.at(2 * x, 2 * y); });
}

// No canvas (an image index outside the menu, a render scale that gives no frame): the input
// passes through.
TEST(FilmMasks, WithoutACanvasTheInputPassesThrough) {
    Size const frame{64, 48};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 64, 48), Image::kChannelMask_RGBA, 3);
    struct Case {
        Value image;
        Point2D scale;
    };
    // The menu has entries 0 to 2, so 3, -1 and an unknown text all miss it. The last case has a
    // valid image, but a scale of 0 leaves no full-resolution size.
    for (Case const& c : {Case{index(3), {1, 1}}, Case{index(-1), {1, 1}}, Case{Value(String("35mm")), {1, 1}},
                          Case{index(2), {0, 0}}}) {
        {
            auto const engine = test::cpuEngine();
            Harness h("filmMasks");
            // The aspect and centre are set so that a canvas drawn by mistake would alter the
            // noise.
            h.param("image", c.image).param("aspectMode", index(6)).param("aspectCenter", yes()).input("input", input);
            Request r = Request::whole(frame);
            r.renderScale = c.scale;
            test::Result const result = h.eval(r, *engine);
            ASSERT_TRUE(result.ok);
            ASSERT_TRUE(result.image);
            // Exactly 0, because the input must come through untouched and not as the result of a
            // blend.
            EXPECT_EQ(test::maxDifference(*result.image, *input, input->dod), 0.0);
        }
    }
}

// The parameters would give a drawing, so it is the absent input alone that makes the evaluation
// fail, with no image returned.
TEST(FilmMasks, NoInputNoOutput) {
    Harness h("filmMasks");
    h.param("image", index(2)).param("aspectMode", index(6));
    test::Result const r = h.eval(Request::whole({64, 48}), *test::cpuEngine());
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

TEST(FilmMasks, TheUiEnablesWhatTheImageAndApertureUse) {
    Harness h("filmMasks");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_NE(ui, nullptr);
    test::RecordingUiContext ctx;
    ui->changed(ID("image"), ctx);
    // One update for each identifier listed below; of their order just the two ends are checked.
    EXPECT_EQ(ctx.transcript.size(), 16u);
    EXPECT_EQ(ctx.transcript.front(), "update apertureFull");
    EXPECT_EQ(ctx.transcript.back(), "update maskVarOpacity");

    // The order fixes the meaning of the letters in Row::enabled, so adding or moving an
    // identifier means editing every row's string.
    std::vector<char const*> const ids{
        "apertureFull",   "apertureAcademy", "common",         "240",           "185",          "166",
        "aspectMode",     "tvTransmitted",   "safeAction",     "safeTitle",     "aspectCenter", "mask240Opacity",
        "mask185Opacity", "mask166Opacity",  "maskTVtOpacity", "maskVarOpacity"};
    struct Row {
        int image;
        bool full, academy;
        std::string enabled;  // one letter per identifier above: 1 enabled, 0 disabled
    };
    // In the last row the letters 7 and 16 are set: for image 2 just aspectMode and maskVarOpacity
    // are enabled, even with both apertures on.
    for (Row const& row : {Row{0, false, false, "1100110000101100"}, Row{0, true, true, "0011110111111110"},
                           Row{0, false, true, "0100110111101110"}, Row{1, true, false, "0000110111101110"},
                           Row{2, true, true, "0000001000000001"}}) {
        ctx.values.clear();
        // With every area switched on, the state of the opacities depends on the image and
        // apertures alone.
        for (char const* id : {"240", "185", "166", "tvTransmitted"}) ctx.values[ID(id)] = Value(true);
        ctx.values[ID("image")] = Value(std::int32_t(row.image));
        ctx.values[ID("apertureFull")] = Value(row.full);
        ctx.values[ID("apertureAcademy")] = Value(row.academy);
        // Cleared for each row, so a state left by the row before cannot stand in for one that
        // update() failed to set.
        ctx.enabled.clear();
        for (char const* id : ids) ui->update(ID(id), ctx);
        ui->update(ID("reticleColor"), ctx);
        std::string got;
        // count() comes first, so an identifier without a state gives 0 without being looked up.
        for (char const* id : ids) got += ctx.enabled.count(ID(id)) && ctx.enabled[ID(id)] ? '1' : '0';
        EXPECT_EQ(got, row.enabled) << "image " << row.image << " full " << row.full << " academy " << row.academy;
        EXPECT_EQ(ctx.enabled.count(ID("reticleColor")), 0u);
    }
}

// The initialiser runs at program start, which registers the cases before the tests run. The
// constant exists for that effect.
int const conformance = [] {
    test::Conformance hdtv{"hdtvMasks",
                           {{"everything",
                             {{"185", yes()},
                              {"tvTransmitted", yes()},
                              {"safeAction", yes()},
                              {"safeTitle", yes()},
                              {"aspectCenter", yes()},
                              {"mask185Opacity", percent(40)},
                              {"maskTVtOpacity", percent(70)}}}}};
    test::addConformance(hdtv);
    std::vector<std::pair<std::string, Value>> academy;
    // academyAll() gives its names as char pointers while this list holds strings, so the entries
    // are converted one by one.
    for (auto const& [id, v] : academyAll(index(1))) academy.emplace_back(id, v);
    test::Conformance film{
        "filmMasks",
        {{"academy", academy},
         {"variable", {{"image", index(2)}, {"aspectMode", index(1)}, {"maskVarOpacity", percent(50)}}}}};
    return test::addConformance(film);
}();

}  // namespace
}  // namespace fxx::masks_test
