// "colorCorrect" (the effect "Grade"): the general colour corrector. Three layers per pixel of
// straight colour, the same on both engines:
//   1. the master stage: the colour engine's tone curve of strength g = gamma / 100, then the master
//      matrix Contrast · HueSaturation · Gains (ops/colour/colorEngine.h, core/Matrix.h);
//   2. the tonal ranges shadows, midtones, highlights in that order, each blended in by its weight
//      smhCurve(pos / 100, range / 50, L), L the luminance of the master result (taken once): the
//      range's curve, then its matrix HueSaturation · Contrast · Gains (contrast before the
//      greying, unlike the master);
//   3. the flash tint: colour (1 - w) + tintColor w' with w' = tintAmount / 100 and w its alpha w'.
// Gains: red (1 + m)(1 - t) kR kB, green (1 - m) kG kB, blue (1 + |m|)(1 + t) kBl kB with
// t = temperature / 100, m = cyanMagenta / 100, kB = 1 + brightness / 100, kR, kG, kBl = 1 +
// red, green, blue / 100. A range is on when any of its controls but the curve changes the colour
// (then with its matrix), or else when only its curve does (with the identity). Alpha is kept;
// nothing is clamped. With the master matrix exactly the identity, no curve, no tint and every
// range off, the input itself is the output.
//
// Otherwise the input is straightened and the output is straight over the request within the
// input's data box. The outputs "shadows", "midtones" and "highlights" (any other name: the
// highlights) are the ranges' weight mattes, made by an "extract" child from the uncorrected
// input's luminance with the range's position and width. Engines: the CPU rows and the kernel
// "color.colorCorrect" take the same steps (within 1e-5 of full scale).
#include "ops/colour/colorCorrect.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "framework/ByteRows.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/colour/colorCorrectBytes.h"
#include "ops/colour/colorEngine.h"
#include "ops/matte/extract.h"

namespace fxx::op_colorCorrect {
namespace {

using Params = ops::ColorCorrect::Params;
using Range = ops::ColorCorrect::Range;
using colorengine::RangeTransform;

// How a host may tint a slider; nothing here reads them.
constexpr std::uint32_t kRedSlider = 0x10, kGreenSlider = 0x20, kBlueSlider = 0x40, kBrightnessSlider = 0x100,
                        kHueSlider = 0x200, kTemperatureSlider = 0x400, kTintSlider = 0x800;

// The ten controls every stage has: identifier, label, slider range and marker, and the field of
// the master (Params) and of a range (Range) it fills.
struct Control {
    char const* id;
    char const* rangeId;  // the name after a range's prefix letter
    char const* label;
    double low, high;
    std::uint32_t marker;
    float Params::*master;
    float Range::*range;
    char const* hint;  // what a value means, for --describe (the formulas above)
};

Control const kControls[] = {
    {"hue", "Hue", "Hue", -360, 360, kHueSlider, &Params::hue, &Range::hue,
     "degrees the hue turns, about the grey of luma weights 0.299, 0.587, 0.114"},
    {"saturation", "Saturation", "Saturation", -100, 200, 0, &Params::saturation, &Range::saturation,
     "percent: -100 greys the colour to its luma, 100 doubles its distance from that grey"},
    {"brightness", "Brightness", "Brightness", -100, 100, kBrightnessSlider, &Params::brightness, &Range::brightness,
     "percent gain of every channel: -100 black, 100 twice as bright"},
    {"contrast", "Contrast", "Contrast", -100, 100, 0, &Params::contrast, &Range::contrast,
     "percent: each channel x becomes k x + (1 - k) 0.5 with k = 1 + value / 100"},
    {"gamma", "Gamma", "Gamma", -100, 100, 0, &Params::gamma, &Range::gamma,
     "percent strength of the tone curve: 50 lifts 0.5 to 0.74, -50 lowers it to 0.26"},
    {"temperature", "Temperature", "Temperature", -200, 200, kTemperatureSlider, &Params::temperature,
     &Range::temperature,
     "percent: above 0 red falls and blue rises by value / 100 (cooler), below 0 the other way (warmer)"},
    {"cyanMagenta", "CyanMagenta", "Cyan/Magenta", -200, 200, kTintSlider, &Params::cyanMagenta, &Range::cyanMagenta,
     "percent: above 0 toward magenta (red up, green down), below 0 toward cyan; blue rises either way"},
    {"red", "Red", "Red", -100, 100, kRedSlider, &Params::red, &Range::red,
     "percent gain of red: -100 takes it out, 100 doubles it"},
    {"green", "Green", "Green", -100, 100, kGreenSlider, &Params::green, &Range::green,
     "percent gain of green: -100 takes it out, 100 doubles it"},
    {"blue", "Blue", "Blue", -100, 100, kBlueSlider, &Params::blue, &Range::blue,
     "percent gain of blue: -100 takes it out, 100 doubles it"},
};

ParamDef numberDef(char const* label, double def, double low, double high, std::uint32_t marker = 0,
                   char const* hint = "") {
    return ParamDef(def, low, high).setLabel(label).addFlags(marker).setHint(hint);
}

// A range parameter, read into its field of the range.
kit::Row<Params> rangeParam(std::string const& id, ParamDef def, Range Params::*range, float Range::*field) {
    kit::Row<Params> row(kit::param(id.c_str(), std::move(def)));
    row.read = [range, field](Params& p, Value const& v, ParamDef const& d, char const* name) {
        p.*range.*field = kit::detail::read<float>(v, d, name);
    };
    row.write = [range, field](Params const& p) { return kit::detail::write<float>(p.*range.*field); };
    return row;
}

kit::Bundle<Params> masterRows() {
    kit::Bundle<Params> rows{kit::group("master", "Master")};
    for (Control const& c : kControls)
        rows.push_back(kit::param(c.id, numberDef(c.label, 0, c.low, c.high, c.marker, c.hint), c.master));
    rows.push_back(kit::param(
        "tintAmount", numberDef("Flash Amount", 0, 0, 100, 0, "percent of the flash colour laid over the result"),
        &Params::tintAmount));
    rows.push_back(
        kit::param("tintColor", ParamDef(Pixel{1.0f, 1.0f, 1.0f, 1.0f}).setLabel("Flash Color"), &Params::tintColor));
    rows.push_back(kit::endGroup());
    return rows;
}

// A range's group: its position and width, then the ten controls under its prefix letter.
kit::Bundle<Params> rangeRows(char const* group, char const* label, char prefix, Range Params::*range) {
    Range const defaults = Params{}.*range;
    std::string const p(1, prefix);
    kit::Bundle<Params> rows{kit::group(group, label, Operator::InitContext::kGroup_Collapsed)};
    rows.push_back(rangeParam(
        p + "Pos", numberDef("Position", defaults.pos, 0, 100, 0, "the range's centre, percent of luminance"), range,
        &Range::pos));
    rows.push_back(rangeParam(p + "Range",
                              numberDef("Range", defaults.range, 0, 100, 0,
                                        "the range's width, percent of luminance; its weight fades out beyond it"),
                              range, &Range::range));
    for (Control const& c : kControls)
        rows.push_back(
            rangeParam(p + c.rangeId, numberDef(c.label, 0, c.low, c.high, c.marker, c.hint), range, c.range));
    rows.push_back(kit::endGroup());
    return rows;
}

// The factors of one stage's controls, in slider units.
struct Factors {
    Matrix gains;  // diag(gR, gG, gB, 1)
    float hue, saturation, contrast, gamma, brightness;
};

template <class Stage>
Factors factorsOf(Stage const& c) {
    Factors f{};
    float const t = c.temperature / 100.0f, m = c.cyanMagenta / 100.0f;
    f.brightness = 1.0f + c.brightness / 100.0f;
    f.gains.m[0] = (1.0f + m) * (1.0f - t) * (1.0f + c.red / 100.0f) * f.brightness;
    f.gains.m[5] = (1.0f - m) * (1.0f + c.green / 100.0f) * f.brightness;
    f.gains.m[10] = (1.0f + std::fabs(m)) * (1.0f + t) * (1.0f + c.blue / 100.0f) * f.brightness;
    f.hue = c.hue;
    f.saturation = c.saturation / 100.0f;
    f.contrast = c.contrast / 100.0f;
    f.gamma = c.gamma / 100.0f;
    return f;
}

// Whether a value changes something (a NaN does).
bool set(float v) { return !(v == 0.0f); }

// The master stage: Contrast · HueSaturation · Gains (Matrix products apply their right factor
// first), the factors built only for controls that are set.
RangeTransform masterOf(Params const& p) {
    Factors const f = factorsOf(p);
    RangeTransform r;
    r.matrix = f.gains;
    if (set(f.saturation) || set(f.hue)) r.matrix = Matrix::hueSaturationMatrix(f.hue, f.saturation) * r.matrix;
    if (set(f.contrast)) r.matrix = Matrix::contrastMatrix(f.contrast) * r.matrix;
    r.gamma = f.gamma;
    r.enabled = std::memcmp(r.matrix.m, Matrix::kIdentity.m, sizeof r.matrix.m) != 0 || set(r.gamma);
    return r;
}

// A range: HueSaturation · Contrast · Gains when any control but the curve is set, the identity
// when only the curve is, off otherwise.
RangeTransform rangeOf(Range const& c) {
    Factors const f = factorsOf(c);
    RangeTransform r;
    r.position = c.pos / 100.0f;
    r.range = c.range / 50.0f;
    r.gamma = f.gamma;
    bool const gains = set(f.gains.m[0] - 1.0f) || set(f.gains.m[5] - 1.0f) || set(f.gains.m[10] - 1.0f) ||
                       set(f.brightness - 1.0f);
    if (set(f.saturation) || set(f.hue) || gains || set(f.contrast)) {
        r.matrix = f.gains;
        if (set(f.contrast)) r.matrix = Matrix::contrastMatrix(f.contrast) * r.matrix;
        if (set(f.saturation) || set(f.hue)) r.matrix = Matrix::hueSaturationMatrix(f.hue, f.saturation) * r.matrix;
        r.enabled = true;
    } else {
        r.enabled = set(r.gamma);
    }
    return r;
}

// The tint: the colour scaled by the amount on all four channels, so w (its alpha) is the share.
Pixel tintOf(Params const& p) {
    float const k = p.tintAmount / 100.0f;
    return Pixel{p.tintColor.r * k, p.tintColor.g * k, p.tintColor.b * k, p.tintColor.a * k};
}

// A range as the kernel takes it: (position, range, gamma, enabled).
Pixel rangeArgument(RangeTransform const& r) { return Pixel{r.position, r.range, r.gamma, r.enabled ? 1.0f : 0.0f}; }

ID const kShadows("shadows"), kMidtones("midtones");

class ColorCorrectOperator : public kit::Op<ColorCorrectOperator, Params> {
public:
    static constexpr auto& kName = ops::ColorCorrect::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("shadows", PortDef::alpha(String("Shadows"))),
        kit::output("midtones", PortDef::alpha(String("Midtones"))),
        kit::output("highlights", PortDef::alpha(String("Highlights"))),
        masterRows(),
        rangeRows("shadows", "Shadows", 's', &Params::shadows),
        rangeRows("midtones", "Midtones", 'm', &Params::midtones),
        rangeRows("highlights", "Highlights", 'h', &Params::highlights),
    };

    bool init(InitContext& ctx) override {
        extract_.init(ctx);  // nothing forwarded: only the mattes set its position and width
        return Op::init(ctx);
    }

    // With nothing set the corrected picture is the input itself: a host may hand its own pixels on.
    bool handsInputOn(ID const& output, InputContext const& in, OutputContext const&) const override {
        if (output != kit::kOutputId) return false;
        Params const p = params(in);
        RangeTransform const ranges[3] = {rangeOf(p.shadows), rangeOf(p.midtones), rangeOf(p.highlights)};
        return !masterOf(p).enabled && !ranges[0].enabled && !ranges[1].enabled && !ranges[2].enabled && !set(tintOf(p).a);
    }

    // The corrected picture is a rule of each pixel alone: a host may render it in bands of rows
    // (an 8-bit frame widened, corrected and narrowed a band at a time while it is in the cache).
    bool pixelLocal(ID const& output, InputContext const&, OutputContext const&) const override {
        return output == kit::kOutputId;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (output != kit::kOutputId) extract_(in).prepareOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        RangeTransform const master = masterOf(p);
        RangeTransform const ranges[3] = {rangeOf(p.shadows), rangeOf(p.midtones), rangeOf(p.highlights)};
        Pixel const tint = tintOf(p);
        bool const anyRange = ranges[0].enabled || ranges[1].enabled || ranges[2].enabled, tinted = set(tint.a);
        bool const identity = !master.enabled && !anyRange && !tinted;
        if (output == kit::kOutputId && !identity)
            if (kit::BandBytes const* bytes = kit::bandBytes(in)) {
                // A band whose 8-bit rows the host hands, on the CPU: each run of a row widened into
                // the cache, straightened, corrected and narrowed there, no picture of the band made
                // (the same bytes as the band widened, corrected as below and narrowed).
                Engine const* engine = ctx.output.engine;
                Box const box = ctx.output.roi;
                if (engine && engine->type() == Engine::kType_CPU && !box.isInfinite() && bytes->bytesInput().contains(box)) {
                    colorengine::RowSteps const steps{.straighten = true, .tinted = tinted, .tint = tint};
                    auto const runs = colorengine::runner(master, anyRange ? &ranges : nullptr, steps);
                    auto const rule = [&runs](float const* from, float* to, int n) { (*runs)(from, to, n); };
                    ctx.image = nullptr;
                    Road const road = anyRange ? Road{} : roadOf(master, steps, rule);
                    if (road.tables) {
                        kit::mapByteTables(*bytes, box, *road.tables, rule, int(Image::ALPHA_STRAIGHT));
                    } else if (road.mix) {
                        ByteMix const& mix = *road.mix;
                        auto const lanes = [&mix](std::uint8_t const* from, std::uint8_t* to, int n) {
                            return mixBytes(mix, from, to, n);
                        };
                        kit::mapByteLanes(*bytes, box, lanes, rule, int(Image::ALPHA_STRAIGHT));
                    } else {
                        kit::mapByteRows(*bytes, box, rule, int(Image::ALPHA_STRAIGHT));
                    }
                    return true;
                }
            }
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        if (output != kit::kOutputId) return rangeMatte(output, p, ctx);
        if (identity) return true;

        Engine* engine = &engineOf(ctx);
        kit::ImagePtr const ready = engine->ready(ctx.image);
        // On the CPU a float picture is straightened pixel by pixel as the rows read it, with no
        // straightened copy of the frame first; the tint is mixed in by the same rows.
        bool const cpu = engine->type() != Engine::kType_OpenCL;
        bool const inRows = cpu && ready->format == Image::kFormat_Float && ready->channelMask == Image::kChannelMask_RGBA &&
                            (ready->alphaType == Image::ALPHA_UNKNOWN || ready->alphaType == Image::ALPHA_PREMULT);
        kit::ImagePtr const src = inRows ? ready : engine->straighten(ready);
        Box const box = ctx.output.roi.intersect(src->dod);
        Image::Descriptor d = kit::outputDescriptor(*src, box);
        if (inRows) d.alphaType = Image::ALPHA_STRAIGHT;
        kit::ImagePtr const out = engine->create(d, Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty()) return true;
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "color.colorCorrect"))
                .args(src, out, master.matrix, master.gamma, tint, ranges[0].matrix, rangeArgument(ranges[0]),
                      ranges[1].matrix, rangeArgument(ranges[1]), ranges[2].matrix, rangeArgument(ranges[2]),
                      int(src->alphaType))
                .execute(box);
            return true;
        }
        // The CPU bodies: the master stage alone or with the ranges, sixteen, eight or four pixels
        // at a time as the processor allows, the tint in the same pass.
        colorengine::RowSteps const steps{.straighten = inRows, .tinted = tinted, .tint = tint};
        if (anyRange)
            colorengine::rangeRows(*src, *out, box, master, ranges, steps);
        else
            colorengine::masterRows(*src, *out, box, master, steps);
        return true;
    }

private:
    // The roads of a band's opaque bytes for the frame's master stage and tint: tables of each
    // channel's bytes when each output channel is of its own input channel alone (a matrix that
    // mixes no channel into another: gains, brightness, contrast), else (hue, saturation) the
    // curve's table and the matrix and tint in lanes of bytes (ByteMix). The curve takes every
    // byte pixel channel by channel (its luminance is at most 1). Either is made from the rule
    // itself, once for the frame's settings that every band of the frame shares; neither where the
    // rule's forms disagree, or without the lanes' instruction set.
    struct Road {
        std::shared_ptr<kit::ByteTables const> tables;
        std::shared_ptr<ByteMix const> mix;
    };
    template <class Rule>
    Road roadOf(RangeTransform const& master, colorengine::RowSteps const& steps, Rule const& rule) const {
        TableKey key{};
        std::memcpy(key.matrix, master.matrix.m, sizeof key.matrix);
        key.gamma = master.gamma;
        key.tint = steps.tinted ? steps.tint : Pixel{};
        key.tinted = steps.tinted;
        std::lock_guard<std::mutex> const lock(roadMutex_);
        if (roadMade_ && std::memcmp(&key, &roadKey_, sizeof key) == 0) return road_;
        road_ = Road{};
        float const* const m = master.matrix.m;
        if (!set(m[1]) && !set(m[2]) && !set(m[4]) && !set(m[6]) && !set(m[8]) && !set(m[9])) {
            auto made = std::make_shared<kit::ByteTables>();
            if (kit::byteTables(rule, *made)) road_.tables = std::move(made);
        } else {
            road_.mix = mixOf(master, steps);
        }
        std::memcpy(&roadKey_, &key, sizeof key);
        roadMade_ = true;
        return road_;
    }

    // The lanes' frame: the curve's table from the rows themselves (the master's curve alone, an
    // identity matrix giving each channel back as it is, run over every byte value as a run and
    // one pixel at a time), the matrix and the tint; null where the forms disagree.
    static std::shared_ptr<ByteMix const> mixOf(RangeTransform const& master, colorengine::RowSteps const& steps) {
        RangeTransform curve;
        curve.gamma = master.gamma;
        curve.enabled = true;
        auto const runs = colorengine::runner(curve, nullptr, {.straighten = true});
        std::vector<float> grey(256 * 4), out(256 * 4);
        for (int v = 0; v < 256; ++v) {
            grey[4 * v] = grey[4 * v + 1] = grey[4 * v + 2] = float(v) / 255.0f;  // as the host widens a byte
            grey[4 * v + 3] = 1.0f;
        }
        (*runs)(grey.data(), out.data(), 256);
        auto mix = std::make_shared<ByteMix>();
        for (int v = 0; v < 256; ++v) {
            float one[4];
            (*runs)(&grey[4 * v], one, 1);
            for (int c = 0; c < 3; ++c)
                if (std::memcmp(&one[c], &out[4 * v + c], sizeof(float)) != 0 ||
                    std::memcmp(&one[c], &out[4 * v], sizeof(float)) != 0)
                    return nullptr;
            mix->curve[v] = out[4 * v];
        }
        std::memcpy(mix->m, master.matrix.m, sizeof mix->m);
        mix->tinted = steps.tinted;
        mix->keep = 1.0f - steps.tint.a;
        mix->tint[0] = steps.tint.r, mix->tint[1] = steps.tint.g, mix->tint[2] = steps.tint.b;
        if (!cpuLanes()) return nullptr;
        return mix;
    }

    // Whether the processor has the lanes' instruction set.
    static bool cpuLanes() {
        return mixLanes();
    }

    // The settings the tables were made for, compared byte for byte.
    struct TableKey {
        float matrix[16];
        float gamma;
        Pixel tint;
        bool tinted;
    };
    mutable std::mutex roadMutex_;
    mutable TableKey roadKey_{};
    mutable Road road_;
    mutable bool roadMade_ = false;

    // The range's weight matte from the child over the input as it came, with the range's
    // position and width as set (the child scales them itself).
    bool rangeMatte(ID const& output, Params const& p, EvalContext& ctx) const {
        Range const& r = output == kShadows ? p.shadows : output == kMidtones ? p.midtones : p.highlights;
        extract_({.position = r.pos, .range = r.range}).input(ctx.image).run(ctx);
        return true;
    }

    kit::Child<ops::Extract> extract_;
};

kit::Registration<ColorCorrectOperator> const registration("Color Correct", caps::kBlock);

}  // namespace
}  // namespace fxx::op_colorCorrect
