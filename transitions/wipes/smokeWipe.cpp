// "smokeWipe", the Smoke Wipe: the incoming clip shows through animated smoke. Each frame the
// "smoke" child draws the chosen sprite ("smoke.spriteNum", a menu of the sprite folder's files
// without the "Speckles" and "Dots" sprites; "Placeholder" when none is left or there are no
// resources) onto an empty canvas of the outgoing clip's layout, at "smoke.scale" times u (u the
// eased completion, 1 - u with "invertWipe"), with the smoke's look as set and never any fog. The
// smoke's luma (measured by the "pickwell" child) selects the brightest fraction u of the frame,
// with a ramp "matte.softness" percent of the frame wide; the child chokes and blurs that
// selection as set; it is inverted and lerps the clips as every wipe does ("invertWipe" swaps
// them). "matte.viewMatte" shows the inverted matte instead, without the colour correction. A
// menu number beyond the kept sprites draws sprite 0; without a matte the outgoing clip stands in
// for it; without an outgoing clip there is nothing to draw the smoke's canvas from, and the wipe
// gives no output.
//
// Why by rank: how dense the smoke gets at a scale depends on the sprite, the density and the
// frame's shape, and the default smoke saturates to flat white well before its full scale. A
// threshold on the luma itself then covers the frame early with some looks and never with others,
// and no threshold can still be sweeping through a frame of flat white. Ranked, the selected share
// runs from none at u = 0 to all at u = 1 whatever the smoke: the brightest smoke is taken first,
// and pixels of one luma (a saturated patch, the empty canvas) share their stretch of ranks and
// fade together. A positive or negative choke grows or shrinks the selection by its pixels and so
// still closes (or opens) the last scattered gaps somewhat early or late.
//
// Regions: the ranks are the whole frame's, so the smoke is drawn over the whole frame whatever
// the request, and a tile equals the whole frame. Engines: the children's (the smoke's engines
// differ where a sprite copy's density changes); the ranking runs on the host.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "image/Engine.h"
#include "ops/generator/SmokeField.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/overlays/CompoundOverlays.h"
#include "transitions/wipes/WipeTransition.h"

namespace fxx::op_smokeWipe {
namespace {

struct Params {
    bool viewMatte = false;
    float softness = 100, choke = 0, blur = 0;
};

struct Smoke {
    std::int32_t spriteNum = 0;
    float speed = 25, brightness = 100, contrast = 22, coherence = 25, scale = 200, density = 36, softness = 0;
    std::int32_t seed = 0;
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

// Normalised, the sweep overshoots both ends by this, so that the first frame has nothing
// selected and the last everything even with a hard edge and float rounding.
constexpr double kMargin = 0.005;

// The integral of clamp(t, 0, 1) from -infinity to t.
double rampIntegral(double t) { return t <= 0 ? 0 : t < 1 ? t * t / 2 : t - 0.5; }

// How much of a pixel is selected at completion u, for a pixel whose luma places it between the
// fractions `above` and `above + tied` of the frame counted from the brightest (the pixels of
// equal luma share that stretch), with the selection's ramp `width` wide (normalised softness):
// the ramp clamp((s - q) / width) at rank q, s sweeping from -margin to 1 + width + margin,
// averaged over the stretch, so that pixels of one luma (a saturated patch) fade together.
double selected(double u, double width, double above, double tied) {
    double const s = u * (1 + width + 2 * kMargin) - kMargin;
    double const a = above, b = above + tied;
    if (width <= 0) return std::clamp((s - a) / (b - a), 0.0, 1.0);
    return width * (rampIntegral((s - a) / width) - rampIntegral((s - b) / width)) / (b - a);
}

ID const kForeground("foreground"), kBackground("background"), kInput("input"), kOutput("output"), kMatte("matte");

class SmokeWipe : public WipeTransition {
public:
    static constexpr char kName[] = "smokeWipe";
    static inline kit::Decl<Params> const kDecl{
        BaseWipeParams<Params>(),
        kit::group("matte", "Matte"),
        kit::param("matte.viewMatte", ParamDef::boolean(false).setLabel("View Matte"), &Params::viewMatte),
        kit::param("matte.softness", ParamDef(100.0, 0.0, 100.0).setLabel("Softness"), &Params::softness),
        kit::param("matte.choke", ParamDef(0.0, -20.0, 20.0).setLabel("Choke"), &Params::choke),
        kit::param("matte.blur", ParamDef(0.0, 0.0, 50.0).setLabel("Blur"), &Params::blur),
        kit::endGroup(),
    };
    // After the base's children and the matte children: the smoke child and its look.
    static inline kit::Decl<Smoke> const kSmokeDecl{
        kit::group("smoke", "Smoke"),
        kit::children(),  // the smoke child, then the sprite menu of the resources at hand
        kit::param("smoke.speed", ParamDef(25.0, 0.0, 100.0).setLabel("Speed"), &Smoke::speed),
        kit::param("smoke.brightness", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity"), &Smoke::brightness),
        kit::param("smoke.contrast", ParamDef(22.0, -100.0, 100.0).setLabel("Contrast"), &Smoke::contrast),
        kit::param("smoke.coherence", ParamDef(25.0f, 0.0f, 100.0f).setLabel("Coherence"), &Smoke::coherence),
        kit::param("smoke.scale", ParamDef(200.0f, 1.0f, 200.0f).setLabel("Scale"), &Smoke::scale),
        kit::param("smoke.density", ParamDef(36.0f, 1.0f, 100.0f).setLabel("Density"), &Smoke::density),
        kit::param("smoke.softness", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Sprite Softness"), &Smoke::softness),
        kit::param("smoke.seed", ParamDef(std::int32_t(0), 0, 100).setLabel("Random Seed"), &Smoke::seed),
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
        pickwell_.init(ID("pickwell"), ctx);
        mix_.init(ID("mix"), ctx);  // made as the wipes make it; this one never runs it
        kSmokeDecl.declare(ctx, [this](InitContext& c) {
            smoke_.init(ID("smoke"), c);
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
        Image::Descriptor const d{F.size, F.format, F.channelMask,
                                  F.channelMask == Image::kChannelMask_RGBA ? F.alphaType : Image::ALPHA_OPAQUE, frame};
        ImagePtr const canvas = engine.create(d, Image::kType_Engine);
        engine.clear(*canvas);
        Sprites const kept = spritesOf(ctx.output.resources);
        int const n = s.spriteNum;
        int const sprite = n >= 0 && std::size_t(n) < kept.positions.size() ? kept.positions[std::size_t(n)] : 0;
        ScopedInputContextDelegate scoped(ID("smoke"), in);
        OpAdapter::ExecContext smoke(smoke_, scoped);
        smoke.setInput(kInput, canvas)
            .setParam(ID("scale"), Value(u * s.scale))
            .setParam(ID("speed"), Value(s.speed))
            .setParam(ID("brightness"), Value(s.brightness))
            .setParam(ID("contrast"), Value(s.contrast))
            .setParam(ID("coherence"), Value(s.coherence))
            .setParam(ID("density"), Value(s.density))
            .setParam(ID("fogOpacity"), Value(0.0f))
            .setParam(ID("spriteNum"), Value(std::int32_t(sprite)))
            .setParam(ID("softness"), Value(s.softness))
            .setParam(ID("seed"), Value(s.seed));
        ctx.output.roi = frame;
        smoke.evalOp(kOutput, ctx);
        ImagePtr const layer = ctx.image;
        ImagePtr const ranked = rankedMatte(layer, frame, u, std::clamp(p.softness, 0.0f, 100.0f) / 100.0f, in, ctx);
        ctx.output.roi = box;

        // The selection, choked and blurred as set by the matte child (its clamped levels at black
        // 0, white 100 leave the selection as it is).
        OpAdapter::ExecContext matte(pickwell_, in);
        matte.setParam(ID("pcMode"), Value(true))
            .setParam(ID("matte.channel"), Value(std::int32_t(1)))  // luma
            .setParam(ID("matte.type"), Value(std::int32_t(0)))     // levels
            .setParam(ID("matte.blackLevel"), Value(0.0f))
            .setParam(ID("matte.whiteLevel"), Value(100.0f))
            .setParam(ID("matte.gamma"), Value(1.0f))
            .setParam(ID("matte.choke"), Value(p.choke))
            .setParam(ID("matte.blur"), Value(p.blur));
        matte.setInput(kBackground, ranked);
        ctx.image = nullptr;
        if (ranked) matte.evalOp(kMatte, ctx);
        ImagePtr m = foreground;
        if (ctx.image) {
            m = ctx.image;
            invertMatte(m, in, ctx);
            if (p.viewMatte) return true;  // the inverted matte is the picture
        }
        return WipeTransition::eval(output, foreground, background, m, in, ctx);
    }

    void postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        WipeTransition::postProcess(output, in, ctx);  // no borders
    }

private:
    // The smoke's selection at completion u over the frame, as a grey image: the smoke's luma, as
    // the matte child measures it (clamped levels at black 0, white 100: the luma itself), ranks
    // every pixel among the frame's, and the brightest fraction u is selected (`selected`).
    ImagePtr rankedMatte(ImagePtr const& layer, Box const& frame, float u, float width, InputContext const& in,
                         EvalContext& ctx) const {
        if (!layer) return nullptr;
        OpAdapter::ExecContext luma(pickwell_, in);
        luma.setParam(ID("pcMode"), Value(true))
            .setParam(ID("matte.channel"), Value(std::int32_t(1)))  // luma
            .setParam(ID("matte.type"), Value(std::int32_t(0)))     // levels
            .setParam(ID("matte.blackLevel"), Value(0.0f))
            .setParam(ID("matte.whiteLevel"), Value(100.0f))
            .setParam(ID("matte.gamma"), Value(1.0f))
            .setParam(ID("matte.choke"), Value(0.0f))
            .setParam(ID("matte.blur"), Value(0.0f))
            .setInput(kBackground, layer);
        ctx.image = nullptr;
        luma.evalOp(kMatte, ctx);
        if (!ctx.image) return nullptr;
        Engine& engine = engineOf(ctx);
        ImagePtr const host = engine.convert(engine.download(ctx.image), Image::kFormat_Float, Image::ChannelMask(0));
        int const channels = Image::channelCount(host->channelMask);
        int const at = channels == 4 ? 3 : 0;  // the matte: alpha of four channels, else the first
        // The canvas outside the measured data box is empty: luma 0.
        std::vector<float> values(std::size_t(frame.width()) * std::size_t(frame.height()), 0.0f);
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x)
                if (host->dod.contains(x, y))
                    values[std::size_t(y - frame.y0) * std::size_t(frame.width()) + std::size_t(x - frame.x0)] =
                        reinterpret_cast<float const*>(host->pixel(x, y))[at];
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        double const n = double(sorted.size());
        Image::Descriptor const d{ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, frame};
        ImagePtr const out = engine.create(d, Image::kType_Host);
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x) {
                float const v = values[std::size_t(y - frame.y0) * std::size_t(frame.width()) + std::size_t(x - frame.x0)];
                auto const range = std::equal_range(sorted.begin(), sorted.end(), v);
                double const above = double(sorted.end() - range.second) / n;
                double const tied = double(range.second - range.first) / n;
                float const t = float(selected(u, width, above, tied));
                float* q = reinterpret_cast<float*>(out->pixel(x, y));
                q[0] = q[1] = q[2] = t, q[3] = 1;
            }
        return engine.ready(out);
    }

    OpAdapter pickwell_;
    OpAdapter mix_;
    OpAdapter smoke_;
};

kit::Registration<SmokeWipe> const registration("SmokeWipe", caps::kTransition);

}  // namespace
}  // namespace fxx::op_smokeWipe
