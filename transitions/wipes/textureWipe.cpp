// "textureWipe", the Texture Wipe: the picture itself is the wipe pattern. One channel ("Luma",
// "Red", "Green", "Blue", "Alpha") of a texture (the outgoing clip "Source", the incoming clip
// "Reveal", or "Mix", the two cross-faded by the "mix" child at v x 102 - 1 percent, v = 1 - t, or t
// with "invertWipe") becomes the matte through the "pickwell" child in its threshold mode: the
// threshold sweeps u x 102 - 1 (u = t, or 1 - t with "invertWipe"; t the eased completion), so at
// both ends every level lies on one side of it; the matte's softness is "matte.softness" times the
// peak (hard at both ends), pre-smoothed, choked and blurred as set, and inverted with
// "invertWipe" (by the child, then once more here). The clips are lerped through it as every wipe
// does ("invertWipe" swaps them); "matte.viewMatte" shows the matte instead, without the colour
// correction. A texture map outside the menu reads as "Reveal". Without a matte (no texture) the
// outgoing clip stands in for it.
//
// Regions: the matte reads around each pixel (pre-smoothing, choke, blur: the child is asked), so
// the clips are loaded and the texture made over the region grown by that reach within the frame;
// a tile equals the whole frame. Engines: the children's.
#include <initializer_list>

#include "framework/Child.h"
#include "image/Engine.h"
#include "ops/composite/mix.h"
#include "tracking/pickwell/mattePostProcess.h"
#include "tracking/pickwell/pickwell.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/overlays/CompoundOverlays.h"
#include "transitions/wipes/WipeTransition.h"

namespace fxx::op_textureWipe {
namespace {

enum class TextureMap { Source, Reveal, Mix };
// The channels of the matte, the child's own list without its first, "None".
enum class Channel { Luma, Red, Green, Blue, Alpha };

struct Params {
    bool viewMatte = false;
    TextureMap textureMap = TextureMap::Source;  // any other value reads as "Reveal"
    Channel channel = Channel::Luma;
    float preSmoothing = 0, softness = 65, choke = 0, blur = 4;
};

ID const kForeground("foreground"), kBackground("background"), kMatte("matte");

class TextureWipe : public WipeTransition {
public:
    static constexpr char kName[] = "textureWipe";
    static inline kit::Decl<Params> const kDecl{
        BaseWipeParams<Params>(),
        kit::group("matte", "Matte"),
        kit::param("matte.viewMatte", ParamDef::boolean(false).setLabel("View Matte"), &Params::viewMatte),
        kit::menuOr("matte.textureMap",
                    kit::menu(TextureMap::Source, {"Source", "Reveal", "Mix"}).setLabel("Texture Map"),
                    &Params::textureMap, TextureMap::Reveal),
        kit::param("matte.channel",
                   kit::menu(Channel::Luma, {"Luma", "Red", "Green", "Blue", "Alpha"}, ParamDef::kFlag_ReportChanges)
                       .setLabel("Channel"),
                   &Params::channel),
        kit::param("matte.preSmoothing",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Pre Smoothing Amount")
                       .setHint("the edge-preserving guided filter's radius before the matte is made, in pixels of a "
                                "1080-line frame (it follows the frame); 0 off"),
                   &Params::preSmoothing),
        kit::param("matte.softness",
                   ParamDef(65.0, 0.0, 100.0)
                       .setLabel("Softness")
                       .setHint("percent of the texture's level the wipe's edge ramps over"),
                   &Params::softness),
        kit::param(
            "matte.choke",
            ParamDef(0.0, -20.0, 20.0)
                .setLabel("Choke")
                .setHint("above 0 shrinks the matte, below 0 spreads it (thousandths of the frame height, x 1.25)"),
            &Params::choke),
        kit::param("matte.blur",
                   ParamDef(4.0, 0.0, 50.0)
                       .setLabel("Blur")
                       .setHint("a Gaussian blur of the matte, sigma 0.625 x value thousandths of the frame height"),
                   &Params::blur),
        kit::endGroup(),
    };

    TextureWipe() : WipeTransition(kName) {}

    UiDefinition const* uiDef() const override {
        static TextureWipeInOutOverlay::UiDef const definition;
        return &definition;
    }
    bool init(InitContext& ctx) override {
        return WipeTransition::init(ctx, EasingPtr(new TransitionEasingInOut(30, 30)), 100);
    }
    void initParameters(InitContext& ctx) override { kDecl.declare(ctx); }
    void initWipeOperators(InitContext& ctx) override {
        kit::create(ctx, pickwell_, mix_);
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        if (input == kForeground || input == kBackground) return clipBox(pass(in, out), in, out);
        return region(out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        WipeTransition::prepare(output, in, out);
        // The clips are read over the region grown by the matte's reach.
        OutputContext wide = out;
        wide.roi = clipBox(pass(in, out), in, out);
        in.prepareCopy(kBackground, wide);
        in.prepareCopy(kForeground, wide);
        return true;
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Pass const s = pass(in, ctx.output);
        Box const box = region(ctx.output);
        ImagePtr foreground, background;
        ctx.output.roi = clipBox(s, in, ctx.output);
        loadInputs(in, ctx, foreground, background);
        ImagePtr texture = background;
        switch (s.p.textureMap) {
        case TextureMap::Source: texture = foreground; break;
        case TextureMap::Mix: {
            float const v = s.inverted ? s.t : 1 - s.t;
            ctx.image = nullptr;  // no texture when a clip is missing
            mix_(in, {.amount = v * 102 - 1}).input(kForeground, foreground).input(kBackground, background).run(ctx);
            texture = ctx.image;
            break;
        }
        case TextureMap::Reveal: break;
        }
        ctx.output.roi = box;

        ctx.image = nullptr;
        pickwell_(in, {.mode = ops::Pickwell::kOn, .mask = {}, .gradient = {}})
            .params(matteOf(s))
            .input(kBackground, texture)
            .run(kMatte, ctx);
        ImagePtr m = foreground;
        if (ctx.image) {
            m = ctx.image;
            if (s.inverted) invertMatte(m, in, ctx);
            if (s.p.viewMatte) return true;  // the matte is the picture
        }
        return WipeTransition::eval(output, foreground, background, m, in, ctx);
    }

    void postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        WipeTransition::postProcess(output, in, ctx);  // no borders
    }

private:
    // What one render sets on the matte child.
    struct Pass {
        Params p;
        bool inverted = false;
        float t = 0;     // the eased completion
        float peak = 0;  // 0 at both ends, 1 in the middle
    };

    Pass pass(InputContext const& in, OutputContext const& out) const {
        CompletionValues const c = completionFactors(in, out).values[0];
        return Pass{kDecl.read(in, kName), inverted(in), c.mix, c.peak};
    }

    // The child's threshold matte of the chosen channel.
    static ValueMap matteOf(Pass const& s) {
        using M = ops::MattePostProcess;
        float const u = s.inverted ? 1 - s.t : s.t;
        return kit::Typed<M>::under("matte", {.channel = M::Channel(int(s.p.channel) + 1),
                                              .type = M::MatteType::Threshold,
                                              .preSmoothing = s.p.preSmoothing,
                                              .threshold = u * 102 - 1,
                                              .softness = s.p.softness * s.peak,
                                              .choke = s.p.choke,
                                              .blur = s.p.blur,
                                              .invert = s.inverted});
    }

    // The clips' box: what the matte reads around the region, within the frame.
    Box clipBox(Pass const& s, InputContext const& in, OutputContext const& out) const {
        Box const r = region(out);
        Box const reads = pickwell_(in, {.mode = ops::Pickwell::kOn, .mask = {}, .gradient = {}})
                              .params(matteOf(s))
                              .reads(kBackground, out, r);
        return reads.intersect(Box(0, 0, out.size.width, out.size.height)).unite(r);
    }

    kit::Child<ops::Pickwell> pickwell_;
    kit::Child<ops::Mix> mix_;
};

kit::Registration<TextureWipe> const registration("TextureWipe", caps::kTransition);

}  // namespace
}  // namespace fxx::op_textureWipe
