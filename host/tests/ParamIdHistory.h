/*
 * Supplies a fixed baseline, one row per owner, against which the present state of the parameter
 * identifier table can be measured. The rows sit in one constant vector that is built on the first
 * call and handed out by reference, so callers share it and none can alter it. The code here does
 * no lookup or comparison: a caller walks the vector, matches an owner by its text and compares
 * the two numbers itself.
 */
#pragma once
// The stable parameter identifier table's history: for each of its owners, the number of entries
// and the `next` it started with. The table only ever grows from here (rows are added, never
// changed or removed), so an owner's entries and next never fall below these.
#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

// A plain aggregate with no constructor, so each row is filled by position: owner, entries, next.
// Changing the order of the fields changes the meaning of every row in the list below.
struct OwnerHistory {
    // Points at a string literal, which lives as long as the program and needs no freeing. Compare
    // it by content, through std::string or strcmp, as == on two char pointers compares addresses.
    char const* owner;
    // In every row this is at most `next`. The two are equal for many owners, as in alphaComposite
    // with 8 and 8, but that is not a rule to build on.
    std::int32_t entries;
    // Cannot be worked out from `entries`: atmosphericGlow has 154 entries and a next of 219, a
    // gap of 65. Both numbers therefore have to be kept and checked separately.
    std::int32_t next;
};

// Being inline, the function can be included by several source files and still have one
// definition, and so one shared vector. The reference stays valid until static objects are
// destroyed at exit. A name has to be searched for, since the vector is indexed by position only.
inline std::vector<OwnerHistory> const& paramIdHistory() {
    // Both numbers have the same type, so a swapped pair compiles without complaint: {"audioVis",
    // 190, 302} means 190 entries and a next of 302. Rows stand in byte order of the owner,
    // capitals before small letters, which is why colorSpot comes before colorizeGradient. Nothing
    // here sorts them or rejects a duplicate, so a new row has to be placed by hand.
    static std::vector<OwnerHistory> const history{
        {"alphaComposite", 8, 8}, {"ambientLight", 3, 3}, {"atmosphericGlow", 154, 219}, {"audioVis", 190, 302},
        {"beautyStudio", 56, 56}, {"blackAndWhite", 4, 4}, {"bleachBypass", 4, 4}, {"borders", 16, 16},
        {"cameraShake", 15, 17}, {"centerSpot", 17, 19}, {"channelMultiBlur", 11, 11}, {"channelYUVMultiBlur", 11, 11},
        {"chromaticAberration", 24, 24}, {"colorCorrect", 56, 56}, {"colorGrad", 17, 17}, {"colorInfrared", 4, 4},
        {"colorLink", 71, 74}, {"colorPaste", 2, 2}, {"colorShadow", 15, 15}, {"colorSpot", 14, 14},
        {"colorizeGradient", 27, 27}, {"compareModeHosted", 8, 9}, {"compositeTransition", 29, 30},
        {"corvaleStudio", 129, 162}, {"csComposite", 130, 146}, {"curves", 6, 6}, {"dayForNight", 22, 24},
        {"deband", 1, 1}, {"defog", 19, 19}, {"defringe", 30, 30}, {"depthOfField", 23, 25}, {"develop", 14, 14},
        {"directionalBlur", 13, 13}, {"displacement", 31, 31}, {"dissolveAtmosphericGlow", 153, 176},
        {"dissolveBlurTransition", 29, 31}, {"dissolveCameraShakeTransition", 39, 41},
        {"dissolveChannelMultiBlurTransition", 35, 36}, {"dissolveCrashZoomTransition", 45, 64},
        {"dissolveCrossZoomTransition", 44, 67}, {"dissolveDirectionalBlurTransition", 37, 38},
        {"dissolveFilmGlowTransition", 60, 68}, {"dissolveLensFlareTransition", 69, 69},
        {"dissolveLightLeaksTransition", 160, 164}, {"dissolveMosaic", 73, 82}, {"dissolveMultiStarTransition", 40, 41},
        {"dissolveOrbs", 62, 62}, {"dissolvePrismTransition", 51, 67}, {"dissolveRackFocusTransition", 39, 41},
        {"dissolveRaysTransition", 62, 64}, {"dissolveSmearBlurTransition", 50, 52}, {"dissolveSmokeAndFog", 54, 56},
        {"dissolveSpinBlurTransition", 49, 68}, {"dissolveTransition", 23, 23},
        {"dissolveVideoGlitchTransition", 112, 112}, {"doubleFog", 18, 20}, {"dualGrad", 23, 23}, {"dve", 31, 35},
        {"edgeCleaner", 8, 8}, {"edgeComposite", 13, 15}, {"enhancing", 7, 7}, {"eyeLight", 21, 27},
        {"filmGlow", 38, 45}, {"filmStocks", 83, 83}, {"flare_chromaBands", 15, 15}, {"flashing", 14, 14},
        {"fluorescent", 1, 1}, {"flutterCut", 49, 50}, {"fog", 11, 13}, {"frost", 26, 28}, {"fstop", 31, 31},
        {"gels", 17, 17}, {"glowDarks", 21, 23}, {"glowEdges", 15, 17}, {"grain", 12, 12}, {"grunge", 73, 77},
        {"halo", 27, 31}, {"harrisShutter", 18, 21}, {"haze", 2, 2}, {"highContrast", 2, 2},
        {"holdoutComposite", 13, 13}, {"iceHalos", 24, 26}, {"infrared", 16, 18}, {"kelvin", 18, 18}, {"keyLight", 5, 5},
        {"lensBlur", 98, 172}, {"lensDistortion", 6, 6}, {"lensFlare", 39, 39}, {"licensePlateML", 24, 25},
        {"light", 49, 64}, {"lightFlicker", 37, 39}, {"lightLeaks", 135, 135}, {"lightWrapClassic", 8, 8},
        {"linearColorKey", 25, 25}, {"linearLumaKey", 17, 17}, {"linearWipe", 53, 56}, {"looks", 84, 86},
        {"lowContrast", 8, 8}, {"magicSharp", 32, 32}, {"maskAndTrackHosted", 201, 224}, {"mathComposite", 6, 6},
        {"mirror", 4, 4}, {"mist", 23, 25}, {"mlDenoise", 2, 2}, {"mlDepthEstimation", 53, 89}, {"mlFrameFixer", 7, 8},
        {"mlMotionBlur", 24, 32}, {"mlRetimer", 8, 10}, {"mlUpRes", 6, 7}, {"mosaic", 8, 12}, {"multiBlur", 5, 6},
        {"multiStar", 14, 14}, {"ndGrad", 14, 14}, {"net", 16, 18}, {"nightVision", 25, 27}, {"nonAdditiveMix", 4, 4},
        {"opticalDissolve", 1, 1}, {"orbsPlus", 44, 44}, {"overexpose", 3, 3}, {"photographic", 17, 17},
        {"pickwellFilter", 131, 218}, {"pickwellHosted", 130, 153}, {"pinWarp", 142, 142}, {"polarDisplace", 33, 33},
        {"polarWarp", 14, 16}, {"polarizer", 33, 33}, {"prismBlur", 29, 31}, {"pulsewindHosted", 68, 76},
        {"rackFocus", 14, 16}, {"radialBlur", 10, 10}, {"radialExposure", 9, 9}, {"radialTint", 36, 36},
        {"radialWipe", 56, 67}, {"rays", 31, 31}, {"rectangularWipe", 60, 70}, {"reflector", 4, 4}, {"relight", 46, 52},
        {"ripple", 32, 32}, {"scanlineTexture", 37, 40}, {"selectiveSaturation", 15, 15}, {"sepia", 17, 17},
        {"shadowsHighlights", 10, 10}, {"silk", 24, 24}, {"skinTone", 17, 17}, {"smearBlur", 27, 29}, {"smoke", 20, 20},
        {"smokeFogWrapper", 43, 43}, {"smokeWipe", 39, 39}, {"spillRemover", 9, 9}, {"splitField", 8, 10},
        {"splitTone", 20, 20}, {"stMap", 42, 47}, {"streaks", 12, 12}, {"sunset", 28, 28}, {"superLED", 168, 219},
        {"swishFilmRoll", 147, 160}, {"swishGlow", 70, 77}, {"swishPan", 34, 35}, {"swishPrism", 51, 52},
        {"swishWarp", 40, 41}, {"texture", 27, 31}, {"textureWipe", 31, 33}, {"threeStrip", 21, 21},
        {"twoStrip", 21, 21}, {"twoWayKey", 17, 17}, {"vectorDisplace", 34, 34}, {"videoGlitch", 87, 87},
        {"vignetteWipe", 57, 69}, {"vyxDetail", 15, 15}, {"vyxDiffusion", 50, 57}, {"vyxGlow", 28, 30},
        {"vyxTint", 23, 23}, {"vyxVignette", 19, 23}, {"wideAngleLens", 4, 4}, {"witnessProtection", 26, 42},
        {"xray", 10, 10},
    };
    return history;
}

}  // namespace hosttest
