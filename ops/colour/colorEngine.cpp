// "colorEngine": grades the colour of its input in four tonal ranges, master (the whole picture)
// and three soft luminance bands, shadows, midtones and highlights. Every range has hue,
// saturation, brightness, contrast, gamma, temperature, cyan/magenta and red, green and blue gain
// and bias; the bands also a position and a width ("<group>.<parameter>", such as "master.hue" or
// "midtones.pos"). The pixel arithmetic is in colorEngine.h.
//
// Per frame each range's parameters become one colour matrix, in this order: the channel gains
// (brightness, gains, temperature moving red and blue apart, cyan/magenta, which raises blue for
// both signs), then hue and saturation about the luma axis, then contrast about 0.5, then the
// biases. A range whose matrix is exactly the identity and whose gamma is 0 is off; with every
// range off the input itself is the output, untouched.
//
// Otherwise the output is straight (colour un-premultiplied, the input's alpha) over the request
// within the input's data box. The CPU runs the master rows alone when no band is on; OpenCL runs
// program "colorEngine". They agree to float rounding (the tests hold them to 1e-5).
//
// The outputs "shadows", "midtones" and "highlights" are the bands' weights as one-channel mattes,
// made by an "extract" child from the uncorrected input's luminance with the band's position and
// width (the weight in the colour output is taken after the master correction).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/Child.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/Engine.h"
#include "image/OclKernel.h"
#include "ops/colour/colorEngine.h"
#include "ops/colour/colorEngineWidths.h"
#include "ops/matte/extract.h"

namespace fxx::colorengine {

namespace {

#if defined(__SSE4_1__)
// Four-pixel rows for processors without AVX2 (SSE 4.1 being the floor the package is built for):
// the wider rows' steps (colorEngineLanes.inc) on vectors of four floats, the same bits.
namespace four {

using kit::lanes::load;
using kit::lanes::luminance;
using kit::lanes::store;
constexpr int kLanes = 4;
using Floats = kit::lanes::Width<kLanes>::Floats;
using Ints = kit::lanes::Width<kLanes>::Ints;
using Quad = kit::lanes::QuadOf<kLanes>;
using Window = kit::lanes::WindowOf<kLanes>;

[[gnu::always_inline]] inline bool any(Ints const& m) { return _mm_movemask_ps(__m128(m)) != 0; }
[[gnu::always_inline]] inline void straightened(Quad& q) { kit::lanes::straighten(q); }
[[gnu::always_inline]] inline void squareRoot(Floats const& v, Floats& out) { out = Floats(_mm_sqrt_ps(__m128(v))); }

#define ROWS_INLINE __attribute__((always_inline))
#define ROWS_TARGET "sse4.1"
#include "ops/colour/colorEngineLanes.inc"
#undef ROWS_TARGET
#undef ROWS_INLINE
}  // namespace four
#endif

}  // namespace

bool widths::fourRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
                      RangeTransform const (*bands)[3], RowSteps const& steps) {
#if defined(__SSE4_1__)
    if (box.isEmpty() || !fourFloats(src, dst, box)) return false;
    four::render(src, dst, box, master, bands, steps);
    return true;
#else
    return false;
#endif
}

std::unique_ptr<RowRunner> widths::fourRunner(RangeTransform const& master, RangeTransform const (*bands)[3],
                                              RowSteps const& steps) {
#if defined(__SSE4_1__)
    return std::make_unique<four::Runner>(master, bands, steps);
#else
    return nullptr;
#endif
}

namespace {
// The one-pixel rule, for a build without vectors.
class PixelRunner final : public RowRunner {
public:
    PixelRunner(RangeTransform const& master, RangeTransform const (*bands)[3], RowSteps const& steps)
        : master_(master), steps_(steps), ranged_(bands != nullptr) {
        if (bands)
            for (int i = 0; i < 3; ++i) bands_[i] = (*bands)[i];
    }
    void operator()(float const* in, float* out, int n) const override {
        for (int i = 0; i < n; ++i, in += 4, out += 4) {
            Pixel const p = kit::pixels::load<4>(in);
            kit::pixels::store<4>(out, ranged_ ? widths::rangePixel(p, master_, bands_, steps_)
                                               : widths::masterPixel(p, master_, steps_));
        }
    }

private:
    RangeTransform master_, bands_[3];
    RowSteps steps_;
    bool ranged_;
};
}  // namespace

std::unique_ptr<RowRunner> runner(RangeTransform const& master, RangeTransform const (*bands)[3], RowSteps const& steps) {
    if (auto r = widths::sixteenRunner(master, bands, steps)) return r;
    if (auto r = widths::eightRunner(master, bands, steps)) return r;
    if (auto r = widths::fourRunner(master, bands, steps)) return r;
    return std::make_unique<PixelRunner>(master, bands, steps);
}

void masterRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master, RowSteps const& steps) {
    if (widths::sixteenRows(src, dst, box, master, nullptr, steps)) return;
    if (widths::eightRows(src, dst, box, master, nullptr, steps)) return;
    if (widths::fourRows(src, dst, box, master, nullptr, steps)) return;
    kit::mapPixels("colorEngine", src, dst, box, [&](Pixel p) { return widths::masterPixel(p, master, steps); });
}

void rangeRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
               RangeTransform const (&bands)[3], RowSteps const& steps) {
    if (widths::sixteenRows(src, dst, box, master, &bands, steps)) return;
    if (widths::eightRows(src, dst, box, master, &bands, steps)) return;
    if (widths::fourRows(src, dst, box, master, &bands, steps)) return;
    kit::mapPixels("colorEngine", src, dst, box, [&](Pixel p) { return widths::rangePixel(p, master, bands, steps); });
}

StringList const& groupIds() {
    static StringList const ids{String("master"), String("shadows"), String("midtones"), String("highlights")};
    return ids;
}

StringList const& groupLabels() {
    static StringList const labels{String("Master"), String("Shadows"), String("Midtones"), String("Highlights")};
    return labels;
}

StringList const& coreParams() {
    static StringList const ids{String("hue"),         String("saturation"), String("brightness"), String("contrast"),
                                String("gamma"),       String("temperature"), String("cyanMagenta"), String("redGain"),
                                String("greenGain"),   String("blueGain"),    String("redBias"),     String("greenBias"),
                                String("blueBias")};
    return ids;
}

}  // namespace fxx::colorengine

namespace fxx::op_colorEngine {
namespace {

using colorengine::RangeTransform;
using kit::ImagePtr;

using Grade = ops::ColorEngine::Grade;
using Params = ops::ColorEngine::Params;
constexpr int kMaster = ops::ColorEngine::Master, kShadows = ops::ColorEngine::Shadows,
              kMidtones = ops::ColorEngine::Midtones, kHighlights = ops::ColorEngine::Highlights;

// How a host may tint a slider; the definitions carry them, nothing here reads them.
constexpr std::uint32_t kRedSlider = 0x10, kGreenSlider = 0x20, kBlueSlider = 0x40, kHueSlider = 0x200,
                        kTemperatureSlider = 0x400, kTintSlider = 0x800;

// A parameter of the group, read into its field of the group's Grade.
kit::Row<Params> gradeParam(int group, char const* id, ParamDef def, float Grade::*field) {
    std::string const full = colorengine::groupIds()[std::size_t(group)].str() + "." + id;
    kit::Row<Params> row(kit::param(full.c_str(), std::move(def)));
    row.read = [group, field](Params& p, Value const& v, ParamDef const& d, char const* name) {
        p.grades[group].*field = kit::detail::read<float>(v, d, name);
    };
    row.write = [group, field](Params const& p) { return kit::detail::write<float>(p.grades[group].*field); };
    return row;
}

// The group's rows: its bracket, the band's position and width, then the core parameters.
kit::Bundle<Params> groupRows(int group) {
    kit::Bundle<Params> rows;
    rows.push_back(kit::group(colorengine::groupIds()[std::size_t(group)].c_str(),
                              colorengine::groupLabels()[std::size_t(group)].c_str()));
    if (group != kMaster) {
        float const pos = float(group - kShadows) * 0.5f * 100.0f;
        float const range = group == kMidtones ? 40.0f : 80.0f;
        rows.push_back(gradeParam(
            group, "pos",
            ParamDef(pos, 0.0f, 100.0f).setLabel("Position").setHint("percent luminance where the band weighs most"),
            &Grade::pos));
        rows.push_back(gradeParam(group, "range",
                                  ParamDef(range, 0.0f, 100.0f)
                                      .setLabel("Range")
                                      .setHint("the band's width: its weight falls from 1 at the position to 0 at "
                                               "1.33 x value percent either side"),
                                  &Grade::range));
    }
    auto number = [&](char const* id, char const* label, double low, double high, float Grade::*field,
                      std::uint32_t slider, char const* hint) {
        rows.push_back(
            gradeParam(group, id, ParamDef(0.0, low, high).setLabel(label).addFlags(slider).setHint(hint), field));
    };
    number("hue", "Hue", -360, 360, &Grade::hue, kHueSlider, "degrees the hue turns about the luma axis");
    number("saturation", "Saturation", -100, 200, &Grade::saturation, 0,
           "percent: -100 greys the colour to its luma, 100 doubles its distance from it");
    number("brightness", "Brightness", -100, 100, &Grade::brightness, 0,
           "percent gain of every channel: -100 black, 100 twice as bright");
    number("contrast", "Contrast", -100, 100, &Grade::contrast, 0,
           "percent: each channel x becomes k x + (1 - k) 0.5 with k = 1 + value / 100");
    number("gamma", "Gamma", -100, 100, &Grade::gamma, 0,
           "percent strength of the tone curve: 50 lifts 0.5 to 0.74, -50 lowers it to 0.26");
    number("temperature", "Temperature", -200, 200, &Grade::temperature, kTemperatureSlider,
           "percent: above 0 red falls and blue rises by value / 100 (cooler), below 0 warmer");
    number("cyanMagenta", "Cyan/Magenta", -200, 200, &Grade::cyanMagenta, kTintSlider,
           "percent: above 0 red rises and green falls by value / 100 (magenta), below 0 toward cyan; blue rises "
           "either way");
    number("redGain", "Red Gain", -100, 100, &Grade::redGain, kRedSlider, "percent gain of red: -100 none, 100 twice");
    number("greenGain", "Green Gain", -100, 100, &Grade::greenGain, kGreenSlider,
           "percent gain of green: -100 none, 100 twice");
    number("blueGain", "Blue Gain", -100, 100, &Grade::blueGain, kBlueSlider,
           "percent gain of blue: -100 none, 100 twice");
    number("redBias", "Red Bias", -100, 100, &Grade::redBias, kRedSlider, "percent of full scale added to red");
    number("greenBias", "Green Bias", -100, 100, &Grade::greenBias, kGreenSlider,
           "percent of full scale added to green");
    number("blueBias", "Blue Bias", -100, 100, &Grade::blueBias, kBlueSlider, "percent of full scale added to blue");
    rows.push_back(kit::endGroup());
    return rows;
}

// A range's transform: its matrix, gamma and, for a band, position and width.
RangeTransform transformOf(Grade const& g, bool band) {
    float const s = g.saturation / 100.0f;
    float const brightness = g.brightness / 100.0f + 1.0f;
    float const k = g.contrast / 100.0f;
    float const t = g.temperature / 100.0f;
    float const m = g.cyanMagenta / 100.0f;
    Matrix M;
    M.m[0] = (1.0f + m) * (1.0f - t) * (g.redGain / 100.0f + 1.0f) * brightness;
    M.m[5] = (1.0f - m) * (g.greenGain / 100.0f + 1.0f) * brightness;
    M.m[10] = (1.0f + std::fabs(m)) * (1.0f + t) * (g.blueGain / 100.0f + 1.0f) * brightness;
    // Each later factor acts after the earlier ones (Matrix products apply their right factor
    // first). A NaN counts as a change.
    if (!(g.hue == 0.0f) || !(s == 0.0f)) M = Matrix::hueSaturationMatrix(g.hue, s) * M;
    if (!(k == 0.0f)) M = Matrix::contrastMatrix(k) * M;
    Matrix bias;
    bias.m[12] = g.redBias / 100.0f;
    bias.m[13] = g.greenBias / 100.0f;
    bias.m[14] = g.blueBias / 100.0f;
    M = bias * M;

    RangeTransform r;
    r.matrix = M;
    r.gamma = g.gamma / 100.0f;
    if (band) {
        r.position = g.pos / 100.0f;
        r.range = g.range / 50.0f;
    }
    r.enabled = std::memcmp(M.m, Matrix::kIdentity.m, sizeof M.m) != 0 || !(r.gamma == 0.0f);
    return r;
}

// A band's values as the kernel takes them: (position, range, gamma, enabled).
Pixel bandArgument(RangeTransform const& r) { return Pixel{r.position, r.range, r.gamma, r.enabled ? 1.0f : 0.0f}; }

class ColorEngineOperator : public kit::Op<ColorEngineOperator, Params> {
public:
    static constexpr auto& kName = ops::ColorEngine::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("shadows", PortDef::alpha(String("Shadows"))),
        kit::output("midtones", PortDef::alpha(String("Midtones"))),
        kit::output("highlights", PortDef::alpha(String("Highlights"))),
        groupRows(kMaster),
        groupRows(kShadows),
        groupRows(kMidtones),
        groupRows(kHighlights),
    };

    bool init(InitContext& ctx) override {
        extract_.init(ctx);  // nothing forwarded
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (output != kit::kOutputId) extract_(in).prepareOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        Params const p = params(in);
        if (output != kit::kOutputId) return bandMatte(output, p, ctx);

        RangeTransform const master = transformOf(p.grades[kMaster], false);
        RangeTransform const bands[3] = {transformOf(p.grades[kShadows], true), transformOf(p.grades[kMidtones], true),
                                         transformOf(p.grades[kHighlights], true)};
        bool const anyBand = bands[0].enabled || bands[1].enabled || bands[2].enabled;
        if (!master.enabled && !anyBand) return true;

        Engine* engine = &engineOf(ctx);
        ImagePtr const ready = engine->ready(ctx.image);
        // On the CPU a float picture is straightened pixel by pixel as the rows read it (the same
        // arithmetic), with no straightened copy of the frame first.
        bool const inRows = engine->type() != Engine::kType_OpenCL && ready->format == Image::kFormat_Float &&
                            ready->channelMask == Image::kChannelMask_RGBA &&
                            (ready->alphaType == Image::ALPHA_UNKNOWN || ready->alphaType == Image::ALPHA_PREMULT);
        ImagePtr const src = inRows ? ready : engine->straighten(ready);
        Box const box = ctx.output.roi.intersect(src->dod);
        Image::Descriptor d = kit::outputDescriptor(*src, box);
        if (inRows) d.alphaType = Image::ALPHA_STRAIGHT;
        ImagePtr const out = engine->create(d, Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty()) return true;
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "colorEngine.colorEngine"))
                .args(src, out, master.matrix, master.gamma, bands[0].matrix, bandArgument(bands[0]), bands[1].matrix,
                      bandArgument(bands[1]), bands[2].matrix, bandArgument(bands[2]))
                .execute(box);
        } else if (anyBand) {
            colorengine::rangeRows(*src, *out, box, master, bands, {.straighten = inRows});
        } else {
            colorengine::masterRows(*src, *out, box, master, {.straighten = inRows});
        }
        return true;
    }

private:
    // The band's weight matte from the child, with the band's position and width as set (the
    // child scales them itself).
    bool bandMatte(ID const& output, Params const& p, EvalContext& ctx) const {
        Grade const& band = p.grades[bandOf(output)];
        extract_({.position = band.pos, .range = band.range}).input(ctx.image).run(ctx);
        return true;
    }

    // The group of a band's output ("shadows", "midtones", "highlights").
    static int bandOf(ID const& output) {
        for (int g = kShadows; g <= kHighlights; ++g)
            if (output == ID(colorengine::groupIds()[std::size_t(g)])) return g;
        fail(std::string("has no output \"") + output.c_str() + "\"");
    }

    kit::Child<ops::Extract> extract_;
};

kit::Registration<ColorEngineOperator> const registration("Color Engine", caps::kBlock);

}  // namespace
}  // namespace fxx::op_colorEngine
