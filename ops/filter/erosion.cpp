// "erosion": wears a picture away under an erosion map. For every pixel a value v of the map
// ("channel": red, green, blue, alpha, luminance, hue in degrees (-1 where grey), lightness
// max - min, saturation (max - min) / max) sets a coefficient k by which the whole pixel, alpha
// included, is multiplied:
//
//   k = smoothRamp(a (1 - s), a, v)                 (a = amount / 100, s = smoothness / 100)
//   k = 1 - smoothRamp((1 - a)(1 - s), a, v)        with "inverse"
//
// and k = 1 (0 with "inverse") at amount 0. smoothRamp is t^2 (3 - 2t) with t the clamped position
// of v between the edges, taken as written when the edges run backwards; at smoothness 0 the edges
// meet and the ramp is a hard step, 0 at the threshold itself. The grunge texture creates it as a
// child; the parameters that tell where its map comes from (source, map, layer, pattern, softness,
// enable) are declared for that parent and not read here.
//
// Regions: the output covers the request within the input's data box; the map reads as
// transparent black outside its own. Without the input or the map there is no output.
//
// Engines: "erosion.erosionMap" and the CPU rows (every layout read as a kernel reads it) compute
// the same values (1e-6 apart; 1e-4 for hue, a small difference of ratios in degrees).
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "framework/UiRules.h"
#include "ops/colour/colorEngine.h"

namespace fxx::op_erosion {
namespace {

using kit::ImagePtr;

enum class Channel { Red, Green, Blue, Alpha, Luminance, Hue, Lightness, Saturation };

struct Params {
    Channel channel = Channel::Luminance;
    float amount = 0;
    float smoothness = 0;
    bool inverse = false;
};

ID const kMap("erosionMap", -1, true);

// The switches: not animated, their changes reported.
constexpr std::uint32_t kSwitch = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;

// Where the grunge texture takes the map from, as its menus hold them (declared here, not read).
enum class MapSource { Effect, Texture, Source };
enum class MapKind { Effect, Texture, Source, Layer };
enum class LayerPattern { None, Tile, Mirror };

// The map's value for the channel selector, as "erosion.erosionMap" computes it.
inline float mapValue(Pixel const& m, Channel c) {
    float const mx = std::fmax(std::fmax(m.r, m.g), m.b), mn = std::fmin(std::fmin(m.r, m.g), m.b);
    switch (c) {
    case Channel::Red: return m.r;
    case Channel::Green: return m.g;
    case Channel::Blue: return m.b;
    case Channel::Alpha: return m.a;
    case Channel::Luminance: return kit::luminance(m);
    case Channel::Lightness: return mx - mn;
    case Channel::Saturation: return mx != 0.0f ? (mx - mn) / mx : 0.0f;
    case Channel::Hue: {
        float const d = mx - mn;
        if (mx == 0.0f || d == 0.0f) return -1.0f;
        float const rc = (mx - m.r) / d, gc = (mx - m.g) / d, bc = (mx - m.b) / d;
        if (m.r != mx && m.g != mx && m.b != mx) return -1.0f;  // NaN
        float h = m.r == mx ? bc - gc : m.g == mx ? 2.0f + rc - bc : 4.0f + gc - rc;
        h *= 60.0f;
        return h < 0.0f ? h + 360.0f : h;
    }
    }
    return 0.0f;
}

inline float coefficient(float v, float a, float s, bool inverse) {
    if (!inverse) return a > 0.0f ? colorengine::smoothRamp(a * (1.0f - s), a, v) : 1.0f;
    return a > 0.0f ? 1.0f - colorengine::smoothRamp((1.0f - a) * (1.0f - s), a, v) : 0.0f;
}

class ErosionOperator : public kit::Filter<ErosionOperator, Params> {
public:
    static constexpr char kName[] = "erosion";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static constexpr bool kMakesOutput = false;  // only once the map is there
    static constexpr bool kNoInputResult = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::input("erosionMap", "Erosion Map"),
        kit::param("enable", ParamDef::boolean(false, kSwitch).setLabel("Enable")),
        kit::param("sourceType", kit::menu(MapSource::Effect, {"Effect", "Texture", "Source"}).setLabel("Source")),
        kit::param("mapType", kit::menu(MapKind::Texture, {"Effect", "Texture", "Source", "Layer"}).setLabel("Map")),
        kit::param("layer", ParamDef::input(ID("layer")).setLabel("Layer")),
        kit::param("layerScale", ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{1000, 1000}, 0)),
        kit::param("layerType", kit::menu(LayerPattern::None, {"None", "Tile", "Mirror"}).setLabel("Layer Pattern")),
        kit::param("channel",
                   kit::menu(Channel::Luminance,
                             {"Red", "Green", "Blue", "Alpha", "Luminance", "Hue", "Lightness", "Saturation"})
                       .setLabel("Channel"),
                   &Params::channel),
        kit::param("amount", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Amount"), &Params::amount),
        kit::param("smoothness", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Smoothness"), &Params::smoothness),
        kit::param("softness", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Softness")),
        kit::param("inverse", ParamDef::boolean(false, kSwitch).setLabel("Inverse"), &Params::inverse),
    };

    // Each parameter enabled as it is updated; nothing else shown or hidden.
    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui{};
        return &ui;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext map = out;
        in.prepare(kMap, map);
        return Filter::prepare(output, in, out);
    }

    void render(kit::Frame<Params> const& f) const {
        ImagePtr const map = kit::evalInput(f, kMap);
        if (!map) {
            f.ctx.image = nullptr;
            return;
        }
        ImagePtr const out = f.engine.create(kit::outputDescriptor(*f.src, f.box), Image::kType_Engine);
        f.ctx.image = out;
        Channel const channel = f.p.channel;
        float const a = f.p.amount * 0.01f, s = f.p.smoothness * 0.01f;
        bool const inverse = f.p.inverse;
        if (f.box.isEmpty()) return;
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "erosion.erosionMap"))
                .args(f.src, map, out, int(channel), a, s, int(inverse))
                .execute(f.box);
            return;
        }
        using namespace kit::pixelmath;
        kit::mapLayers(
            kName, *out, f.box,
            [=](Pixel const& p, Pixel const& m) { return p * coefficient(mapValue(m, channel), a, s, inverse); },
            kit::pixelsOf(f.src), kit::pixelsOf(map));
    }
};

kit::Registration<ErosionOperator> const registration("Erosion", caps::kEngines);

}  // namespace
}  // namespace fxx::op_erosion
