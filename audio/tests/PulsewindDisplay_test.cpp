// Pulsewind's display: the graph's layout against its definition, its pixels over an opaque
// picture against the "over" rule applied to the colours quantised to 8 bits (where shapes do not
// overlap; within 2/255 where the rasteriser blends two of them), tiles against the whole frame,
// the messages of message graphs, the group's UI rules and the hosted operator.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "PulsewindFixture.h"
#include "audio/PulsewindAdaptor.h"
#include "audio/PulsewindDisplay.h"
#include "core/ResourceProvider.h"
#include "image/CpuEngine.h"
#include "image/ResourceManager.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"

namespace fxx::PulsewindDisplay_test {
namespace {

using pulsewindtest::Params;

constexpr int kW = 960, kH = 540;
Pixel const kBase{0.2f, 0.4f, 0.6f, 1.0f};

// 8-bit quantisation of a colour component, as the graph's picture stores it.
float q(float v) {
    return float(std::uint8_t(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f)) / 255;
}

// A straight colour c over the opaque base, premultiplied (the base is opaque, so alpha is 1).
Pixel over(Pixel c) {
    float const a = q(c.a);
    return Pixel{q(c.r) * a + kBase.r * (1 - a), q(c.g) * a + kBase.g * (1 - a), q(c.b) * a + kBase.b * (1 - a), 1};
}

boost::intrusive_ptr<Image> base(Box box = Box(0, 0, kW, kH)) {
    Image::Descriptor const d{Size{kW, kH}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
    boost::intrusive_ptr<Image> image(new Image(d));
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = kBase.r, p[1] = kBase.g, p[2] = kBase.b, p[3] = kBase.a;
        }
    return image;
}

// Eight bars (values × 100 of the graph's height: 0, 0.2, 0.5, 0.8, ...) and two sampler outputs.
boost::intrusive_ptr<FrequencyGraph> graph(float outputA = 0.5f, float outputB = 1.0f) {
    boost::intrusive_ptr<FrequencyGraph> g(new FrequencyGraph);
    g->valueCount = 8;
    g->values = {0, 0.002f, 0.005f, 0.008f, 0.004f, 0.006f, 0.003f, 0.001f};
    g->outputScale = 100;
    g->samplerOutputs.resize(2);
    g->samplerOutputs[0].value = outputA;
    g->samplerOutputs[1].value = outputB;
    return g;
}

// A drawing of graph(0.4, 1.2) at opacity 0.5 over the frame with the classic gradient and these
// sampler boxes: the parameters a test then gives its layout and background. Holds what the
// parameters point at, so it stays where it is made.
struct Drawing {
    explicit Drawing(std::vector<Point2D> samplerBoxes) : boxes(std::move(samplerBoxes)) {
        params.frame = Size{kW, kH};
        params.opacity = 0.5f;
        params.graph = g;
        params.gradient = &gradient;
        params.outputs = &g->samplerOutputs;
        params.boxes = &boxes;
    }
    Drawing(Drawing const&) = delete;
    Drawing& operator=(Drawing const&) = delete;

    boost::intrusive_ptr<FrequencyGraph> const g = graph(0.4f, 1.2f);
    Gradient const gradient = pulsewind::createClassicGradient(0.5f);
    std::vector<Point2D> const boxes;
    PulsewindGenerator::Parameters params;
};

struct Display {
    PulsewindAdaptor adaptor;
    boost::intrusive_ptr<CpuEngine> cpu{new CpuEngine};
    Display() {
        test::RecordingInitContext ctx;
        adaptor.init(ctx, StringList());
    }
    // The output over `roi` (the whole frame by default), or null when nothing was drawn; `drew`
    // says what eval answered.
    boost::intrusive_ptr<Image> draw(Params const& p, boost::intrusive_ptr<FrequencyGraph> const& g, Box roi = Box(),
                                     bool* drew = nullptr, ResourceManager const* resources = nullptr) {
        if (roi.isEmpty()) roi = Box(0, 0, kW, kH);
        test::Request r = test::Request::tile(Size{kW, kH}, roi);
        r.resources = resources;
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(r, cpu.get());
        ctx.image = base();
        bool const answer = adaptor.eval(p, ctx, g);
        if (drew) *drew = answer;
        return ctx.image;
    }
};

float component(Image const& im, int x, int y, int c) {
    return reinterpret_cast<float const*>(im.pixel(x, y))[c];
}

Pixel pixel(Image const& im, int x, int y) {
    float const* p = reinterpret_cast<float const*>(im.pixel(x, y));
    return Pixel{p[0], p[1], p[2], p[3]};
}

void expectNear(Pixel got, Pixel want, float tolerance, char const* what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
    EXPECT_NEAR(got.a, want.a, tolerance) << what;
}

// The pixel of a point in the graph's coordinates (y bottom up: rows count from the top here).
int column(float x) {
    return int(std::floor((x + 0.5f) * kW));
}
int row(float y) {
    return int(std::floor(kH - (y + 0.5f) * kH));
}

// The stops of the classic ramp, written out.
Pixel const kStops[9] = {{0.5f, 0, 0, 1}, {1, 0, 0, 1},       {1, 0.5f, 0, 1}, {1, 1, 0, 1},   {0.35f, 0.7f, 0, 1},
                         {0, 1, 0, 1},    {0, 0.5f, 0.5f, 1}, {0, 0, 1, 1},    {0, 0, 0.5f, 1}};

}  // namespace

TEST(PulsewindDisplay, LayoutFollowsTheCornersInEitherOrder) {
    pulsewind::GraphLayout const a = pulsewind::graphLayout({-0.495f, -0.495f}, {0.495f, 0.495f}, 32);
    pulsewind::GraphLayout const b = pulsewind::graphLayout({0.495f, 0.495f}, {-0.495f, -0.495f}, 32);
    EXPECT_FLOAT_EQ(a.panel, 0.05f * 0.99f * 0.99f);
    EXPECT_NEAR(a.panel, 0.049, 1e-4);
    EXPECT_NEAR(a.spectrum, 0.941, 1e-4);
    EXPECT_EQ(a.origin, b.origin);
    EXPECT_EQ(a.bar, b.bar);
    // 32 bars overlapping by 1/1920 fill the spectrum area exactly.
    EXPECT_NEAR(a.origin.x + 31 * (a.bar - a.overlap) + a.bar, a.panelLeft(), 1e-6);
    // A box reaching outside is cut to the spectrum area; one wholly outside comes out reversed.
    Point2D lo, hi;
    pulsewind::samplerBox(a, {-0.7f, 0.2f}, {0.7f, -0.1f}, lo, hi);
    EXPECT_EQ(lo, (Point2D{-0.495f, -0.1f}));
    EXPECT_FLOAT_EQ(hi.x, a.panelLeft());
    EXPECT_FLOAT_EQ(hi.y, 0.2f);
    pulsewind::samplerBox(a, {0.6f, 0.6f}, {0.8f, 0.7f}, lo, hi);
    EXPECT_GT(lo.x, hi.x);
    EXPECT_GT(lo.y, hi.y);
}

TEST(PulsewindDisplay, BarsPanelAndLevelsOverTheOutput) {
    Display d;
    Params p;  // "Yes", opacity 50
    auto const g = graph(0.5f, 1.0f);
    bool drew = false;
    boost::intrusive_ptr<Image> const out = d.draw(p, g, Box(), &drew);
    ASSERT_TRUE(out);
    EXPECT_TRUE(drew);
    pulsewind::GraphLayout const l = pulsewind::graphLayout({-0.495f, 0.495f}, {0.495f, -0.495f}, 8);
    float const a = 0.5f;
    for (int i = 1; i < 8; ++i) {
        SCOPED_TRACE(i);
        float const x = l.origin.x + float(i) * (l.bar - l.overlap) + l.bar / 2;
        float const h = g->values[std::size_t(i)] * 100 * l.height;
        Pixel c = kStops[i];
        c.a = a;
        expectNear(pixel(*out, column(x), row(l.origin.y + h / 2)), over(c), 1e-5f, "inside the bar");
        expectNear(pixel(*out, column(x), row(l.origin.y + h + 0.03f)), kBase, 1e-6f, "above the bar");
    }
    // Bar 0 has no height: only the base shows there.
    expectNear(pixel(*out, column(l.origin.x + l.bar / 2), row(0)), kBase, 1e-6f, "bar 0");
    // The panel, and one level bar per output over it: grey at half and full height.
    float const step = l.panel / 2;
    Pixel panel = pulsewind::panelColor(a);
    float const divider = l.panelLeft() + step;
    expectNear(pixel(*out, column(l.panelLeft() + step / 8), row(0)), over(panel), 1e-5f, "the panel");
    float const level0 = l.panelLeft() + step / 2, level1 = level0 + step;
    float const tol = 2.0f / 255;
    // Grey over the panel: both at alpha a.
    float const ao = a + a * (1 - a);
    Pixel const grey = pulsewind::levelColor(a, false);
    Pixel const both{(grey.r * a + panel.r * a * (1 - a)) / ao, (grey.g * a + panel.g * a * (1 - a)) / ao,
                     (grey.b * a + panel.b * a * (1 - a)) / ao, ao};
    expectNear(pixel(*out, column(level0), row(l.origin.y + 0.25f * l.height)), over(both), tol, "output A inside");
    expectNear(pixel(*out, column(level0), row(l.origin.y + 0.75f * l.height)), over(panel), 1e-5f, "above output A");
    expectNear(pixel(*out, column(level1), row(l.origin.y + 0.9f * l.height)), over(both), tol, "output B inside");
    EXPECT_LT(divider, level1);
}

TEST(PulsewindDisplay, SettingsOfTheGraph) {
    Display d;
    auto const g = graph();
    pulsewind::GraphLayout const l = pulsewind::graphLayout({-0.495f, 0.495f}, {0.495f, -0.495f}, 8);
    float const gap = l.origin.x + l.bar / 2;  // bar 0, of no height

    // "No": the output as it was, though the graph exists.
    {
        Params p;
        p.values["_br.showGraph"] = Value(std::uint32_t(1));
        bool drew = true;
        boost::intrusive_ptr<Image> const out = d.draw(p, g, Box(), &drew);
        EXPECT_FALSE(drew);
        expectNear(pixel(*out, kW / 2, kH / 2), kBase, 0, "unchanged");
    }
    // "With Black Background": opaque black under the bars, opaque bars, the opacity ignored.
    {
        Params p;
        p.values["_br.showGraph"] = Value(std::uint32_t(2));
        p.values["_br.graph.opacity"] = Value(10.0f);
        boost::intrusive_ptr<Image> const out = d.draw(p, g);
        expectNear(pixel(*out, column(gap), row(0)), Pixel{0, 0, 0, 1}, 1e-6f, "black under no bar");
        float const x3 = l.origin.x + 3 * (l.bar - l.overlap) + l.bar / 2;
        expectNear(pixel(*out, column(x3), row(l.origin.y + 0.1f)), Pixel{1, 1, 0, 1}, 1e-6f, "an opaque bar");
        expectNear(pixel(*out, 1, 1), kBase, 1e-6f, "outside the graph");
    }
    // Corners given the other way round draw the same graph.
    {
        Params p, swapped;
        swapped.values["_br.graph.topLeftCorner"] = Value(Point2D{0.4f, 0.3f});
        swapped.values["_br.graph.bottomRightCorner"] = Value(Point2D{-0.4f, -0.3f});
        p.values["_br.graph.topLeftCorner"] = Value(Point2D{-0.4f, -0.3f});
        p.values["_br.graph.bottomRightCorner"] = Value(Point2D{0.4f, 0.3f});
        boost::intrusive_ptr<Image> const a = d.draw(p, g), b = d.draw(swapped, g);
        double worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, double(std::fabs(component(*a, x, y, c) - component(*b, x, y, c))));
        EXPECT_EQ(worst, 0.0);
    }
    // A graph taller than the frame: the level bar is teal where it passes 1.0.
    {
        Params p;
        p.values["_br.graph.topLeftCorner"] = Value(Point2D{-0.45f, -0.7f});
        p.values["_br.graph.bottomRightCorner"] = Value(Point2D{0.45f, 0.7f});
        pulsewind::GraphLayout const t = pulsewind::graphLayout({-0.45f, 0.7f}, {0.45f, -0.7f}, 8);
        boost::intrusive_ptr<Image> const out = d.draw(p, graph(1.0f, 0.5f));
        float const step = t.panel / 2;
        Pixel const teal = pulsewind::levelColor(0.5f, true), panel = pulsewind::panelColor(0.5f);
        float const ao = 0.75f;
        Pixel const both{(teal.r * 0.5f + panel.r * 0.25f) / ao, (teal.g * 0.5f + panel.g * 0.25f) / ao,
                         (teal.b * 0.5f + panel.b * 0.25f) / ao, ao};
        expectNear(pixel(*out, column(t.panelLeft() + step / 2), row(0)), over(both), 2.0f / 255, "teal");
    }
}

TEST(PulsewindDisplay, SamplerBoxesAndTheLinkedSampler) {
    Display d;
    auto const g = graph();
    pulsewind::GraphLayout const l = pulsewind::graphLayout({-0.495f, 0.495f}, {0.495f, -0.495f}, 8);
    // A box over bar 0 (no height), in parameter coordinates (y down).
    float const x0 = l.origin.x + 0.01f, x1 = l.origin.x + l.bar - 0.02f;
    Pixel const fill = pulsewind::boxFillColor(0.5f);
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "B linked to A's corners" : "A");
        Params p;
        p.values["_br.sampler.corner.1.A"] = Value(Point2D{x0, 0.3f});
        p.values["_br.sampler.corner.2.A"] = Value(Point2D{x1, -0.2f});
        if (linked) {
            p.values["_br.sampler.apply.B"] = Value(std::uint32_t(1));
            p.values["_br.sampler.mode.B"] = Value(std::uint32_t(3));  // A's box, A itself unused
        } else {
            p.values["_br.sampler.apply.A"] = Value(std::uint32_t(1));
        }
        boost::intrusive_ptr<Image> const out = d.draw(p, g);
        float const cx = (x0 + x1) / 2;
        expectNear(pixel(*out, column(cx), row(0)), over(fill), 1e-5f, "inside the box");
        expectNear(pixel(*out, column(cx), row(-0.35f)), kBase, 1e-6f, "below it");
    }
}

TEST(PulsewindDisplay, TilesHoldThePixelsOfTheWholeFrame) {
    Display d;
    Params p;
    p.values["_br.sampler.apply.A"] = Value(std::uint32_t(1));
    p.values["_br.sampler.apply.C"] = Value(std::uint32_t(1));
    auto const g = graph(0.3f, 0.8f);
    boost::intrusive_ptr<Image> const whole = d.draw(p, g);
    for (Box const tile : {Box(0, 0, 333, 271), Box(333, 271, 960, 540), Box(101, 37, 617, 503)}) {
        boost::intrusive_ptr<Image> const part = d.draw(p, g, tile);
        ASSERT_TRUE(part);
        double worst = 0;
        for (int y = tile.y0; y < tile.y1; ++y)
            for (int x = tile.x0; x < tile.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, double(std::fabs(component(*part, x, y, c) - component(*whole, x, y, c))));
        EXPECT_EQ(worst, 0.0) << tile.x0 << "," << tile.y0;
    }
}

// On the host the picture is drawn and converted band by band, over what the graph reaches only:
// it must have the bits of the whole box drawn at once in 8 bits and converted by the engine, for
// the frame and for tiles whose rows do not fall on the bands, with the graph over the frame and
// over a small part of it (sampler boxes reaching out of it, tiles beside and across it).
TEST(PulsewindDisplay, TheHostPictureIsTheEngineConversionOfTheWholeDrawing) {
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    Drawing drawing({{-0.3f, -0.2f}, {0.1f, 0.3f}, {-0.45f, 0.0f}, {-0.2f, 0.4f}});
    PulsewindGenerator::Parameters& p = drawing.params;
    struct Case {
        Point2D corner1, corner2;
        Pixel background;
        Box box;
    };
    Pixel const tinted{0.1f, 0.0f, 0.2f, 0.3f}, none{0, 0, 0, 0};
    for (Case const c : {Case{{-0.495f, -0.495f}, {0.495f, 0.495f}, tinted, Box(0, 0, kW, kH)},
                         Case{{-0.495f, -0.495f}, {0.495f, 0.495f}, tinted, Box(101, 37, 617, 503)},
                         Case{{-0.495f, -0.495f}, {0.495f, 0.495f}, tinted, Box(5, 270, 955, 271)},
                         Case{{-0.495f, -0.495f}, {0.495f, 0.495f}, tinted, Box(0, 63, kW, 96)},
                         Case{{-0.1f, -0.25f}, {0.2f, 0.05f}, none, Box(0, 0, kW, kH)},
                         Case{{-0.1f, -0.25f}, {0.2f, 0.05f}, tinted, Box(0, 0, kW, kH)},
                         Case{{-0.1f, -0.25f}, {0.2f, 0.05f}, none, Box(0, 0, 300, kH)},
                         Case{{-0.1f, -0.25f}, {0.2f, 0.05f}, none, Box(450, 100, 700, 420)}}) {
        Box const box = c.box;
        p.layout = pulsewind::graphLayout(c.corner1, c.corner2, 8);
        p.background = c.background;
        SCOPED_TRACE(testing::Message() << box.x0 << "," << box.y0 << " " << box.x1 << "," << box.y1 << " graph "
                                        << c.corner1.x << "," << c.corner1.y);
        boost::intrusive_ptr<Image> const drawn = PulsewindGenerator::draw(*cpu, p, box);
        ASSERT_TRUE(drawn);
        Image::Descriptor const bytes{p.frame, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
        boost::intrusive_ptr<Image> const whole(new Image(bytes));
        PulsewindGenerator generator(p);
        generator.setOrigin(Image::kOrigin_Bottom);
        generator.setTileExact(true);
        generator.render(*whole, box, ShapeGenerator::kBufferColor);
        boost::intrusive_ptr<Image> const want = cpu->convert(whole, Image::kFormat_Float, Image::kChannelMask_RGBA);
        EXPECT_EQ(drawn->descriptor(), want->descriptor());
        int differing = 0;
        for (int y = box.y0; y < box.y1; ++y)
            differing += std::memcmp(drawn->pixel(box.x0, y), want->pixel(box.x0, y), std::size_t(16 * box.width())) != 0;
        EXPECT_EQ(differing, 0);
    }
}

// On the host the drawing is laid over the output band by band as it is drawn: it must have the
// bits "alphaComposite" ("Normal") gives laying the whole drawing over the same picture, for
// premultiplied and straight pictures (with pixels of no and of almost no alpha), straight-alpha
// outputs, and boxes whose rows fall off the bands and whose width is no multiple of eight.
TEST(PulsewindDisplay, LaidOverWithTheBitsOfTheCompositeOfTheWholeDrawing) {
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    Drawing drawing({{-0.3f, -0.2f}, {0.1f, 0.3f}});
    PulsewindGenerator::Parameters& p = drawing.params;
    p.layout = pulsewind::graphLayout({-0.45f, -0.4f}, {0.4f, 0.45f}, 8);
    struct Case {
        Box box;
        Image::AlphaType alpha;
        bool straightOutput;
        bool smallGraph = false;  // over a part of the frame, the sampler boxes reaching out of it
    };
    for (Case const c : {Case{Box(0, 0, kW, kH), Image::ALPHA_PREMULT, false},
                         Case{Box(101, 37, 617, 503), Image::ALPHA_PREMULT, false},
                         Case{Box(101, 37, 617, 503), Image::ALPHA_STRAIGHT, false},
                         Case{Box(5, 63, 955, 97), Image::ALPHA_PREMULT, true},
                         Case{Box(0, 0, kW, kH), Image::ALPHA_STRAIGHT, true},
                         Case{Box(0, 0, kW, kH), Image::ALPHA_PREMULT, false, true},
                         Case{Box(101, 37, 617, 503), Image::ALPHA_STRAIGHT, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.box.x0 << "," << c.box.y0 << " " << c.box.x1 << "," << c.box.y1 << " alpha "
                                        << int(c.alpha) << " straight output " << c.straightOutput << " small graph "
                                        << c.smallGraph);
        p.layout = c.smallGraph ? pulsewind::graphLayout({-0.1f, -0.25f}, {0.2f, 0.05f}, 8)
                                : pulsewind::graphLayout({-0.45f, -0.4f}, {0.4f, 0.45f}, 8);
        test::ImagePtr const background = test::picture(p.frame, 11);
        background->alphaType = c.alpha;
        // Columns of no alpha and of almost none (below the composite's threshold), colour kept.
        for (int y = 0; y < kH; ++y)
            for (int x : {0, 7, 300, 301, 612, 959}) {
                float* px = reinterpret_cast<float*>(background->pixel(x, y));
                px[3] = x % 2 ? 0.0f : 4e-6f;
            }
        boost::intrusive_ptr<Image> const got =
            PulsewindGenerator::drawOver(*cpu, p, c.box, *background, c.straightOutput);
        ASSERT_TRUE(got);

        test::Request r = test::Request::tile(p.frame, c.box);
        r.flags = c.straightOutput ? Operator::OutputContext::kFlag_StraightAlpha : 0;
        test::Harness composite("alphaComposite");
        composite.input("foreground", PulsewindGenerator::draw(*cpu, p, c.box)).input("background", background);
        test::Result const want = composite.eval(r, *cpu);
        ASSERT_TRUE(want.ok && want.image);
        EXPECT_EQ(got->descriptor(), want.image->descriptor());
        int differing = 0;
        for (int y = c.box.y0; y < c.box.y1; ++y)
            differing += std::memcmp(got->pixel(c.box.x0, y), want.image->pixel(c.box.x0, y),
                                     std::size_t(16 * c.box.width())) != 0;
        EXPECT_EQ(differing, 0);

        // Handed on as rows instead: every row of the box once, with those bits.
        std::vector<float> rows(std::size_t(c.box.width()) * std::size_t(c.box.height()) * 4, -1.0f);
        std::vector<std::atomic<int>> handed(std::size_t(c.box.height()));
        ASSERT_TRUE(PulsewindGenerator::drawOver(*cpu, p, c.box, *background, c.straightOutput,
                                                 [&](int y, float const* pixels) {
                                                     std::size_t const i = std::size_t(y - c.box.y0);
                                                     ++handed[i];
                                                     std::memcpy(&rows[i * std::size_t(c.box.width()) * 4], pixels,
                                                                 std::size_t(16 * c.box.width()));
                                                 }));
        int wrong = 0, differingRows = 0;
        for (int y = c.box.y0; y < c.box.y1; ++y) {
            std::size_t const i = std::size_t(y - c.box.y0);
            wrong += handed[i] != 1;
            differingRows += std::memcmp(&rows[i * std::size_t(c.box.width()) * 4], want.image->pixel(c.box.x0, y),
                                         std::size_t(16 * c.box.width())) != 0;
        }
        EXPECT_EQ(wrong, 0) << "rows not handed on exactly once";
        EXPECT_EQ(differingRows, 0);
    }
}

TEST(PulsewindDisplay, MessageGraphsDrawTheirText) {
    EXPECT_EQ(
        pulsewind::message(1, String(), String()).str(),
        "No external media file has been selected.\nPlease use the Select Audio button to choose an external source.");
    EXPECT_EQ(
        pulsewind::message(2, String("/old/song.wav"), String()).str(),
        "External file not found at the previous location:\n<ls=1.0><i>/old/song.wav</i></ls>\nPlease reselect the "
        "external file.");
    EXPECT_EQ(
        pulsewind::message(3, String("/old/song.wav"), String("/music/song.wav")).str(),
        "External file not found at the previous location:\n<ls=1.0><i>/old/song.wav</i></ls>\nExternal file not "
        "found in the watch folder:\n<ls=1.0><i>/music/song.wav</i></ls>\nPlease reselect the external file or set "
        "the Watch Folder to an alternate search path.");
    EXPECT_EQ(pulsewind::message(4, String("/x"), String("/y")).str(), "");

    FileResourceProvider provider;
    ResourceManager resources{provider, String(test::sourceRoot() + "/resources")};
    Display d;
    Params p;
    boost::intrusive_ptr<FrequencyGraph> message(new FrequencyGraph);
    message->status = 2;
    message->statusPath = String("/old/song.wav");
    bool drew = true;
    boost::intrusive_ptr<Image> const out = d.draw(p, message, Box(), &drew, &resources);
    EXPECT_FALSE(drew);
    ASSERT_TRUE(out);
    int changed = 0;
    for (int y = 0; y < kH; y += 3)
        for (int x = 0; x < kW; x += 3) changed += std::fabs(pixel(*out, x, y).g - kBase.g) > 1e-3f;
    EXPECT_GT(changed, 1000);
    // Without a graph nothing is drawn.
    boost::intrusive_ptr<Image> const none = d.draw(p, nullptr, Box(), &drew);
    EXPECT_FALSE(drew);
    expectNear(pixel(*none, kW / 2, kH / 2), kBase, 0, "no graph");
}

// The enabled state after an update of every parameter of the group, over these values.
TEST(PulsewindUi, EachParameterIsEnabledOnlyWhereItActs) {
    test::RecordingInitContext init;
    PulsewindAdaptor adaptor;
    adaptor.init(init, StringList{String("Blur")});
    struct Case {
        char const* name;
        ValueMap values;
        std::vector<char const*> on, off;
    };
    auto idx = [](int i) { return Value(std::uint32_t(i)); };
    std::vector<Case> const cases = {
        {"disabled",
         {},
         {"_br.enabled"},
         {"_br.audioPath", "_br.delay", "_br.showGraph", "_br.sampler.apply.A", "_br.spectrum.minDB",
          "_br.graph.opacity"}},
        {"enabled, nothing applied",
         {{ID("_br.enabled"), Value(true)}},
         {"_br.audioPath", "_br.watchFolder", "_br.channel", "_br.delay", "_br.showGraph", "_br.sampler.apply.B",
          "_br.spectrum.lowBand", "_br.graph.opacity", "_br.graph.topLeftCorner"},
         {"_br.sampler.falloff.mode.A", "_br.sampler.audioOutput.min.A", "_br.sampler.audioOutput.range.A",
          "_br.sampler.mode.A", "_br.sampler.corner.1.A", "_br.sampler.audioEffectOnParam.C"}},
        {"sampler A applied",
         {{ID("_br.enabled"), Value(true)}, {ID("_br.sampler.apply.A"), idx(1)}},
         {"_br.sampler.falloff.mode.A", "_br.sampler.audioOutput.min.A", "_br.sampler.audioOutput.max.A",
          "_br.sampler.audioOutput.range.A", "_br.sampler.audioOutput.applyStrength.A", "_br.sampler.mode.A",
          "_br.sampler.corner.2.A", "_br.sampler.audioEffectOnParam.A"},
         {"_br.sampler.falloff.time.A", "_br.sampler.mode.B"}},
        {"C applied with a falloff, a range and linked",
         {{ID("_br.enabled"), Value(true)},
          {ID("_br.sampler.apply.C"), idx(1)},
          {ID("_br.sampler.falloff.mode.C"), idx(2)},
          {ID("_br.sampler.audioOutput.range.C"), idx(3)},
          {ID("_br.sampler.mode.C"), idx(3)}},
         {"_br.sampler.falloff.time.C", "_br.sampler.audioOutput.range.C", "_br.sampler.mode.C"},
         {"_br.sampler.audioOutput.min.C", "_br.sampler.audioOutput.max.C", "_br.sampler.corner.1.C",
          "_br.sampler.corner.2.C"}},
        {"no graph",
         {{ID("_br.enabled"), Value(true)}, {ID("_br.showGraph"), idx(1)}},
         {"_br.channel"},
         {"_br.spectrum.freqResolution", "_br.spectrum.smoother", "_br.graph.opacity", "_br.graph.bottomRightCorner"}},
        {"black background",
         {{ID("_br.enabled"), Value(true)}, {ID("_br.showGraph"), idx(2)}},
         {"_br.spectrum.scale", "_br.graph.topLeftCorner"},
         {"_br.graph.opacity"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingUiContext ui;
        for (auto const& p : init.parameters) ui.values[p.id] = p.definition.defaultValue;
        for (auto const& [id, v] : c.values) ui.values[id] = v;
        for (auto const& p : init.parameters) adaptor.uiDef()->update(p.id, ui);
        for (char const* id : c.on) EXPECT_TRUE(ui.enabled.count(ID(id)) && ui.enabled.at(ID(id))) << id << " enabled";
        for (char const* id : c.off)
            EXPECT_TRUE(ui.enabled.count(ID(id)) && !ui.enabled.at(ID(id))) << id << " disabled";
    }
    // Changing the range of C from "Custom" switches C's bounds only.
    test::RecordingUiContext ui;
    for (auto const& p : init.parameters) ui.values[p.id] = p.definition.defaultValue;
    ui.values[ID("_br.enabled")] = Value(true);
    ui.values[ID("_br.sampler.apply.A")] = idx(1);
    ui.values[ID("_br.sampler.apply.C")] = idx(1);
    ui.values[ID("_br.sampler.audioOutput.range.C")] = idx(4);
    for (auto const& p : init.parameters) adaptor.uiDef()->update(p.id, ui);
    EXPECT_FALSE(ui.enabled.at(ID("_br.sampler.audioOutput.min.C")));
    EXPECT_TRUE(ui.enabled.at(ID("_br.sampler.audioOutput.max.A")));
}

TEST(PulsewindUi, ChangesAskForTheDependentUpdates) {
    PulsewindAdaptor adaptor;
    test::RecordingUiContext ui;
    for (char const* id : {"_br.enabled", "_br.showGraph", "_br.sampler.apply.B", "_br.delay", "blur"})
        adaptor.uiDef()->changed(ID(id), ui);
    std::vector<std::string> updates;
    for (std::string const& t : ui.transcript)
        if (t.rfind("update ", 0) == 0) updates.push_back(t.substr(7));
    EXPECT_EQ(updates,
              (std::vector<std::string>{"_br.*", "_br.spectrum.*", "_br.graph.*", "_br.sampler.*", "_br.delay"}));
}

TEST(PulsewindHosted, DeclaresTheGroupAndRendersNothing) {
    boost::intrusive_ptr<Operator> op(Operator::create("pulsewindHosted"));
    ASSERT_TRUE(op);
    test::RecordingInitContext hosted, direct;
    ASSERT_TRUE(op->init(hosted));
    PulsewindAdaptor().init(direct, StringList());
    std::vector<std::string> declared;
    for (std::string const& t : hosted.transcript)
        if (t.rfind("addParameter", 0) == 0 || t.rfind("beginGroup", 0) == 0 || t == "endGroup") declared.push_back(t);
    EXPECT_EQ(declared, direct.transcript);
    auto const* apply = hosted.parameter(ID("_br.sampler.apply.C"));
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->definition.items.join(','), "Unused");

    Operator::EvalContext ctx;
    boost::intrusive_ptr<Image> const picture = base();
    ctx.image = picture;
    Params p;
    p.values["_br.enabled"] = Value(true);
    EXPECT_TRUE(op->eval(ID("output"), p, ctx));
    EXPECT_EQ(ctx.image, picture);
    test::RecordingUiContext ui;
    ui.values[ID("_br.enabled")] = Value(false);
    op->uiDef()->changed(ID("_br.enabled"), ui);
    op->uiDef()->update(ID("_br.delay"), ui);
    EXPECT_TRUE(ui.transcript.empty());
}

}  // namespace fxx::PulsewindDisplay_test
