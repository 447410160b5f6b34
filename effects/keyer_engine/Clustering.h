#pragma once
// Colour detection by clustering in YUV: the backing colours of a shot and a ranked list of its
// foreground colours, with every pixel labelled by the cluster it belongs to.
#include <cstdint>

#include "effects/keyer_engine/Corvale.h"

namespace fxx::corvale {

struct YUVVal {
    uint8_t y, u, v;
};

struct RGBVal {
    uint8_t r, g, b;
    uint32_t count;
    uint32_t label;
};

struct ColorNode {
    uint8_t y, u, v;
    int32_t count;     // -1 or 0: taken or merged
    int32_t distance;  // sum of merge distances; read by nothing
    int32_t label;
    int32_t score;     // foreground ranking, lower first
    int32_t chroma;    // 1 from the colour histogram, 0 black, white or grey
};

// 8-bit B, G, R image in; labels of width x height; the backing colour may be null; nb backing
// and nf foreground colours out. Always 1.
FXX_EXPORT int MakeDetection(unsigned char const* bgr, int width, int height, unsigned char* outImage, int* labels,
                             RGBVal const* backing, RGBVal* backingOut, RGBVal* foregroundOut, int nb, int nf,
                             int mergeDistance, int lumaBits, int foregroundMergeDistance);
FXX_EXPORT int FoundBkColor(ColorNode* clusters, ColorNode* nodes, int count, int a, int b);
FXX_EXPORT bool CheckColorIsEqual(ColorNode const& node, YUVVal const& backing, RGBVal const& backingRgb, int unused);
FXX_EXPORT void RGB2YUV444(unsigned char const* bgr, unsigned char* y, unsigned char* u, unsigned char* v, int length);
FXX_EXPORT void yuvToRgb(int y, int u, int v, int& r, int& g, int& b);
FXX_EXPORT int comparebyUV(void const* a, void const* b);
FXX_EXPORT int comparebyYUV(void const* a, void const* b);
FXX_EXPORT int comparebyNodesCount(void const* a, void const* b);
FXX_EXPORT int comparebyNodesPlacement(void const* a, void const* b);

}  // namespace fxx::corvale
