// "flicker": brightens and darkens a picture over time. The input is straightened, and every
// pixel becomes max(0, p + (red K, green K, blue K, 0)), K the flicker curve
// (ops/generator/FlickerCurve.h) at the frame counter t = frame + I / 2 (I the mean interval
// between events at "speed"), the channel amounts as fractions. Alpha is never offset but is
// clamped at 0 like the colours.
//
// "curveView" adds a chart of the curve: "Render Over Black" replaces the result by opaque black
// ("fill" child) and lays the chart on it, "Render Over Effect" lays it over the flickered picture
// ("alphaComposite" child, "Normal"). The chart covers the frame: a blue band 4 pixels wide round
// the edge, grey ticks at whole seconds and a grey zero line, the curve as a white line over the
// window of frames that "timeView" chooses (the whole effect, or 30 ... 2 seconds centred on t and
// kept inside the effect), a yellow bar at t. It is drawn in frame coordinates, so tiles show
// their part of one chart.
//
// Regions: the output covers the request (the input's data box when unbounded); reads nothing
// around it. No input gives no output (false).
//
// Engines: the offset by the kernel "atmosphericGlow.flicker" or the CPU rows (equal); the chart
// is drawn on the CPU and composited by the child on the engine.
#include <algorithm>
#include <cmath>

#include "ops/composite/alphaComposite.h"
#include "framework/Composite.h"
#include "framework/PixelMap.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "ops/colour/fill.h"
#include "ops/generator/FlickerCurve.h"
#include "ops/generator/flicker.h"
#include "ui/ZMatrix.h"
#include "ui/ZOutliner.h"
#include "ui/ZPath.h"
#include "ui/ZRenderer.h"

namespace fxx::op_flicker {
namespace {

using kit::ImagePtr;

using Params = ops::Flicker::Params;
using Type = ops::Flicker::Type;
using Style = ops::Flicker::Style;
using CurveView = ops::Flicker::CurveView;
using TimeView = ops::Flicker::TimeView;

constexpr std::uint32_t kFixed = ParamDef::kFlag_NotAnimatable;

// The curve's parameters: percentages as fractions, the time symmetry mapped to 0 ... 1.
flicker::CurveParams curveOf(Params const& p) {
    flicker::CurveParams c;
    c.speed = p.speed / 100.0f;
    c.amount = p.amount / 100.0f;
    c.type = int(p.type);
    c.style = int(p.style);
    c.flatness = p.flatness / 100.0f;
    c.timeSymmetry = p.timeSymmetry / 100.0f * 0.5f + 0.5f;
    c.flickerRandomness = p.flickerRandomness / 100.0f;
    c.intensityRandomness = p.intensityRandomness / 100.0f;
    c.noise = p.noise / 100.0f;
    c.noiseSmoothing = p.noiseSmoothing / 100.0f;
    c.seed = p.seed;
    return c;
}

// The frames the chart shows.
struct Window {
    float seconds = 0;
    int start = 0, end = -1;
};

float roundHalfAway(float v) { return std::trunc(v + std::copysign(0.5f, v)); }

Window windowOf(TimeView view, int t, Operator::OutputContext const& out) {
    static float const kSeconds[] = {-1, 30, 15, 10, 5, 2};
    Window w;
    double const rate = out.frameRate;
    if (!(rate > 0.0) || !(out.duration > 0.0)) return w;  // no frames to chart
    int const whole = int(std::ceil(out.duration / rate));
    float const v = kSeconds[int(view)];
    w.seconds = v < 0.0f ? float(whole) : std::min(v, float(whole));
    int const frames = int(double(w.seconds) * rate);
    int const duration = int(roundHalfAway(float(out.duration)));
    float const r = roundHalfAway(float(frames) * 0.5f);
    if (duration - frames > 0 && float(t) - r > 0.0f)
        w.start = float(duration) - r >= float(t) ? int(float(t) - r) : duration - frames;
    w.end = frames + w.start - 1;
    return w;
}

// A colour as the renderer takes it: each channel 0 below 0, 255 above 1, else 255 c rounded.
Pixel32 packed(Pixel const& c) {
    auto byte = [](float v) { return std::uint8_t(v < 0.0f ? 0 : v > 1.0f ? 255 : int(255.0f * v + 0.5f)); };
    Pixel32 p;
    p.r = byte(c.r), p.g = byte(c.g), p.b = byte(c.b), p.a = byte(c.a);
    return p;
}

Pixel const kTickColour{0.8824f, 0.8824f, 0.8824f, 1};
Pixel const kBandColour{0.2745f, 0.549f, 0.7059f, 1};
Pixel const kCurveColour{1, 1, 1, 1};
Pixel const kBarColour{1, 1, 0, 1};

void addRect(ZPath& path, float x0, float y0, float x1, float y1) {
    x0 = std::trunc(x0), y0 = std::trunc(y0);
    path.AddMoveTo(ZPoint{x0, y0});
    path.AddLineTo(ZPoint{x1, y0});
    path.AddLineTo(ZPoint{x1, y1});
    path.AddLineTo(ZPoint{x0, y1});
    path.AddClose();
}

class FlickerOperator : public kit::Filter<FlickerOperator, Params> {
public:
    static constexpr auto& kName = ops::Flicker::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kAlphaAsItReads = true;  // straightened pixel by pixel as the rows read it
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("speed",
                   ParamDef(25.0, 0.0, 200.0)
                       .setLabel("Speed")
                       .setHint("percent: a flicker event every 4 / (value / 100) frames on average (25: every 16)"),
                   &Params::speed),
        kit::param("amount",
                   ParamDef(10.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent of full brightness the flicker adds or takes away at its peaks"),
                   &Params::amount),
        kit::param("redAmount",
                   ParamDef(100.0, 0.0, 300.0).setLabel("Red Amount").setHint("percent of the flicker applied to red"),
                   &Params::red),
        kit::param(
            "greenAmount",
            ParamDef(100.0, 0.0, 300.0).setLabel("Green Amount").setHint("percent of the flicker applied to green"),
            &Params::green),
        kit::param(
            "blueAmount",
            ParamDef(100.0, 0.0, 300.0).setLabel("Blue Amount").setHint("percent of the flicker applied to blue"),
            &Params::blue),
        kit::param("flickerType", kit::menu(Type::Smooth, {"Smooth", "Spiky", "Linear"}, kFixed).setLabel("Flicker Type"),
                   &Params::type),
        kit::param("flickerStyle",
                   kit::menu(Style::BrightAndDark, {"Brighten Only", "Darken Only", "Bright and Dark", "Bidirectional"}, kFixed)
                       .setLabel("Flicker Style"),
                   &Params::style),
        kit::param("timeSymmetry",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Time Symmetry")
                       .setHint("where each flicker peaks between two events: -100 at once (a fast rise), 0 half way, "
                                "100 at the end"),
                   &Params::timeSymmetry),
        kit::param("flatness",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Flatness")
                       .setHint("percent: flattens the flicker's peaks into plateaus (Spiky: widens its spikes)"),
                   &Params::flatness),
        kit::param("flickerRandomness",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Flicker Randomness")
                       .setHint("percent: 0 events at a steady interval, 100 at random times"),
                   &Params::flickerRandomness),
        kit::param(
            "intensityRandomness",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel("Intensity Randomness")
                .setHint("percent: each event's strength falls at random to as little as 1 - 0.75 x value / 100"),
            &Params::intensityRandomness),
        kit::param("noise",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Noise")
                       .setHint("percent of the flicker replaced by smooth random noise"),
                   &Params::noise),
        kit::param("noiseSmoothing",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Noise Smoothing")
                       .setHint("percent: the noise takes a new value every 30 x value / 100 + 1 frames"),
                   &Params::noiseSmoothing),
        kit::param("seed",
                   ParamDef(std::int32_t(0), 0, 100, kFixed)
                       .setLabel("Random Seed")
                       .setHint("picks the flicker's random events: each number another"),
                   &Params::seed),
        kit::param("curveView",
                   kit::menu(CurveView::Off, {"Off", "Render Over Black", "Render Over Effect"},
                             kFixed | ParamDef::kFlag_ReportChanges)
                       .setLabel("Curve View"),
                   &Params::curveView),
        kit::param("timeView",
                   kit::menu(TimeView::FullEffect, {"Full Effect", "30 Seconds", "15 Seconds", "10 Seconds", "5 Seconds", "2 Seconds"},
                             kFixed)
                       .setLabel("Time View"),
                   &Params::timeView),
    };

    // The time window only matters while the chart is shown.
    UiDefinition const* uiDef() const override {
        using F = kit::Fields<FlickerOperator>;
        static kit::UiRules const ui{{F::id(&Params::timeView), {F::id(&Params::curveView)},
                                      [](UiDefinition::UpdateContext const& c) {
                                          return F::get(c, &Params::curveView) != CurveView::Off;
                                      }}};
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, fill_, composite_);
        return Filter::init(ctx);
    }

    void render(kit::Frame<Params> const& f) const {
        flicker::CurveParams const curve = curveOf(f.p);
        int const t = flicker::frameCounter(f.ctx.output.time, flicker::interval(curve.speed));
        if (f.p.curveView != CurveView::OverBlack) {
            float const k = flicker::evaluate(curve, flicker::makeEvents(curve, t), t);
            Point4D const offset{f.p.red / 100.0f * k, f.p.green / 100.0f * k, f.p.blue / 100.0f * k, 0.0f};
            kit::mapPixels(kName, f, "atmosphericGlow.flicker",
                           [o = offset](Pixel v) {
                               return Pixel{std::max(0.0f, v.r + o.x), std::max(0.0f, v.g + o.y), std::max(0.0f, v.b + o.z),
                                            std::max(0.0f, v.a + o.w)};
                           },
                           offset);
            if (f.p.curveView == CurveView::Off) return;
        } else {
            fill_(f.in, {.color = Pixel{0, 0, 0, 1}})
                .input(f.converted())
                .run(f.ctx);
        }
        if (!f.ctx.image) return;
        ImagePtr const canvas = chart(f.p, curve, t, f.ctx.output, f.ctx.image->dod);
        composite_(f.in, {.mode = kit::BlendMode::Normal})
            .input(ID("foreground"), f.engine.ready(canvas))
            .input(ID("background"), f.ctx.image)
            .run(f.ctx);
    }

private:
    // The chart over the box, 8-bit straight RGBA in host memory.
    static ImagePtr chart(Params const& p, flicker::CurveParams const& curve, int t, OutputContext const& out, Box const& box) {
        Image::Descriptor const d{out.size, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
        ImagePtr const canvas(new Image(d));
        std::uint8_t const black[4] = {0, 0, 0, std::uint8_t(p.curveView == CurveView::OverBlack ? 255 : 0)};
        for (int y = box.y0; y < box.y1; ++y) {
            std::uint8_t* row = canvas->row<std::uint8_t>(y);
            for (int x = 0; x < box.width(); ++x) std::copy(black, black + 4, row + 4 * x);
        }
        if (box.isEmpty()) return canvas;

        ZRenderer renderer;
        renderer.SetBuffer(ZRenderer::Buffer{canvas->data, std::uint32_t(box.width()), std::uint32_t(box.height()),
                                             canvas->rowBytes, 4, 1, 4});
        ZMatrix place;  // frame coordinates to the canvas's pixels
        place.SetTranslation(ZPoint{-float(box.x0), -float(box.y0)});
        auto draw = [&](ZPath const& path, Pixel const& colour) {
            ZColorStencil stencil(packed(colour));
            renderer.DrawPath(path, &place, &stencil, 1);
        };

        float const w = float(out.size.width), h = float(out.size.height);
        Window const win = windowOf(p.timeView, t, out);
        double const rate = out.frameRate;

        ZPath ticks;
        int const n = int(win.seconds);
        if (n > 0) {
            float const q = (w - 8.0f) / float(n);
            int const s = win.start;
            int const first = int(double(float(int(std::ceil(s / rate) * rate) - s) * q) / rate);
            for (int i = 0; i < n; ++i) {
                int const x = int(float(i) * q) + first;
                if (x == 0 || float(x) == w - 9.0f) continue;
                if (float(x) >= w - 8.0f) break;
                addRect(ticks, float(x + 4), 4.0f, float(x + 5), h - 4.0f);
            }
        }
        float const zero = float(int((h - 8.0f) * 0.5f + 4.0f));
        addRect(ticks, 4.0f, zero, w - 4.0f, zero + 1.0f);
        ticks.AddEnd();
        draw(ticks, kTickColour);

        ZPath band;
        addRect(band, 0, 0, w, 4);
        addRect(band, 0, h - 4, w, h);
        addRect(band, 0, 0, 4, h);
        addRect(band, w - 4, 0, w, h);
        band.AddEnd();
        draw(band, kBandColour);

        int const samples = win.end - win.start + 2;
        if (samples > 1) {
            std::vector<flicker::Event> const events = flicker::makeEvents(curve, win.end + 1);
            float const dx = (w - 8.0f) / float(samples - 1);
            float const middle = float(int(h * 0.5f));
            ZPath line;
            for (int i = 0; i < samples; ++i) {
                float const v = flicker::evaluate(curve, events, win.start + i);
                ZPoint const pt{4.0f + std::trunc(float(i) * dx), middle + std::trunc(-0.5f * v * (h - 8.0f) * 0.95f)};
                if (i == 0) line.AddMoveTo(pt);
                else line.AddLineTo(pt);
            }
            line.AddEnd();
            ZOutliner outliner;
            draw(outliner.ComputeOutline(line, 0.5f), kCurveColour);
        }

        int const k = t - win.start;
        if (samples > 0 && k >= 0 && k <= samples) {
            float const x = roundHalfAway(float(k) * (w - 8.0f) / float(samples)) + 4.0f;
            ZPath bar;
            addRect(bar, x, 4.0f, x + 2.0f, h - 4.0f);
            bar.AddEnd();
            draw(bar, kBarColour);
        }
        return canvas;
    }

    kit::Child<ops::Fill> fill_;
    kit::Child<ops::AlphaComposite> composite_;
};

kit::Registration<FlickerOperator> const registration("Flicker", caps::kBlock | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_flicker
