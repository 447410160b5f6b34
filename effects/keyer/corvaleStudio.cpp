// "corvaleStudio", Corvale Studio: the keyer core "corvale" with the stages that finish a key, in
// this order, each on the last one's picture (F the straightened foreground, B the straightened
// background, K the key):
//   key              "corvale" (its controls the user's under "corvale."; the studio sets its view
//                    for the output, and its hybrid settings and backing colour from "Advanced")
//   secondary spill  "spillRemover" on K ("Auto": the screen of the backing colour)
//   edge cleaner     "edgeCleaner" on K guided by F
//   garbage matte    the chosen channel of "garbageMatte" ("extract"), blended into the alpha by
//                    the user's "garbage.mode" (default Subtract) and "garbage.amount"
//   matte refinement "matteAdjust" on the alpha
//   holdout matte    as the garbage matte, by "holdout.mode" (default Screen)
//   colour link      "colorLink" with B as its sample (at "sample.frame" for a Static sample)
//   colour correct   "colorEngine", the user's "colorCorrect.master.*"
//   light wraps      "lightWrapClassic" of B or a colour over the edge ("lightWrapEdge"), then over
//                    the spill map ("lightWrapSpill"), each mixed back towards the picture before
//                    it by "Mix with Original"
//   edge colour      "colorEngine" (the user's "edgeColorCorrect.master.*") wrapped onto the
//                    picture's edge by "lightWrapClassic" over the width
// Each stage runs when its "enable" is on (the mattes when their inputs give a picture), and the
// output chosen in the host's View menu stops the chain where it shows: "source" F, the keyer's
// views ("processedFg", "adjustedFg", "hybridMatte") and the spill maps after the secondary spill,
// "primaryMatte" the alpha after the edge cleaner, "garbageMatte" and "holdoutMatte" the mattes'
// channels themselves, the light wraps' own views, "finalMatte" the alpha before the edge colour,
// "matteStatus" black, white and grey where the final alpha is 0, 1 and between, "composite" the
// final key over B ("alphaComposite" Normal; "composite" for a background without alpha), and
// "output" the final key. "View Current Matte" shows "finalMatte" instead of any other output but
// the light wraps' own views. A stage that cannot show (a light wrap of the background without
// one, "Softened BG" without one, a view of a stage that is off) shows a picture saying what to
// do instead (resources/images/Error/, fitted into the frame by "scale").
//
// Regions: every stage writes what the next one reads for the request (asked of the children,
// from the last stage that runs for the output back to the key), so the foreground, the mattes and
// the background are asked for what the enabled stages read; tiles equal the whole frame. Colour
// link samples the whole frame, so with it on every stage before it covers the frame. Engines: the
// children's, and program "corvale" for the spill map and the matte status (corvaleStudioImages.cpp);
// the engines differ where the keyer's do (its softened background and hybrid blur are each
// engine's own).
#include <array>
#include <string>

#include "effects/color/colorLink.h"
#include "effects/compositing/lightWrapClassic.h"
#include "effects/keyer/corvale.h"
#include "effects/keyer/corvaleStudio.h"
#include "effects/keyer/edgeCleaner.h"
#include "effects/keyer/spillRemover.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Layers.h"
#include "framework/ScopedRows.h"
#include "image/ResourceManager.h"
#include "ops/colour/colorEngine.h"
#include "ops/colour/fill.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/composite.h"
#include "ops/composite/lerp.h"
#include "ops/composite/matteBlend.h"
#include "ops/geometry/scale.h"
#include "ops/matte/extract.h"
#include "ops/matte/getAlpha.h"
#include "ops/matte/matteAdjust.h"
#include "ops/matte/setAlpha.h"

namespace fxx::op_corvaleStudio {
namespace {

using kit::BlendMode;
using kit::ImagePtr;
using WrapSource = ops::LightWrapClassic::WrapSource;

enum class ScreenType : std::uint32_t { Green, Blue, Red, Auto };
enum class Channel : std::uint32_t { Red, Green, Blue, Alpha, Luminance };

// One light wrap group ("lightWrapEdge", "lightWrapSpill").
struct LightWrap {
    bool enable = false;
    WrapSource source = WrapSource::Background;
    float softness = 5;
    Pixel color{0.92f, 0.92f, 0.92f, 1.0f};
    float lightness = 0;
    float width = 5;
    BlendMode mode = BlendMode::Lighten;
    float mix = 0;  // "Mix with Original", percent
};
constexpr std::size_t kEdgeWrap = 0, kSpillWrap = 1;

struct Params {
    bool viewCurrentMatte = false;
    std::int32_t spillMode = corvale_keyer::kComplement;  // the keyer's "corvale.spill.mode"
    bool spillEnable = false;
    ScreenType screenType = ScreenType::Auto;
    float spillBias = 50, spillAmount = 100;
    bool spillBiasFixed = false;
    bool refineEnable = false;
    float clipBlack = 0, clipWhite = 0, adjust = 0, blur = 0;
    Point2D blurScale{100, 100};
    float wrap = 0;
    bool invert = false;
    bool cleanEnable = false;
    float cleanRadius = 4;
    bool cleanTemporal = false;
    float cleanContrast = 0, cleanStrength = 100, cleanSensitivity = 90;
    Channel holdoutChannel = Channel::Alpha, garbageChannel = Channel::Alpha;
    bool linkEnable = false;
    std::int32_t sampleType = std::int32_t(ops::ColorLink::Type::Dynamic);  // the colour link's
    std::int32_t sampleFrame = 1;                                           // the colour link's
    bool ccEnable = false;
    std::array<LightWrap, 2> wraps{};
    bool edgeColorEnable = false;
    float edgeColorWidth = 5;
    bool hybridEnable = false;
    float hybridBlur = 20, hybridErode = 50;
    Pixel backgroundColor{0, 0, 0, 0};
};

ID const kForeground("foreground"), kBackground("background"), kMatte("matte");
ID const kHoldoutMatte("holdoutMatte"), kGarbageMatte("garbageMatte");
ID const kSampleInput("sampleInput"), kWrap("wrap"), kWrapOnBlack("wrapOnBlack");
ID const kCorvale("corvale"), kColorCorrect("colorCorrect"), kEdgeColorCorrect("edgeColorCorrect");
ID const kSource("source"), kComposite("composite"), kMatteStatus("matteStatus"), kFinalMatte("finalMatte");
ID const kPrimaryMatte("primaryMatte"), kHybridMatte("hybridMatte"), kAdjustedFg("adjustedFg"),
    kProcessedFg("processedFg");
ID const kEdgeOnly("lightWrapEdgeOnly"), kEdgeOnBlack("lightWrapEdgeOnBlack");
ID const kSpillOnly("lightWrapSpillOnly"), kSpillOnBlack("lightWrapSpillOnBlack");
ID const kEdgeColorOnly("edgeColorOnly"), kEdgeColorOnBlack("edgeColorOnBlack");
ID const kSpillColorAndAlpha("spillMapColorAndAlpha"), kSpillAlpha("spillMapAlpha"),
    kSpillGrayscale("spillMapGrayscale");

// The keyer's parameters the studio sets itself (its view) or shows under "Advanced", named by the
// keyer's fields (made once, when the first studio is created).
StringList const& keyerSet() {
    using K = ops::Corvale::Params;
    static StringList const ids = kit::Typed<ops::Corvale>::ids(&K::viewMode, &K::hybridEnable, &K::hybridBlur,
                                                                &K::hybridErode, &K::backgroundColor);
    return ids;
}

constexpr std::uint32_t kFixed = ParamDef::kFlag_NotAnimatable;
constexpr std::uint32_t kSwitch = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;
constexpr auto kCollapsed = Operator::InitContext::kGroup_Collapsed;

ParamDef number(float value, float min, float max, char const* label) {
    return ParamDef(value, min, max).setLabel(label);
}
ParamDef dnumber(double value, double min, double max, char const* label) {
    return ParamDef(value, min, max).setLabel(label);
}
ParamDef enable() {
    return ParamDef::boolean(false, kSwitch).setLabel("Enable");
}

StringList const& screenItems() {
    static StringList const items{"Green", "Blue", "Red", "Auto"};
    return items;
}
StringList const& wrapSourceItems() {
    static StringList const items{"Background Input", "Solid Color"};
    return items;
}

// "View Current Matte" is hidden from hosts with feature 2.
ParamDef viewCurrentMatteFor(ParamDef def, Host const* host) {
    if (host && host->hasFeature(2)) def.flags |= ParamDef::kFlag_Hidden;
    return def;
}

// The eight rows of a light wrap group, in it.
kit::Bundle<Params> lightWrapRows(char const* scope, char const* label, std::size_t i) {
    std::string const s = scope;
    return {
        kit::Row<Params>(kit::group(scope, label, kCollapsed)),
        kit::scoped(s, "enable", enable(), &Params::wraps, i, &LightWrap::enable),
        kit::scoped(s, "wrapSource", kit::menu(WrapSource::Background, wrapSourceItems(), kFixed).setLabel("Source"),
                    &Params::wraps, i, &LightWrap::source),
        kit::scoped(
            s, "softness",
            number(5, 0, 100, "Softness")
                .setHint("blurs the wrap's light: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::wraps, i, &LightWrap::softness),
        kit::scoped(s, "wrapColor", ParamDef::color(Pixel{0.92f, 0.92f, 0.92f, 1.0f}).setLabel("Color"), &Params::wraps,
                    i, &LightWrap::color),
        kit::scoped(
            s, "lightness",
            number(0, -100, 100, "Lightness")
                .setHint("percent: the wrap's light lightened (above 0: 100 halfway to white) or darkened (-100 half)"),
            &Params::wraps, i, &LightWrap::lightness),
        kit::scoped(s, "width",
                    number(5, 0.1f, 1000, "Width")
                        .setHint("how far the wrap reaches in from the edge: a Gaussian of sigma 0.625 x value "
                                 "thousandths of the frame height"),
                    &Params::wraps, i, &LightWrap::width),
        kit::scoped(s, "applyMode", kit::menu(BlendMode::Lighten, kit::blendModeItems(), kFixed).setLabel("Blend"),
                    &Params::wraps, i, &LightWrap::mode),
        kit::scoped(s, "mixWithOriginal",
                    number(0, 0, 100, "Mix with Original").setHint("percent of the picture before the wrap mixed back"),
                    &Params::wraps, i, &LightWrap::mix),
        kit::Row<Params>(kit::endGroup()),
    };
}

// The values of one render: the parameters and the output the stages test.
struct Settings {
    Params p;
    ID requested;  // the output asked for
    ID output;     // what the stages test: "finalMatte" with "View Current Matte"
    // Per light wrap: the requested output is its "Only" or "On Black" view.
    std::array<bool, 2> only{}, onBlack{};
};

// How far the chain runs for an output: each stage runs up to the level of the output's stop.
enum Stop : int {
    kStopSource,
    kStopKey,
    kStopClean,
    kStopGarbage,
    kStopHoldout,
    kStopEdgeWrap,
    kStopSpillWrap,
    kStopAll
};

bool keyerOnly(ID const& id) {
    return id == kAdjustedFg || id == kProcessedFg || id == kHybridMatte;
}
bool spillMapView(ID const& id) {
    return id == kSpillColorAndAlpha || id == kSpillAlpha || id == kSpillGrayscale;
}

Stop stopOf(Settings const& s) {
    ID const& o = s.output;
    if (o == kSource) return kStopSource;
    if (keyerOnly(o) || spillMapView(o)) return kStopKey;
    if (o == kPrimaryMatte) return kStopClean;
    if (o == kGarbageMatte) return kStopGarbage;
    if (o == kHoldoutMatte) return kStopHoldout;
    if (s.p.wraps[kEdgeWrap].enable && (s.only[kEdgeWrap] || s.onBlack[kEdgeWrap])) return kStopEdgeWrap;
    if ((s.p.wraps[kSpillWrap].enable && (s.only[kSpillWrap] || s.onBlack[kSpillWrap])) || o == kFinalMatte)
        return kStopSpillWrap;
    return kStopAll;
}

// The keyer's view for an output.
std::int32_t keyerView(ID const& id) {
    namespace view = corvale_keyer;
    if (id == kProcessedFg) return view::kProcessedFG;
    if (id == kAdjustedFg) return view::kAdjustedLight;
    if (id == kHybridMatte) return view::kHybridMatte;
    if (id == kPrimaryMatte) return view::kPrimaryMatte;
    return view::kFinalComposite;
}

ops::Extract::Measure measureOf(Channel c) {
    using M = ops::Extract::Measure;
    switch (c) {
    case Channel::Red: return M::Red;
    case Channel::Green: return M::Green;
    case Channel::Blue: return M::Blue;
    case Channel::Luminance: return M::Luminance;
    default: return M::Alpha;
    }
}

// The matte refinement and the edge cleaner as the groups set them.
ops::MatteAdjust::Params refinement(Params const& p) {
    return {.opacity = 100,
            .clipBlack = p.clipBlack,
            .clipWhite = p.clipWhite,
            .adjust = p.adjust,
            .blur = {p.blur * p.blurScale.x * 0.01f, p.blur * p.blurScale.y * 0.01f},
            .wrap = p.wrap,
            .invert = p.invert};
}
ops::EdgeCleaner::Params cleaning(Params const& p) {
    return {.radius = p.cleanRadius,
            .enableTemporal = p.cleanTemporal,
            .strength = p.cleanStrength,
            .alphaContrast = p.cleanContrast,
            .edgeSensitivity = p.cleanSensitivity};
}

// The boxes the stages write for a request (each what the next stage reads), and what the
// inputs are asked for.
struct Boxes {
    Box foreground, background, holdout, garbage;
    Box key;        // the keyer and the secondary spill
    Box cleaned;    // the edge cleaner and the garbage matte
    Box refined;    // the matte refinement and the holdout matte
    Box linked;     // colour link, colour correction
    Box edgeWrap;   // the edge light wrap
    Box spillWrap;  // the spill light wrap
    Box spillMap;   // the spill wrap's matte
    Box edgeColor;  // the edge colour's correction
};

class CorvaleStudioOperator : public kit::Op<CorvaleStudioOperator, Params> {
public:
    static constexpr char kName[] = "corvaleStudio";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", PortDef::rgba(String("Background")).setOptional(true)),
        kit::input("holdoutMatte", PortDef::alpha(String("Holdout Matte")).setOptional(true)),
        kit::input("garbageMatte", PortDef::alpha(String("Garbage Matte")).setOptional(true)),
        kit::output("output", "Final Key"),
        kit::output("composite", PortDef::rgba(String("Final Composite")).setOptional(true)),
        kit::output("matteStatus", "Matte Status"),
        kit::output("finalMatte", "Final Matte"),
        kit::output("primaryMatte", "Primary Matte"),
        kit::output("hybridMatte", "Hybrid Matte"),
        kit::output("holdoutMatte", "Holdout Matte"),
        kit::output("garbageMatte", "Garbage Matte"),
        kit::output("source", "Source"),
        kit::output("adjustedFg", "Adjusted Light"),
        kit::output("processedFg", "Processed FG"),
        kit::output("lightWrapEdgeOnly", "Light Wrap Edge Only"),
        kit::output("lightWrapEdgeOnBlack", "Light Wrap Edge On Black"),
        kit::output("edgeColorOnly", "Edge Color Only"),
        kit::output("edgeColorOnBlack", "Edge Color On Black"),
        kit::output("spillMapColorAndAlpha", "Spill Map Color + Alpha"),
        kit::output("spillMapAlpha", "Spill Map Alpha"),
        kit::output("spillMapGrayscale", "Spill Map Grayscale"),
        kit::output("lightWrapSpillOnly", "Light Wrap Spill Only"),
        kit::output("lightWrapSpillOnBlack", "Light Wrap Spill On Black"),
        kit::perHost(kit::param("viewCurrentMatte", ParamDef::boolean(false, kFixed).setLabel("View Current Matte"),
                                &Params::viewCurrentMatte),
                     viewCurrentMatteFor),
        kit::children("corvale"),  // the keyer's controls and groups but its view, hybrid and backing colour
        kit::shown("corvale.spill.mode", ParamDef(std::int32_t(corvale_keyer::kComplement)), &Params::spillMode),
        kit::group("secondarySpill", "Secondary Spill", kCollapsed),
        kit::param("secondarySpill.enable", enable(), &Params::spillEnable),
        kit::param("secondarySpill.screenType",
                   kit::menu(ScreenType::Auto, screenItems(), kFixed).setLabel("Screen Type"), &Params::screenType),
        kit::param("secondarySpill.bias",
                   number(50, 0, 100, "Bias")
                       .setHint("percent (Channel Limit): the screen channel is held to a mix of the other two, 0 the "
                                "smaller, 100 the larger"),
                   &Params::spillBias),
        kit::param("secondarySpill.biasFixedChannel", ParamDef::boolean(false, kFixed).setLabel("Bias Fixed Channel"),
                   &Params::spillBiasFixed),
        kit::param("secondarySpill.amount",
                   number(100, 0, 100, "Amount").setHint("percent of the remaining spill taken away"),
                   &Params::spillAmount),
        kit::endGroup(),
        kit::group("matteAdjust", "Matte Refinement", kCollapsed),
        kit::param("matteAdjust.enable", enable(), &Params::refineEnable),
        kit::param("matteAdjust.clipBlack",
                   dnumber(0, 0, 100, "Black Clip").setHint("percent of the matte that becomes 0"), &Params::clipBlack),
        kit::param("matteAdjust.clipWhite",
                   dnumber(0, 0, 99, "White Clip").setHint("percent below 1 from which the matte becomes 1"),
                   &Params::clipWhite),
        kit::param("matteAdjust.adjust",
                   dnumber(0, -20, 20, "Shrink+Grow")
                       .setHint("pixels the matte shrinks (below 0) or grows (above 0), at full resolution"),
                   &Params::adjust),
        kit::param("matteAdjust.blur",
                   dnumber(0, 0, 200, "Blur")
                       .setHint("a Gaussian blur of the matte, sigma 0.625 x value thousandths of the frame height"),
                   &Params::blur),
        kit::param("matteAdjust.blurScale",
                   ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{200, 200}).setLabel("Blur"), &Params::blurScale),
        kit::param("matteAdjust.wrap",
                   dnumber(0, 0, 300, "Wrap")
                       .setHint("chokes the matte softly near its edges: the matte times its own blur of value / 1.5, "
                                "at 10 x value percent"),
                   &Params::wrap),
        kit::param("matteAdjust.invert", ParamDef::boolean(false, kFixed).setLabel("Invert"), &Params::invert),
        kit::endGroup(),
        kit::group("edgeCleaner", "Edge Cleaner", kCollapsed),
        kit::param("edgeCleaner.enable", enable(), &Params::cleanEnable),
        kit::param("edgeCleaner.radius",
                   number(4, 0, 100, "Radius")
                       .setHint("the cleaning filter's radius: 0.6 x value thousandths of the frame height"),
                   &Params::cleanRadius),
        kit::param("edgeCleaner.temporalSmoothing", ParamDef::boolean(false, kFixed).setLabel("Temporal Smoothing"),
                   &Params::cleanTemporal),
        kit::param("edgeCleaner.alphaContrast",
                   number(0, 0, 100, "Alpha Contrast")
                       .setHint("percent: hardens the cleaned alpha's edge (a gain curve, 0 none)"),
                   &Params::cleanContrast),
        kit::param(
            "edgeCleaner.strength",
            number(100, 0, 100, "Strength").setHint("percent of the cleaned alpha used in place of the keyed one"),
            &Params::cleanStrength),
        kit::param("edgeCleaner.edgeSensitivity",
                   number(90, 0, 100, "Edge Sensitivity")
                       .setHint("percent: how closely the cleaned alpha follows the picture's edges (the guided "
                                "filter's strength)"),
                   &Params::cleanSensitivity),
        kit::endGroup(),
        kit::group("holdout", "Holdout Matte", kCollapsed),
        kit::param("holdout.holdoutMatte", ParamDef::input(kHoldoutMatte).setLabel("Holdout Matte")),
        kit::param("holdout.channel",
                   kit::menu(Channel::Alpha, corvale_studio::channelItems(), kFixed).setLabel("Channel"),
                   &Params::holdoutChannel),
        kit::children("holdout"),  // the blender's mode and amount
        kit::endGroup(),
        kit::group("garbage", "Garbage Matte", kCollapsed),
        kit::param("garbage.garbageMatte", ParamDef::input(kGarbageMatte).setLabel("Garbage Matte")),
        kit::param("garbage.channel",
                   kit::menu(Channel::Alpha, corvale_studio::channelItems(), kFixed).setLabel("Channel"),
                   &Params::garbageChannel),
        kit::children("garbage"),  // the blender's mode (Subtract) and amount
        kit::endGroup(),
        kit::group("colorLink", "Color Link", kCollapsed),
        kit::param("colorLink.enable", enable(), &Params::linkEnable),
        kit::children("colorLink"),  // nine of the colour link's controls
        kit::shown("colorLink.sample.type", ParamDef(std::int32_t(ops::ColorLink::Type::Dynamic)), &Params::sampleType),
        kit::shown("colorLink.sample.frame", ParamDef(std::int32_t(1)), &Params::sampleFrame),
        kit::endGroup(),
        kit::group("colorCorrect", "Color Correct", kCollapsed),
        kit::param("colorCorrect.enable", enable(), &Params::ccEnable),
        kit::children("colorCorrect"),  // the colour engine's master controls but its biases
        kit::endGroup(),
        lightWrapRows("lightWrapEdge", "Light Wrap", kEdgeWrap),
        lightWrapRows("lightWrapSpill", "Light Wrap Spill", kSpillWrap),
        kit::group("edgeColorCorrect", "Edge Color Correct", kCollapsed),
        kit::param("edgeColorCorrect.enable", enable(), &Params::edgeColorEnable),
        kit::param("edgeColorCorrect.width",
                   number(5, 0, 100, "Width")
                       .setHint("how far the edge's correction reaches in: a Gaussian of sigma 0.625 x value "
                                "thousandths of the frame height"),
                   &Params::edgeColorWidth),
        kit::children("edgeColorCorrect"),  // the same colour engine's master controls again
        kit::endGroup(),
        kit::group("advanced", "Advanced", kCollapsed),
        kit::group("hybrid", "Hybrid", kCollapsed),
        kit::param("corvale.hybrid.enable", enable(), &Params::hybridEnable),
        kit::param("corvale.hybrid.blur",
                   number(20, 5, 50, "Blur").setHint("the hybrid key's defocus blur, in pixels at full resolution"),
                   &Params::hybridBlur),
        kit::param("corvale.hybrid.erode",
                   number(50, 0, 100, "Erode").setHint("percent strength of the hybrid key's erosion"),
                   &Params::hybridErode),
        kit::endGroup(),
        kit::param("corvale.backgroundColor", ParamDef::color(Pixel{0, 0, 0, 0}).setLabel("BG Color-KF only"),
                   &Params::backgroundColor),
        kit::endGroup(),
        kit::param("background", ParamDef::input(kBackground, 0x15).setLabel("Background")),
    };

    UiDefinition const* uiDef() const override {
        return corvale_studio::studioUiDefinition(childUi(keyer_.adapter(), ops::Corvale::kName),
                                                  childUi(colorLink_.adapter(), ops::ColorLink::kName));
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, fill_, composite_, extract_, lerp_, getAlpha_, setAlpha_, alphaComposite_, lightWrap_,
                    edgeCleaner_, matteAdjust_, spillRemover_, scale_);
        keyer_.adapter().params().ignore(keyerSet());
        using Link = ops::ColorLink::Params;
        colorLink_.adapter().params(colorLink_.ids(&Link::method, &Link::type, &Link::frame, &Link::region, &Link::center,
                                                   &Link::radius, &Link::blur, &Link::opacity, &Link::applyMode));
        StringList master;
        for (String const& id : colorengine::coreParams())
            if (!(id == "redBias" || id == "greenBias" || id == "blueBias")) master.push_back(ID(ID("master"), ID(id)));
        colorEngine_.adapter().params(master);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == "corvale") {
            keyer_.init(ctx);
        } else if (name == "holdout") {
            holdout_.forward(ctx);
        } else if (name == "garbage") {
            garbage_.forward(ctx, {.mode = Value(std::int32_t(ops::MatteBlend::Mode::Subtract))});
        } else if (name == "colorLink") {
            colorLink_.init(ctx);
        } else {
            // One colour engine shown twice: its second set-up replaces the first, with the same
            // parameters forwarded under the second scope.
            ScopedInitContextDelegate scoped(name, ctx, false);
            colorEngine_.init(scoped);
        }
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        Boxes const b = regions(readSettings(kComposite, in), in, out, out.roi);
        if (input == kBackground) return b.background;
        if (input == kHoldoutMatte) return b.holdout;
        if (input == kGarbageMatte) return b.garbage;
        return b.foreground;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Settings const s = readSettings(output, in);
        Boxes const b = regions(s, in, out, out.roi);
        auto ask = [&](ID const& input, Box const& box) {
            OutputContext request = out;
            request.roi = box;
            in.prepareCopy(input, request);
        };
        ask(kHoldoutMatte, b.holdout);
        ask(kGarbageMatte, b.garbage);
        ask(kBackground, b.background);
        if (staticSample(s, out.time)) {
            OutputContext at = out;
            at.roi = b.background;
            at.time = double(s.p.sampleFrame);
            in.prepareCopy(kBackground, at);
        }
        OutputContext request = out;
        request.roi = b.foreground;
        in.prepare(kForeground, request);
        out.dod = request.dod;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

private:
    Settings readSettings(ID const& output, InputContext const& in) const {
        Settings s;
        s.p = params(in);
        s.requested = output;
        s.output = s.p.viewCurrentMatte ? kFinalMatte : output;
        s.only = {output == kEdgeOnly, output == kSpillOnly};
        s.onBlack = {output == kEdgeOnBlack, output == kSpillOnBlack};
        return s;
    }

    // Whether the colour link samples the background at another frame than the one rendered.
    static bool staticSample(Settings const& s, double time) {
        return s.p.linkEnable && s.p.sampleType == std::int32_t(ops::ColorLink::Type::Static) &&
               s.p.sampleFrame != std::int32_t(time);
    }

    Boxes regions(Settings const& s, InputContext const& in, OutputContext const& out, Box const& roi) const;

    // ---- the passes: each takes the picture so far and gives the next ----
    kit::Pass keyerPass(Settings const& s, InputContext const& in) const;
    kit::Pass lightWrapPass(LightWrap const& w, InputContext const& in) const;
    kit::Pass edgeColorPass(Settings const& s, InputContext const& in) const;
    ImagePtr matte(ID const& input, Channel channel, InputContext const& in, EvalContext const& e) const;
    ImagePtr blendAlpha(kit::Child<ops::MatteBlend> const& blender, ImagePtr const& image, ImagePtr const& m,
                        InputContext const& in, EvalContext const& e) const;
    ImagePtr refine(Settings const& s, ImagePtr const& image, InputContext const& in, EvalContext const& e,
                    Box const& reads) const;
    ImagePtr colorLink(Settings const& s, ImagePtr const& image, ImagePtr const& background, InputContext const& in,
                       EvalContext const& e) const;
    ImagePtr lightWrap(Settings const& s, std::size_t i, ImagePtr const& image, ImagePtr const& background,
                       ImagePtr const& m, InputContext const& in, EvalContext const& e, bool& stop) const;
    ImagePtr edgeColor(Settings const& s, ImagePtr const& image, InputContext const& in, EvalContext const& e,
                       Box const& corrected) const;
    // The picture `name` of resources/images/Error/ fitted into the frame; false when it cannot be
    // loaded (the context keeps its picture).
    bool showError(char const* name, InputContext const& in, EvalContext& ctx) const;

    // The child's UI definition: of the instance's child, or of one made for the asking (each
    // class keeps one definition for the process, so either is the same).
    static UiDefinition const* childUi(OpAdapter const& adapter, char const* id) {
        boost::intrusive_ptr<Operator> op = adapter.op();
        if (!op) op.reset(Operator::create(id));
        return op ? op->uiDef() : nullptr;
    }

    kit::Child<ops::Corvale> keyer_{"corvale", true};  // the user's "corvale.*" and its groups
    kit::Child<ops::Fill> fill_;
    kit::Child<ops::Lerp> lerp_;
    kit::Child<ops::GetAlpha> getAlpha_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::LightWrapClassic> lightWrap_;
    kit::Child<ops::ColorEngine> colorEngine_;  // the user's "colorCorrect.master.*" and "edgeColorCorrect.master.*"
    kit::Child<ops::EdgeCleaner> edgeCleaner_;
    kit::Child<ops::MatteAdjust> matteAdjust_;
    kit::Child<ops::SpillRemover> spillRemover_;
    kit::Child<ops::Scale> scale_;
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::MatteBlend> holdout_{"holdout"};     // the user's "holdout.mode" and "holdout.amount"
    kit::Child<ops::MatteBlend> garbage_{"garbage"};     // the user's "garbage.mode" and "garbage.amount"
    kit::Child<ops::ColorLink> colorLink_{"colorLink"};  // nine of the user's "colorLink.*"
};

// ---- regions ----

Boxes CorvaleStudioOperator::regions(Settings const& s, InputContext const& in, OutputContext const& out,
                                     Box const& roi) const {
    Params const& p = s.p;
    Stop const stop = stopOf(s);
    auto runs = [&](bool enabled, Stop level) { return enabled && level <= stop; };
    auto widen = [](Box const& box, Box const& reads) { return reads.unite(box); };
    Boxes b;
    Box bg = stop == kStopAll && s.output == kComposite ? roi : Box();
    auto addBackground = [&](Box const& box) { bg = bg.isEmpty() ? box : bg.unite(box); };

    Box box = roi;
    b.edgeColor = box;
    if (runs(p.edgeColorEnable, kStopAll)) {
        kit::Pass const pass = edgeColorPass(s, in);
        b.edgeColor = widen(widen(box, pass.reads(kForeground, out, box)), pass.reads(kBackground, out, box));
        box = b.edgeColor;
    }
    b.spillWrap = b.spillMap = box;
    if (runs(p.wraps[kSpillWrap].enable, kStopSpillWrap)) {
        kit::Pass const pass = lightWrapPass(p.wraps[kSpillWrap], in);
        b.spillMap = widen(box, pass.reads(kMatte, out, box));
        addBackground(pass.reads(kBackground, out, box));
        box = widen(box, pass.reads(kForeground, out, box)).unite(b.spillMap);
    }
    b.edgeWrap = box;
    if (runs(p.wraps[kEdgeWrap].enable, kStopEdgeWrap)) {
        kit::Pass const pass = lightWrapPass(p.wraps[kEdgeWrap], in);
        addBackground(pass.reads(kBackground, out, box));
        box = widen(box, pass.reads(kForeground, out, box));
    }
    b.linked = box;
    if (runs(p.linkEnable, kStopEdgeWrap)) {
        kit::Pass const pass = colorLink_(in);
        Box const reads = pass.reads(out, box);
        addBackground(reads);
        box = widen(box, reads);
    }
    b.refined = b.holdout = box;
    if (runs(p.refineEnable, kStopHoldout)) box = widen(box, matteAdjust_(in, refinement(p)).reads(out, box));
    b.cleaned = b.garbage = box;
    if (runs(p.cleanEnable, kStopClean)) box = widen(box, edgeCleaner_(in, cleaning(p)).reads(out, box));
    b.key = box;
    if (stop == kStopSource) {
        b.foreground = roi;
    } else {
        kit::Pass const pass = keyerPass(s, in);
        b.foreground = widen(box, pass.reads(kForeground, out, box));
        addBackground(pass.reads(kBackground, out, box));
    }
    b.background = bg.isEmpty() ? roi : bg;
    if (stop < kStopHoldout) b.holdout = roi;
    if (stop < kStopGarbage) b.garbage = roi;
    return b;
}

// ---- the passes ----

kit::Pass CorvaleStudioOperator::keyerPass(Settings const& s, InputContext const& in) const {
    ops::Corvale::Params const q{.viewMode = keyerView(s.output),
                                 .hybridEnable = s.p.hybridEnable,
                                 .hybridBlur = s.p.hybridBlur,
                                 .hybridErode = s.p.hybridErode,
                                 .backgroundColor = s.p.backgroundColor};
    // The child's own table writes them; only these five, the rest are the user's.
    ValueMap all, set;
    if (keyer_.exists()) keyer_.adapter().op()->writeParams(&q, typeid(q), all);
    for (String const& id : keyerSet())
        if (auto const it = all.find(ID(id)); it != all.end()) set.insert(*it);
    return kit::Pass(keyer_.adapter(), kCorvale, in, set);
}

kit::Pass CorvaleStudioOperator::lightWrapPass(LightWrap const& w, InputContext const& in) const {
    return lightWrap_(in, {.source = w.source,
                           .color = w.color,
                           .softness = w.softness,
                           .lightness = w.lightness,
                           .width = w.width,
                           .mode = w.mode});
}

kit::Pass CorvaleStudioOperator::edgeColorPass(Settings const& s, InputContext const& in) const {
    return lightWrap_(
        in, {.source = WrapSource::Background, .softness = 0, .width = s.p.edgeColorWidth, .mode = BlendMode::Normal});
}

ImagePtr CorvaleStudioOperator::matte(ID const& input, Channel channel, InputContext const& in,
                                      EvalContext const& e) const {
    EvalContext m = kit::childEval(e, e.output.roi);
    in.eval(input, m);
    if (!m.image) return nullptr;
    EvalContext x = kit::childEval(e, e.output.roi);
    extract_(in, {.selection = measureOf(channel), .linear = true}).input(m.image).run(x);
    return x.image;
}

ImagePtr CorvaleStudioOperator::blendAlpha(kit::Child<ops::MatteBlend> const& blender, ImagePtr const& image,
                                           ImagePtr const& m, InputContext const& in, EvalContext const& e) const {
    Box const box = e.output.roi;
    // The blend reads an RGBA picture's alpha itself: no picture of it alone.
    ImagePtr const alpha = image->channelMask == Image::kChannelMask_RGBA ? image : getAlpha_(in).input(image).render(e, box);
    ImagePtr const blended = blender(in).input(kForeground, m).input(kBackground, alpha).render(e, box);
    return setAlpha_(in).input(image).input(kMatte, blended).render(e, box);
}

ImagePtr CorvaleStudioOperator::refine(Settings const& s, ImagePtr const& image, InputContext const& in,
                                       EvalContext const& e, Box const& reads) const {
    Params const& p = s.p;
    ImagePtr const alpha = getAlpha_(in).input(image).render(e, reads);
    ImagePtr const refined = matteAdjust_(in, refinement(p)).input(alpha).render(e, e.output.roi);
    return setAlpha_(in).input(image).input(kMatte, refined).render(e, e.output.roi);
}

ImagePtr CorvaleStudioOperator::colorLink(Settings const& s, ImagePtr const& image, ImagePtr const& background,
                                          InputContext const& in, EvalContext const& e) const {
    ImagePtr sample = background;
    if (staticSample(s, e.output.time)) {
        EvalContext at = kit::childEval(e, e.output.roi);
        at.output.time = double(s.p.sampleFrame);
        in.eval(kBackground, at);
        if (at.image) sample = at.image;
    }
    EvalContext out = kit::childEval(e, e.output.roi);
    colorLink_(in).input(image).input(kSampleInput, sample).run(out);
    return out.image ? out.image : image;
}

ImagePtr CorvaleStudioOperator::lightWrap(Settings const& s, std::size_t i, ImagePtr const& image,
                                          ImagePtr const& background, ImagePtr const& m, InputContext const& in,
                                          EvalContext const& e, bool& stop) const {
    LightWrap const& w = s.p.wraps[i];
    ID const& view = s.only[i] ? kWrap : s.onBlack[i] ? kWrapOnBlack : kit::kOutputId;
    stop = !(view == kit::kOutputId);
    EvalContext wrapped = kit::childEval(e, e.output.roi);
    kit::Pass pass = lightWrapPass(w, in);
    pass.input(kForeground, image).input(kBackground, background);
    if (m) pass.input(kMatte, m);
    pass.run(view, wrapped);
    if (stop || !wrapped.image) return wrapped.image;
    return lerp_(in, {.amount = w.mix})
        .input(kForeground, image)
        .input(kBackground, wrapped.image)
        .render(e, e.output.roi);
}

ImagePtr CorvaleStudioOperator::edgeColor(Settings const& s, ImagePtr const& image, InputContext const& in,
                                          EvalContext const& e, Box const& corrected) const {
    Operator::ScopedInputContextDelegate const scoped(kEdgeColorCorrect, in);
    ImagePtr const graded = colorEngine_(scoped).input(image).render(e, corrected);
    ID const& view = s.output == kEdgeColorOnly ? kWrap : s.output == kEdgeColorOnBlack ? kWrapOnBlack : kit::kOutputId;
    EvalContext out = kit::childEval(e, e.output.roi);
    edgeColorPass(s, in).input(kForeground, image).input(kBackground, graded).run(view, out);
    return out.image;
}

bool CorvaleStudioOperator::showError(char const* name, InputContext const& in, EvalContext& ctx) const {
    ResourceManager const* resources = ctx.output.resources;
    if (!resources) return false;
    String const path = resources->buildPath(String((std::string("$(IMAGES)/Error/") + name + ".png").c_str()));
    ImagePtr picture = resources->loadImage(path, ctx.output.size, Image::ChannelMask(0));
    if (!picture || picture->dod.isEmpty()) return false;
    picture = ctx.output.engine->ready(picture);
    picture->alphaType = Image::alphaFor(picture->channelMask, Image::ALPHA_STRAIGHT);
    EvalContext fitted = kit::childEval(ctx, ctx.output.roi);
    scale_(in, {.mode = ops::Scale::Mode::FitInside}).input(picture).run(fitted);
    if (!fitted.image) return false;
    ctx.image = fitted.image;
    return true;
}

// ---- the render ----

bool CorvaleStudioOperator::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    Engine* const engine = &engineOf(ctx);
    Settings const s = readSettings(output, in);
    Params const& p = s.p;
    Box const roi = ctx.output.roi;
    Boxes const b = regions(s, in, ctx.output, roi);

    EvalContext f = kit::childEval(ctx, b.foreground);
    in.eval(kForeground, f);
    if (!f.image) {
        ctx.image = nullptr;
        return false;
    }
    ImagePtr const fg = engine->straighten(engine->ready(f.image));
    Box const within = fg->dod;
    // Every stage within the foreground (an unbounded read is all of it).
    auto over = [&](Box const& box) { return kit::childEval(ctx, box.intersect(within)); };
    // The result over the request alone.
    auto finish = [&](ImagePtr const& image) {
        ctx.image = image;
        if (image) {
            Box const cut = roi.isInfinite() ? image->dod : roi.intersect(image->dod);
            if (!(cut == image->dod)) ctx.image = engine->copyPadded(engine->ready(image), cut);
        }
        return true;
    };
    auto error = [&](char const* name) {
        ctx.image = fg;
        showError(name, in, ctx);
        return finish(ctx.image);
    };

    EvalContext g = kit::childEval(ctx, b.background);
    in.eval(kBackground, g);
    bool const bgOpaque = g.image && g.image->channelMask != Image::kChannelMask_RGBA;
    ImagePtr const bg = g.image ? engine->straighten(engine->ready(g.image)) : nullptr;

    ID const& o = s.output;
    if (o == kSource) return finish(fg);
    LightWrap const& edge = p.wraps[kEdgeWrap];
    LightWrap const& spill = p.wraps[kSpillWrap];
    if (!bg) {
        if (edge.enable && edge.source != WrapSource::Color) return error("selectBackgroundLayerLightWrap");
        if (spill.enable && spill.source != WrapSource::Color) return error("selectBackgroundLayerLightWrapSpill");
        if (p.spillMode == corvale_keyer::kSoftenedBG) return error("selectBackgroundLayerLightWrapSpillReplaceMode");
    }
    if ((o == kEdgeOnly || o == kEdgeOnBlack) && !edge.enable) return error("enableLightWrapEdge");
    if ((o == kSpillOnly || o == kSpillOnBlack) && !spill.enable) return error("enableLightWrapSpill");
    if ((o == kEdgeColorOnly || o == kEdgeColorOnBlack) && !p.edgeColorEnable)
        return error("enableEdgeColorCorrection");
    if (o == kHybridMatte && !p.hybridEnable) return error("enableHybridRendering");

    // The key, and the secondary spill on it.
    EvalContext k = over(b.key);
    if (!keyerPass(s, in).input(kForeground, fg).input(kBackground, bg).run(k) || !k.image) {
        ctx.image = nullptr;
        return false;
    }
    ImagePtr keyed = engine->ready(k.image);
    if (p.spillEnable) {
        EvalContext r = over(b.key);
        spillRemover_(in, {.amount = p.spillAmount,
                           .screenType = std::int32_t(p.screenType),
                           .bias = p.spillBias,
                           .biasFixedChannel = p.spillBiasFixed,
                           .backgroundColor = p.backgroundColor})
            .input(keyed)
            .run(r);
        if (r.image) keyed = engine->ready(r.image);
    }
    if (keyerOnly(o)) return finish(keyed);
    if (spillMapView(o)) {
        EvalContext e = over(roi);
        ImagePtr const map = corvale_studio::makeSpillMap(*engine, fg, keyed, e.output.roi);
        if (o == kSpillGrayscale) return finish(map);
        ImagePtr colour = keyed;
        if (o == kSpillAlpha) colour = fill_(in, {.color = Pixel{1, 1, 1, 1}}).input(keyed).render(e, e.output.roi);
        return finish(setAlpha_(in).input(colour).input(kMatte, map).render(e, e.output.roi));
    }

    ImagePtr image = keyed;
    if (p.cleanEnable) {
        EvalContext e = over(b.cleaned);
        edgeCleaner_(in, cleaning(p)).input(image).input(ID("unkeyed"), fg).run(e);
        if (e.image) image = engine->ready(e.image);
    }
    if (o == kPrimaryMatte) return finish(getAlpha_(in).input(image).render(ctx, roi));

    // The garbage matte, the refinement and the holdout matte; a matte's own view without its
    // input is an empty picture.
    {
        EvalContext e = over(b.cleaned);
        ImagePtr const m = matte(kGarbageMatte, p.garbageChannel, in, o == kGarbageMatte ? over(roi) : e);
        if (o == kGarbageMatte) return finish(m);
        if (m) image = blendAlpha(garbage_, image, m, in, e);
    }
    if (p.refineEnable) image = refine(s, image, in, over(b.refined), b.cleaned.intersect(within));
    {
        EvalContext e = over(b.refined);
        ImagePtr const m = matte(kHoldoutMatte, p.holdoutChannel, in, o == kHoldoutMatte ? over(roi) : e);
        if (o == kHoldoutMatte) return finish(m);
        if (m) image = blendAlpha(holdout_, image, m, in, e);
    }

    if (p.linkEnable) image = colorLink(s, image, bg, in, over(b.linked));
    if (p.ccEnable) {
        Operator::ScopedInputContextDelegate const scoped(kColorCorrect, in);
        EvalContext e = over(b.linked);
        colorEngine_(scoped).input(image).run(e);
        if (e.image) image = e.image;
    }
    bool stop = false;
    if (edge.enable) {
        image = lightWrap(s, kEdgeWrap, image, bg, nullptr, in, over(b.edgeWrap), stop);
        if (stop) return finish(image);
    }
    if (spill.enable) {
        ImagePtr const map = corvale_studio::makeSpillMap(*engine, fg, keyed, b.spillMap.intersect(within));
        image = lightWrap(s, kSpillWrap, image, bg, map, in, over(b.spillWrap), stop);
        if (stop) return finish(image);
    }
    if (o == kFinalMatte) return finish(getAlpha_(in).input(image).render(ctx, roi));
    if (p.edgeColorEnable) {
        image = edgeColor(s, image, in, over(roi), b.edgeColor.intersect(within));
        if (o == kEdgeColorOnly || o == kEdgeColorOnBlack) return finish(image);
    }
    if (o == kMatteStatus) return finish(corvale_studio::matteStatus(*engine, image, roi.intersect(within)));
    if (o == kComposite && bg) {
        EvalContext e = over(roi);
        if (bgOpaque || ctx.output.straightAlpha())
            composite_(in).input(kForeground, image).input(kBackground, bg).run(e);
        else
            alphaComposite_(in, {.mode = BlendMode::Normal}).input(kForeground, image).input(kBackground, bg).run(e);
        return finish(e.image);
    }
    return finish(image);
}

kit::Registration<CorvaleStudioOperator> const registration("Corvale Studio", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_corvaleStudio
