#pragma once
// The f-stop exposure family ("fstop", and "printerPoints" of the geometry blocks): each colour
// channel multiplied by 2 to an exposure in stops, in linear light (the colour is decoded with the
// sRGB curve first and encoded again after, unless "linear" says the input already is linear).
// The exposure is master + shadows × s + midtones × m + highlights × h, with s, m, h the zone
// weights (smhCurve) of the clamped luminance of the decoded colour at each zone's "pos" / 100
// and "range" / 50. Each group's "red", "green" and "blue" sliders give stops as
// (value − neutral) × scale; the members differ only in their slider range (minimum, maximum,
// neutral: `Self::kRange`) and scale (`Self::kScale`, stops per slider unit). While a group's
// "gang" is on, a change of one of its channels is copied to the other two. The outputs
// "shadows", "midtones" and "highlights" are the zones' luminance mattes of the input, made by an
// "extract" child at the zone's position and range.
//
// Arithmetic on straight colour; engines: the kernel "fstop.exposure" and the CPU rule compute
// the same steps (within float rounding of pow and exp2).
#include <cmath>
#include <string>

#include "framework/Filter.h"
#include "framework/Child.h"
#include "ops/matte/extract.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"
#include "ops/colour/colorEngine.h"

namespace fxx::color {

struct SliderRange {
    float minimum, maximum, neutral;
};

// Per group (master, shadows, midtones, highlights): the three channels' sliders; per zone its
// position and range in percent.
struct FStopParams {
    bool linear = false;
    float red[4] = {}, green[4] = {}, blue[4] = {};
    float pos[3] = {0, 50, 100}, range[3] = {80, 40, 80};
};

namespace fstop {

inline float decode(float v) { return v < 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
inline float encode(float v) { return v < 0.003130805f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f; }

// The encoded result of a channel v whose linear value times the gain g lies beyond a float (v of
// about 1e16 and more decodes past it, and was an infinity): both curves' power segments taken at
// once, E(D(v) g) = (v + 0.055) g^(1 / 2.4) - 0.055, which no float of v makes infinite.
inline float farEncoded(float v, float g) { return (v + 0.055f) * std::pow(g, 0.41666666f) - 0.055f; }

// What one render needs: the four groups' stops per channel, the zones' position and range.
struct Exposure {
    Pixel stops[4];  // master, shadows, midtones, highlights; (red, green, blue, unused)
    Point2D zone[3];  // (position, range) as fractions
    bool linear = false;
};

inline Pixel apply(Exposure const& e, Pixel p) {
    Pixel c = e.linear ? p : Pixel{decode(p.r), decode(p.g), decode(p.b), p.a};
    float const l = (0.299f * c.r + 0.587f * c.g) + 0.114f * c.b;
    float const s = colorengine::smhCurve(e.zone[0].x, e.zone[0].y, l);
    float const m = colorengine::smhCurve(e.zone[1].x, e.zone[1].y, l);
    float const h = colorengine::smhCurve(e.zone[2].x, e.zone[2].y, l);
    auto stops = [&](float Pixel::*ch) {
        return e.stops[0].*ch + e.stops[1].*ch * s + e.stops[2].*ch * m + e.stops[3].*ch * h;
    };
    float const g[3] = {std::exp2(stops(&Pixel::r)), std::exp2(stops(&Pixel::g)), std::exp2(stops(&Pixel::b))};
    c.r *= g[0];
    c.g *= g[1];
    c.b *= g[2];
    if (e.linear) return c;
    Pixel o{encode(c.r), encode(c.g), encode(c.b), c.a};
    float* const out[3] = {&o.r, &o.g, &o.b};
    float const in[3] = {p.r, p.g, p.b};
    for (int k = 0; k < 3; ++k)
        if (std::isinf(*out[k]) && std::isfinite(in[k])) *out[k] = farEncoded(in[k], g[k]);
    return o;
}

// A parameter read into a slot of the Params by `store`.
template <class Store>
kit::Row<FStopParams> slot(std::string const& id, ParamDef def, Store store) {
    kit::Row<FStopParams> row(kit::param(id.c_str(), std::move(def)));
    row.read = [store](FStopParams& p, Value const& v, ParamDef const&, char const*) { store(p, v); };
    return row;
}

char const* const kGroups[4] = {"master", "shadows", "midtones", "highlights"};
char const* const kLabels[4] = {"Master", "Shadows", "Midtones", "Highlights"};

// How a host may tint a slider, and mark one that grows darker; nothing here reads them.
constexpr std::uint32_t kRedSlider = 0x10, kGreenSlider = 0x20, kBlueSlider = 0x40, kInvertedSlider = 0x1000;

// The rows of one group ("master.red", "shadows.pos", ...); the channel sliders take the member's
// range, and a negative scale (the slider grows darker) is flagged to the host.
template <class Self>
kit::Bundle<FStopParams> groupRows(int g) {
    constexpr SliderRange r = Self::kRange;
    constexpr std::uint32_t inverted = Self::kScale < 0 ? kInvertedSlider : 0u;
    std::uint32_t const report = ParamDef::kFlag_ReportChanges;
    std::string const group = kGroups[g];
    auto id = [&](char const* name) { return group + "." + name; };
    kit::Bundle<FStopParams> rows{kit::group(kGroups[g], kLabels[g])};
    if (g > 0) {
        static constexpr float kPos[3] = {0, 50, 100}, kRangeDefault[3] = {80, 40, 80};
        rows.push_back(slot(id("pos"),
                            ParamDef(kPos[g - 1], 0.0f, 100.0f)
                                .setLabel("Position")
                                .setHint("percent luminance where the zone weighs most"),
                            [g](FStopParams& p, Value const& v) { p.pos[g - 1] = v.toFloat(); }));
        rows.push_back(slot(id("range"),
                            ParamDef(kRangeDefault[g - 1], 0.0f, 100.0f)
                                .setLabel("Range")
                                .setHint("the zone's width: its weight falls from 1 at the position to 0 at 1.33 x "
                                         "value percent either side"),
                            [g](FStopParams& p, Value const& v) { p.range[g - 1] = v.toFloat(); }));
    }
    // What a channel's value means: stops (the f-stop), or printer points of a twelfth of a stop
    // that darken as they rise above the neutral 25.
    auto slider = [&](std::uint32_t tint, char const* channel) {
        std::string const hint = Self::kScale == 1.0f
                                     ? std::string("stops: ") + channel + " is multiplied by 2^value, in linear light"
                                     : std::string("printer points: each a twelfth of a stop, ") + channel +
                                           " darker above the neutral 25";
        return ParamDef(r.neutral, r.minimum, r.maximum, report | tint | inverted).setHint(String(hint.c_str()));
    };
    rows.push_back(slot(id("red"), slider(kRedSlider, "red").setLabel("Red Exposure"),
                        [g](FStopParams& p, Value const& v) { p.red[g] = v.toFloat(); }));
    rows.push_back(slot(id("green"), slider(kGreenSlider, "green").setLabel("Green Exposure"),
                        [g](FStopParams& p, Value const& v) { p.green[g] = v.toFloat(); }));
    rows.push_back(slot(id("blue"), slider(kBlueSlider, "blue").setLabel("Blue Exposure"),
                        [g](FStopParams& p, Value const& v) { p.blue[g] = v.toFloat(); }));
    rows.push_back(kit::param(id("gang").c_str(), ParamDef::boolean(false, report).setLabel("Gang")));
    rows.push_back(kit::endGroup());
    return rows;
}

// While a group's "gang" is on, its channels move together ("gang" turning on copies "red").
// The copies it makes come back to it as changes of their own: those it leaves alone.
class GangUi : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        static thread_local unsigned depth = 0;
        if (depth != 0) return;
        ++depth;
        struct Leave {
            ~Leave() { --depth; }
        } const leave;
        std::string const s = id.c_str();
        auto const dot = s.find('.');
        if (dot == std::string::npos) return;
        std::string const group = s.substr(0, dot), name = s.substr(dot + 1);
        bool const channel = name == "red" || name == "green" || name == "blue";
        if ((channel || name == "gang") && ctx.getValue(ID((group + ".gang").c_str())).toBool()) {
            Value const v = ctx.getValue(ID((group + "." + (channel ? name : "red")).c_str()));
            for (char const* c : {"red", "green", "blue"})
                if (name != c) ctx.setValue(ID((group + "." + c).c_str()), v);
        }
    }
};

}  // namespace fstop

template <class Self>
class FStopBase : public kit::Filter<Self, FStopParams> {
public:
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;

    bool init(Operator::InitContext& ctx) override {
        extract_.init(ctx);
        return kit::Filter<Self, FStopParams>::init(ctx);
    }

    UiDefinition const* uiDef() const override {
        static fstop::GangUi const ui;
        return &ui;
    }

    bool prepare(ID const& output, Operator::InputContext const& in, Operator::OutputContext& out) const override {
        bool const ok = kit::Filter<Self, FStopParams>::prepare(output, in, out);
        if (!(output == kit::kOutputId)) extract_(in).prepareCopyOp(kit::kOutputId, out);
        return ok;
    }

    // A zone's output ("shadows", "midtones", "highlights") is the "extract" child's luminance matte
    // of the input as evaluated, at the zone's "pos" and "range" (percent, as set).
    bool eval(ID const& output, Operator::InputContext const& in, Operator::EvalContext& ctx) const override {
        if (output == kit::kOutputId) return kit::Filter<Self, FStopParams>::eval(output, in, ctx);
        FStopParams const p = this->params(in);
        int const z = zoneOf(output);
        if (!this->evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        extract_(in, {.position = p.pos[z], .range = p.range[z]}).input(ctx.image).run(ctx);
        return true;
    }

    void render(kit::Frame<FStopParams> const& f) const {
        fstop::Exposure const e = exposureOf(f.p);
        kit::mapPixels(Self::kName, f, "fstop.exposure", [e](Pixel p) { return fstop::apply(e, p); }, e.stops[0],
                       e.stops[1], e.stops[2], e.stops[3], e.zone[0], e.zone[1], e.zone[2], int(e.linear));
    }

    static fstop::Exposure exposureOf(FStopParams const& p) {
        constexpr SliderRange r = Self::kRange;
        auto stops = [&](float v) { return (v - r.neutral) * Self::kScale; };
        fstop::Exposure e;
        for (int g = 0; g < 4; ++g) e.stops[g] = Pixel{stops(p.red[g]), stops(p.green[g]), stops(p.blue[g]), 0.0f};
        for (int z = 0; z < 3; ++z) e.zone[z] = Point2D{p.pos[z] / 100.0f, p.range[z] / 50.0f};
        e.linear = p.linear;
        return e;
    }

    // The table every member declares, its ranges its own.
    static kit::Decl<FStopParams> rows() {
        return kit::Decl<FStopParams>{
            kit::input("input", "Input"),
            kit::output("output", "Output"),
            kit::output("shadows", "Shadows"),
            kit::output("midtones", "Midtones"),
            kit::output("highlights", "Highlights"),
            kit::param("linear", ParamDef::boolean(false).setLabel("Input is Linear"), &FStopParams::linear),
            fstop::groupRows<Self>(0),
            fstop::groupRows<Self>(1),
            fstop::groupRows<Self>(2),
            fstop::groupRows<Self>(3),
        };
    }

private:
    static int zoneOf(ID const& output) {
        char const* const zones[] = {"shadows", "midtones", "highlights"};
        for (int z = 0; z < 3; ++z)
            if (output == ID(zones[z])) return z;
        kit::fail(Self::kName, std::string("has no output \"") + output.c_str() + "\"");
    }

    kit::Child<ops::Extract> extract_;
};

}  // namespace fxx::color
