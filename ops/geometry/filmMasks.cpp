// "filmMasks": film framing guides over the input (Masks.h), on one of three canvases:
//   "2048x1556"  the full aperture (2:40 and 1:85 areas centred or at the "Top", the 1:66 area) or,
//                with "Academy Offset", the Academy aperture inside it;
//   "1828x1332"  the Academy aperture on its own raster (1:85, 1:66, TV transmitted, safe areas);
//   "Variable"   the full-resolution frame with one area of the chosen ratio, centred.
// The TV and safe areas exist only on the Academy layouts. A canvas of another size is stretched
// to the frame. An "image" outside its menu has no canvas: the input passes through unchanged.
//
// Engines: as "hdtvMasks" (the canvas is drawn on the host; the engines agree to float rounding).
#include <cmath>

#include "ops/geometry/Masks.h"

namespace fxx::op_filmMasks {
namespace {

StringList const& imageItems() {
    static StringList const items{String("2048x1556"), String("1828x1332"), String("Variable")};
    return items;
}
StringList const& commonItems() {
    static StringList const items{String("Center"), String("Top")};
    return items;
}
StringList const& aspectItems() {
    static StringList const items{String("None"), String("1:37"), String("1:66"), String("1:75"),
                                  String("1:78"), String("1:85"), String("2:40")};
    return items;
}

// The "Variable" ratios and their labels, by "aspectMode".
struct Ratio {
    float ratio;
    std::int32_t label;
};
constexpr Ratio kRatios[] = {{1.0f, 0}, {1.37f, 7}, {1.66f, 6}, {1.75f, 5}, {1.78f, 4}, {1.85f, 3}, {2.4f, 2}};

// "image"; a value outside the menu (None) has no canvas.
enum class Raster { Full, Academy, Variable, None };
// "common": where the 2:40 and 1:85 areas sit in the full aperture; a value outside the menu
// (Other) puts the 2:40 area at the top and the 1:85 area in the centre.
enum class Common { Center, Top, Other };
// "aspectMode": the "Variable" ratio; a value outside the menu draws none, as None does.
enum class Aspect { None, R137, R166, R175, R178, R185, R240 };

struct Params : masks::StyleParams {
    Raster image = Raster::Full;
    bool apertureFull = false;
    bool apertureAcademy = false;
    Common common = Common::Center;
    bool area240 = false;
    bool area185 = false;
    bool area166 = false;
    Aspect aspectMode = Aspect::None;
    bool tvTransmitted = false;
    bool safeAction = false;
    bool safeTitle = false;
    float mask240Opacity = 0;
    float mask185Opacity = 0;
    float mask166Opacity = 0;
    float maskVarOpacity = 0;
    float maskTVtOpacity = 0;

};

class FilmMasksOperator;

// Every change updates the enabling of the whole panel: the aperture pair excludes itself, the
// full-aperture areas need the full aperture, the TV areas an Academy layout.
class UiDef : public UiDefinition {
public:
    void changed(ID const&, ChangeContext const& ctx) const override {
        static StringList const ids{String("apertureFull"),
                                    String("apertureAcademy"),
                                    String("common"),
                                    String("240"),
                                    String("185"),
                                    String("166"),
                                    String("aspectMode"),
                                    String("tvTransmitted"),
                                    String("safeAction"),
                                    String("safeTitle"),
                                    String("aspectCenter"),
                                    String("mask240Opacity"),
                                    String("mask185Opacity"),
                                    String("mask166Opacity"),
                                    String("maskTVtOpacity"),
                                    String("maskVarOpacity")};
        ctx.update(ids, ID());
    }
    void update(ID const& id, UpdateContext const& ctx) const override;
};

class FilmMasksOperator : public masks::Base<FilmMasksOperator, Params> {
public:
    static constexpr char kName[] = "filmMasks";
    static constexpr std::uint32_t kReport = ParamDef::kFlag_ReportChanges;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::menuOr("image", kit::menu(Raster::Full, imageItems(), kReport).setLabel("Image"), &Params::image, Raster::None),
        kit::group("aperture", "Aperture"),
        kit::param("apertureFull", ParamDef::boolean(false, kReport).setLabel("Full"), &Params::apertureFull),
        kit::param("apertureAcademy", ParamDef::boolean(false, kReport).setLabel("Academy Offset"),
                   &Params::apertureAcademy),
        kit::menuOr("common", kit::menu(Common::Center, commonItems()).setLabel("Common"), &Params::common, Common::Other),
        kit::endGroup(),
        kit::group("aspect", "Aspect Ratio"),
        kit::param("240", ParamDef::boolean(false, kReport).setLabel("2:40"), &Params::area240),
        kit::param("185", ParamDef::boolean(false, kReport).setLabel("1:85"), &Params::area185),
        kit::param("166", ParamDef::boolean(false, kReport).setLabel("1:66"), &Params::area166),
        kit::menuOr("aspectMode", kit::menu(Aspect::None, aspectItems()).setLabel("Variable"), &Params::aspectMode, Aspect::None),
        kit::param("tvTransmitted", ParamDef::boolean(false, kReport).setLabel("TV Transmitted"),
                   &Params::tvTransmitted),
        kit::param("safeAction", ParamDef::boolean(false).setLabel("TV Safe Action"), &Params::safeAction),
        kit::param("safeTitle", ParamDef::boolean(false).setLabel("TV Safe Title"), &Params::safeTitle),
        masks::centerRow<Params>(),
        kit::endGroup(),
        kit::group("maskReticle", "Masks/Reticle"),
        masks::styleRows<Params>(),
        masks::opacityRow<Params>("mask240Opacity", "2:40 Opacity", &Params::mask240Opacity),
        masks::opacityRow<Params>("mask185Opacity", "1:85 Opacity", &Params::mask185Opacity),
        masks::opacityRow<Params>("mask166Opacity", "1:66 Opacity", &Params::mask166Opacity),
        masks::opacityRow<Params>("maskVarOpacity", "Variable Opacity", &Params::maskVarOpacity),
        masks::opacityRow<Params>("maskTVtOpacity", "TV Transmitted Opacity", &Params::maskTVtOpacity),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    // The scan rasters, or the full-resolution frame for "Variable"; no canvas for another index
    // or a frame that gives none.
    Size canvasSize(Params const& p, OutputContext const& out) const {
        switch (p.image) {
        case Raster::Full: return Size{2048, 1556};
        case Raster::Academy: return Size{1828, 1332};
        case Raster::Variable: {
            float const w = std::floor(float(out.size.width) / out.downsample.x + 0.5f);
            float const h = std::floor(float(out.size.height) / out.downsample.y + 0.5f);
            if (!(w >= 1.0f && h >= 1.0f && w <= kMaxCanvas && h <= kMaxCanvas)) return Size{0, 0};
            return Size{std::int32_t(w), std::int32_t(h)};
        }
        default: return Size{0, 0};
        }
    }

    void buildLayout(Params const& p, masks::Layout& l) const {
        switch (p.image) {
        case Raster::Full:
            if (p.apertureFull)
                fullAperture(p, l);
            else if (p.apertureAcademy)
                academy(p, l, kAcademyInFull);
            break;
        case Raster::Academy: academy(p, l, kAcademyRaster); break;
        case Raster::Variable: variable(p, l); break;
        default: break;
        }
    }

private:
    // A full-resolution frame larger than any the engines take: no canvas.
    static constexpr float kMaxCanvas = 65536.0f;

    static void fullAperture(Params const& p, masks::Layout& l) {
        bool const top240 = p.common != Common::Center, top185 = p.common == Common::Top;
        if (p.area240) {
            if (top240) {
                l.masks.push_back({18, 175, 2030, 1013, p.mask240Opacity / 100.0f, 1});
                l.centers.push_back({1024, 591});
            } else {
                l.masks.push_back({18, 360, 2030, 1198, p.mask240Opacity / 100.0f, 0});
                l.centers.push_back({1024, 779});
            }
        }
        if (p.area185) {
            if (top185) {
                l.masks.push_back({18, 175, 2030, 1255, p.mask185Opacity / 100.0f, 3});
                if (l.centers.empty()) l.centers.push_back({1024, 715});
            } else {
                l.masks.push_back({18, 238, 2030, 1318, p.mask185Opacity / 100.0f, 3});
            }
        }
        if (p.area166) l.masks.push_back({18, 175, 2030, 1383, p.mask166Opacity / 100.0f, 6});
        if (l.centers.empty()) l.centers.push_back({1024, 779});
    }

    // Where the Academy aperture's areas lie: on its own raster, or inside the full frame.
    struct AcademyPlaces {
        Box area185, area166, tvTransmitted, safeAction, safeTitle;
        masks::Point center;
    };
    static constexpr AcademyPlaces kAcademyRaster{{32, 193, 1780, 1138},  {32, 141, 1780, 1194},  {77, 39, 1754, 1297},
                                                  {152, 100, 1662, 1233}, {240, 163, 1573, 1168}, {906, 665}};
    static constexpr AcademyPlaces kAcademyInFull{{252, 305, 2000, 1250}, {252, 253, 2000, 1306},
                                                  {287, 149, 1964, 1407}, {372, 212, 1882, 1345},
                                                  {460, 275, 1793, 1280}, {1126, 777}};

    static void academy(Params const& p, masks::Layout& l, AcademyPlaces const& at) {
        auto mask = [&](Box const& b, float opacity, std::int32_t label) {
            l.masks.push_back({b.x0, b.y0, b.x1, b.y1, opacity / 100.0f, label});
        };
        auto safe = [&](Box const& b, std::int32_t label) {
            l.safeAreas.push_back(b);
            l.labels.push_back({label, b.x0, b.y1});
        };
        if (p.area185) mask(at.area185, p.mask185Opacity, 3);
        if (p.area166) mask(at.area166, p.mask166Opacity, 6);
        if (p.tvTransmitted) mask(at.tvTransmitted, p.maskTVtOpacity, 9);
        if (p.safeAction) safe(at.safeAction, 11);
        if (p.safeTitle) safe(at.safeTitle, 10);
        l.centers.push_back(at.center);
    }

    // One centred area of the chosen ratio, as wide or as high as the canvas.
    static void variable(Params const& p, masks::Layout& l) {
        std::int32_t const m = std::int32_t(p.aspectMode);
        if (p.aspectMode == Aspect::None) return;
        std::int32_t const W = l.size.width, H = l.size.height;
        double const r = double(kRatios[m].ratio);
        std::int32_t const hf = std::int32_t(std::floor(W / r + 0.5)), wf = std::int32_t(std::floor(H * r + 0.5));
        std::int32_t const width = H < hf ? wf : W, height = H < hf ? H : hf;
        std::int32_t const x0 = (W - width) / 2, y0 = (H - height) / 2;
        l.masks.push_back({x0, y0, x0 + width, y0 + height, p.maskVarOpacity / 100.0f, kRatios[m].label});
    }
};

void UiDef::update(ID const& id, UpdateContext const& ctx) const {
    Params const p =
        FilmMasksOperator::kDecl.readFrom([&](ID const& name) { return ctx.getValue(name); }, FilmMasksOperator::kName);
    Raster const i = p.image;
    bool const full = p.apertureFull, academy = p.apertureAcademy;
    bool const tv = i == Raster::Academy || (i == Raster::Full && academy);
    bool const scan = i == Raster::Full || i == Raster::Academy;
    auto is = [&](char const* name) { return id == ID(name); };
    if (is("apertureFull"))
        ctx.setEnabled(id, i == Raster::Full && !academy);
    else if (is("apertureAcademy"))
        ctx.setEnabled(id, i == Raster::Full && !full);
    else if (is("common") || is("240"))
        ctx.setEnabled(id, i == Raster::Full && full);
    else if (is("185") || is("166"))
        ctx.setEnabled(id, scan);
    else if (is("aspectMode") || is("maskVarOpacity"))
        ctx.setEnabled(id, i == Raster::Variable);
    else if (is("tvTransmitted") || is("safeAction") || is("safeTitle"))
        ctx.setEnabled(id, tv);
    else if (is("aspectCenter"))
        ctx.setEnabled(id, i != Raster::Variable);
    else if (is("mask240Opacity"))
        ctx.setEnabled(id, i == Raster::Full && full && p.area240);
    else if (is("mask185Opacity"))
        ctx.setEnabled(id, scan && p.area185);
    else if (is("mask166Opacity"))
        ctx.setEnabled(id, scan && p.area166);
    else if (is("maskTVtOpacity"))
        ctx.setEnabled(id, tv && p.tvTransmitted);
}

kit::Registration<FilmMasksOperator> const registration("Film Masks", caps::kEngines);

}  // namespace
}  // namespace fxx::op_filmMasks
