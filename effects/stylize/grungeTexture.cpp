// "grungeTexture" (the effect "Grunge"): the ports of a layered grunge look (a picture and a source
// in, the finished picture and seven one-channel texture layers out) and the twelve building
// blocks such a look is made of, each created as a child with nothing forwarded. It declares no
// parameter and wires no child into a render: it has no look of its own, so every output hands its
// input on untouched (a host may hand its source through: handsInputOn), as an effect with nothing
// to do does, rather than blanking the clip it is applied to. A child whose identifier is not
// registered ("displacement" while the warp blocks lack it) is logged by the registry and left
// empty.
#include <array>

#include "framework/Caps.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"

namespace fxx {

class GrungeTextureOperator : public Operator {
public:
    static constexpr char kName[] = "grungeTexture";
    static constexpr std::array<char const*, 12> kChildren{"dve",         "cameraShake", "brightness", "fractalNoise",
                                                           "compositeColor", "spotLight", "bumpMap",  "erosion",
                                                           "scanlineTexture", "orbs",     "prismBlur", "displacement"};

    static Operator* create() { return new GrungeTextureOperator; }

    UiDefinition const* uiDef() const override {
        static UiDefinition const definition(UiDefinition::kType_Default);
        return &definition;
    }

    bool init(InitContext& ctx) override {
        for (std::size_t i = 0; i < kChildren.size(); ++i) children_[i].init(ID(kChildren[i]), ctx);
        ctx.addInput(ID("input"), PortDef::rgba(String("Input")));
        ctx.addInput(ID("source"), PortDef::rgba(String("Source")));
        ctx.addOutput(ID("output"), PortDef::rgba(String("Output")));
        for (auto [id, label] : {std::pair{"dirt", "Dirt"}, std::pair{"grain", "Grain"}, std::pair{"hair", "Hair"},
                                 std::pair{"scratches", "Scratches"}, std::pair{"splotches", "Splotches"},
                                 std::pair{"stains", "Stains"}, std::pair{"vignette", "Vignette"}})
            ctx.addOutput(ID(id), PortDef::alpha(String(label)));
        return Operator::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("input"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(ID("input"), ctx);
        return ctx.image != nullptr;
    }

    bool handsInputOn(ID const&, InputContext const&, OutputContext const&) const override { return true; }

    // The children as created, in order (empty adapters where the identifier is missing).
    OpAdapter const& child(std::size_t i) const { return children_[i]; }

private:
    std::array<OpAdapter, 12> children_;
};

namespace op_grungeTexture {
namespace {

kit::Registration<GrungeTextureOperator> const registration("GrungeTexture", Cap::Cpu | Cap::OpenCL | Cap::Tag25);

}  // namespace
}  // namespace op_grungeTexture
}  // namespace fxx
