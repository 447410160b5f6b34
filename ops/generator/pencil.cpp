// "pencil": a pencil sketch of the input. The luminance m ("extract", linear: clamped to [0, 1]) is
// blurred by "blur" at "amount" thousandths of the frame height (at least one pixel) into u; each
// pixel then takes
//
//     f = 1 - clamp(u, 0, 1),   d = f >= 1 ? f : clamp(m, 0, 1) / (1 - f)            (colour dodge)
//     o = d < 0.5 ? 2 d q : t - 2 (t - q)(t - d), t = max(q, d, 1)    (overlay of the colour q on d)
//     out.rgb = o k + src.rgb (1 - k),  out.alpha = src.alpha,  k = 1 - "background" / 100
//
// per colour channel with q from "color" (whose alpha is not used): flat areas dodge to white
// paper, the dark sides of edges to strokes of the colour. "background" 100 returns the input.
//
// Regions: the request within the input; the luminance is measured over the request grown by the
// blur's reach (what the blur reads), so tiles match the frame. Engines: the kernel
// "specialEffects.pencil" and the CPU rows agree within 1e-5 (the children agree within their own).
#include <algorithm>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/Composite.h"
#include "ops/filter/blur.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/generator/pencil.h"
#include "ops/matte/extract.h"

namespace fxx::op_pencil {
namespace {

using kit::ImagePtr;

using Params = ops::Pencil::Params;

// The dodge and overlay of one colour channel.
float sketch(float m, float u, float q) {
    float const f = 1.0f - std::clamp(u, 0.0f, 1.0f);
    float const d = f >= 1.0f ? f : std::clamp(m, 0.0f, 1.0f) / (1.0f - f);
    if (d < 0.5f) return 2.0f * d * q;
    float const t = std::max(std::max(q, d), 1.0f);
    return t - 2.0f * (t - q) * (t - d);
}

class PencilOperator : public kit::Filter<PencilOperator, Params> {
public:
    static constexpr auto& kName = ops::Pencil::kName;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(4.0, 1.0, 20.0).setLabel("Amount"), &Params::amount),
        kit::param("color", ParamDef::color(Pixel{0, 0, 0, 0}).setLabel("Color"), &Params::color),
        kit::param("background", ParamDef(0.0, 0.0, 100.0).setLabel("Background"), &Params::background),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, extract_, blur_);
        return Filter::init(ctx);
    }

    bool identity(Params const& p, OutputContext const&) const { return p.background / 100.0f == 1.0f; }

    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        if (identity(p, out)) return roi;
        return blur_({.size = blurSize(p, out)}).reads(out, roi);
    }

    void render(kit::Frame<Params> const& f) const {
        // The luminance over what the blur reads, then the blur over the region.
        Operator::EvalContext wide = f.ctx;
        wide.output.roi = reads(f.p, f.box, f.output()).intersect(f.src->dod);
        extract_(f.in, {.linear = true}).input(f.src).run(wide);
        if (!wide.image) fail("the luminance gave no image");
        ImagePtr const lum = f.engine.ready(wide.image);
        Operator::EvalContext blurred = f.ctx;
        blur_(f.in, {.size = blurSize(f.p, f.output())}).input(lum).run(blurred);
        if (!blurred.image) fail("the blur gave no image");
        ImagePtr const soft = f.engine.ready(blurred.image);
        f.ctx.image = f.out;
        Pixel k = f.p.color;
        k.a = 1.0f - f.p.background / 100.0f;
        if (f.ocl()) {
            geometry::launch(kName, f.engine, "specialEffects.pencil", f.box, f.src, soft, lum, f.out, k);
            return;
        }
        Image const &src = *f.src, &m = *lum, &u = *soft;
        Image& out = *f.out;
        int const channels = Image::channelCount(out.channelMask);
        Parallel::forEachRow(f.box.y0, f.box.y1, [&](int y) {
            float* row = reinterpret_cast<float*>(out.pixel(f.box.x0, y));
            for (int x = f.box.x0; x < f.box.x1; ++x, row += channels) {
                float s[4], mv[4], uv[4];
                geometry::readAsFour(src, x, y, s);
                geometry::readAsFour(m, x, y, mv);
                geometry::readAsFour(u, x, y, uv);
                float const q[3] = {k.r, k.g, k.b};
                float o[4];
                for (int c = 0; c < 3; ++c) o[c] = sketch(mv[3], uv[3], q[c]) * k.a + s[c] * (1.0f - k.a);
                o[3] = s[3];
                std::copy(o, o + std::min(channels, 4), row);
            }
        });
    }

private:
    // The blur size in thousandths of the frame height, never below one pixel.
    static Point2D blurSize(Params const& p, OutputContext const& out) {
        float const h = float(out.size.height);
        float const s = h > 0.0f ? std::max(p.amount / 1000.0f * h, 1.0f) / h * 1000.0f : p.amount;
        return Point2D{s, s};
    }

    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Blur> blur_;
};

kit::Registration<PencilOperator> const registration("Pencil", caps::kEngines);

}  // namespace
}  // namespace fxx::op_pencil
