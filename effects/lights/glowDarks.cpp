// "glowDarks": the dark areas of a frame bleed into their surroundings. The "selection" child
// (its parameters under "matte.", position 0 and range 40 by default) makes a matte of the darks,
// "premultiply" keeps the straight source S where the matte is, "blur" blurs those darks by
// "blur", "composite" lays them over S at "amount" (premultiplied over), and the "colorCorrect"
// child (its ten basic parameters under "cc.") corrects the result. The effect has no pixel
// arithmetic of its own, so it runs the same sequence on both engines.
//
// Outputs: "output" the result; "matte" the dark matte alone.
// Regions: the darks are made over what the blur reads for the request, and the source is read
// over what the selection reads for that (both asked through the children), so tiles equal the
// whole frame.
#include "effects/lights/Highlights.h"
#include "framework/Composite.h"
#include "ops/colour/colorCorrect.h"
#include "ops/composite/composite.h"
#include "ops/filter/blur.h"
#include "ops/matte/extract.h"
#include "ops/matte/premultiply.h"

namespace fxx::op_glowDarks {
namespace {

struct Params {
    float amount = 100;
    Point2D blur{100, 100};
};

ID const kCc("cc");

class GlowDarksOperator : public kit::Composite<GlowDarksOperator, Params> {
public:
    static constexpr char kName[] = "glowDarks";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static inline kit::Decl<Params> const kDecl{
        lights::Highlights::ports<Params>(),
        kit::group("glow", "Glow"),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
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
            darks_.init(ctx, kit::Typed<ops::Extract>::defaults({.position = 0, .range = 40}));
        }
    }

    // The source over what the selection reads for the darks, made over what the blur reads.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return darks_.reads(in, darksBox(p, in, roi, out), out);
    }

    void render(kit::Scene<Params> const& s) const {
        // The dark matte (the output "matte" itself) and the darks, over what the blur reads.
        auto darks = darks_.matte(s.output, s.in, s.src, s.ctx, darksBox(s.p, s.in, s.request().roi, s.request()));
        if (!darks) return;
        premultiply_(s.in).input(s.src).input(ID("matte"), darks->image).run(*darks);
        blur_(s.in, {.size = s.p.blur}).input(darks->image).run(s.ctx);
        composite_(s.in, {.amount = s.p.amount, .premultiplied = true})
            .input(ID("foreground"), s.ctx.image)
            .input(ID("background"), s.src)
            .run(s.ctx);
        cc_(s.in).input(s.ctx.image).run(s.ctx);
    }

private:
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
