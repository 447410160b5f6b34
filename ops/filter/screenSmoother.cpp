// "screenSmoother" ("Screen Smoother"): evens out a blue or green screen around the foreground's
// edges. The "keyer" child pulls the screen's primary matte ("extract" Blue or Green, its
// foreground at 100 - "range", its background at "position", its refinement blurred by "blur"),
// "makeEdge" (size 1) turns it into the edge band 1 - 2 |0.5 - a|, "colorCorrect" corrects the
// whole input by the "cc" group's settings, and "composite" lays the corrected input over the
// untouched one through the band: only the zone between foreground and screen changes. Its
// "matte" output is the band itself (nothing is corrected or composited for it). The corrector is
// found by identifier: in a service without it the "cc" group stays empty and the input is laid
// over itself.
//
// Regions: the band is made over what the composite needs of it, the matte over what makeEdge
// reads around that, the input read over what the keyer reads around that (and the request for
// the correction). Engines: the children's. Without an input there is no output.
#include "ops/colour/colorCorrect.h"
#include "framework/Composite.h"
#include "framework/Layers.h"
#include "framework/OpAdapter.h"
#include "ops/composite/composite.h"
#include "ops/matte/keyer.h"
#include "ops/matte/makeEdge.h"

namespace fxx::op_screenSmoother {
namespace {

using kit::ImagePtr;

// The screens, in the order of the keyer's selection menu.
using Screen = ops::Keyer::Screen;
StringList const& screenItems() {
    static StringList const items{String("Blue"), String("Green")};
    return items;
}

struct Params {
    Screen extract = Screen::Blue;
    float position = 100;
    float range = 100;
    Point2D blur;  // the keyer's refinement blur
};

ID const kMatte("matte", -1, true);
ID const kPrimary("primary", -1, true);

class ScreenSmootherOperator : public kit::Composite<ScreenSmootherOperator, Params> {
public:
    static constexpr char kName[] = "screenSmoother";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the children take it as they do
    static constexpr bool kNoInputResult = true;                         // no picture, and no failure
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::children("blocks"),
        kit::group("cc", "Color Correct"),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::param("extract", kit::menu(Screen::Blue, screenItems(), ParamDef::kFlag_ReportChanges).setLabel("Extract On"),
                   &Params::extract),
        kit::param("position", ParamDef(100.0, 0.0, 100.0).setLabel("Positioin"), &Params::position),  // as stored
        kit::param("range", ParamDef(100.0, 0.0, 100.0).setLabel("Range"), &Params::range),
        kit::param("blur", ParamDef::gangedBlur(0.0f, 0.0f, 100.0f).setLabel("Blur"), &Params::blur),
        kit::endGroup(),
    };

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == "blocks") {
            keyer_.init(ctx);
            edge_.init(ctx);
            composite_.init(ctx);
        } else if (name == "cc") {
            cc_.adapter().params(colorcorrect::baseParams());
            cc_.init(ctx);
        }
    }

    // The input over what the children read; the domain is the input's.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Regions const r = regions(p, in, kit::childRequest(out, roi));
        return r.keyer.unite(r.correction);
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        InputContext const& in = s.in;
        EvalContext& ctx = s.ctx;
        ImagePtr const& source = s.src;
        Regions const r = regions(p, in, ctx.output);

        EvalContext matteCtx(ctx);
        matteCtx.output.roi = r.matte;
        matteCtx.image = nullptr;
        key(in, p).input(source).run(kPrimary, matteCtx);

        ctx.image = nullptr;
        edge(in).input(matteCtx.image).run(ctx);
        if (s.output == kMatte) return;
        ImagePtr const band = ctx.image;

        EvalContext corrected(ctx);
        corrected.image = source;
        if (cc_.exists()) cc_(in).input(source).run(corrected);  // a service without the corrector leaves the input as it is

        ctx.image = nullptr;
        composite_(in).input(kit::kForegroundId, corrected.image).input(kit::kBackgroundId, source).input(kMatte, band).run(ctx);
    }

private:
    struct Regions {
        Box matte;       // the keyer's matte: what makeEdge reads around the request
        Box keyer;       // what the keyer reads of the input for it
        Box correction;  // what the correction reads of the input
    };

    // The screen's primary matte: a key of the chosen screen.
    kit::Pass key(InputContext const& in, Params const& p) const {
        return keyer_(in, {.selection = p.extract, .background = p.position, .foreground = 100.0f - p.range, .blur = p.blur});
    }

    Regions regions(Params const& p, InputContext const& in, OutputContext const& out) const {
        Regions r;
        OutputContext o = out;
        r.matte = edge(in).computeROI(kit::kInputId, o);
        o.roi = r.matte;
        r.keyer = key(in, p).reads(o, o.roi);
        r.correction = cc_.exists() ? cc_(in).computeROI(kit::kInputId, out) : out.roi;
        return r;
    }

    // The edge band of the keyer's matte: makeEdge one unit wide.
    kit::Pass edge(InputContext const& in) const { return edge_(in, {.size = 1.0f}); }

    kit::Child<ops::Keyer> keyer_;
    kit::Child<ops::ColorCorrect> cc_{"cc", true};  // the basic correction the user's, under "cc."
    kit::Child<ops::MakeEdge> edge_;
    kit::Child<ops::Composite> composite_;
};

kit::Registration<ScreenSmootherOperator> const registration("Screen Smoother", caps::kEngines);

}  // namespace
}  // namespace fxx::op_screenSmoother
