// "holdoutComposite" (the effect "Holdout Composite"): the foreground laid onto the background by
// its brightness instead of its alpha. Both layers are premultiplied (unless the host works in
// straight alpha) and opacified (alpha 1: as if laid over black). With f the foreground's pixel and
// b the background's ((0, 0, 0, 0) outside its data box):
//   f's colour black-clipped by k = fgClipBlack / 100 (values at or below k become 0, the rest
//   (v - k) / (1 - k))
//   matte a = luma(f): 0 at or below cb = clipBlack / 100, 1 at or above cw = 1 - clipWhite / 100,
//   (a - cb) / (cw - cb) between (the black test first: cb >= cw gives a hard matte)
//   m = a x opacity / 100; h = b (1 - m) + color m; g = f x level / 100
//   out = h + g ("Add"), max(h, g, g + h - g h) ("Screen": never darker than either, also where
//   a level above 100 takes g beyond 1), max(h, g) ("Lighten"), with f's alpha
// A "type" stored as anything but an integer reads as "Add", and so does an integer past the menu.
// Outputs (the "View" entries): "output"; "foreground" the clipped foreground; "background" the
// background; "holdout" the held-out background (level 0); "matte" (a, a, a, 1). Without a
// background "output" is the clipped foreground and "holdout" gives nothing; without a foreground
// the output is the background.
// Regions: the request within the background's data box (the foreground's without a background).
// Engines: the kernel "taveno.holdoutComposite" and the CPU rows compute the same (1e-5 apart).
#include <immintrin.h>

#include <algorithm>

#include "effects/compositing/straightLayers.h"

namespace fxx::op_holdoutComposite {
namespace {

using namespace compositing;

ID const kHoldout("holdout");
ID const kMatte("matte");

enum class Type : int { Add, Screen, Lighten };
enum View : int { kComposite = 0, kForegroundView = 1, kHoldoutView = 3, kMatteView = 4 };

StringList const& typeItems() {
    static StringList const items{String("Add"), String("Screen"), String("Lighten")};
    return items;
}

struct Params {
    Value type{std::uint32_t(0)};
    float level = 100.0f;
    float fgClipBlack = 0.0f;
    float clipBlack = 0.0f;
    float clipWhite = 0.0f;
    Pixel color{0.0f, 0.0f, 0.0f, 1.0f};
    float opacity = 100.0f;
};

// What one render computes with.
struct Render {
    float level, k, cb, cw;
    Pixel color;  // alpha: the opacity
    Type type;
};

inline float matteOf(Pixel const& f, Render const& r) {
    float const a = kit::luminance(f);
    float const ramp = (a - r.cb) / (r.cw - r.cb);  // unused (and possibly not finite) when cb >= cw
    return a <= r.cb ? 0.0f : a >= r.cw ? 1.0f : ramp;
}

template <Type T>
inline __m128 over(__m128 h, __m128 g) {
    if constexpr (T == Type::Screen)
        return _mm_max_ps(_mm_max_ps(h, g), _mm_sub_ps(_mm_add_ps(g, h), _mm_mul_ps(g, h)));
    else if constexpr (T == Type::Lighten) return _mm_max_ps(h, g);
    else return _mm_add_ps(h, g);
}

// The composite over a box that lies inside the foreground's data box (alpha 1: the opacified
// foreground) or wholly outside it (alpha 0, the foreground read as transparent black). The colour
// channels in one register: h = b (1 - m) + colour m, g = f level.
template <Type T, bool Inside>
void holdoutRows(Image& out, Box const& box, Render const& r, ImagePtr const& fg, ImagePtr const& bg) {
    kit::mapLayers(
        "holdoutComposite", out, box,
        [r](Pixel const& read, Pixel const& b) {
            Pixel const f = clipBlack(read, r.k);
            float const m = matteOf(f, r) * r.color.a;
            __m128 const h = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&b.r), _mm_set1_ps(1.0f - m)),
                                        _mm_mul_ps(_mm_loadu_ps(&r.color.r), _mm_set1_ps(m)));
            __m128 const g = _mm_mul_ps(_mm_loadu_ps(&f.r), _mm_set1_ps(r.level));
            Pixel o;
            _mm_storeu_ps(&o.r, _mm_blend_ps(over<T>(h, g), _mm_set1_ps(Inside ? 1.0f : 0.0f), 0x8));
            return o;
        },
        kit::pixelsOf(fg), kit::pixelsOf(bg));
}

// The region cut into the part inside `inner` and the bands around it: fn(box, inside).
template <class Fn>
void byCover(Box const& region, Box const& inner, Fn const& fn) {
    Box const in = region.intersect(inner);
    if (in.isEmpty()) {
        fn(region, false);
        return;
    }
    if (region.y0 < in.y0) fn(Box(region.x0, region.y0, region.x1, in.y0), false);
    if (in.y1 < region.y1) fn(Box(region.x0, in.y1, region.x1, region.y1), false);
    if (region.x0 < in.x0) fn(Box(region.x0, in.y0, in.x0, in.y1), false);
    if (in.x1 < region.x1) fn(Box(in.x1, in.y0, region.x1, in.y1), false);
    fn(in, true);
}

template <Type T>
void holdoutRows(Image& out, Box const& box, Render const& r, ImagePtr const& fg, ImagePtr const& bg) {
    byCover(box, fg->dod, [&](Box const& part, bool inside) {
        if (inside) holdoutRows<T, true>(out, part, r, fg, bg);
        else holdoutRows<T, false>(out, part, r, fg, bg);
    });
}

class HoldoutCompositeOperator : public kit::Op<HoldoutCompositeOperator, Params> {
public:
    static constexpr char kName[] = "holdoutComposite";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output("output", "Output"),
        kit::output("foreground", "Foreground"),
        kit::output("background", "Background"),
        kit::output("holdout", "Holdout"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::param("background", ParamDef::input(kBackground).setLabel("Background")),
        kit::param("type", ParamDef(std::uint32_t(0), typeItems()).setLabel("Blend"), &Params::type),
        kit::param("level",
                   ParamDef(100.0, 0.0, 500.0)
                       .setLabel("Level")
                       .setHint("percent of the foreground added (or screened) over the held-out background"),
                   &Params::level),
        kit::param("fgClipBlack",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Black Clip")
                       .setHint("percent: the foreground's values at or below it become black, the rest stretched to "
                                "fill the range"),
                   &Params::fgClipBlack),
        kit::group("matte", "Matte"),
        kit::param("clipBlack",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Black Clip")
                       .setHint("percent luma of the foreground at or below which it holds nothing out"),
                   &Params::clipBlack),
        kit::param("clipWhite",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("White Clip")
                       .setHint("percent below white from which the foreground holds the background out fully"),
                   &Params::clipWhite),
        kit::endGroup(),
        kit::group("holdout", "Holdout"),
        kit::param("color", ParamDef::color(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param(
            "opacity",
            ParamDef(100.0, 0.0, 100.0)
                .setLabel("Opacity")
                .setHint("percent: how far the foreground's brightness replaces the background by the holdout colour"),
            &Params::opacity),
        kit::endGroup(),
    };

    // The background's box wins over the foreground's.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext bg = out;
        in.prepare(kBackground, bg);
        in.prepare(kForeground, out);
        if (!bg.dod.isEmpty()) out.dod = bg.dod;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine& engine = engineOf(ctx);
        bool const integer = p.type.type() == Value::kType_Int || p.type.type() == Value::kType_UInt;
        int const t = integer ? p.type.toInt() : 0;
        Render r{p.level / 100.0f, std::min(p.fgClipBlack / 100.0f, kMaxBlackClip), p.clipBlack / 100.0f,
                 1.0f - p.clipWhite / 100.0f, p.color, t == 1 ? Type::Screen : t == 2 ? Type::Lighten : Type::Add};
        r.color.a = p.opacity / 100.0f;

        ImagePtr fg = readyInput(in, ctx, kForeground);
        ImagePtr bg;
        if (output != kForeground && output != kMatte) {
            bg = readyInput(in, ctx, kBackground);
            if (output == kBackground) {
                ctx.image = bg;
                return true;
            }
        }
        if (!ctx.output.straightAlpha()) {
            if (fg) fg = engine.premultiply(fg);
            if (bg) bg = engine.premultiply(bg);
        }
        if (!bg) {
            if (output == kHoldout) {
                ctx.image = nullptr;
                return true;
            }
            r.level = 0.0f;
            r.color.a = 0.0f;
        }
        if (output == kHoldout) r.level = 0.0f;
        int const view = output == kForeground ? kForegroundView
                         : output == kMatte    ? kMatteView
                         : output == kHoldout  ? kHoldoutView
                         : bg                  ? kComposite
                                               : kForegroundView;
        if (!fg) {
            ctx.image = bg;
            return true;
        }
        Image const& model = bg ? *bg : *fg;
        Box const box = ctx.output.roi.intersect(model.dod);
        ImagePtr const out = createOutput(engine, ctx, model, box);
        if (box.isEmpty()) return true;
        if (engine.type() == Engine::kType_OpenCL) {
            ImagePtr const f1 = engine.opacify(fg);
            ocl::Kernel::Runner(kit::kernel(kName, engine, "taveno.holdoutComposite"))
                .args(f1, bg ? engine.opacify(bg) : f1, out, r.level, r.k, r.cb, r.cw, r.color, t, view)
                .execute(box);
            return true;
        }
        // The CPU reads the layers as they are: opacified, a layer only differs in its alpha, which
        // the rows take as 1 inside the foreground's data box and 0 outside it.
        if (view == kForegroundView) {
            kit::mapPixels(kName, *fg, *out, box, [k = r.k](Pixel const& f) {
                Pixel c = clipBlack(f, k);
                c.a = 1.0f;
                return c;
            });
        } else if (view == kMatteView) {
            kit::mapPixels(kName, *fg, *out, box, [r](Pixel const& f) {
                float const a = matteOf(clipBlack(f, r.k), r);
                return Pixel{a, a, a, 1.0f};
            });
        } else {
            switch (r.type) {
            case Type::Add: holdoutRows<Type::Add>(*out, box, r, fg, bg); break;
            case Type::Screen: holdoutRows<Type::Screen>(*out, box, r, fg, bg); break;
            case Type::Lighten: holdoutRows<Type::Lighten>(*out, box, r, fg, bg); break;
            }
        }
        return true;
    }
};

kit::Registration<HoldoutCompositeOperator> const registration("Holdout Composite",
                                                               caps::kEngines | Cap::Tag26 | Cap::Tag27);

}  // namespace
}  // namespace fxx::op_holdoutComposite
