// "hdtvMasks": HDTV framing guides over the input (Masks.h): the 1:85 area (1828 × 988, centred
// on column 997), the TV transmitted 4:3 area (the 1440 × 1080 middle), the TV safe action and safe
// title corner marks, their labels and a centre cross, drawn on a 1920 × 1080 canvas that is
// stretched to any other frame size.
//
// Engines: the canvas is drawn in bytes on the host on either engine; the CPU stretches it with
// fxx::Scaler::bilinear, OpenCL with "image.scale_bilinear" (the same taps), and "composite" lays
// it over the input on each: the engines agree to float rounding.
#include "framework/UiRules.h"
#include "ops/geometry/Masks.h"

namespace fxx::op_hdtvMasks {
namespace {

struct Params : masks::StyleParams {
    bool area185 = false;
    bool tvTransmitted = false;
    bool safeAction = false;
    bool safeTitle = false;
    float mask185Opacity = 0;
    float maskTVtOpacity = 0;
};

ID const k185("185"), kTvTransmitted("tvTransmitted"), kAspectCenter("aspectCenter"), kMask185("mask185Opacity"),
    kMaskTVt("maskTVtOpacity");

bool on(UiDefinition::UpdateContext const& ctx, ID const& id) { return ctx.getValue(id).toBool(); }

class HDTVMasksOperator : public masks::Base<HDTVMasksOperator, Params> {
public:
    static constexpr char kName[] = "hdtvMasks";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("aspect", "Aspect Ratio"),
        kit::param("185", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("1:85"), &Params::area185),
        kit::param("tvTransmitted", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("TV Transmitted"),
                   &Params::tvTransmitted),
        kit::param("safeAction", ParamDef::boolean(false).setLabel("TV Safe Action"), &Params::safeAction),
        kit::param("safeTitle", ParamDef::boolean(false).setLabel("TV Safe Title"), &Params::safeTitle),
        masks::centerRow<Params>(),
        kit::endGroup(),
        kit::group("retical", "Masks/Reticle"),
        masks::styleRows<Params>(),
        masks::opacityRow<Params>("mask185Opacity", "1:85 Opacity", &Params::mask185Opacity),
        masks::opacityRow<Params>("maskTVtOpacity", "TV Transmitted Opacity", &Params::maskTVtOpacity),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        // The opacities are enabled with their areas, the centre cross while an area gives it a
        // centre; either area brings all three up to date.
        static kit::UiRules const ui{
            {kMaskTVt, {k185, kTvTransmitted}, [](UiDefinition::UpdateContext const& c) { return on(c, kTvTransmitted); }},
            {kMask185, {k185, kTvTransmitted}, [](UiDefinition::UpdateContext const& c) { return on(c, k185); }},
            {kAspectCenter, {k185, kTvTransmitted},
             [](UiDefinition::UpdateContext const& c) { return on(c, k185) || on(c, kTvTransmitted); }},
        };
        return &ui;
    }

    Size canvasSize(Params const&, OutputContext const&) const { return Size{1920, 1080}; }

    void buildLayout(Params const& p, masks::Layout& l) const {
        if (p.area185) {
            l.masks.push_back({83, 46, 1911, 1034, p.mask185Opacity / 100.0f, 3});
            if (!p.tvTransmitted && !p.safeAction && !p.safeTitle) l.centers.push_back({997, 540});
        }
        if (p.tvTransmitted) {
            l.masks.push_back({240, 0, 1680, 1080, p.maskTVtOpacity / 100.0f, 9});
            if (!p.area185) l.centers.push_back({960, 540});
        }
        if (p.safeAction) {
            l.safeAreas.push_back(Box(312, 54, 1608, 1027));
            l.labels.push_back({11, 312, 1027});
        }
        if (p.safeTitle) {
            l.safeAreas.push_back(Box(388, 108, 1533, 972));
            l.labels.push_back({10, 388, 972});
        }
    }
};

kit::Registration<HDTVMasksOperator> const registration("HDTV Masks", caps::kEngines);

}  // namespace
}  // namespace fxx::op_hdtvMasks
