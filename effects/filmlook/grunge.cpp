// "grunge", the Film Grunge: a worn film print. The frame wanders in the gate ("dve"), its
// brightness pulses ("brightness"), dirt specks and splotches are mixed in through fractal noise
// mattes ("fractalNoise"), hairs and stains are stamped from the decal atlas, vertical scratches are
// drawn from noise, a coloured vignette ("vignette", "compositeColor") darkens the edges, and grain
// ("grain") goes on last. Each blemish layer is "Positive" (dark marks, colour (0, 0, 0, s)) or
// "Negative" (light marks, (1, 1, 1, s)). The gate weave's and flicker's parameters and the
// scratches' variance are hidden from hosts that ask for it (HostCap::Bit28).
//
// Random draws: F = frame time + 2 "randomize" + 4 (float); one generator per evaluation seeded
// with int(fmod(F, 32768)) (GrungeDecals.h), drawn in a fixed order (two for the noise offsets of
// the dirt and splotch mattes, three for the decal counts, two for their sizes, five per decal),
// so a frame renders the same marks every time, beside concurrent renders, on both engines.
//
// Passes, per pixel of the render box (the request within the current picture):
//   matte blend: m = matte < clip ? 0 : (matte - clip) / (1 - clip); t = m colour.a;
//     rgb = colour.rgb t + (1 - t) rgb (clip 0.8 for dirt, 0 for splotches; not clamped).
//   decals: GrungeDecals.h; the scratches: noise crossings along the row (Algorithms of the
//     kernel "grunge.scratches", whose CPU form here uses fxx::Noise::gradientNoise2D).
// Outputs "dirt", "splotches", "hair", "stains", "scratches", "vignette" and "grain" stop where
// their layer is done (the vignette gives its matte); "output" runs every stage whose strength is
// not 0.
//
// Regions: the input is asked over what the gate weave reads for the request (asked of "dve").
// Engines: kernels of the program "grunge" and CPU rows with the same arithmetic; the CPU decal
// sample is rounded to 8 bits, the OpenCL one is not.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/Host.h"
#include "core/Log.h"
#include "core/Parallel.h"
#include "effects/filmlook/GrungeDecals.h"
#include "effects/filmlook/GrungeWeave.h"
#include "effects/filmlook/grain.h"
#include "effects/filmlook/grunge.h"
#include "framework/PixelLanes.h"
#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/PixelRows.h"
#include <CL/cl.h>

#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "image/ResourceManager.h"
#include "imaging/EdgeMode.h"
#include "imaging/Noise.h"
#include "imaging/PerlinNoise.h"
#include "ops/colour/brightness.h"
#include "ops/colour/compositeColor.h"
#include "ops/generator/fractalNoise.h"
#include "ops/geometry/dve.h"

namespace fxx::op_grunge {
namespace {

using kit::ImagePtr;
using Params = ops::Grunge::Params;
using Blemish = ops::Grunge::Blemish;

ID const kDirt("dirt"), kSplotches("splotches"), kHair("hair"), kStains("stains"), kScratches("scratches"),
    kVignette("vignette"), kGrain("grain");

// Hosts with capability bit 28 do not show the gate weave, the flicker and the scratch variance.
ParamDef hiddenFor(ParamDef def, Host const* host) {
    if (hostHas(host, HostCap::Bit28)) def.flags |= ParamDef::kFlag_Hidden;
    return def;
}

// The blemish types: "Negative" (light marks), "Positive" (dark marks).
StringList const& typeList() {
    static StringList const items{String("Negative", -1, true), String("Positive", -1, true)};
    return items;
}

ParamDef number(double value, double min, double max, char const* label) { return ParamDef(value, min, max).setLabel(String(label)); }
ParamDef type() { return kit::menu(Blemish::Positive, typeList()).setLabel(String("Type")); }

// A layer's colour: white marks for "Negative", black for "Positive", the strength in alpha.
Pixel layer(Blemish type, float strength) {
    float const k = type == Blemish::Negative ? 1.0f : 0.0f;
    return Pixel{k, k, k, strength};
}

void logOnce(char const* problem) {
    static std::once_flag flag;
    std::call_once(flag, [problem] {
        if (Log* log = Log::instance()) *log << "grunge: the decal atlas is " << problem << "; no hairs or stains\n";
    });
}

// The scratch pass's settings (Algorithms of "grunge.scratches").
struct Scratch {
    Point2D size;
    float scale, by, time, roughness, width, length;
    Pixel color;
};

float roughnessFractal(float x, float y) {
    // monofractal2d(p, 400, 2.02, 1, 3.3): three whole octaves, the fourth weighted by 0.29999995
    // like the third.
    float value = 0.0f, frequency = 400.0f;
    for (int j = 0; j < 3; ++j) {
        value += Noise::gradientNoise2D(Point2D{x * frequency, y * frequency}) * std::pow(2.02f, -float(j) * 1.0f);
        frequency *= 2.02f;
    }
    float const rest = 3.3f - 3.0f;
    return value + rest * Noise::gradientNoise2D(Point2D{x * frequency, y * frequency}) * std::pow(2.02f, -2.0f * 1.0f);
}

// What a scratch column's pixels share: the two noises that place the scratch depend on x alone,
// so the row loop computes them once per column instead of once per pixel.
struct ScratchColumn {
    bool marked = false;  // whether the column lies within a scratch's width
    float v = 0;          // the mark's strength before the roughness and the length
};

ScratchColumn scratchColumn(Scratch const& s, int px) {
    float const x = float(px);
    float const s0 = Noise::gradientNoise2D(Point2D{2.0f * (x / s.size.x * s.scale), 2.0f * s.by});
    float const s1 = Noise::gradientNoise2D(Point2D{2.0f * ((x + s.width) / s.size.x * s.scale), 2.0f * s.by});
    if (s0 == s1) return {};
    float const m = (s1 - s0) / s.width;
    float const d = std::fabs(x - s0 / m - x);
    if (d > s.width) return {};
    return {true, std::clamp(s.width - d, 0.0f, 1.0f)};
}

Pixel scratchPixel(Scratch const& s, ScratchColumn const& column, int px, int py, Pixel in) {
    if (!column.marked) return in;
    float const x = float(px), y = float(py);
    float const ln = std::clamp(Noise::gradientNoise2D(Point2D{x / s.size.x + s.time, y / s.size.y}) + s.length, 0.0f, 1.0f);
    float v = column.v;
    if (s.roughness != 0.0f) {
        float const k = std::clamp((roughnessFractal(x / s.size.x, y / s.size.y + s.time) + 0.5f) * 2.0f, 0.0f, 1.0f);
        v = v * k * s.roughness + (1.0f - s.roughness) * v;
    }
    v = v * s.color.a * ln;
    for (int c = 0; c < 3; ++c) (&in.r)[c] = s.color.r == 0.0f ? (&in.r)[c] * (1.0f - v) : (&in.r)[c] + v;
    return in;
}

class GrungeOperator : public kit::Op<GrungeOperator, Params> {
public:
    static constexpr auto& kName = ops::Grunge::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("dirt", PortDef::alpha(String("Dirt"))),
        kit::output("grain", PortDef::alpha(String("Grain"))),
        kit::output("hair", PortDef::alpha(String("Hair"))),
        kit::output("scratches", PortDef::alpha(String("Scratches"))),
        kit::output("splotches", PortDef::alpha(String("Splotches"))),
        kit::output("stains", PortDef::alpha(String("Stains"))),
        kit::output("vignette", PortDef::alpha(String("Vignette"))),
        kit::param(
            "randomize",
            number(0, 0, 100, "Randomize").setHint("moves the marks' random pattern on: each step 2 frames' worth"),
            &Params::randomize),
        kit::group("dirt", "Dirt"),
        kit::param("dirt.opacity", number(100, 0, 100, "Opacity").setHint("percent opacity of the dirt specks"),
                   &Params::dirtOpacity),
        kit::param("dirt.amount",
                   number(50, 0, 100, "Amount")
                       .setHint("percent: how much dirt (its noise's amplitude 0.55 + 0.45 x value / 100)"),
                   &Params::dirtAmount),
        kit::param("dirt.size", number(20, 1, 100, "Size").setHint("percent: the specks' size"), &Params::dirtSize),
        kit::param("dirt.type", type(), &Params::dirtType),
        kit::endGroup(),
        kit::group("hair", "Hair"),
        kit::param("hair.opacity", number(80, 0, 100, "Opacity").setHint("percent opacity of the hairs"),
                   &Params::hairOpacity),
        kit::param("hair.amount",
                   number(50, 0, 100, "Amount")
                       .setHint("percent: how many hairs, up to about 20 x value / 100 + 1 large ones and a few small"),
                   &Params::hairAmount),
        kit::param("hair.size", number(50, 1, 100, "Size").setHint("percent size of the hairs"), &Params::hairSize),
        kit::param("hair.type", type(), &Params::hairType),
        kit::endGroup(),
        kit::group("scratches", "Scratches"),
        kit::param("scratches.opacity", number(50, 0, 100, "Opacity").setHint("percent opacity of the scratches"),
                   &Params::scratchOpacity),
        kit::param("scratches.amount", number(10, 0, 100, "Amount").setHint("percent: how many scratches"),
                   &Params::scratchAmount),
        kit::param("scratches.width",
                   number(2, 0.25, 5, "Width").setHint("a scratch's width, in pixels of a 1920-wide frame"),
                   &Params::scratchWidth),
        kit::param("scratches.length",
                   number(80, 10, 100, "Length").setHint("percent of the frame height a scratch runs"),
                   &Params::scratchLength),
        kit::perHost(
            kit::param(
                "scratches.variance",
                number(20, 0, 100, "Variance").setHint("percent: how fast the scratches change from frame to frame"),
                &Params::scratchVariance),
            hiddenFor),
        kit::param("scratches.roughness",
                   number(50, 0, 100, "Roughness").setHint("percent: how broken up the scratches are"),
                   &Params::scratchRoughness),
        kit::param("scratches.type", type(), &Params::scratchType),
        kit::endGroup(),
        kit::group("stains", "Stains"),
        kit::param("stains.opacity", number(50, 0, 100, "Opacity").setHint("percent opacity of the stains"),
                   &Params::stainOpacity),
        kit::param("stains.amount", number(50, 0, 100, "Amount").setHint("percent: how many stains, 2 to 14"),
                   &Params::stainAmount),
        kit::param("stains.size", number(50, 1, 100, "Size").setHint("percent size of the stains"), &Params::stainSize),
        kit::param("stains.type", type(), &Params::stainType),
        kit::endGroup(),
        kit::group("splotches", "Splotches"),
        kit::param("splotches.opacity", number(20, 0, 80, "Opacity").setHint("percent opacity of the splotches"),
                   &Params::splotchOpacity),
        kit::param("splotches.amount",
                   number(50, 0, 100, "Amount")
                       .setHint("percent: how much of the frame the splotches cover (their noise's amplitude)"),
                   &Params::splotchAmount),
        kit::param("splotches.size", number(20, 1, 100, "Size").setHint("percent: the splotches' size"),
                   &Params::splotchSize),
        kit::param("splotches.type", type(), &Params::splotchType),
        kit::endGroup(),
        kit::group("gateWeave", "Gate Weave"),
        kit::perHost(kit::param("weave.amount", ParamDef::gangedScale(0.0f, 0.0f, 1000.0f).setLabel("Amount"), &Params::weave),
                     hiddenFor),
        kit::perHost(
            kit::param("weave.speed",
                       number(100, 1, 1000, "Speed").setHint("percent: how fast the frame wanders in the gate"),
                       &Params::weaveSpeed),
            hiddenFor),
        kit::perHost(kit::param("weave.auto_zoom", ParamDef::boolean(true, ParamDef::kFlag_ReportChanges).setLabel("Auto Scale"),
                                &Params::autoZoom),
                     hiddenFor),
        kit::perHost(kit::param("weave.edgeMode", kit::menu(EdgeMode::Transparent, edgeModeNames()).setLabel("Edge Mode"),
                                &Params::weaveEdge),
                     hiddenFor),
        kit::endGroup(),
        kit::group("flicker", "Flicker"),
        kit::perHost(
            kit::param(
                "flicker.amount",
                number(0, 0, 100, "Amount").setHint("percent: the brightness flickers by up to value / 200 either way"),
                &Params::flickerAmount),
            hiddenFor),
        kit::perHost(
            kit::param("flicker.speed", number(100, 1, 500, "Speed").setHint("percent: how fast the flicker changes"),
                       &Params::flickerSpeed),
            hiddenFor),
        kit::endGroup(),
        kit::group("vignette", "Vignette"),
        kit::param("vignette.opacity", number(0, 0, 100, "Opacity").setHint("percent opacity of the vignette's colour"),
                   &Params::vignetteOpacity),
        kit::param("vignette.color", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel("Color"), &Params::vignetteColor),
        kit::children("vignette"),
        kit::endGroup(),
        kit::group("grain", "Grain"),
        kit::param("grain.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"), &Params::grain),
        kit::children("grain"),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, dve_, fractal_, colour_);
        brightness_.init(ctx);
        return Op::init(ctx);
    }

    // The vignette shape's and the grain's parameters, under their groups' scopes.
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kVignette) {
            ScopedInitContextDelegate scoped(name, ctx, true);
            vignette_.params().init(name, scoped);
        } else {
            grain_.adapter().params();
            grain_.init(ctx);
        }
    }

    UiDefinition const* uiDef() const override;

    // The input over what the gate weave reads for the request.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out);
    }
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        out.roi = reads(params(in), in, out);
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const& id, InputContext const& in, EvalContext& ctx) const override;

private:
    bool weaves(Params const& p) const { return p.weave.x != 0.0f || p.weave.y != 0.0f; }

    Box reads(Params const& p, InputContext const& in, OutputContext const& out) const {
        if (!weaves(p) || out.roi.isEmpty() || out.roi.isInfinite()) return out.roi;
        return weavePass(p, in, out, animationTime(p, out)).reads(out, out.roi).unite(out.roi);
    }

    // The time every pass animates by: the frame's, shifted by "randomize".
    static float animationTime(Params const& p, OutputContext const& out) { return float(out.time) + 2.0f * p.randomize + 4.0f; }

    // The gate weave's transform at animation time F.
    kit::Pass weavePass(Params const& p, InputContext const& in, OutputContext const& out, float F) const {
        grunge::WeaveMove const move = grunge::weaveMove(Point2D{p.weave.x / 100.0f, p.weave.y / 100.0f}, p.weaveSpeed / 100.0f,
                                                         p.autoZoom, F, out.size, out.downsample, out.pixelAspect,
                                                         out.frameRate, out.origin);
        ops::Dve::Params d;
        d.position = move.position;
        d.scale = move.scale;
        d.edgeMode = p.weaveEdge;
        if (out.origin == 1) {
            // Rows bottom-up: the corner pins as the unit square mirrored.
            Point2D const pins[4] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
            std::copy(pins, pins + 4, d.cp);
        }
        return dve_(in, d);
    }

    ImagePtr newImage(Engine& e, Image const& like, Box const& box) const {
        return e.create(kit::outputDescriptor(like, box), Image::kType_Engine);
    }

    // A host stage's output: the picture itself where this eval made it (`own`, no one else holds
    // its pixels) over the box, as the stages read and write each pixel in place; else a new one.
    ImagePtr stageImage(Engine& e, ImagePtr const& src, Box const& box, bool own) const {
        bool const inPlace = own && e.type() == Engine::kType_CPU && src->type == Image::kType_Host && src->data &&
                             src->dod == box;
        return inPlace ? src : newImage(e, *src, box);
    }

    ImagePtr blendMatte(Engine& e, ImagePtr const& src, ImagePtr const& matte, Pixel colour, Box const& box, float clip,
                        bool own) const;
    ImagePtr noiseMatte(Engine& e, ImagePtr const& src, ops::FractalNoise::Params const& noise, Size frame, Pixel colour,
                        Box const& box, float clip, bool own) const;
    ImagePtr decals(Engine& e, ImagePtr const& src, grunge::TextureList const& list, Box const& box, bool own) const;
    ImagePtr scratches(Engine& e, ImagePtr const& src, Scratch const& s, Box const& box, bool own) const;

    // Declared first to last as the identifier history has them; see init.
    kit::Child<ops::FractalNoise> fractal_;
    kit::Child<ops::Dve> dve_;
    kit::Child<ops::CompositeColor> colour_;
    kit::Child<ops::Brightness> brightness_;
    kit::Child<ops::Grain> grain_{"grain", true};
    // Every parameter forwarded, with its groups. On the adapter while the vignette header's Params
    // defaults differ from its declarations ("blur").
    OpAdapter vignette_;
};

// The grain controls follow "grain.enable", green and blue also greyed while "grain.mono" is on.
class GrungeUi : public UiDefinition {
public:
    GrungeUi() : UiDefinition(kType_Default) {}
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == ID("grain.enable") || id == ID("grain.mono")) ctx.update(ID("grain.*"));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (!id.hasBase("grain") || id == ID("grain.enable")) return;
        bool const enabled = ctx.getValue(ID("grain.enable")).toBool();
        bool const mono = ctx.getValue(ID("grain.mono")).toBool();
        ID const suffix = id.suffix();
        bool const colour = suffix == ID("amount.green") || suffix == ID("amount.blue");
        ctx.setEnabled(id, enabled && !(colour && mono));
    }
};

UiDefinition const* GrungeOperator::uiDef() const {
    static GrungeUi const ui;
    return &ui;
}

// The noise matte m laid over a pixel in the colour (its alpha the weight), above the clip level.
inline Pixel mattePixel(Pixel in, float m, Pixel const& colour, float clip) {
    float v = m < clip ? 0.0f : (m - clip) / (1.0f - clip);
    float const t = v * colour.a;
    for (int c = 0; c < 3; ++c) (&in.r)[c] = (&colour.r)[c] * t + (1.0f - t) * (&in.r)[c];
    return in;
}
// The same for eight pixels, the same operations in the same order: the same bits.
[[gnu::always_inline]] inline void matteEight(kit::lanes::Quad const& in, kit::lanes::Floats const& m, Pixel const& colour,
                                              float clip, kit::lanes::Quad& o) {
    kit::lanes::Floats const zero = {0, 0, 0, 0, 0, 0, 0, 0};
    kit::lanes::Floats const v = m < clip ? zero : (m - clip) / (1.0f - clip);
    kit::lanes::Floats const t = v * colour.a;
    o = kit::lanes::Quad{colour.r * t + (1.0f - t) * in.r, colour.g * t + (1.0f - t) * in.g, colour.b * t + (1.0f - t) * in.b,
                         in.a};
}
// n pixels of float RGBA `in` under the one-channel matte row m into `out`.
FXX_CLONES void matteRow(float const* in, float const* m, float* out, int n, Pixel colour, float clip) {
    int x = 0;
    for (; x + kit::lanes::kLanes <= n; x += kit::lanes::kLanes) {
        kit::lanes::Quad q, o;
        kit::lanes::Floats mv;
        kit::lanes::load(in + 4 * x, q);
        std::memcpy(&mv, m + x, sizeof mv);
        matteEight(q, mv, colour, clip, o);
        kit::lanes::store(out + 4 * x, o);
    }
    for (; x < n; ++x) {
        Pixel const p = mattePixel(Pixel{in[4 * x], in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]}, m[x], colour, clip);
        out[4 * x] = p.r, out[4 * x + 1] = p.g, out[4 * x + 2] = p.b, out[4 * x + 3] = p.a;
    }
}
// Whether the pictures are host float rows over the box: the picture and output RGBA, the matte one
// channel (which a whole-pixel read takes as that value in every channel).
bool directMatte(Image const& src, Image const& matte, Image const& out, Box const& box) {
    auto const hostFloat = [&](Image const& i, Image::ChannelMask mask) {
        return i.type == Image::kType_Host && i.data && i.format == Image::kFormat_Float && i.channelMask == mask &&
               i.dod.intersect(box) == box;
    };
    return hostFloat(src, Image::kChannelMask_RGBA) && hostFloat(out, Image::kChannelMask_RGBA) &&
           Image::channelCount(matte.channelMask) == 1 && matte.type == Image::kType_Host && matte.data &&
           matte.format == Image::kFormat_Float && matte.dod.intersect(box) == box;
}

ImagePtr GrungeOperator::blendMatte(Engine& e, ImagePtr const& src, ImagePtr const& matte, Pixel colour, Box const& box,
                                    float clip, bool own) const {
    ImagePtr const out = stageImage(e, src, box, own && directMatte(*src, *matte, *src, box));
    if (box.isEmpty()) return out;
    if (e.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(kName, e, "grunge.blend")).args(*src, *matte, *out, clip, colour).execute(box);
        return out;
    }
    // Eight pixels at a time, the one-pixel rule's operations in its order: the same bits.
    auto const one = [colour, clip](Pixel in, Pixel m) { return mattePixel(in, m.r, colour, clip); };
    auto const four = [colour, clip](kit::lanes::Quad const& in, kit::lanes::Quad const& m, kit::lanes::Quad& o) LANES_INLINE {
        matteEight(in, m.r, colour, clip, o);
    };
    // A one-channel matte over the box is read as it is, not widened to four channels a pixel.
    if (directMatte(*src, *matte, *out, box)) {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            matteRow(reinterpret_cast<float const*>(src->pixel(box.x0, y)), reinterpret_cast<float const*>(matte->pixel(box.x0, y)),
                     reinterpret_cast<float*>(out->pixel(box.x0, y)), box.width(), colour, clip);
        });
        return out;
    }
    kit::lanes::mapLayerQuads(kName, *out, box, four, one, kit::pixelsOf(*src), kit::pixelsOf(*matte));
    return out;
}

// blendMatte of the "fractalNoise" matte on host float rows: each row of the noise made as the row
// is blended (the noise's own rows, so the same bits), without the matte's frame and its second
// pass. Null where the rows are not host float RGBA over the box.
ImagePtr GrungeOperator::noiseMatte(Engine& e, ImagePtr const& src, ops::FractalNoise::Params const& noise, Size frame,
                                    Pixel colour, Box const& box, float clip, bool own) const {
    Image const& in = *src;
    bool const host = e.type() == Engine::kType_CPU && in.type == Image::kType_Host && in.data &&
                      in.format == Image::kFormat_Float && in.channelMask == Image::kChannelMask_RGBA &&
                      in.dod.intersect(box) == box;
    if (!host || box.isEmpty()) return nullptr;
    ImagePtr const out = stageImage(e, src, box, own);
    if (!out || out->type != Image::kType_Host || !out->data) return nullptr;
    ops::FractalNoiseRows const rows(noise, frame, box.x0, box.width());
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        thread_local std::vector<float> m;
        m.resize(std::size_t(box.width()));
        rows.row(y, m.data());
        matteRow(reinterpret_cast<float const*>(in.pixel(box.x0, y)), m.data(), reinterpret_cast<float*>(out->pixel(box.x0, y)),
                 box.width(), colour, clip);
    });
    return out;
}

ImagePtr GrungeOperator::decals(Engine& e, ImagePtr const& src, grunge::TextureList const& list, Box const& box,
                                bool own) const {
    ImagePtr const out = stageImage(e, src, box, own);
    if (box.isEmpty()) return out;
    if (e.type() == Engine::kType_OpenCL) {
        auto const& records = list.records;
        std::size_t const bytes = records.size() * sizeof(grunge::TextureInfo);
        auto* ocl = dynamic_cast<OclEngine*>(&e);
        if (!ocl) fail("the decal list goes to the OpenCL engine only");
        boost::intrusive_ptr<Buffer> const buffer = e.createBuffer(bytes, CL_MEM_READ_ONLY);
        cl_int const status =
            clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, bytes, records.data(), 0, nullptr, nullptr);
        if (status != CL_SUCCESS) throw ocl::Exception(status, std::string(kName) + ": clEnqueueWriteBuffer");
        ImagePtr const atlas = e.ready(list.atlas);
        ocl::Kernel::Runner(kit::kernel(kName, e, "grunge.textureMap"))
            .args(*src, *atlas, *out, buffer, int(records.size()))
            .execute(box);
        return out;
    }
    grunge::stampDecals(*src, list, *out, box);  // in place when out is src
    return out;
}

ImagePtr GrungeOperator::scratches(Engine& e, ImagePtr const& src, Scratch const& s, Box const& box, bool own) const {
    ImagePtr const out = stageImage(e, src, box, own);
    bool const inPlace = out == src;
    if (box.isEmpty()) return out;
    if (e.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(kName, e, "grunge.scratches"))
            .args(*src, *out, s.size, s.scale, s.by, s.time, s.roughness, s.width, s.length, s.color)
            .execute(box);
        return out;
    }
    std::vector<ScratchColumn> columns(std::size_t(box.width()));
    for (int x = box.x0; x < box.x1; ++x) columns[std::size_t(x - box.x0)] = scratchColumn(s, x);
    // The runs of unmarked columns (most of them), where the pixels are the input's, are copied.
    std::vector<int> runs;  // pairs of first and end column of marked runs
    for (int x = box.x0; x < box.x1; ++x) {
        bool const marked = columns[std::size_t(x - box.x0)].marked;
        if (marked && (runs.empty() || runs.back() != x)) runs.push_back(x), runs.push_back(x + 1);
        else if (marked) runs.back() = x + 1;
    }
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        Pixel const* in = reinterpret_cast<Pixel const*>(src->pixel(box.x0, y));
        Pixel* o = reinterpret_cast<Pixel*>(out->pixel(box.x0, y));
        int x = box.x0;
        for (std::size_t r = 0; r <= runs.size(); r += 2) {
            int const to = r < runs.size() ? runs[r] : box.x1;
            if (!inPlace) std::copy(in + (x - box.x0), in + (to - box.x0), o + (x - box.x0));
            if (r == runs.size()) break;
            for (x = to; x < runs[r + 1]; ++x)
                o[x - box.x0] = scratchPixel(s, columns[std::size_t(x - box.x0)], x, y, in[x - box.x0]);
        }
    });
    return out;
}

bool GrungeOperator::eval(ID const& id, InputContext const& in, EvalContext& ctx) const {
    Engine* engine = evalSource(in, ctx);
    if (!engine) return false;  // no input, no output
    Engine& e = *engine;
    Params const p = params(in);
    OutputContext const& out = ctx.output;
    bool const all = id == kit::kOutputId;

    ImagePtr cur = e.ready(ctx.image);
    if (cur->channelMask != Image::kChannelMask_RGBA || cur->format != Image::kFormat_Float)
        cur = e.convert(cur, Image::kFormat_Float, Image::kChannelMask_RGBA);
    Box const box = kit::regionOf(out.roi, cur->dod).intersect(cur->dod);
    ctx.image = cur;
    auto current = [&]() {
        if (!ctx.image) fail("a stage gave no picture");
        cur = e.ready(ctx.image);
        return cur;
    };

    float const F = animationTime(p, out);
    grunge::Random random(std::uint32_t(std::int32_t(std::fmod(F, 32768.0f))));
    float const ox = random.fraction() * 20.0f - 10.0f, oy = random.fraction() * 20.0f - 10.0f;
    float const rate = out.frameRate != 0.0 ? float(out.frameRate) : 24.0f;

    if (weaves(p)) {
        weavePass(p, in, out, F).input(cur).run(ctx);
        current();
    }
    if (p.flickerAmount != 0.0f) {
        float const t = F / (rate / (p.flickerSpeed / 100.0f));
        float const n = PerlinNoise().noise(t, 0, 0);
        brightness_(in, {.brightness = (n - 0.5f) * (p.flickerAmount / 100.0f) + 1.0f}).input(cur).run(ctx);
        current();
    }
    // Whether cur is a picture this eval made (the stages below then change it in place).
    bool owned = false;
    auto matteLayer = [&](ops::FractalNoise::Params const& noise, Pixel colour, float clip) {
        if (ImagePtr const fused = noiseMatte(e, cur, noise, out.size, colour, box, clip, owned)) return fused;
        EvalContext c = kit::childEval(ctx, box);
        fractal_(in, noise).run(c);
        if (!c.image) fail("the noise gave no matte");
        return blendMatte(e, cur, e.ready(c.image), colour, box, clip, owned);
    };
    if ((all && p.dirtOpacity != 0.0f) || id == kDirt) {
        ImagePtr const dirt = matteLayer({.scale = 100.0f - (p.dirtSize / 100.0f * 60.0f + 25.0f),
                                          .biasX = ox,
                                          .biasY = oy,
                                          .lacunarity = 6.84f,
                                          .octaves = 3.3f,
                                          .amplitude = p.dirtAmount / 100.0f * 0.45f + 0.55f},
                                         layer(p.dirtType, p.dirtOpacity / 100.0f), 0.8f);
        ctx.image = cur = dirt;
        owned = true;
        if (id == kDirt) return true;
    }
    if ((all && p.splotchOpacity != 0.0f) || id == kSplotches) {
        ImagePtr const splotches = matteLayer({.scale = (1.0f - p.splotchSize / 100.0f) * 3.0f + 3.0f,
                                               .biasX = ox,
                                               .biasY = oy,
                                               .lacunarity = 3.6f,
                                               .increment = 0.65f,
                                               .octaves = 3.3f,
                                               .amplitude = p.splotchAmount / 100.0f * 0.25f + 0.25f},
                                              layer(p.splotchType, p.splotchOpacity / 100.0f), 0.0f);
        ctx.image = cur = splotches;
        owned = true;
        if (id == kSplotches) return true;
    }

    // Hairs and stains: three draws whatever the settings, two more and five per decal when any
    // decal is placed.
    float const hO = p.hairOpacity / 100.0f, sO = p.stainOpacity / 100.0f;
    float const u3 = random.fraction(), u4 = random.fraction(), u5 = random.fraction();
    bool const decalOutput = id == kHair || id == kStains;
    if ((all && (hO != 0.0f || sO != 0.0f)) || decalOutput) {
        grunge::TextureList list;
        if (ResourceManager const* resources = out.resources)
            list.atlas = resources->loadImage(resources->buildPath(String("$(IMAGES)/Grunge/Grunge.fxi")), grunge::kAtlasSize,
                                              Image::kChannelMask_A);
        if (char const* problem = grunge::atlasProblem(list.atlas.get())) {
            logOnce(problem);
            list.atlas = nullptr;
        }
        bool const atlas = list.atlas != nullptr;
        Pixel hair = layer(p.hairType, hO * 0.5f), stain = layer(p.stainType, sO);
        if (id == kHair) stain.a = 0.0f;
        if (id == kStains) hair.a = 0.0f;
        int const nS = sO != 0.0f && atlas ? int(p.stainAmount / 100.0f * u3 * 12.0f) + 2 : 0;
        int const nH1 = hO != 0.0f && atlas ? int(u4 * 20.0f * p.hairAmount / 100.0f + 0.5f) + 1 : 0;
        int const nH2 = hO != 0.0f && atlas ? int(p.hairAmount / 100.0f * u5 * 5.0f + 0.5f) + 1 : 0;
        if (nS + nH1 + nH2 == 0) {
            if (decalOutput) return true;
        } else {
            float const h = p.hairSize / 100.0f, s = p.stainSize / 100.0f;
            float const fH = h / 3.0f + (1.5f * h - h / 3.0f) * random.fraction();
            float const fS = s + s * random.fraction();
            list.width = float(out.size.width);
            list.height = float(out.size.height);
            list.origin = out.origin;
            grunge::addTextures(list, random, nS, 0, 14, stain, fS);
            grunge::addTextures(list, random, nH1, 14, 8, hair, fH);
            grunge::addTextures(list, random, nH2, 22, 4, hair, fH);
            ctx.image = cur = decals(e, cur, list, box, owned);
            owned = true;
            if (decalOutput) return true;
        }
    }

    if ((all && p.scratchOpacity != 0.0f) || id == kScratches) {
        float const w = float(out.size.width), h = float(out.size.height);
        Scratch const s{Point2D{w, h},
                        (p.scratchAmount / 100.0f + 0.05f) * 10.0f,
                        F / ((101.0f - p.scratchVariance) * 10000.0f / 100.0f),
                        F,
                        p.scratchRoughness / 100.0f,
                        p.scratchWidth / 1920.0f * w * out.pixelAspect,
                        p.scratchLength / 100.0f,
                        layer(p.scratchType, p.scratchOpacity / 100.0f)};
        ctx.image = cur = scratches(e, cur, s, box, owned);
        if (id == kScratches) return true;
    }

    if ((all && p.vignetteOpacity != 0.0f) || id == kVignette) {
        // The shape's softness is a recursive blur: drawn over the whole frame, so that tiles agree.
        ScopedInputContextDelegate scoped(kVignette, in);
        EvalContext c = kit::childEval(ctx, Box(0, 0, out.size.width, out.size.height));
        OpAdapter::ExecContext(vignette_, scoped).setInput(kit::kInputId, cur).evalOp(kit::kOutputId, c);
        if (!c.image) fail("the vignette gave no matte");
        if (id == kVignette) {
            ctx.image = c.image;
            return true;
        }
        colour_(in, {.opacity = p.vignetteOpacity, .color = p.vignetteColor, .invert = true})
            .input(cur)
            .input(ID("matte"), c.image)
            .run(ctx);
        current();
    }

    if (p.grain || id == kGrain) {
        grain_(in).input(cur).run(ctx);
        current();
    }
    ctx.image = cur;
    return true;
}

kit::Registration<GrungeOperator> const registration("Grunge", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_grunge
