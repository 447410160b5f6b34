// "glowDarks": the dark areas of a frame bleed into their surroundings. The "selection" child
// (its parameters under "matte.", position 0 and range 40 by default) makes a matte of the darks,
// "premultiply" keeps the straight source S where the matte is, "blur" blurs those darks by
// "blur", "composite" lays them over S at "amount" (premultiplied over), and the "colorCorrect"
// child (its ten basic parameters under "cc.") corrects the result. The effect has no pixel
// arithmetic of its own, so it runs the same sequence on both engines; but on the CPU, with a float
// RGBA premultiplied source, a host in premultiplied alpha and the selection's window alone (no
// matte blur), the darks are made in one pass over the stored source (the window's matte of each
// row, which the extract measures on the source premultiplied, and the straightened source
// premultiplied through it, as "premultiply" does), and the composite reads the source straightened
// as it reads it: the same pixels without the straightened picture and the matte's.
//
// Outputs: "output" the result; "matte" the dark matte alone.
// Regions: the darks are made over what the blur reads for the request, and the source is read
// over what the selection reads for that (both asked through the children), so tiles equal the
// whole frame.
#include <vector>

#include "core/Parallel.h"
#include "effects/lights/Highlights.h"
#include "framework/Composite.h"
#include "ops/colour/colorCorrect.h"
#include "ops/composite/composite.h"
#include "ops/filter/blur.h"
#include "ops/matte/premultiply.h"

namespace fxx::op_glowDarks {
namespace {

using kit::ImagePtr;

struct Params {
    float amount = 100;
    Point2D blur{100, 100};
};

ID const kCc("cc");

class GlowDarksOperator : public kit::Composite<GlowDarksOperator, Params> {
public:
    static constexpr char kName[] = "glowDarks";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kAlphaAsItReads = true;  // the source is taken as Scene::read says (render)
    static inline kit::Decl<Params> const kDecl{
        lights::Highlights::ports<Params>(),
        kit::group("glow", "Glow"),
        kit::param("amount",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent of the blurred darks laid over the picture"),
                   &Params::amount),
        kit::param("blur", ParamDef::gangedBlur(100.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::blur),
        kit::endGroup(),
        kit::group("color", "Color Correct"),
        kit::children("cc"),
        kit::endGroup(),
        lights::Highlights::group<Params>(),
    };

    auto innerChildren() { return std::tie(blur_, premultiply_, composite_); }  // nothing of theirs shown
    // The colour correction and the selection are the user's, under "cc." and "matte.".
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kCc) {
            cc_.forwardOnly(ctx, colorcorrect::baseParams());
        } else {
            darks_.init(ctx, {.position = 0, .range = 40});
        }
    }

    // The source over what the selection reads for the darks, made over what the blur reads.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return darks_.reads(in, darksBox(p, in, roi, out), out);
    }

    void render(kit::Scene<Params> const& s) const {
        // The darks (over what the blur reads) and the source the composite lays them on.
        Box const lit = darksBox(s.p, s.in, s.request().roi, s.request());
        ImagePtr darks, background;
        if (auto const window = darks_.window(s.in); window && s.output != lights::Highlights::kScope && fused(s)) {
            darks = darksOf(*window, s, lit);
            background = new kit::StraightView(s.stored);
        } else {
            background = s.converted();
            // The dark matte (the output "matte" itself).
            auto made = darks_.matte(s.output, s.in, background, s.ctx, lit);
            if (!made) return;
            premultiply_(s.in).input(background).input(ID("matte"), made->image).run(*made);
            darks = made->image;
        }
        blur_(s.in, {.size = s.p.blur}).input(darks).run(s.ctx);
        composite_(s.in, {.amount = s.p.amount, .premultiplied = true})
            .input(ID("foreground"), s.ctx.image)
            .input(ID("background"), background)
            .run(s.ctx);
        cc_(s.in).input(s.ctx.image).run(s.ctx);
    }

private:
    // Whether the darks can be made from the stored source's rows: a premultiplied float RGBA host
    // picture that the rows straighten as they read it, for a host in premultiplied alpha.
    static bool fused(kit::Scene<Params> const& s) {
        return s.read == kit::AlphaRead::Straighten && s.stored && s.stored->alphaType == Image::ALPHA_PREMULT &&
               !s.request().straightAlpha();
    }

    // The darks over `lit` within the frame and the source: the straightened source s premultiplied
    // through the window's matte m of the stored row, (s.rgb a', a') with a' = s.a m.
    static ImagePtr darksOf(ops::Extract::Params const& window, kit::Scene<Params> const& s, Box const& lit) {
        Image const& P = *s.stored;
        Box const& frame = s.request().dod;
        Box const box = (frame.isEmpty() || frame.isInfinite() ? lit : lit.intersect(frame)).intersect(P.dod);
        Image::Descriptor d = kit::floatDescriptor(P, box);
        d.alphaType = Image::ALPHA_PREMULT;
        ImagePtr const out = s.engine.create(d, Image::kType_Engine);
        if (box.isEmpty()) return out;
        Image& o = *out;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            int const n = box.width();
            thread_local std::vector<float> m;
            m.resize(std::size_t(n));
            auto const* p = reinterpret_cast<Pixel const*>(P.pixel(box.x0, y));
            op_extract::matteRow(window, reinterpret_cast<float const*>(p), m.data(), n);
            auto* to = reinterpret_cast<Pixel*>(o.pixel(box.x0, y));
            for (int i = 0; i < n; ++i) {
                Pixel const v = kit::straightened(p[i]);
                float const a = v.a * m[std::size_t(i)];
                to[i] = Pixel{v.r * a, v.g * a, v.b * a, a};
            }
        });
        return out;
    }

    Box darksBox(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur_(in, {.size = p.blur}).reads(out, roi);
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Premultiply> premultiply_;
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::ColorCorrect> cc_{"cc", true};  // its basic correction the user's, under "cc."
    lights::Highlights darks_;
};

kit::Registration<GlowDarksOperator> const registration("Glow Darks", caps::kEngines);

}  // namespace
}  // namespace fxx::op_glowDarks
