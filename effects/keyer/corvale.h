#pragma once
// The keyer core "corvale" (corvale.cpp) as its UI, its overlay and its tests reach it: the per-call
// key state, the conversion of the stored key into the engine's three records, and the CPU passes
// into and out of the engine's 0..65535 range.
#include <cstdint>
#include <vector>

#include "core/Export.h"
#include "core/Geometry.h"
#include "effects/keyer/CorvaleData.h"
#include "effects/keyer_engine/Corvale.h"
#include "framework/UiDefinition.h"
#include "image/Image.h"

namespace fxx {

// How the output takes its alpha (and, for the last, its colour) from the foreground.
enum MaskMode : std::int32_t {
    mmNone = 0,                     // as keyed
    useSrcAlpha = 1,                // alpha = foreground alpha
    multiplyBySrcAlpha = 2,         // alpha = keyed alpha x foreground alpha
    useSrcRGBAMultByDestAlpha = 3,  // colour = foreground colour, alpha = keyed alpha x foreground alpha
};

namespace corvale_keyer {
// The positions of the menus "viewMode", "spill.mode" and "sampleMode".
enum View : std::int32_t { kFinalComposite, kProcessedFG, kAdjustedLight, kHybridMatte, kPrimaryMatte };
enum Replace : std::int32_t { kComplement, kSolidColor, kSoftenedBG, kNone };
enum Sample : std::int32_t {
    kManualSampleBG,
    kManualSampleBGBasic,
    kCleanBGNoise,
    kCleanFGNoise,
    kMatteSponge,
    kSpillSponge,
    kMakeFGTransparent,
    kRestoreDetail,
    kSpillPlus,
    kSpillMinus,
    kMattePlus,
    kMatteMinus,
    kDetailPlus,
    kDetailMinus,
    kCustom,
    kPreviewSamples,
};
}  // namespace corvale_keyer

namespace ops {

// "corvale" as its parents set it (the studio keyer sets its view, hybrid settings and backing
// colour per frame and forwards the rest): the values in the units the user sees them.
struct Corvale {
    static constexpr char kName[] = "corvale";
    struct Params {
        std::int32_t viewMode = 0;  // a corvale_keyer::View
        bool adjustLightEnable = false;
        float adjustLightStrength = 50;
        std::int32_t spillMode = 0;  // a corvale_keyer::Replace
        Pixel spillColor{0.5f, 0.5f, 0.5f, 1.0f};
        float spillAmount = 100;
        bool hybridEnable = false;
        float hybridBlur = 20;
        float hybridErode = 50;
        Pixel backgroundColor{0, 0, 0, 0};
        Value corvaleData{};  // the stored key (CorvaleData); empty: the declared default
    };
};

}  // namespace ops

// The values of one render or UI reaction, with the three engine records made from the data's
// elements 0, 1 and 2 (R0 the ordinary key, R1 and R2 the pair of the hybrid key).
struct CorvaleKeyState {
    std::int32_t viewMode = 0;
    bool lockSample = false;
    std::int32_t sampleMode = 0;
    float customSpill = 0, customTransparency = 0, customDetail = 0;
    std::int32_t spillMode = 0;
    Pixel spillColor{0.5f, 0.5f, 0.5f, 1.0f};
    float spillAmount = 1;  // 0..1
    bool adjustLightEnable = false;
    float adjustLightStrength = 0.5f;  // 0.05..1
    bool hybridEnable = false;
    float hybridBlur = 20;   // pixels
    float hybridErode = 0.5f;  // 0..1
    Pixel backgroundColor{0, 0, 0, 0};
    std::int32_t spillCode = mmNone;
    boost::intrusive_ptr<corvale::CorvaleData> corvaleData;
    corvale::fixcoef R0{}, R2{}, R1{};
};

// A channel on the keyer range as the records hold colours: 0 for negatives and NaN, else the
// truncation of min(v x 65536, 65535).
FXX_EXPORT std::uint16_t keyerChannel(float v);
// A pixel component on the keyer range as the CPU passes hand it to the engine: min(v x 65536,
// 65535), 0 for negatives and NaN.
FXX_EXPORT float toKeyerRange(float v);
// Back from the keyer range: v times the float nearest 1/65535.
inline constexpr float kFromKeyerRange = 1.0f / 65535.0f;

// The engine's one-time set-up (direction tables, worker count), once per process.
FXX_EXPORT void initKeyerEngine();
// R0, R1, R2 from the state's data (all-zero shapes without one) and its parameter fields.
FXX_EXPORT void buildKeyerRecords(CorvaleKeyState& state);
// The spill code of a state whose view and replace mode are set (a missing background already
// turned "Softened BG" into "None"); "None" outside "Processed FG" zeroes the spill amount.
FXX_EXPORT void resolveSpillCode(CorvaleKeyState& state);

}  // namespace fxx

namespace fxx {

class Image;
class Overlay;

// The key state from the parameters as the UI sees them: "Softened BG" reads as "None", missing
// or foreign "corvaleData" as the default key; the records built.
FXX_EXPORT CorvaleKeyState readKeyState(UiDefinition::UpdateContext const& ctx);
// "corvaleData" from R0, R1, R2 and "backgroundColor" from R0's backing colour (alpha 1).
FXX_EXPORT void writeKeyerData(CorvaleKeyState const& state, UiDefinition::ChangeContext const& ctx);
// A 16-bit picture of the source's data box on the keyer range, every format read through the
// engine's conversion; opaque unless the source is RGBA.
FXX_EXPORT boost::intrusive_ptr<Image> toPixeliImage(boost::intrusive_ptr<Image> const& source);
// The same as rows of `pixeli` without gaps, as the engine's routines take them.
FXX_EXPORT std::vector<corvale::pixeli> toPixeliRows(Image const& source);
// The operator's process-wide UI definition and the sampling overlay it makes.
FXX_EXPORT UiDefinition const* corvaleUiDefinition();
Overlay* makeCorvaleOverlay();

}  // namespace fxx
