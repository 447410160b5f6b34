#pragma once
// "filmStocks" (effects/filmlook/filmStocks.cpp), the Film Stocks effect, as its parameters read:
// one field per control, in the order of its groups. The colour controls (the first four groups)
// become the stage record of the pixel pass (FilmStocksStages.h); the others set its children.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct FilmStocks {
    static constexpr char kName[] = "filmStocks";
    struct Params {
        float amount = 100;  // percent of the result laid over the source
        // Black and White
        bool bwEnable = false;
        float bwRed = 100, bwGrn = 100, bwBlu = 100;
        // Film Response: four tone curves in percent (an fxx::Curves, or its text form) and their
        // strengths, -100 (flat) to 100 (doubled)
        Value frData{};
        float frRGB = 0, frRed = 0, frGrn = 0, frBlu = 0;
        // Color Correct
        float ccTemp = 0, ccCyanMagenta = 0;
        float ccRed = 0, ccGrn = 0, ccBlu = 0;
        float ccMasGam = 0, ccRedGam = 0, ccGrnGam = 0, ccBluGam = 0;
        float ccMasSat = 0, ccRedSat = 0, ccGrnSat = 0, ccBluSat = 0;
        float ccBri = 0, ccCon = 0, ccShadows = 0, ccMidtones = 0, ccHighlights = 0;
        // Filter
        Pixel fColor{1.0f, 203.0f / 255.0f, 121.0f / 255.0f, 1.0f};
        float fOpacity = 0, fHighlights = 0;
        // Sharpen
        float sAmount = 0, sRadius = 1, sThreshold = 1;
        // Diffusion: the blend is handed to the child as it is stored ("Add", "Screen", "Normal")
        Value dBlend{std::uint32_t(2)};
        float dAmount = 0, dBlur = 30;
        Pixel dColor{1, 1, 1, 1};
        float dPos = 100, dRange = 80;
        // Vignette
        Pixel vColor{0, 0, 0, 1};
        float vOpacity = 0, vRoundness = 100, vSize = 90, vAspect = 0, vRotation = 0;
        float vDistortion = 0, vDistSize = 50, vDistOffset = 0;
        float vSoftnessX = 100, vSoftnessY = 100;
        // Grain: the red size and softness stand for all three channels
        bool grainEnable = false, grainMono = false;
        float grainSizeRed = 1;
        float grainAmountRed = 25, grainAmountGrn = 25, grainAmountBlu = 25;
        float grainSoftnessRed = 0;
        float grainResponsePos = 50, grainResponseRange = 80, grainResponseMin = 20;
    };
};

}  // namespace fxx::ops
