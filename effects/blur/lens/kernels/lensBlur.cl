// The lens blur's per-pixel passes (effects/blur/LensBlurStages.cpp holds the host twins).

// One depth layer laid over the layers composited so far: where z = 1 - depth lies in
// [nearLimit, farLimit) the previous state moves towards the layer by clamp((farLimit - z) x
// rampScale, 0, 1); elsewhere it stays. The layer and the depth are read clamped to their edges.
__kernel void compositeZLayer(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t dstIn,
                              int4 dstInDod, read_only image2d_t src, int4 srcDod, read_only image2d_t zMap,
                              int4 zMapDod, float farLimit, float nearLimit, float rampScale) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 previous = readPixel(dstIn, dstInDod, p);
    float z = 1.0f - readPixelWith(zMap, zMapDod, p, kEdge).x;
    if (z >= nearLimit && z < farLimit) {
        float w = clamp((farLimit - z) * rampScale, 0.0f, 1.0f);
        float4 layer = readPixelWith(src, srcDod, p, kEdge);
        previous = previous + (layer - previous) * w;
    }
    writePixel(dst, dstDod, p, previous);
}

// max(v, 0)^gammaVal on the colour (a one-channel image's value); alpha max(alpha, 0).
__kernel void gamma(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                    float gammaVal) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float4 o = (float4)(pow(max(v.xyz, 0.0f), (float3)(gammaVal)), max(v.w, 0.0f));
    writePixel(dst, dstDod, p, o);
}

enum HighlightMode { lumaMode = 0, lumaBoostMode = 1, rgbGlowMode = 2, rgbMaxMode = 3 };

// The boost factor of one value (LensBlurStages.cpp, channelBoost).
float channelBoost(float x, float highlightBoost, float boostMaxLevel, float suppressMinLevel,
                   float highlightThreshold, float suppressThreshold, float boostSlope, float suppressSlope) {
    if (x <= 0.00001f) return 1.0f;
    float v;
    if (x >= suppressThreshold) {
        if (x <= highlightThreshold) return 1.0f;
        if (x > boostMaxLevel) return highlightBoost;
        v = x;
    } else {
        if (x <= suppressMinLevel) return 0.0f;
        v = x * (x - suppressMinLevel) * suppressSlope;
    }
    if (v > highlightThreshold) {
        if (v > boostMaxLevel) return highlightBoost;
        v = v * (boostSlope * (v - highlightThreshold) + 1.0f);
    }
    return v / x;
}

// Highlights boosted and shadows suppressed while the colour is raised to the gamma; alpha kept.
__kernel void highlightBoost(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                             float gammaVal, int highlightMode, float highlightBoost, float boostMaxLevel,
                             float suppressMinLevel, float highlightThreshold, float suppressThreshold,
                             float boostSlope, float suppressSlope) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixelWith(src, srcDod, p, kEdge);
    float luma = luminance(v);
    float3 f;
    if (highlightMode == rgbGlowMode) {
        f.x = channelBoost(v.x, highlightBoost, boostMaxLevel, suppressMinLevel, highlightThreshold, suppressThreshold,
                           boostSlope, suppressSlope);
        f.y = channelBoost(v.y, highlightBoost, boostMaxLevel, suppressMinLevel, highlightThreshold, suppressThreshold,
                           boostSlope, suppressSlope);
        f.z = channelBoost(v.z, highlightBoost, boostMaxLevel, suppressMinLevel, highlightThreshold, suppressThreshold,
                           boostSlope, suppressSlope);
    } else {
        float m = highlightMode == rgbMaxMode ? max(max(v.x, v.y), v.z) : luma;
        f = (float3)(channelBoost(m, highlightBoost, boostMaxLevel, suppressMinLevel, highlightThreshold,
                                  suppressThreshold, boostSlope, suppressSlope));
    }
    float3 g = pow(max(v.xyz, 0.0f), (float3)(gammaVal));
    float3 o;
    if (highlightMode == lumaBoostMode && f.x > 1.0f)
        o = g + (f - 1.0f) * luma;
    else
        o = g * f;
    writePixel(dst, dstDod, p, (float4)(o, v.w));
}
