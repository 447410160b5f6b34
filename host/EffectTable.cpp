// The effects the service offers, by category, in the order the host lists them. The flag
// 0x2000 (mask and track with region selection) is set for every effect but the transitions and a
// few effects that manage their own mattes or geometry.
#include "host/FilterSet.h"

#include <array>
#include <cstdint>

namespace {

// One effect as plain constant data: pointers to literal texts and a flag word, so the whole table
// is fixed at compile time and the string objects are made later, in effectTable. Records are
// filled by position, and the first three members have the same type, so two texts in the wrong
// order still compile.
struct Record {
    // The key of the effect: initWithAPIManager looks an effect up by its identifier, and
    // addParametersWithError writes the filter's identifier into "OperatorID". Changing one here
    // makes a look-up by the old text fail.
    char const* id;
    // Independent of the identifier and often different from it: "colorCorrect" is shown as
    // "Grade", "curves" as "Cross Processing" and "dve" as "Transform". A new wording here leaves
    // the look-up by identifier as it is.
    char const* displayName;
    // Points to one of the category texts below, so the records of a category share a single
    // array.
    char const* category;
    std::int32_t flags;
};

// The records below carry either this one flag or 0. "borders", for example, has 0 and "infrared"
// has the flag.
constexpr std::int32_t M = FilterSet::Filter::kFlag_MaskAndTrack;

// The category texts are named once and used by name in the records, so a misspelt category is a
// compile error and not a new category with one effect in it. They are arrays at namespace scope,
// whose addresses are constant, which lets the constexpr records point to them.
constexpr char kArtLooks[] = "SLX Art Looks";
constexpr char kBlur[] = "SLX Blur";
constexpr char kColor[] = "SLX Color & Tone";
constexpr char kFilmStyle[] = "SLX Film Style";
constexpr char kGrads[] = "SLX Grads & Tints";
constexpr char kRestoration[] = "SLX Image Restoration";
constexpr char kKey[] = "SLX Key & Blend";
constexpr char kLens[] = "SLX Lens";
constexpr char kLights[] = "SLX Lights";
constexpr char kMatchMove[] = "SLX Match Move";
constexpr char kDiffusion[] = "SLX Optical Diffusion";
constexpr char kPerspective[] = "SLX Perspective";
constexpr char kStylize[] = "SLX Stylize";
constexpr char kTextures[] = "SLX Textures";
constexpr char kTime[] = "SLX Time";
// This text is a heading and does not make an instance a transition: SLX_FxxEffect::properties
// takes that from the driver's capability flags. An effect moved into or out of this category
// keeps its behaviour.
constexpr char kTransitions[] = "SLX Transitions";
constexpr char kWarp[] = "SLX Warp";

// The records of a category stand together, and effectTable copies them in this order, so the
// place of a record is its index in the result: "borders" is 0, "pinWarp" is 167 and "ripple", the
// last, is 173. A record put in the middle moves all later ones up by one, so code should find an
// effect by its identifier and not by a stored index.
constexpr Record kRecords[] = {
    {"borders", "Borders", kArtLooks, 0},
    {"colorInfrared", "Color Infrared", kArtLooks, M},
    {"colorShadow", "Color Shadow", kArtLooks, M},
    {"harrisShutter", "Harris Shutter", kArtLooks, M},
    {"infrared", "Infrared", kArtLooks, M},
    {"nightVision", "Night Vision", kArtLooks, M},
    {"xray", "X-Ray", kArtLooks, M},

    {"vyxDetail", "Detail", kBlur, M},
    {"multiBlur", "Blur", kBlur, M},
    {"channelMultiBlur", "Channel Blur", kBlur, M},
    {"smearBlur", "Smear Blur", kBlur, M},
    {"directionalBlur", "Directional Blur", kBlur, M},
    {"channelYUVMultiBlur", "Channel Blur YUV", kBlur, M},
    {"radialBlur", "Radial Blur", kBlur, M},
    {"mlMotionBlur", "Motion Blur ML", kBlur, M},
    {"lensBlur", "Lens Blur ML", kBlur, M},
    {"sltBlur", "SLT Blur", kBlur, 0},

    {"blackAndWhite", "Black and White", kColor, M},
    {"defog", "DeFog", kColor, M},
    {"develop", "Develop", kColor, M},
    {"enhancing", "Enhancing", kColor, M},
    {"colorCorrect", "Grade", kColor, M},
    {"highContrast", "High Contrast", kColor, M},
    {"kelvin", "Kelvin", kColor, M},
    {"lowContrast", "Low Contrast", kColor, M},
    {"polarizer", "Polarizer", kColor, M},
    {"selectiveSaturation", "Selective Saturation", kColor, M},
    {"shadowsHighlights", "Shadows-Highlights", kColor, M},
    {"fstop", "F-Stop", kColor, M},
    {"fluorescent", "Fluorescent", kColor, M},
    {"haze", "Haze", kColor, M},
    {"colorLink", "Color Link", kColor, M},

    {"bleachBypass", "Bleach Bypass", kFilmStyle, M},
    {"curves", "Cross Processing", kFilmStyle, M},
    {"dayForNight", "Day for Night", kFilmStyle, M},
    {"filmStocks", "Film Stocks", kFilmStyle, M},
    {"looks", "Looks", kFilmStyle, M},
    {"threeStrip", "Three Strip", kFilmStyle, M},
    {"vyxVignette", "Vignette", kFilmStyle, M},
    {"grunge", "Film Grunge", kFilmStyle, M},
    {"twoStrip", "Two Strip", kFilmStyle, M},
    {"flashing", "Flashing", kFilmStyle, M},
    {"filmGlow", "Film Glow", kFilmStyle, M},
    {"atmosphericGlow", "Atmospheric Glow", kFilmStyle, M},
    {"smokeFogWrapper", "Smoke and Fog", kFilmStyle, M},
    {"orbsPlus", "Orbs", kFilmStyle, M},
    {"lightFlicker", "Light Flicker", kFilmStyle, M},
    {"grain", "Grain", kFilmStyle, M},

    {"colorGrad", "Color Gradient", kGrads, M},
    {"colorSpot", "Color Spot", kGrads, M},
    {"colorizeGradient", "Colorize Gradient", kGrads, M},
    {"dualGrad", "Dual Gradient", kGrads, M},
    {"gels", "Gels", kGrads, M},
    {"ndGrad", "ND Gradient", kGrads, M},
    {"photographic", "Photographic", kGrads, M},
    {"radialTint", "Radial Tint", kGrads, M},
    {"sepia", "Sepia", kGrads, M},
    {"skinTone", "Skin Tone", kGrads, M},
    {"splitTone", "Split Tone", kGrads, M},
    {"sunset", "Sunset", kGrads, M},
    {"vyxTint", "Tint", kGrads, M},

    {"deband", "DeBand", kRestoration, M},
    {"deblock", "DeBlock", kRestoration, M},
    {"beautyStudio", "Beauty Studio", kRestoration, M},
    {"magicSharp", "Magic Sharp", kRestoration, M},
    {"mlDenoise", "DeNoise ML", kRestoration, M},
    {"mlUpRes", "UpRes ML", kRestoration, 0},
    {"mlFrameFixer", "Frame Fixer ML", kRestoration, M},

    {"colorPaste", "Color Paste", kKey, M},
    {"edgeComposite", "Edge Composite", kKey, M},
    {"holdoutComposite", "Holdout Composite", kKey, M},
    {"mathComposite", "Math Composite", kKey, M},
    {"nonAdditiveMix", "Non-Additive Mix", kKey, M},
    {"opticalDissolve", "Optical Dissolve", kKey, 0},
    {"csComposite", "Composite", kKey, M},
    {"pickwellFilter", "Pickwell", kKey, 0},
    {"alphaComposite", "Alpha Composite", kKey, 0},
    {"corvaleStudio", "Corvale Studio", kKey, 0},
    {"lightWrapClassic", "Light Wrap", kKey, M},
    {"edgeCleaner", "Edge Cleaner", kKey, M},
    {"spillRemover", "Spill Remover", kKey, M},
    {"linearLumaKey", "Linear Luma Key", kKey, M},
    {"linearColorKey", "Linear Color Key", kKey, M},
    {"twoWayKey", "Two Way Key", kKey, M},
    {"mlDepthEstimation", "Depth Map ML", kKey, M},

    {"cameraShake", "Camera Shake", kLens, M},
    {"chromaticAberration", "Chromatic Aberration", kLens, M},
    {"defringe", "DeFringe", kLens, M},
    {"lensDistortion", "Lens Distortion", kLens, 0},
    {"radialExposure", "Radial Exposure", kLens, M},
    {"wideAngleLens", "Wide Angle Lens", kLens, 0},

    {"ambientLight", "Ambient Light", kLights, M},
    {"flare_chromaBands", "Chroma Bands", kLights, M},
    {"eyeLight", "Eye Light", kLights, M},
    {"vyxGlow", "Glow", kLights, M},
    {"glowDarks", "Glow Darks", kLights, M},
    {"glowEdges", "Glow Edges", kLights, M},
    {"iceHalos", "Ice Halos", kLights, M},
    {"keyLight", "Key Light", kLights, M},
    {"lensFlare", "Lens Flare", kLights, 0},
    {"light", "Light", kLights, M},
    {"overexpose", "Overexpose", kLights, M},
    {"rays", "Rays", kLights, M},
    {"reflector", "Reflector", kLights, M},
    {"relight", "ReLight", kLights, M},
    {"multiStar", "Multi-Star", kLights, M},
    {"streaks", "Streaks", kLights, M},
    {"lightLeaks", "Light Leaks", kLights, M},

    {"witnessProtection", "Witness Protection ML", kMatchMove, M},
    {"licensePlateML", "License Plate ML", kMatchMove, M},

    {"centerSpot", "Center Spot", kDiffusion, M},
    {"depthOfField", "Depth of Field", kDiffusion, M},
    {"vyxDiffusion", "Diffusion", kDiffusion, M},
    {"doubleFog", "Double Fog", kDiffusion, M},
    {"fog", "Fog", kDiffusion, M},
    {"frost", "Frost", kDiffusion, M},
    {"halo", "Halo", kDiffusion, M},
    {"mist", "Mist", kDiffusion, M},
    {"net", "Net", kDiffusion, M},
    {"rackFocus", "Rack Focus", kDiffusion, M},
    {"silk", "Silk", kDiffusion, M},
    {"splitField", "Split Field", kDiffusion, M},

    {"dve", "Transform", kPerspective, 0},

    {"prismBlur", "Prism", kStylize, M},
    {"videoGlitch", "Video Glitch", kStylize, M},
    {"superLED", "Super LED", kStylize, M},
    {"mirror", "Mirror", kStylize, M},
    {"mosaic", "Mosaic", kStylize, M},
    {"grungeTexture", "Grunge", kStylize, M},
    {"scanlineTexture", "Scanline", kStylize, M},

    {"texture", "Textures", kTextures, M},

    {"audioVis", "Audio Visualizer", kTime, M},
    {"mlRetimer", "Retimer ML", kTime, 0},

    {"dissolveTransition", "Dissolve", kTransitions, 0},
    {"dissolveBlurTransition", "Blur Dissolve", kTransitions, 0},
    {"compositeTransition", "Composite Dissolve", kTransitions, 0},
    {"dissolveFilmGlowTransition", "Film Glow Dissolve", kTransitions, 0},
    {"dissolveChannelMultiBlurTransition", "Channel Blur Dissolve", kTransitions, 0},
    {"dissolveDirectionalBlurTransition", "Directional Blur Dissolve", kTransitions, 0},
    {"dissolveSmearBlurTransition", "Smear Blur Dissolve", kTransitions, 0},
    {"dissolvePrismTransition", "Prism Dissolve", kTransitions, 0},
    {"dissolveLensFlareTransition", "Lens Flare Dissolve", kTransitions, 0},
    {"dissolveMultiStarTransition", "Multi-Star Dissolve", kTransitions, 0},
    {"dissolveRaysTransition", "Rays Dissolve", kTransitions, 0},
    {"dissolveCrashZoomTransition", "Crash Zoom Dissolve", kTransitions, 0},
    {"dissolveCrossZoomTransition", "Cross Zoom Dissolve", kTransitions, 0},
    {"dissolveSpinBlurTransition", "Spin Blur Dissolve", kTransitions, 0},
    {"dissolveRackFocusTransition", "Rack Focus Dissolve", kTransitions, 0},
    {"dissolveCameraShakeTransition", "Camera Shake Dissolve", kTransitions, 0},
    {"dissolveLightLeaksTransition", "Light Leaks Dissolve", kTransitions, 0},
    {"dissolveVideoGlitchTransition", "Video Glitch Dissolve", kTransitions, 0},
    {"swishPan", "Swish Pan", kTransitions, 0},
    {"radialWipe", "Radial Wipe", kTransitions, 0},
    {"vignetteWipe", "Vignette Wipe", kTransitions, 0},
    {"rectangularWipe", "Rectangular Wipe", kTransitions, 0},
    {"linearWipe", "Linear Wipe", kTransitions, 0},
    {"textureWipe", "Texture Wipe", kTransitions, 0},
    {"swishGlow", "Swish Glow", kTransitions, 0},
    {"swishPrism", "Swish Prism", kTransitions, 0},
    {"swishWarp", "Swish Warp", kTransitions, 0},
    {"swishFilmRoll", "Film Roll", kTransitions, 0},
    {"flutterCut", "Flutter Cut", kTransitions, 0},
    {"dissolveMosaic", "Mosaic Dissolve", kTransitions, 0},
    {"dissolveSmokeAndFog", "Smoke and Fog Dissolve", kTransitions, 0},
    {"dissolveAtmosphericGlow", "Atmospheric Glow Dissolve", kTransitions, 0},
    {"smokeWipe", "Smoke Wipe", kTransitions, 0},
    {"dissolveOrbs", "Orbs Dissolve", kTransitions, 0},

    {"pinWarp", "Pin Warp", kWarp, M},
    {"polarWarp", "Polar Warp", kWarp, M},
    {"vectorDisplace", "Vector Displacement", kWarp, M},
    {"stMap", "ST Map", kWarp, 0},
    {"displacement", "Displacement Map", kWarp, M},
    {"polarDisplace", "Polar Displacement", kWarp, M},
    {"ripple", "Ripple", kWarp, M},
};

// The bytes of the whole array divided by those of one record. With 8-byte pointers a record takes
// 32 bytes, three pointers and a padded 4-byte flag word, so 5568 / 32 = 174.
constexpr std::size_t kCount = sizeof kRecords / sizeof kRecords[0];
// Adding or removing a record stops the build until the number here is changed too, so an effect
// cannot be dropped from the table unnoticed. It checks the count alone: a record replaced by
// another, or one listed twice in place of another, passes.
static_assert(kCount == 174, "the service offers 174 effects");

// Identifiers and names refer to the literal texts, which live as long as the process.
fxx::String constant(char const* text) { return fxx::String(text, -1, true); }

}  // namespace

// Gives the table as a bare pointer. kCount is local to this source, so a caller elsewhere has the
// closing record, at index 174, to tell it where to stop. The table is built on the first call,
// once even when several threads call together, and later calls give the same address. The caller
// does not own it.
FilterSet::Filter const* effectTable() {
    // The records, then one whose identifier and names are empty and whose flag word is 0.
    static std::array<FilterSet::Filter, kCount + 1> const table = [] {
        // One element more than there are records. The braces value-initialise all 175, and the
        // loop fills 0 to 173, so the last one stays as it is made here and closes the table.
        std::array<FilterSet::Filter, kCount + 1> t{};
        // The bound is kCount and not the size of t: a step more would read past the end of
        // kRecords and overwrite the closing record.
        for (std::size_t i = 0; i < kCount; ++i) {
            Record const& r = kRecords[i];
            // The identifier goes through constant() like the names, so the literal must stay in
            // place for the life of the process; a text from a temporary buffer could not be used
            // here.
            t[i].id = fxx::ID(constant(r.id));
            t[i].displayName = constant(r.displayName);
            t[i].category = constant(r.category);
            t[i].flags = r.flags;
        }
        // The finished array initialises the const static, so no caller sees a table that is
        // partly filled.
        return t;
    }();
    // Points into the static array, so a pointer to a single record stays valid between calls.
    return table.data();
}
