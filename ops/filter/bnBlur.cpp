// "bnBlur" ("BN Blur"): the picture blurred by the child "blur" ("blur", its own size) with the
// soft alpha edge placed by "pos": "Centered" keeps the blurred alpha a; "Inner" keeps only the
// upper half of the ramp (a > 0.5: max(a, 2 (a - 0.5)), else 0), so the edge moves inside the
// unblurred shape; "Outer", and any position that is neither of the others (a name of no item
// included), doubles the lower half and saturates the upper (a <= 0.5: 2 a, else 1), so it moves
// outside. The colour channels are the blurred ones.
//
// Regions: what it reads and how far its domain grows are the blur's; the output covers the
// request. Without an input there is no output. Engines: the blur's, then "brannel.innerMask" or
// "brannel.outerMask" and the CPU rows with the same rule (to the bit).
#include <cmath>

#include "framework/Composite.h"
#include "framework/PixelMap.h"
#include "ops/filter/blur.h"

namespace fxx::op_bnBlur {
namespace {

using kit::ImagePtr;

StringList const& positionItems() {
    static StringList const items{String("Centered"), String("Inner"), String("Outer")};
    return items;
}

// Where the edge lies; a value outside the menu places it outside.
enum class Position { Centered, Inner, Outer };

struct Params {
    Position pos = Position::Centered;
    Point2D blur;  // the blur's size
};

class BNBlurOperator : public kit::Composite<BNBlurOperator, Params> {
public:
    static constexpr char kName[] = "bnBlur";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the blur premultiplies its own
    static constexpr bool kNoInputResult = true;  // no picture, and no failure
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::menuOr("pos", kit::menu(Position::Centered, positionItems()).setLabel("Position"), &Params::pos, Position::Outer),
        kit::param("blur", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::blur),
    };

    auto innerChildren() { return std::tie(blur_); }

    Box reads(Params const& p, InputContext const&, Box const& roi, OutputContext const& out) const {
        return blur_({.size = p.blur}).reads(out, roi);
    }
    Box domain(Params const& p, InputContext const&, Box const& dod, OutputContext const& out) const {
        OutputContext grown = out;
        grown.dod = dod;
        blur_({.size = p.blur}).prepareOp(kit::kOutputId, grown);
        return grown.dod;
    }

    void render(kit::Scene<Params> const& f) const {
        f.ctx.image = nullptr;
        blur_(f.in, {.size = f.p.blur}).input(f.src).run(f.ctx);
        if (f.p.pos == Position::Centered || !f.ctx.image) return;
        ImagePtr const blurred = f.engine.ready(f.ctx.image);
        Box const region = f.box.intersect(blurred->dod);
        ImagePtr const out = f.engine.create(kit::outputDescriptor(*blurred, region), Image::kType_Engine);
        f.ctx.image = out;
        if (f.p.pos == Position::Inner)
            kit::mapPixels(kName, f.engine, *blurred, *out, region, "brannel.innerMask", [](Pixel p) {
                p.a = p.a > 0.5f ? std::fmax(p.a, (p.a - 0.5f) * 2.0f) : 0.0f;
                return p;
            });
        else
            kit::mapPixels(kName, f.engine, *blurred, *out, region, "brannel.outerMask", [](Pixel p) {
                p.a = p.a <= 0.5f ? 2.0f * p.a : 1.0f;
                return p;
            });
    }

private:
    kit::Child<ops::Blur> blur_;
};

kit::Registration<BNBlurOperator> const registration("BN Blur", caps::kEngines);

}  // namespace
}  // namespace fxx::op_bnBlur
