// "smokeWipe", the Smoke Wipe: the incoming clip shows through animated smoke. Each frame the
// "smoke" child draws the chosen sprite ("smoke.spriteNum", a menu of the sprite folder's files
// without the "Speckles" and "Dots" sprites; "Placeholder" when none is left or there are no
// resources) onto an empty canvas of the outgoing clip's layout, at "smoke.scale" times u (u the
// eased completion v, 1 - v with "invertWipe"), with the smoke's look as set and never any fog;
// the "pickwell" child turns the luma of that render into a threshold matte ("matte." softness,
// choke and blur), which is inverted and lerps the clips as every wipe does ("invertWipe" swaps
// them). "matte.viewMatte" shows the inverted matte instead, without the colour correction. A
// menu number beyond the kept sprites draws sprite 0; without a matte the outgoing clip stands in
// for it; without an outgoing clip there is nothing to draw the smoke's canvas from, and the wipe
// gives no output.
//
// Running the whole course: a fixed threshold covers the frame as soon as the smoke is dense
// enough, which depends on the sprite, the density and the frame's shape (the default smoke
// saturates to flat white well before its full scale), and never when it is too faint. So the
// threshold sweeps the whole luma range instead (`sweep`: above white at u = 0, below black at
// u = 1, the plain luma at u = 1/2 with softness 100), and the selection is held back by `reach`
// of v, so that flat white smoke still fades in and faint smoke still leaves some of the clip: the
// first frame is the outgoing clip, the last the incoming one, and no frame between is either.
//
// Regions: the matte reads around each pixel (choke, blur: the child is asked); the smoke is drawn
// over the whole frame, and a tile equals the whole frame. Engines: the children's (the smoke's
// engines differ where a sprite copy's density changes). On the CPU the smoke's screen over its
// empty canvas is made from the smoke alone ("blendMode" None, on a canvas never read) in one
// pass: the pixels that screen gives, to the bit (smokeWipe.h); without a choke or a blur that
// pass makes the pickwell child's matte of it instead, to the bit, and neither the screened
// picture nor the matte steps' frames are made.
#include "transitions/wipes/smokeWipe.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <vector>

#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/KeptLast.h"
#include "image/Engine.h"
#include "ops/composite/mix.h"
#include "ops/generator/SmokeField.h"
#include "ops/generator/smoke.h"
#include "tracking/pickwell/mattePostProcess.h"
#include "tracking/pickwell/pickwell.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/overlays/CompoundOverlays.h"
#include "transitions/wipes/WipeTransition.h"

namespace fxx::smokeWipe {
namespace {
std::atomic<bool> smokeRowsOn{true};
}  // namespace
bool smokeRows() { return smokeRowsOn.load(std::memory_order_relaxed); }
void setSmokeRows(bool on) { smokeRowsOn.store(on, std::memory_order_relaxed); }
}  // namespace fxx::smokeWipe

namespace fxx::op_smokeWipe {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// Below this alpha the compositor takes a pixel for transparent ("alphaComposite").
constexpr float kClear = 0.00001f;

// n pixels of screenedOverNothing's rule from p into o, two at a time where the processor has AVX2:
// the same operations in each lane (r a / a, the alpha itself, zeros below kClear; a NaN alpha
// fails the comparison as it does there), so the same bits. Returns the pixels done.
__attribute__((target("avx2"))) int screenedPairs(float const* p, float* o, int n) {
    __m256 const clear = _mm256_set1_ps(kClear);
    int i = 0;
    for (; i + 2 <= n; i += 2, p += 8, o += 8) {
        __m256 const v = _mm256_loadu_ps(p);
        __m256 const a = _mm256_permute_ps(v, 0xff);
        __m256 const lit = _mm256_blend_ps(_mm256_div_ps(_mm256_mul_ps(v, a), a), v, 0x88);
        _mm256_storeu_ps(o, _mm256_andnot_ps(_mm256_cmp_ps(a, clear, _CMP_LT_OQ), lit));
    }
    return i;
}

// What "alphaComposite" gives laying the straight float RGBA layer over a transparent straight
// canvas in Screen (opacity and mix 100 %, colours by the alphas), over `box`: with nothing under
// it the screen is the layer itself, premultiplied (r a) and straightened ((r a) / a, alpha a,
// nothing where alpha is below kClear), which is what its rows compute, to the bit.
ImagePtr screenedOverNothing(Engine& engine, Image const& layer, Box const& box) {
    Image::Descriptor const d{layer.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    if (!out || !out->data || out->type != Image::kType_Host) return nullptr;
    Box const& dod = layer.dod;
    static bool const avx2 = __builtin_cpu_supports("avx2");
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float* o = out->row<float>(y);
        bool const rows = y >= dod.y0 && y < dod.y1;
        float const* l = rows ? layer.row<float const>(y) : nullptr;
        for (int x = box.x0; x < box.x1; ++x, o += 4) {
            if (avx2 && rows && x >= dod.x0 && x < dod.x1) {
                // The run within the layer's columns, then its last odd pixel below.
                int const done = screenedPairs(l + std::ptrdiff_t(x - dod.x0) * 4, o, std::min(box.x1, dod.x1) - x);
                if (done > 0) {
                    x += done - 1, o += std::ptrdiff_t(done - 1) * 4;
                    continue;
                }
            }
            if (!rows || x < dod.x0 || x >= dod.x1) {
                o[0] = o[1] = o[2] = o[3] = 0.0f;
                continue;
            }
            float const* p = l + std::ptrdiff_t(x - dod.x0) * 4;
            float const a = p[3];
            if (a < kClear) {
                o[0] = o[1] = o[2] = o[3] = 0.0f;
                continue;
            }
            for (int c = 0; c < 3; ++c) o[c] = (p[c] * a) / a;
            o[3] = a;
        }
    });
    return out;
}

// A layer screenedOverNothing reads: float RGBA straight host pixels.
bool screenable(ImagePtr const& layer) {
    return layer && layer->type == Image::kType_Host && layer->data && layer->format == Image::kFormat_Float &&
           layer->channelMask == Image::kChannelMask_RGBA && layer->alphaType == Image::ALPHA_STRAIGHT;
}

// The pickwell child's threshold matte of the screened smoke where no choke and no blur change
// it, from the smoke alone in one pass: each of its steps' arithmetic in their order (the screen
// over nothing; the luma of that picture premultiplied, clamped; the soft threshold, clipped; the
// inversion; the fade by its opacity through clamped levels), so the same bits without the
// screened picture, the steps' four frames and their passes.
struct MatteRule {
    float lo, hi;      // the threshold's ramp
    bool invert;
    bool fades;        // an opacity other than 100 %
    float base, span;  // the fade's output black and its range up to white
};

MatteRule matteRule(float level, float softness, bool invert, float opacity) {
    MatteRule r;
    r.lo = level * 0.01f - softness * 0.01f * 0.5f;
    r.hi = level * 0.01f + softness * 0.01f * 0.5f;
    r.invert = invert;
    float const k = opacity * 0.01f;
    r.fades = k != 1.0f;
    // The fade's levels window for 0 <= k < 1 (input 0 .. 1, output 1 - k .. 1), passed as
    // percentages and read back as fractions.
    r.base = ((1.0f - k) * 100.0f) / 100.0f;
    r.span = (1.0f * 100.0f) / 100.0f - r.base;
    return r;
}

inline float matteOf(MatteRule const& r, float const* p) {
    float const a = p[3];
    float s[3] = {0.0f, 0.0f, 0.0f}, alpha = 0.0f;
    if (!(a < kClear)) {
        for (int c = 0; c < 3; ++c) s[c] = (p[c] * a) / a;
        alpha = a;
    }
    float const l = (0.299f * (s[0] * alpha) + 0.587f * (s[1] * alpha)) + 0.114f * (s[2] * alpha);
    float const v = std::min(std::max(0.0f, l), 1.0f);
    float o = v <= r.lo ? 0.0f : v >= r.hi ? 1.0f : (v - r.lo) / (r.hi - r.lo);
    if (r.invert) o = 1.0f - o;
    if (!r.fades) return o;
    float const y = (o > 0.0f ? o : 0.0f) * r.span + r.base;  // the levels: max(x - 0, 0) x 1 first
    float const lifted = y > 0.0f ? y : 0.0f;
    return lifted < 1.0f ? lifted : 1.0f;
}

// n pixels of matteOf eight at a time where the processor has AVX2, each lane the same operations
// (a NaN alpha fails the comparison as it does there), so the same bits. Returns the pixels done.
__attribute__((target("avx2"))) int mattesEight(MatteRule const& r, float const* p, float* o, int n) {
    __m256 const clear = _mm256_set1_ps(kClear), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    __m256 const wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f), wb = _mm256_set1_ps(0.114f);
    __m256 const lo = _mm256_set1_ps(r.lo), hi = _mm256_set1_ps(r.hi), width = _mm256_set1_ps(r.hi - r.lo);
    __m256 const base = _mm256_set1_ps(r.base), span = _mm256_set1_ps(r.span);
    // The lanes below hold the pixels 0 2 4 6 1 3 5 7; this puts them back in order.
    __m256i const order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 8 <= n; i += 8, p += 32, o += 8) {
        __m256 const v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8);
        __m256 const v2 = _mm256_loadu_ps(p + 16), v3 = _mm256_loadu_ps(p + 24);
        __m256 const rg01 = _mm256_unpacklo_ps(v0, v1), ba01 = _mm256_unpackhi_ps(v0, v1);
        __m256 const rg23 = _mm256_unpacklo_ps(v2, v3), ba23 = _mm256_unpackhi_ps(v2, v3);
        __m256 const red = _mm256_shuffle_ps(rg01, rg23, 0x44), green = _mm256_shuffle_ps(rg01, rg23, 0xee);
        __m256 const blue = _mm256_shuffle_ps(ba01, ba23, 0x44), a = _mm256_shuffle_ps(ba01, ba23, 0xee);
        __m256 const lit = _mm256_cmp_ps(a, clear, _CMP_NLT_UQ);  // not below kClear (NaN too)
        __m256 const alpha = _mm256_and_ps(lit, a);
        __m256 const sr = _mm256_and_ps(lit, _mm256_div_ps(_mm256_mul_ps(red, a), a));
        __m256 const sg = _mm256_and_ps(lit, _mm256_div_ps(_mm256_mul_ps(green, a), a));
        __m256 const sb = _mm256_and_ps(lit, _mm256_div_ps(_mm256_mul_ps(blue, a), a));
        __m256 const l = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, _mm256_mul_ps(sr, alpha)), _mm256_mul_ps(wg, _mm256_mul_ps(sg, alpha))),
                                       _mm256_mul_ps(wb, _mm256_mul_ps(sb, alpha)));
        // std::max(0, l) is l where 0 < l, else 0; std::min(v, 1) is 1 where 1 < v, else v.
        __m256 v = _mm256_blendv_ps(zero, l, _mm256_cmp_ps(zero, l, _CMP_LT_OQ));
        v = _mm256_blendv_ps(v, one, _mm256_cmp_ps(one, v, _CMP_LT_OQ));
        __m256 m = _mm256_div_ps(_mm256_sub_ps(v, lo), width);
        m = _mm256_blendv_ps(m, one, _mm256_cmp_ps(v, hi, _CMP_GE_OQ));
        m = _mm256_blendv_ps(m, zero, _mm256_cmp_ps(v, lo, _CMP_LE_OQ));
        if (r.invert) m = _mm256_sub_ps(one, m);
        if (r.fades) {
            __m256 const t = _mm256_blendv_ps(zero, m, _mm256_cmp_ps(zero, m, _CMP_LT_OQ));
            __m256 const y = _mm256_add_ps(_mm256_mul_ps(t, span), base);
            __m256 const lifted = _mm256_blendv_ps(zero, y, _mm256_cmp_ps(y, zero, _CMP_GT_OQ));
            m = _mm256_blendv_ps(one, lifted, _mm256_cmp_ps(lifted, one, _CMP_LT_OQ));
        }
        _mm256_storeu_ps(o, _mm256_permutevar8x32_ps(m, order));
    }
    return i;
}

ImagePtr fusedMatte(Engine& engine, Image const& layer, Box const& box, MatteRule const& r) {
    Box const area = box.intersect(layer.dod);
    Image::Descriptor const d{layer.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, area};
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    if (!out || !out->data || out->type != Image::kType_Host) return nullptr;
    static bool const avx2 = __builtin_cpu_supports("avx2");
    Parallel::forEachRow(area.y0, area.y1, [&](int y) {
        float const* p = layer.row<float const>(y) + std::ptrdiff_t(area.x0 - layer.dod.x0) * 4;
        float* o = out->row<float>(y);
        int const n = area.width();
        int x = avx2 ? mattesEight(r, p, o, n) : 0;
        for (p += std::ptrdiff_t(x) * 4; x < n; ++x, p += 4) o[x] = matteOf(r, p);
    });
    return out;
}

struct Params {
    bool viewMatte = false;
    float softness = 100, choke = 0, blur = 0;
};

struct Smoke {
    std::int32_t spriteNum = 0;
    float speed = 25, brightness = 100, contrast = 22, coherence = 25, scale = 200, density = 36, softness = 0;
    std::int32_t seed = 0;
    bool operator==(Smoke const&) const = default;
};

// What the smoke's drawing over the whole frame depends on: its look and scale, the sprite, the
// canvas's layout, and the frame as the render describes it (time, size, scale, fields, engine).
struct Drawing {
    Smoke smoke;
    float scale = 0;
    int sprite = 0;
    bool alone = false;
    std::uint32_t format = 0, mask = 0, alpha = 0;
    Operator::OutputContext frame;
    bool operator==(Drawing const& o) const {
        Operator::OutputContext const &a = frame, &b = o.frame;
        return smoke == o.smoke && scale == o.scale && sprite == o.sprite && alone == o.alone && format == o.format &&
               mask == o.mask && alpha == o.alpha && a.flags == b.flags && a.dod == b.dod && a.roi == b.roi &&
               a.size == b.size && a.channelMask == b.channelMask && a.format == b.format && a.rowOrder == b.rowOrder &&
               a.downsample.x == b.downsample.x && a.downsample.y == b.downsample.y && a.pixelAspect == b.pixelAspect &&
               a.origin == b.origin && a.engine == b.engine && a.time == b.time && a.duration == b.duration &&
               a.frameRate == b.frameRate && a.interlaced == b.interlaced && a.field == b.field &&
               a.resources == b.resources;
    }
};

// The smoke drawn, with the canvas it was drawn on (and the row of zeros that canvas may borrow).
struct Drawn {
    ImagePtr layer, canvas, zeroRow;
};

// Sprites left out of the menu, by display name.
char const* const kExcluded[] = {"Speckles", "Dots"};

// The menu's sprites: their display names and their positions in the folder's sorted file list.
struct Sprites {
    StringList names;
    std::vector<int> positions;
};

Sprites spritesOf(ResourceManager const* resources) {
    Sprites kept;
    std::vector<std::string> const files = smoke::listSprites(resources);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string const name = smoke::displayName(files[i]);
        if (std::find(std::begin(kExcluded), std::end(kExcluded), name) != std::end(kExcluded)) continue;
        kept.names.push_back(String(name.c_str()));
        kept.positions.push_back(int(i));
    }
    return kept;
}

bool never(Host const*) { return false; }

// The threshold overshoots the luma's range [0, 1] by this at both ends, so that the first frame
// has nothing selected and the last everything even with a hard edge and float rounding.
constexpr float kMargin = 0.005f;

// The threshold at completion u ("level" and "softness", percent of the luma): the ramp, w =
// "matte.softness" / 100 wide, starts above white at u = 0 and ends below black at u = 1, passing
// the middle at u = 1/2 (where the ramp is the smoke's luma itself at softness 100).
struct Sweep {
    float level, softness;
};
Sweep sweep(float u, float softness) {
    float const w = std::clamp(softness, 0.0f, 100.0f) / 100.0f;
    float const low = (1 - u) * (1 + w + 2 * kMargin) - w - kMargin;
    return Sweep{(low + w / 2) * 100.0f, w * 100.0f};
}

// How much of the selection shows at completion u: 1 - (1 - u)^3, nearly all of it from half way
// on, all of it only at the end. Smoke that has saturated to flat white (the default smoke does
// well before its full scale) can no longer be swept through by any threshold; it fades in by
// this instead, so the wipe never covers the frame before its end.
float reach(float u) {
    float const r = 1 - std::clamp(u, 0.0f, 1.0f);
    return 1 - r * r * r;
}

ID const kForeground("foreground"), kBackground("background"), kMatte("matte");

class SmokeWipe : public WipeTransition {
public:
    static constexpr char kName[] = "smokeWipe";
    static inline kit::Decl<Params> const kDecl{
        BaseWipeParams<Params>(),
        kit::group("matte", "Matte"),
        kit::param("matte.viewMatte", ParamDef::boolean(false).setLabel("View Matte"), &Params::viewMatte),
        kit::param("matte.softness",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Softness")
                       .setHint("percent of the luma the threshold ramps over: how soft the smoke's edge is"),
                   &Params::softness),
        kit::param(
            "matte.choke",
            ParamDef(0.0, -20.0, 20.0)
                .setLabel("Choke")
                .setHint(
                    "above 0 shrinks the smoke's matte, below 0 spreads it (thousandths of the frame height, x 1.25)"),
            &Params::choke),
        kit::param(
            "matte.blur",
            ParamDef(0.0, 0.0, 50.0)
                .setLabel("Blur")
                .setHint(
                    "softens the smoke's matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::blur),
        kit::endGroup(),
    };
    // After the base's children and the matte children: the smoke child and its look.
    static inline kit::Decl<Smoke> const kSmokeDecl{
        kit::group("smoke", "Smoke"),
        kit::children(),  // the smoke child, then the sprite menu of the resources at hand
        kit::param("smoke.speed",
                   ParamDef(25.0, 0.0, 100.0)
                       .setLabel("Speed")
                       .setHint("percent: how fast the smoke drifts; 0 holds it still"),
                   &Smoke::speed),
        kit::param("smoke.brightness",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent opacity of each sprite copy (times its size)"),
                   &Smoke::brightness),
        kit::param("smoke.contrast",
                   ParamDef(22.0, -100.0, 100.0)
                       .setLabel("Contrast")
                       .setHint("percent: the smoke's contrast curve, harder above 0, softer below"),
                   &Smoke::contrast),
        kit::param("smoke.coherence",
                   ParamDef(25.0f, 0.0f, 100.0f)
                       .setLabel("Coherence")
                       .setHint("percent: 100 the smoke drifts as one, 0 each copy its own way"),
                   &Smoke::coherence),
        kit::param(
            "smoke.scale",
            ParamDef(200.0f, 1.0f, 200.0f)
                .setLabel("Scale")
                .setHint(
                    "the smoke's size at the end: a sprite copy (0.9 x value / 100 + 0.1) / 2 of the frame width wide"),
            &Smoke::scale),
        kit::param("smoke.density",
                   ParamDef(36.0f, 1.0f, 100.0f).setLabel("Density").setHint("how many sprite copies: 20 x value"),
                   &Smoke::density),
        kit::param("smoke.softness",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Sprite Softness")
                       .setHint("blurs the sprite by value of its own pixels"),
                   &Smoke::softness),
        kit::param("smoke.seed",
                   ParamDef(std::int32_t(0), 0, 100)
                       .setLabel("Random Seed")
                       .setHint("picks the smoke's random layout: each number another"),
                   &Smoke::seed),
        kit::endGroup(),
        // Read here, declared at the children's place with the folder's names.
        kit::forHosts(kit::param("smoke.spriteNum", ParamDef(0u, StringList{String("Placeholder")}), &Smoke::spriteNum), never),
    };

    SmokeWipe() : WipeTransition(kName) {}

    UiDefinition const* uiDef() const override {
        static TextureWipeInOutOverlay::UiDef const definition;
        return &definition;
    }
    bool init(InitContext& ctx) override {
        return WipeTransition::init(ctx, EasingPtr(new TransitionEasingInOut(25, -25)), 100);
    }
    void initParameters(InitContext& ctx) override { kDecl.declare(ctx); }
    void initWipeOperators(InitContext& ctx) override {
        kit::create(ctx, pickwell_, mix_);  // the mix made as the wipes make it; this one never runs it
        kSmokeDecl.declare(ctx, [this](InitContext& c) {
            smoke_.init(c);
            StringList menu = spritesOf(c.resources()).names;
            if (menu.empty()) menu.push_back(String("Placeholder"));
            c.addParameter(ID("smoke.spriteNum"), ParamDef(0u, menu).setLabel("Smoke Sprite"));
        });
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = kDecl.read(in, kName);
        Smoke const s = kSmokeDecl.read(in, kName);
        bool const inverted = this->inverted(in);
        ImagePtr foreground, background;
        loadInputs(in, ctx, foreground, background);
        if (!foreground) {  // nothing to take the canvas's layout from
            ctx.image = nullptr;
            return true;
        }
        Engine& engine = engineOf(ctx);
        float const v = completionFactors(in, ctx.output).values[0].mix;
        float const u = inverted ? 1 - v : v;
        Box const box = region(ctx.output);
        Box const frame(0, 0, ctx.output.size.width, ctx.output.size.height);

        // The smoke over an empty canvas of the outgoing clip's layout, the whole frame of it.
        Image const& F = *foreground;
        Image::Descriptor d{F.size, F.format, F.channelMask,
                            F.channelMask == Image::kChannelMask_RGBA ? F.alphaType : Image::ALPHA_OPAQUE, frame};
        // On the CPU the smoke is drawn alone over a canvas it never reads, marked straight (the
        // state the smoke takes it in, so it is not converted): one row of zeros stands for it.
        bool const alone = smokeWipe::smokeRows() && engine.type() == Engine::kType_CPU && !ctx.output.straightAlpha() &&
                           F.format == Image::kFormat_Float && F.channelMask == Image::kChannelMask_RGBA;
        if (alone) d.alphaType = Image::ALPHA_STRAIGHT;
        Sprites const kept = spritesOf(ctx.output.resources);
        int const n = s.spriteNum;
        int const sprite = n >= 0 && std::size_t(n) < kept.positions.size() ? kept.positions[std::size_t(n)] : 0;
        // Every tile of a frame draws the same smoke over the whole frame: drawn once, for all.
        ctx.output.roi = frame;
        Drawing const drawing{s, u * s.scale, sprite, alone, std::uint32_t(F.format), std::uint32_t(F.channelMask),
                              std::uint32_t(d.alphaType), ctx.output};
        Drawn drawn;
        if (!drawn_.find(drawing, drawn)) {
            drawn = draw(in, ctx, engine, d, s, u, sprite, alone);
            // A layer in memory of the host's (the destination offered to the render) is not ours
            // to keep.
            if (drawn.layer && !drawn.layer->isShared()) drawn_.keep(drawing, drawn);
        }
        ctx.image = drawn.layer;
        ImagePtr const canvas = drawn.canvas, zeroRow = drawn.zeroRow;
        bool const screenHere = zeroRow != nullptr;
        ImagePtr layer = drawn.layer;
        ctx.output.roi = box;

        // The threshold matte T of the smoke's luma, choked and blurred as set, and held back by
        // `reach` of the transition's completion v, so that neither saturated nor faint smoke
        // settles the frame before the end: the child gives 1 - reach x T (inverted, then faded by
        // that opacity), the inverted matte the clips are lerped through; with "invertWipe" it
        // gives 1 - reach + reach x T (faded), inverted here.
        Sweep const t = sweep(u, p.softness);
        float const opacity = reach(v) * 100.0f;
        // Where neither the choke nor the blur changes it, the child's matte is made from the smoke
        // alone in one pass (fusedMatte), without the screened picture.
        ImagePtr const fused = screenHere && layer && layer != canvas && screenable(layer) && p.choke == 0.0f && p.blur < 0.001f
                                   ? fusedMatte(engine, *layer, box, matteRule(t.level, t.softness, !inverted, opacity))
                                   : nullptr;
        ctx.image = fused;
        if (!fused) {
            ctx.output.roi = frame;
            if (screenHere && layer) layer = screenedLayer(engine, layer, canvas, d, in, ctx);
            ctx.output.roi = box;
            using M = ops::MattePostProcess;
            ValueMap const matte = kit::Typed<M>::under("matte", {.channel = M::Channel::Luma,
                                                                 .opacity = opacity,
                                                                 .type = M::MatteType::Threshold,
                                                                 .threshold = t.level,
                                                                 .softness = t.softness,
                                                                 .choke = p.choke,
                                                                 .blur = p.blur,
                                                                 .invert = !inverted});
            ctx.image = nullptr;
            pickwell_(in, {.mode = ops::Pickwell::kOn, .mask = {}, .gradient = {}})
                .params(matte)
                .input(kBackground, layer)
                .run(kMatte, ctx);
        }
        ImagePtr m = foreground;
        if (ctx.image) {
            m = ctx.image;
            if (inverted) invertMatte(m, in, ctx);
            if (p.viewMatte) return true;  // the inverted matte is the picture
        }
        return WipeTransition::eval(output, foreground, background, m, in, ctx);
    }

    void postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        WipeTransition::postProcess(output, in, ctx);  // no borders
    }

private:
    // The smoke over an empty canvas of the layout `d` (over the whole frame, ctx's request).
    Drawn draw(InputContext const& in, EvalContext& ctx, Engine& engine, Image::Descriptor d, Smoke const& s, float u,
               int sprite, bool alone) const {
        ImagePtr canvas, zeroRow;
        if (alone) {
            Image::Descriptor row = d;
            row.dod = Box(d.dod.x0, d.dod.y0, d.dod.x1, d.dod.y0 + 1);
            zeroRow = engine.create(row, Image::kType_Engine);
            if (zeroRow && zeroRow->type == Image::kType_Host && zeroRow->data) {
                engine.clear(*zeroRow);
                canvas = ImagePtr(new Image(d, zeroRow->data, 0));
            }
        }
        if (!canvas) {
            canvas = engine.create(d, Image::kType_Engine);
            engine.clear(*canvas);
        }
        bool const screenHere = zeroRow != nullptr;
        smoke_(in, {.speed = s.speed,
                    .brightness = s.brightness,
                    .contrast = s.contrast,
                    .coherence = s.coherence,
                    .scale = u * s.scale,
                    .density = s.density,
                    .softness = s.softness,
                    .fogOpacity = 0,
                    .spriteNum = sprite,
                    .blendMode = screenHere ? ops::Smoke::Blend::None : ops::Smoke::Blend::Screen,
                    .seed = s.seed})
            .input(canvas)
            .run(ctx);
        return Drawn{ctx.image, canvas, zeroRow};
    }

    // The smoke drawn alone screened over the empty canvas it stands for (described by d).
    ImagePtr screenedLayer(Engine& engine, ImagePtr const& layer, ImagePtr const& canvas, Image::Descriptor const& d,
                           InputContext const& in, EvalContext& ctx) const {
        if (layer == canvas) {
            // No sprite hands the canvas on: the cleared canvas it stands for.
            ImagePtr const cleared = engine.create(d, Image::kType_Engine);
            engine.clear(*cleared);
            return cleared;
        }
        if (ImagePtr const screened = screenable(layer) ? screenedOverNothing(engine, *layer, d.dod) : nullptr) return screened;
        // Not rows the pass reads: the compositor screens it over the cleared canvas.
        ImagePtr const cleared = engine.create(d, Image::kType_Engine);
        engine.clear(*cleared);
        alphaCompositeChild(in, {.mode = kit::BlendMode::Screen})
            .input(ID("foreground"), layer)
            .input(ID("background"), cleared)
            .run(ctx);
        return ctx.image;
    }

    kit::Child<ops::Pickwell> pickwell_;
    kit::Child<ops::Mix> mix_;
    kit::Child<ops::Smoke> smoke_{"smoke"};
    mutable kit::KeptLast<Drawing, Drawn> drawn_;  // the last frame's smoke
};

kit::Registration<SmokeWipe> const registration("SmokeWipe", caps::kTransition);

}  // namespace
}  // namespace fxx::op_smokeWipe
