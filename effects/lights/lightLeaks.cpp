// "lightLeaks": up to four soft, coloured, noise-textured light shapes ("generators") painted into
// a leak layer that is glowed, blurred, colour-adjusted and flickered as a whole and blended over
// the source. Dissolve transitions create it by identifier too.
//
// Parameters: the effect-wide groups "geometry" and "stylize", the blend, then generators 1 to 4,
// each an "Enable Generator N" check box ("generator.N.enable") above its group "generator.N",
// whose parameters are declared under the scope "generator.N". Generator 1's defaults make a
// visible leak; generators 2 to 4 start switched off with neutral defaults.
//
// UI: a generator's parameters are enabled while its check box is on; its four shape parameters
// ("viewShape", "shapeWidth", "shapeHeight", "fade") only while its shape is not "None". The check
// boxes themselves stay enabled.
//
// Render, over the request within the straight source S: "fill" clears a transparent layer; each
// enabled generator adds ("alphaComposite" mode Add) its light: "perlinNoise" sampled in the
// generator's shape space, masked by a parabola or an ellipse, turned into colour by a three-colour
// ramp and blurred ("pyramidBlur"); the layer is then glowed ("filmGlow"), blurred, hue- and
// saturation-shifted, multiplied by an exposure that flickers over time (Catmull-Rom through
// Philox values), blended over S ("alphaComposite" with the blend mode) and, for generators whose
// shape is previewed, the white outlines are laid over the result.
//
// On the CPU an unblurred generator's ramp and add are one pass over the noise and the layer (the
// composite's rows, ops/composite/compositeRows.h: the same bits), the layer is filled only when a
// picture of it must be read before any such pass, and the exposure is applied as the blend's rows
// read the layer. A layer blur of 32 blocks of 2, 4 or 8 pixels or more works on the frame's grid of
// such blocks (LeakLayerBlur.h): the blocks' means blurred, read back bilinearly as the blend's
// rows read the layer (a picture of it where the hue and saturation or a plain blend read one);
// within 1e-4 of the full-resolution blur. OpenCL blurs at full resolution.
//
// Regions: the layer is made over the request widened by what the blurs and the glow read (asked
// through the children), so tiles equal the whole frame; the output covers the request within S.
// Engines: the kernels of program "lightLeaks" and the CPU rows take the same steps; they differ
// only where alpha is below 0.00001 (the CPU twins keep alpha there, the kernels zero the pixel).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/compositeRows.h"
#include "framework/Child.h"
#include "framework/Composite.h"
#include "framework/Kit.h"
#include "framework/Layers.h"
#include "framework/UiDefinition.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "imaging/Philox.h"
#include "imaging/ResampleFilter.h"
#include "ops/colour/fill.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/generator/perlinNoise.h"
#include "effects/filmlook/filmGlow.h"
#include "effects/lights/LeakLayerBlur.h"
#include "effects/lights/LeakPixels.h"
#include "effects/lights/LightLeaksParams.h"
#include "effects/lights/lightLeaks.h"

namespace fxx::op_lightLeaks {
namespace {

using namespace lightLeaks;

constexpr int kGenerators = 4;
// "generator.N".
ID generatorScope(int n) { return ID(ID("generator"), ID(std::to_string(n))); }

ID const kEnable("enable", -1, true);
ID const kShape("shape", -1, true);

// The parameters that only a drawn shape uses.
bool shapeDependent(ID const& suffix) {
    return suffix == ID("viewShape") || suffix == ID("shapeWidth") || suffix == ID("shapeHeight") || suffix == ID("fade");
}

// A menu value as a whole number: a number truncated, a boolean 0 or 1, anything else 0.
int wholeNumber(Value const& v) {
    switch (v.type()) {
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Float:
    case Value::kType_Double: return int(v.toDouble());
    case Value::kType_Bool: return v.toBool() ? 1 : 0;
    default: return 0;
    }
}


using kit::ImagePtr;
constexpr float kTwoPi = 6.2831855f;

// The effect-wide settings of one render, converted.
struct LeakSettings {
    Point2D position;
    float rotation = 0;  // turns
    Point2D scale;
    float opacity = 0, exposure = 0, hue = 0, saturation = 0;
    Point2D blur;
    float glowIntensity = 0, glowRadius = 0, glowThreshold = 0;
    float flickerAmount = 0, flickerRandomness = 0;
    float texturePhase = 0;
    std::int32_t seed = 0;
    bool useSourceAlpha = true;
};

// One generator's settings, converted; `matrix` takes a pixel to its shape point.
struct GeneratorSettings {
    bool enable = false;
    int shape = 0;
    bool viewShape = false;
    Point2D shapeSize, position;
    float rotation = 0, fade = 0;
    Point2D scale;
    float threshold = 0;
    Pixel startColor, midColor, endColor;
    float midColorPos = 0, softness = 0, blur = 0, opacity = 0;
    float textureAmplitude = 0, textureOffset = 0, textureFrequency = 0;
    Point2D textureStretch;
    float textureDetail = 0;
    Matrix matrix;
};

// 0 ... 1 onto 0.108 ... 0.892 (0.79999995 is 0.9 - 0.1 in single precision).
float ramp(float percent) { return (0.79999995f * (percent / 100.0f) + 0.1f) * 0.98f + 0.01f; }

// The six numbers of the matrix that a kernel's xform reads: (m0, m4, m12, m1, m5, m13) times k.
cl_float8 xformOf(Matrix const& m, float k) {
    cl_float8 x{};
    float const v[6] = {m[0], m[4], m[12], m[1], m[5], m[13]};
    for (int i = 0; i < 6; ++i) x.s[i] = v[i] * k;
    return x;
}
cl_float2 float2Of(Point2D p) {
    cl_float2 v;
    v.s[0] = p.x;
    v.s[1] = p.y;
    return v;
}

// Whether a pass straightens what it reads: for unknown and premultiplied pictures.
bool straightens(Image const& image) {
    return image.alphaType == Image::ALPHA_UNKNOWN || image.alphaType == Image::ALPHA_PREMULT;
}
// After an adjustment that straightened, the picture says so.
void markStraight(Image& image) {
    if (straightens(image))
        image.alphaType = image.channelMask == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE;
}

// Runs body(x, y, pixel pointer) over the box of a float host image, in row bands.
template <class Body>
void eachPixel(char const* op, Image& image, Box const& box, Body const& body) {
    if (box.isEmpty()) return;
    int const channels = kit::pixels::channelsOf(op, image, box);
    kit::pixels::withChannels(channels, [&](auto c) {
        constexpr int C = decltype(c)::value;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* p = kit::pixels::at(image, C, box.x0, y);
            for (int x = box.x0; x < box.x1; ++x, p += C) {
                Pixel const v = body(x, y, kit::pixels::load<C>(p));
                kit::pixels::store<C>(p, v);
            }
        });
    });
}

// The exposure factor of the flicker at this time.
float exposureFactor(LeakSettings const& s, double speedIntegral) {
    float const T = 2.0f * float(speedIntegral);
    std::uint64_t const n = std::uint64_t(T);
    float f = std::fmod(T, 1.0f);
    if (f < 0) f += 1.0f;
    std::uint64_t const base = std::uint64_t(std::int64_t(s.seed)) | 0x23408867264ull;
    float P[4];
    for (int i = 0; i < 4; ++i) {
        std::uint64_t const k = n - 1 + std::uint64_t(i);
        float const R = PhiloxRandFloatBipolar(std::uint64_t(base + k));
        float const sk = (k % 2 == 0) ? -1.0f : 1.0f;
        P[i] = (R - sk) * s.flickerRandomness + sk;
    }
    float const c = catmullRomSpline(f, 4, P);
    float const x = std::clamp(s.exposure + c * s.flickerAmount, -1.0f, 1.0f);
    if (x > 0) {
        float const b = 0.075f * x;
        return 1.0f + 4.0f * b / ((b + b) + (1.0f - x - 0.075f));
    }
    return 1.0f + 0.9f * x;
}

class LightLeaksUi : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        ID const last = id.lastSuffix();
        if (last == kEnable) {
            ctx.update(ID(id.lastBase(), ID("*")));
            return;
        }
        if (id.baseLevel(1) != ID("generator")) {
            UiDefinition::changed(id, ctx);
            return;
        }
        if (last == kShape)
            for (char const* s : {"viewShape", "shapeWidth", "shapeHeight", "fade"}) ctx.update(ID(id.lastBase(), ID(s)));
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id.baseLevel(1) != ID("generator")) {
            UiDefinition::update(id, ctx);
            return;
        }
        ID const last = id.lastSuffix();
        if (last == ID("*")) return;
        bool enabled = true;
        if (last != kEnable) {
            ID const scope = id.lastBase();
            enabled = ctx.getParam(ID(scope, kEnable)).toBool();
            if (shapeDependent(last)) enabled = enabled && wholeNumber(ctx.getParam(ID(scope, kShape))) != 0;
        }
        ctx.setEnabled(id, enabled);
    }
};

class LightLeaksOperator : public kit::Composite<LightLeaksOperator, Params> {
public:
    static constexpr auto& kName = ops::LightLeaks::kName;
    static inline kit::Decl<Params> const& kDecl = effectDecl();

    UiDefinition const* uiDef() const override {
        static LightLeaksUi const ui;
        return &ui;
    }

    auto innerChildren() { return std::tie(alphaComposite_, perlinNoise_, fill_, filmGlow_, pyramidBlur_); }

    // The generators: each check box above its group, the group's parameters under its scope.
    void initChildren(InitContext& ctx) {
        for (int n = 1; n <= kGenerators; ++n) {
            std::string const number = std::to_string(n);
            ID const scope = generatorScope(n);
            Operator::ScopedInitContextDelegate scoped(scope, ctx, true);
            scoped.addParameter(kEnable, ParamDef::boolean(n == 1, ParamDef::kFlag_ReportChanges)
                                             .setLabel(String("Enable Generator " + number)));
            ctx.beginGroup(scope, String("Generator " + number), kCollapsed);
            generatorDecl(n).declare(scoped);
            ctx.endGroup();
        }
    }

    // The source is asked for the request widened by what the blurs and the glow read; the request
    // stays as asked.
    static constexpr bool kKeepsRequest = true;
    // The blend may write over the source where nothing else holds it (exposedBlend).
    static constexpr bool kHandsSourceOn = true;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return layerBox(p, in, out, roi);
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        InputContext const& in = s.in;
        EvalContext& ctx = s.ctx;
        Engine* const engine = &s.engine;
        ImagePtr const& S = s.src;

        // The region written: the request within S; the layer: that region widened by what the
        // later stages read, within S.
        Box request = ctx.output.roi;
        if (!request.isEmpty() && !S->dod.isEmpty()) request = request.intersect(S->dod);
        else if (request.isEmpty()) request = S->dod;
        Box work = layerBox(p, in, ctx.output, request);
        if (!S->dod.isEmpty()) work = work.intersect(S->dod);
        ctx.output.roi = work;

        LeakSettings const leak = leakSettings(p, in, ctx.output);

        // The layer starts transparent: made by "fill" only when a pass must read it as a picture
        // (a blurred generator's add, or no generator at all); the unblurred generators' adds read
        // its zeros as the composite's rows read the filled picture's.
        EvalContext const blank = ctx;
        ctx.image = nullptr;
        // A wide layer blur on the CPU works on the frame's coarser grid (LeakLayerBlur.h); its
        // result is read back at full resolution as the blend's rows read the layer, or made a
        // picture where a later pass needs one. A sole unblurred generator's rows go onto that
        // grid as they are made, with no layer at full resolution.
        bool const blurs = leak.blur.x >= 0.0001f || leak.blur.y >= 0.0001f;
        Point2D const radius = blurs ? layerBlur(leak, ctx.output) : Point2D{};
        std::optional<Coarse> const coarse = soleGeneratorCoarse(leak, in, ctx.output, radius, S->dod);
        std::optional<ReducedLayer> reduced;
        for (int n = 1; n <= kGenerators; ++n) renderGenerator(leak, n, in, blank, S, ctx, coarse ? &*coarse : nullptr, reduced);
        if (!reduced) {
            if (!ctx.image) clearLayer(in, blank, S, ctx);
            // The glow straightens the layer itself (on the CPU as its rows read it).
            if (leak.glowIntensity >= 0.0001f) filmGlow_(in).params(glowValues(leak)).input(ctx.image).run(ctx);
            if (blurs) {
                reduced = coarseBlur(*engine, ctx.image, radius, S->dod, ctx.output);
                if (!reduced) blurPass(in, radius).input(ctx.image).run(ctx);
            }
        }
        bool const hueSat = leak.hue != 0.0f || leak.saturation != 0.0f || std::isnan(leak.hue) || std::isnan(leak.saturation);
        bool const exposes = !(leak.exposure < 0.0001f && leak.flickerAmount < 0.0001f);
        if (reduced && (hueSat || !exposes)) ctx.image = upsampled(*engine, *std::exchange(reduced, std::nullopt), *S);
        if (!ctx.image && !reduced) fail("the leak layer is missing");
        ImagePtr layer = ctx.image ? engine->ready(ctx.image) : nullptr;
        if (hueSat) adjustHueSat(*engine, *layer, work, leak.hue, leak.saturation);
        ops::AlphaComposite::Params const blend{.mode = p.applyMode,
                                                .opacity = leak.opacity * 100.0f,
                                                .mix = p.applyMix / 100.0f * 100.0f,
                                                .useBackgroundAlpha = leak.useSourceAlpha};
        if (exposes) {
            double const t = in.integratePercentParam(ID("flickerSpeed"), ctx.output, InputContext::kRate_PerSecond);
            float const F = exposureFactor(leak, t);
            ctx.output.roi = request;
            // On the CPU the exposure as the blend's rows read the layer, not a pass of its own.
            if (ImagePtr const blended = exposedBlend(*engine, layer, reduced ? &*reduced : nullptr, S, blend, F, ctx.output)) {
                ctx.image = blended;
                preview(leak, in, ctx);
                return;
            }
            if (reduced) layer = upsampled(*engine, *reduced, *S);
            adjustExposure(*engine, *layer, work, F);
        }

        ctx.output.roi = request;
        alphaComposite_(in, blend).input(ID("background"), S).input(ID("foreground"), layer).run(ctx);
        preview(leak, in, ctx);
    }

private:
    // The coarse grid a sole generator's rows go onto as they are made: on the CPU, a layer blur
    // that takes a grid (LeakLayerBlur.h), no glow, exactly one generator that renders and it unblurred.
    struct Coarse {
        int factor;
        Point2D radius;
        bool premultiply;  // as "pyramidBlur" would premultiply the straight layer
    };
    std::optional<Coarse> soleGeneratorCoarse(LeakSettings const& leak, InputContext const& in, OutputContext const& out,
                                              Point2D const& radius, Box const& frame) const {
        if (out.engine->type() != Engine::kType_CPU || leak.glowIntensity >= 0.0001f || !(radius.x > 0 || radius.y > 0))
            return std::nullopt;
        int const f = layerReduction(radius, frame);
        if (f == 1) return std::nullopt;
        int renders = 0;
        for (int n = 1; n <= kGenerators; ++n) {
            GeneratorSettings const g = readGeneratorSettings(in, out, n, leak);
            if (!g.enable || (g.viewShape && g.shape != 0)) continue;
            if (++renders > 1 || g.blur >= 0.0001f) return std::nullopt;
        }
        if (renders != 1) return std::nullopt;
        return Coarse{f, radius, kit::detail::premultiplies(kit::AlphaRule::Premultiplied, out)};
    }

    // The sole generator's ramp added onto the transparent layer, row by row onto the coarse
    // grid. Where the blur premultiplies it, the ramp's premultiplied colour is what the add
    // (which straightens it) and the premultiplication give back, within their rounding: it is
    // taken as it is. Else rampAdded's rows, the same bits.
    static ReducedLayer rampReduced(GeneratorSettings const& g, Image const& noise, Coarse const& c, Engine& engine,
                                    OutputContext const& out, Box const& box) {
        Image::AlphaType const alpha = c.premultiply ? Image::ALPHA_PREMULT : Image::ALPHA_STRAIGHT;
        Image::Descriptor const d{out.size, Image::kFormat_Float, Image::kChannelMask_RGBA, alpha, box};
        ops::NormalRow const how = ops::normalRowOf({.mode = kit::BlendMode::Add}, out.straightAlpha(), false, false);
        kit::detail::LayerRows const rows(kName, kit::pixelsOf(noise), box);
        int const n = box.width();
        bool const premultiplied = c.premultiply;
        return reducedBlur(engine, box, d, c.factor, c.radius, false, [&](int y, float* scratch) {
            thread_local std::vector<float> gathered, colour, zeros;
            std::size_t const floats = std::size_t(n) * 4;
            if (gathered.size() < floats) gathered.resize(floats);
            if (colour.size() < floats) colour.resize(floats);
            if (zeros.size() < floats) zeros.assign(floats, 0.0f);
            float const* const values = rows.row(y, gathered.data(), zeros.data());
            if (premultiplied) {
                rampRow(g, values, scratch, n);
                return static_cast<float const*>(scratch);
            }
            rampRow(g, values, colour.data(), n);
            ops::alphaCompositeRow(kit::BlendMode::Add, colour.data(), zeros.data(), scratch, n, how);
            return static_cast<float const*>(scratch);
        });
    }

    // The layer's blur on the frame's coarser grid where it takes one (on the CPU, a float RGBA
    // host layer, the frame's edges on the grid), else none. The means are premultiplied where
    // "pyramidBlur" would premultiply the layer before blurring it.
    static std::optional<ReducedLayer> coarseBlur(Engine& engine, ImagePtr const& image, Point2D const& radius,
                                                  Box const& frame, OutputContext const& out) {
        if (engine.type() != Engine::kType_CPU || !image || !kit::hostFloatRGBA(*image) || image->dod.isEmpty() ||
            dynamic_cast<kit::StraightView const*>(image.get()))
            return std::nullopt;
        int const f = layerReduction(radius, frame);
        if (f == 1) return std::nullopt;
        bool const premultiply = kit::detail::premultiplies(kit::AlphaRule::Premultiplied, out) &&
                                 (image->alphaType == Image::ALPHA_STRAIGHT || image->alphaType == Image::ALPHA_UNKNOWN);
        return reducedBlur(engine, *image, f, radius, premultiply);
    }

    // The pyramid blur of `radius` pixels.
    kit::Pass blurPass(InputContext const& in, Point2D radius) const {
        return pyramidBlur_(in, {.radius = radius, .autoScale = false});
    }

    // The film glow at the leak's intensity, radius and threshold (its glow values are its glow
    // pass's, which it shows as its own).
    static ValueMap glowValues(LeakSettings const& leak) {
        return kit::Typed<ops::FilmGlowSub>::changes(
            {}, {.intensity = leak.glowIntensity * 100.0f, .radius = leak.glowRadius, .threshold = leak.glowThreshold * 100.0f});
    }

    // The request widened by what the layer blur, the glow and the generators' blurs read.
    Box layerBox(Params const& p, InputContext const& in, OutputContext const& out, Box const& roi) const {
        if (roi.isEmpty() || roi.isInfinite()) return roi;
        LeakSettings const leak = leakSettings(p, in, out, false);
        OutputContext request = out;
        request.roi = roi;
        if (leak.blur.x >= 0.0001f || leak.blur.y >= 0.0001f) {
            Point2D const r = layerBlur(leak, out);
            Box const roi = request.roi;
            request.roi = blurPass(in, r).reads(request, roi);
            // The coarse grid's blur, if it is taken, reads a little farther.
            if (int const f = gridFactor(r); f > 1 && !roi.isInfinite())
                request.roi = request.roi.unite(roi.grown(reducedReach(r.x, f), reducedReach(r.y, f)));
        }
        if (leak.glowIntensity >= 0.0001f) {
            request.roi = filmGlow_(in).params(glowValues(leak)).reads(request, request.roi);
        }
        Box layer = request.roi;
        for (int n = 1; n <= kGenerators; ++n) {
            GeneratorSettings const g = readGeneratorSettings(in, out, n, leak);
            if (!g.enable || (g.viewShape && g.shape != 0) || g.blur < 0.0001f) continue;
            layer = layer.unite(blurPass(in, generatorBlur(g, out)).reads(request, request.roi));
        }
        return layer;
    }

    static LeakSettings leakSettings(Params const& p, InputContext const& in, OutputContext const& out, bool phase = true) {
        LeakSettings s;
        s.position = p.position;
        s.rotation = p.rotation / 360.0f;
        float const k = p.scale / 100.0f * 2.67f;
        s.scale = Point2D{p.scaleX / 100.0f * k, p.scaleY / 100.0f * k};
        s.opacity = p.opacity / 100.0f;
        s.exposure = p.exposure / 100.0f;
        s.hue = p.hue / 100.0f;
        s.saturation = p.saturation / 100.0f;
        s.blur = Point2D{p.blurX / 100.0f * (p.blur / 100.0f), p.blurY / 100.0f * (p.blur / 100.0f)};
        s.glowIntensity = p.glowIntensity / 100.0f;
        s.glowRadius = p.glowRadius;
        s.glowThreshold = p.glowThreshold / 100.0f;
        s.flickerAmount = p.flickerAmount / 100.0f;
        s.flickerRandomness = p.flickerRandomness / 100.0f;
        if (phase) s.texturePhase = float(in.integratePercentParam(ID("mutationRate"), out, InputContext::kRate_PerSecond));
        s.seed = p.randomSeed.type() == Value::kType_Int ? p.randomSeed.toInt() : 0;
        s.useSourceAlpha = p.useSourceAlpha;
        return s;
    }

    // The layer blur in pixels: 0.93 of the frame height at 100 %, x corrected for pixel aspect
    // and unequal render scales.
    static Point2D layerBlur(LeakSettings const& s, OutputContext const& out) {
        float const H = float(out.size.height);
        float const bx = s.blur.x * 1000.0f / 1000.0f, by = s.blur.y * 1000.0f / 1000.0f;
        return Point2D{bx * H * 0.93f / out.pixelAspect * out.downsample.x / out.downsample.y, by * H * 0.93f};
    }
    static Point2D generatorBlur(GeneratorSettings const& g, OutputContext const& out) {
        float const ry = float(out.size.height) * g.blur * 0.93f;
        return Point2D{ry * out.downsample.x / (out.pixelAspect * out.downsample.y), ry};
    }

    // The transform from output pixels to the generator's shape space.
    static Matrix buildShapeMatrix(GeneratorSettings const& g, LeakSettings const& e, OutputContext const& out) {
        float const W = float(out.size.width), H = float(out.size.height);
        float const k = out.downsample.x / (out.pixelAspect * out.downsample.y);
        Matrix m;
        m.scale(Point4D{4.0f / g.scale.x, 4.0f / g.scale.y, 1, 1});
        m.rotate(-kTwoPi * g.rotation);
        m.translate(Point4D{-g.position.x, -g.position.y, 0, 0});
        m.scale(Point4D{1.0f / (H * k * e.scale.x), 1.0f / (H * e.scale.y), 1, 1});
        m.rotate(-kTwoPi * e.rotation);
        m.translate(Point4D{-(e.position.x + 0.5f) * W, -(e.position.y + 0.5f) * H, 0, 0});
        return m;
    }

    static GeneratorSettings readGeneratorSettings(InputContext const& in, OutputContext const& out, int n,
                                                   LeakSettings const& leak) {
        Operator::ScopedInputContextDelegate const scoped(generatorScope(n), in);
        Generator const p = generatorDecl(n).read(scoped, kName);
        Value const enable = scoped.getParam(kEnable);
        GeneratorSettings g;
        g.enable = enable.type() == Value::kType_None ? n == 1 : enable.toBool();
        g.shape = wholeNumber(p.shape);
        g.viewShape = p.viewShape;
        g.shapeSize = Point2D{1.0f / std::max(0.001f, p.shapeWidth / 100.0f), 1.0f / std::max(0.001f, p.shapeHeight / 100.0f)};
        g.position = Point2D{p.posX / 100.0f, p.posY / 100.0f};
        g.rotation = p.rotation / 360.0f;
        g.scale = Point2D{p.scaleX / 100.0f * (p.scale / 100.0f), p.scaleY / 100.0f * (p.scale / 100.0f)};
        g.threshold = ramp(p.threshold);
        g.startColor = p.startColor;
        g.midColor = p.midColor;
        g.endColor = p.endColor;
        g.midColorPos = ramp(p.midColorPos);
        float const soft = 0.98f * (p.softness / 100.0f) + 0.01f;
        g.softness = soft * soft;
        g.blur = p.blur / 100.0f;
        g.opacity = p.opacity / 100.0f;
        g.textureAmplitude = p.textureAmplitude / 100.0f;
        g.textureOffset = p.textureOffset / 100.0f;
        g.textureFrequency = p.textureFrequency / 100.0f * 19.9f + 0.1f;
        float const a = p.textureAspect / 100.0f;
        g.textureStretch = Point2D{a <= 0.5f ? 1.0f : (a - 0.5f) * 19.0f + 1.0f, a < 0.5f ? (0.5f - a) * 19.0f + 1.0f : 1.0f};
        g.textureDetail = p.textureDetail / 100.0f;
        g.matrix = buildShapeMatrix(g, leak, out);
        // The fade never falls below a twentieth of a pixel's size in shape space.
        Point2D const P = g.matrix.transform(Point2D{0, 0}), Px = g.matrix.transform(Point2D{1, 0}),
                      Py = g.matrix.transform(Point2D{0, 1});
        float const D = std::max({std::fabs(Px.x - P.x), std::fabs(Px.y - P.y), std::fabs(Py.x - P.x), std::fabs(Py.y - P.y)});
        g.fade = 0.5f * std::max(p.fade / 100.0f, 0.1f * D);
        return g;
    }

    // The transparent layer over the work box (blank: the context the layer is made in).
    void clearLayer(InputContext const& in, EvalContext const& blank, ImagePtr const& S, EvalContext& ctx) const {
        EvalContext layer = blank;
        fill_(in, {.color = {0, 0, 0, 0}}).input(S).run(layer);
        ctx.image = layer.image;
    }

    // Adds generator n's light to the layer in the context (none yet: the transparent layer).
    void renderGenerator(LeakSettings const& leak, int n, InputContext const& in, EvalContext const& blank,
                         ImagePtr const& S, EvalContext& ctx, Coarse const* coarse, std::optional<ReducedLayer>& reduced) const {
        GeneratorSettings const g = readGeneratorSettings(in, ctx.output, n, leak);
        if (!g.enable || (g.viewShape && g.shape != 0)) return;
        Engine& engine = *ctx.output.engine;
        Box const box = ctx.output.roi;

        // Noise sampled at (f t.x u, f t.y v, phase) for the shape point (u, v).
        Matrix m = g.matrix;
        float const fx = g.textureFrequency * g.textureStretch.x, fy = g.textureFrequency * g.textureStretch.y;
        for (int k : {0, 4, 8, 12}) m[k] *= fx;
        for (int k : {1, 5, 9, 13}) m[k] *= fy;
        std::int32_t const seed = std::int32_t(std::uint32_t(n) * 65536u + std::uint32_t(leak.seed) + 0xCAFEBEEFu);
        EvalContext noise = ctx;
        perlinNoise_(in, {.transform = m,
                          .detail = g.textureDetail * 100.0f,
                          .zpos = leak.texturePhase,
                          .amplitude = g.textureAmplitude * 100.0f,
                          .offset = g.textureOffset * 100.0f,
                          .seed = seed,
                          .center = {0, 0}})
            .run(noise);
        if (!noise.image) fail("the noise gave no picture");
        ImagePtr const N = engine.ready(noise.image);

        if (g.shape == 1 || g.shape == 2) {
            if (engine.type() == Engine::kType_OpenCL) {
                char const* k = g.shape == 1 ? "lightLeaks.renderParabolaMask" : "lightLeaks.renderEllipseMask";
                ocl::Kernel::Runner(kit::kernel(kName, engine, k))
                    .args(N, N, xformOf(g.matrix, shapeFactor(g.shape)), float2Of(g.shapeSize), g.fade)
                    .executePadded(box);
            } else {
                float const factor = shapeFactor(g.shape);
                eachPixel(kName, *N, box, [&g, factor](int x, int y, Pixel v) {
                    Point2D const q = g.matrix.transform(Point2D{float(x), float(y)});
                    Point2D const pos{q.x * factor * g.shapeSize.x, q.y * factor * g.shapeSize.y};
                    float const value = v.r * shapeValue(g.shape, pos, g.fade);
                    return Pixel{value, value, value, value};
                });
            }
        }

        // Unblurred on the CPU, the ramp and the add in one pass, as "alphaComposite" adds them.
        if (coarse && !ctx.image && addsInRows(engine, *N, nullptr, box)) {
            reduced = rampReduced(g, *N, *coarse, engine, ctx.output, box);
            return;
        }
        if (g.blur < 0.0001f && addsInRows(engine, *N, ctx.image.get(), box)) {
            ctx.image = rampAdded(g, N, ctx.image.get(), engine, ctx.output, box);
            return;
        }
        if (!ctx.image) clearLayer(in, blank, S, ctx);
        ImagePtr const L = ctx.image;

        Image::Descriptor d{ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
        ImagePtr const colour = engine.create(d, Image::kType_Engine);
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "lightLeaks.renderNoisePixels"))
                .args(colour, N, g.midColorPos, g.threshold, g.startColor, g.midColor, g.endColor, g.opacity, g.softness)
                .executePadded(box);
        } else {
            rampPixels(g, *N, *colour, box);
        }
        ctx.image = colour;

        if (g.blur >= 0.0001f) {
            blurPass(in, generatorBlur(g, ctx.output)).input(ctx.image).run(ctx);
        }
        alphaComposite_(in, {.mode = kit::BlendMode::Add}).input(ID("background"), L).input(ID("foreground"), ctx.image).run(ctx);
    }

    // Whether the ramp and the add can run as one CPU pass over the box: host float pictures, the
    // noise and the layer (none: transparent) each covering the box, the layer four floats a pixel.
    static bool addsInRows(Engine const& engine, Image const& noise, Image const* layer, Box const& box) {
        bool const hostNoise = noise.type == Image::kType_Host && noise.data && noise.format == Image::kFormat_Float;
        if (engine.type() != Engine::kType_CPU || box.isEmpty() || !hostNoise || !noise.dod.contains(box)) return false;
        return !layer || (kit::hostFloatRGBA(*layer) && layer->dod.contains(box));
    }

    // The layer (null: transparent) plus generator g's ramp of the noise over the box, as
    // rampPixels and "alphaComposite" at "Add" over the same rows give it: the ramp of each run of
    // pixels mapImageRows hands (as rampPixels is handed them) added as the composite's rows add
    // it, in eight-pixel groups from the box's first column (the runs are multiples of eight but
    // the last of a row). The result is straight float RGBA over the box, as the composite's.
    // Onto the transparent layer the sum is written over the noise, which nothing reads after
    // (its fresh frame-sized pages are the costlier part of a pass), where it is such a picture.
    static ImagePtr rampAdded(GeneratorSettings const& g, ImagePtr const& N, Image const* layer, Engine& engine,
                              OutputContext const& out, Box const& box) {
        Image const& noise = *N;
        Image::Descriptor const d{out.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
        ImagePtr const sum = !layer && reusable(*N, d) ? N : engine.create(d, Image::kType_Engine);
        sum->alphaType = Image::ALPHA_STRAIGHT;
        struct Rule {
            GeneratorSettings const* g;
            ops::NormalRow how;
            bool layered;
        } const rule{&g, ops::normalRowOf({.mode = kit::BlendMode::Add}, out.straightAlpha(), false, layer && kit::isStraight(*layer)),
                     layer != nullptr};
        auto const row = [](void const* r, float const* const* in, float* o, int n) {
            Rule const& rule = *static_cast<Rule const*>(r);
            thread_local std::vector<float> colour, zeros;
            std::size_t const floats = std::size_t(n) * 4;
            if (colour.size() < floats) colour.resize(floats);
            rampRow(*rule.g, in[0], colour.data(), n);
            if (!rule.layered && zeros.size() < floats) zeros.assign(floats, 0.0f);
            ops::alphaCompositeRow(kit::BlendMode::Add, colour.data(), rule.layered ? in[1] : zeros.data(), o, n, rule.how);
        };
        if (layer) kit::detail::mapImageRows(kName, {&noise, layer}, *sum, box, row, &rule);
        else kit::detail::mapImageRows(kName, {&noise}, *sum, box, row, &rule);
        return sum;
    }

    // Whether a picture's pixels may take a result of this descriptor in their place: float RGBA
    // host pixels of its size over its box, whatever their alpha state.
    static bool reusable(Image const& image, Image::Descriptor d) {
        d.alphaType = image.alphaType;
        return kit::hostFloatRGBA(image) && !dynamic_cast<kit::StraightView const*>(&image) && image.descriptor() == d;
    }

    // The three-colour ramp of a noise value s (premultiplied by construction).
    static Pixel rampColour(GeneratorSettings const& g, float s) {
        float const n = std::max((s - g.threshold) / (1.0f - g.threshold), 0.0f);
        float const m = g.midColorPos;
        float const q = n < m ? 0.5f * (1.0f - (m - n) / m) : 0.5f + 0.5f * (n - m) / (1.0f - m);
        float const a = soften(1.0f - 1.5f * q, g.softness), e = soften(1.5f * q - 0.5f, g.softness);
        float const wS = a * a, wE = e * e, wM = 1.0f - (wS + wE);
        float const k = q * g.opacity;
        auto mix = [&](float st, float mi, float en) { return (st * wS + mi * wM + en * wE) * k; };
        return Pixel{mix(g.startColor.r, g.midColor.r, g.endColor.r), mix(g.startColor.g, g.midColor.g, g.endColor.g),
                     mix(g.startColor.b, g.midColor.b, g.endColor.b), std::clamp(q, 0.0f, 1.0f) * g.opacity};
    }

    // rampColour of the red of every pixel of src into dst over the box, four pixels at a time
    // with its operations in its order (the softening's constants made once, as each call makes
    // them alike), the rest one by one.
    static void rampPixels(GeneratorSettings const& g, Image const& src, Image& dst, Box const& box) {
        if (box.isEmpty()) return;
        auto const row = [](void const* rule, float const* const* in, float* out, int n) {
            rampRow(*static_cast<GeneratorSettings const*>(rule), in[0], out, n);
        };
        kit::detail::mapImageRows(kName, {&src}, dst, box, row, &g);
    }
    using Lane = float __attribute__((vector_size(16)));
    static constexpr int kLanes = 4;
    static Lane lane(float v) { return Lane{} + v; }
    static Lane clampUnit(Lane v) {
        Lane const zero = lane(0.0f), one = lane(1.0f);
        return v < zero ? zero : (one < v ? one : v);
    }
    static Lane softenLanes(Lane t, float w, float shift) {
        Lane const u = clampUnit(t * w + shift);
        return u * u * (3.0f - 2.0f * u);
    }
    static void rampRow(GeneratorSettings const& g, float const* s, float* out, int n) {
        float const w = 1.0f / (0.9f * g.softness + 0.1f), shift = 0.5f * (1.0f - w);
        float const m = g.midColorPos;
        int i = 0;
        for (; i + kLanes <= n; i += kLanes, s += 4 * kLanes, out += 4 * kLanes) {
            Lane v;
            for (int l = 0; l < kLanes; ++l) v[l] = s[4 * l];
            Lane const x = (v - g.threshold) / (1.0f - g.threshold);
            Lane const nn = x < lane(0.0f) ? lane(0.0f) : x;
            Lane const q = nn < lane(m) ? 0.5f * (1.0f - (m - nn) / m) : 0.5f + 0.5f * (nn - m) / (1.0f - m);
            Lane const a = softenLanes(1.0f - 1.5f * q, w, shift), e = softenLanes(1.5f * q - 0.5f, w, shift);
            Lane const wS = a * a, wE = e * e, wM = 1.0f - (wS + wE);
            Lane const k = q * g.opacity;
            Lane const r = (g.startColor.r * wS + g.midColor.r * wM + g.endColor.r * wE) * k;
            Lane const gr = (g.startColor.g * wS + g.midColor.g * wM + g.endColor.g * wE) * k;
            Lane const b = (g.startColor.b * wS + g.midColor.b * wM + g.endColor.b * wE) * k;
            Lane const al = clampUnit(q) * g.opacity;
            for (int l = 0; l < kLanes; ++l) {
                float* o = out + 4 * l;
                o[0] = r[l], o[1] = gr[l], o[2] = b[l], o[3] = al[l];
            }
        }
        for (; i < n; ++i, s += 4, out += 4) kit::pixels::store<4>(out, rampColour(g, s[0]));
    }

    static void adjustHueSat(Engine& engine, Image& layer, Box const& box, float hue, float sat) {
        bool const straighten = straightens(layer);
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "lightLeaks.adjustHueSat"))
                .args(layer, layer, hue, sat, 0, int(straighten))
                .executePadded(box);
        } else {
            // Straight colour in, premultiplied by the same alpha out: hue and saturation do not
            // change when the colour is scaled, and value scales with it.
            eachPixel(kName, layer, box, [=](int, int, Pixel p) {
                if (straighten) p = straightened(p);
                if (p.a < kAlphaFloor) return Pixel{0, 0, 0, 0};
                Pixel const s = straightened(p);
                Pixel hsv = rgb2hsv(s);
                hsv.r += hue;
                hsv.g = sat >= 0 ? 1.0f - (1.0f - hsv.g) * (1.0f - sat) : hsv.g * (1.0f + sat);
                Pixel const o = hsv2rgb(hsv);
                return Pixel{o.r * p.a, o.g * p.a, o.b * p.a, p.a};
            });
        }
        markStraight(layer);
    }

    // The layer times the exposure F (straightened first where adjustExposure straightens it)
    // blended over S as "alphaComposite" with `blend` blends them, in one CPU pass over the blend's
    // region: the exposure's arithmetic on each row of the layer, then the composite's rows
    // (ops/composite/compositeRows.h) over the whole row as the child's rows take it. Null where
    // the child does more than its rows (another engine, pictures it would convert, a layer handed
    // on, the mode "None") or the pictures do not cover the region.
    static ImagePtr exposedBlend(Engine& engine, ImagePtr const& layer, ReducedLayer const* reduced, ImagePtr const& S,
                                 ops::AlphaComposite::Params const& blend, float F, OutputContext const& out) {
        int const mode = int(blend.mode);
        Image const* const model = reduced ? reduced->means.get() : layer.get();
        if (engine.type() != Engine::kType_CPU || !model || !S || !kit::hostFloatRGBA(*model) || !kit::hostFloatRGBA(*S) ||
            dynamic_cast<kit::StraightView const*>(S.get()) || dynamic_cast<kit::StraightView const*>(model) ||
            !(blend.opacity * 0.01f >= 0.001f) || mode <= int(kit::BlendMode::None) || mode > int(kit::BlendMode::Stencil))
            return nullptr;
        Box const layerBox = reduced ? reduced->full : layer->dod;
        Box const united = layerBox.unite(S->dod);
        Box const box = kit::regionOf(out.roi, united).intersect(united);
        if (box.isEmpty() || !layerBox.contains(box) || !S->dod.contains(box)) return nullptr;
        bool const straighten = straightens(*model);
        bool const layerStraight = straighten || kit::isStraight(*model);
        Image::Descriptor const d{out.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
        // Read from the coarse grid, the full-resolution layer (ours, not the source) is free to
        // take the result; else the source, where this render holds it alone (each row of it is
        // read before the composite's rows write over it).
        bool const overLayer = reduced && layer && layer != S && reusable(*layer, d);
        bool const overSource = reduced && !overLayer && S->referenceCount() == 1 && reusable(*S, d);
        ImagePtr const result = overLayer ? layer : overSource ? S : engine.create(d, Image::kType_Engine);
        result->alphaType = Image::ALPHA_STRAIGHT;
        struct Rule {
            kit::BlendMode mode;
            ops::NormalRow how;
            float F;
            bool straighten;  // the layer straightened before its exposure
        } const rule{blend.mode, ops::normalRowOf(blend, out.straightAlpha(), layerStraight, kit::isStraight(*S)), F, straighten};
        if (reduced) {
            // The layer's rows read back from the coarse grid, then as below.
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                thread_local std::vector<float> exposed;
                std::size_t const floats = std::size_t(box.width()) * 4;
                if (exposed.size() < floats) exposed.resize(floats);
                upsampledRow(*reduced, y, box.x0, box.width(), exposed.data());
                for (std::size_t i = 0; i < floats; i += 4)
                    kit::pixels::store<4>(&exposed[i], exposedPixel(kit::pixels::load<4>(&exposed[i]), F, straighten));
                ops::alphaCompositeRow(rule.mode, exposed.data(), kit::pixels::at(*S, 4, box.x0, y),
                                       kit::pixels::at(*result, 4, box.x0, y), box.width(), rule.how);
            });
            return result;
        }
        std::array<kit::detail::LayerRows, 2> const rows{kit::detail::LayerRows(kName, kit::pixelsOf(layer), box),
                                                         kit::detail::LayerRows(kName, kit::pixelsOf(S), box)};
        kit::detail::mapLayerRows(
            *result, 4, box, -1, rows.data(), rows.size(),
            [](void const* r, float const* const* in, float* o, int n) {
                Rule const& rule = *static_cast<Rule const*>(r);
                thread_local std::vector<float> exposed;
                if (exposed.size() < std::size_t(n) * 4) exposed.resize(std::size_t(n) * 4);
                for (int i = 0; i < n; ++i)
                    kit::pixels::store<4>(&exposed[4 * std::size_t(i)],
                                          exposedPixel(kit::pixels::load<4>(in[0] + 4 * i), rule.F, rule.straighten));
                ops::alphaCompositeRow(rule.mode, exposed.data(), in[1], o, n, rule.how);
            },
            &rule);
        return result;
    }

    // A pixel times the exposure F, straightened first when `straighten` (adjustExposure's rule).
    static Pixel exposedPixel(Pixel p, float F, bool straighten) {
        if (straighten) {
            if (p.a < kAlphaFloor) return Pixel{0, 0, 0, p.a};
            p = straightened(p);
        }
        return Pixel{p.r * F, p.g * F, p.b * F, p.a};
    }

    static void adjustExposure(Engine& engine, Image& layer, Box const& box, float F) {
        bool const straighten = straightens(layer);
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "lightLeaks.adjustExposure"))
                .args(layer, layer, F, 0, int(straighten))
                .executePadded(box);
        } else {
            eachPixel(kName, layer, box, [=](int, int, Pixel p) { return exposedPixel(p, F, straighten); });
        }
        markStraight(layer);
    }

    // The white outlines of the previewed shapes over the result.
    void preview(LeakSettings const& leak, InputContext const& in, EvalContext& ctx) const {
        Engine& engine = *ctx.output.engine;
        ImagePtr L;
        ImagePtr const R = ctx.image;
        if (!R) return;
        Box const box = ctx.output.roi.intersect(R->dod);
        for (int n = 1; n <= kGenerators; ++n) {
            GeneratorSettings const g = readGeneratorSettings(in, ctx.output, n, leak);
            if (!g.enable || g.shape == 0 || !g.viewShape) continue;
            if (!L) {
                Image::Descriptor d = R->descriptor();
                d.format = Image::kFormat_Float;
                L = engine.create(d, Image::kType_Engine);
                engine.clear(*L);
            }
            if (g.shape != 1 && g.shape != 2) continue;
            bool const straighten = straightens(*L);
            if (engine.type() == Engine::kType_OpenCL) {
                char const* k = g.shape == 1 ? "lightLeaks.renderParabolaShape" : "lightLeaks.renderEllipseShape";
                ocl::Kernel::Runner(kit::kernel(kName, engine, k))
                    .args(L, L, xformOf(g.matrix, shapeFactor(g.shape)), float2Of(g.shapeSize), g.fade, int(straighten))
                    .executePadded(box);
            } else {
                float const factor = shapeFactor(g.shape);
                eachPixel(kName, *L, box, [&g, factor, straighten](int x, int y, Pixel d) {
                    Point2D const q = g.matrix.transform(Point2D{float(x), float(y)});
                    Point2D const pos{q.x * factor * g.shapeSize.x, q.y * factor * g.shapeSize.y};
                    float const v = std::clamp(shapeValue(g.shape, pos, g.fade), 0.0f, 1.0f);
                    return shapeOver(straighten ? straightened(d) : d, v);
                });
            }
        }
        if (!L) return;
        alphaComposite_(in, {.mode = kit::BlendMode::Normal}).input(ID("background"), R).input(ID("foreground"), L).run(ctx);
    }

    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::FilmGlow> filmGlow_;
    kit::Child<ops::PerlinNoise> perlinNoise_;
    kit::Child<ops::PyramidBlur> pyramidBlur_;
    kit::Child<ops::Fill> fill_;
};

kit::Registration<LightLeaksOperator> const registration("Light Leaks", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_lightLeaks
