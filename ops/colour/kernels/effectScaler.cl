// Program "effectScaler": the change of an effect scaled per channel, per luma and chroma and per
// tonal range of the background, and the range preview (ops/colour/effectScaler.cpp holds the host
// version with the same constants).

typedef enum { rp_off = 0, rp_highlights = 1, rp_midtones = 2, rp_shadows = 3 } RangePreview;

// (shadow, midtone, highlight) weights of a luminance; they sum to 1.
float3 splitHMS(float l, float highlightLimit, float midtoneHighLimit, float midtoneLowLimit, float shadowLimit) {
    if (l < shadowLimit) return (float3)(1.0f, 0.0f, 0.0f);
    if (l < midtoneLowLimit) {
        float t = (l - shadowLimit) / (midtoneLowLimit - shadowLimit);
        return (float3)(1.0f - t, t, 0.0f);
    }
    if (l < midtoneHighLimit) return (float3)(0.0f, 1.0f, 0.0f);
    if (l < highlightLimit) {
        float t = (l - midtoneHighLimit) / (highlightLimit - midtoneHighLimit);
        return (float3)(0.0f, 1.0f - t, t);
    }
    return (float3)(0.0f, 0.0f, 1.0f);
}

float3 rgb2yiv(float3 p) {
    return (float3)(0.299f * p.x + 0.587f * p.y + 0.114f * p.z, 0.596f * p.x - 0.275f * p.y - 0.321f * p.z,
                    0.212f * p.x - 0.523f * p.y + 0.311f * p.z);
}

float3 yiv2rgb(float3 p) {
    return (float3)(p.x + 0.956f * p.y + 0.621f * p.z, p.x - 0.272f * p.y - 0.647f * p.z, p.x - 1.105f * p.y + 1.702f * p.z);
}

__kernel void rangePreview(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t bg, int4 bgDod,
                           int rangePreview, float highlightLimit, float midtoneHighLimit, float midtoneLowLimit,
                           float shadowLimit) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 b = readPixelWith(bg, bgDod, pos, kEdge);
    float3 w = splitHMS(luminance(b), highlightLimit, midtoneHighLimit, midtoneLowLimit, shadowLimit);
    float m = rangePreview == rp_highlights ? w.z : rangePreview == rp_midtones ? w.y : rangePreview == rp_shadows ? w.x : 0.0f;
    float4 kMaskPixel = (float4)(1.0f, 0.0f, 0.0f, 1.0f);
    writePixel(dst, dstDod, pos, kMaskPixel + (b - kMaskPixel) * m);
}

__kernel void effectScaler(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t bg, int4 bgDod,
                           read_only image2d_t fg, int4 fgDod, float lumaScale, float chromaScale, float redScale,
                           float greenScale, float blueScale, float highlightLimit, float midtoneHighLimit,
                           float midtoneLowLimit, float shadowLimit, float highlight, float midtone, float shadow,
                           int needsRGBPass, int needsLCPass, int needsHMSPass) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 b = readPixelWith(bg, bgDod, pos, kEdge);
    float4 f = readPixelWith(fg, fgDod, pos, kEdge);
    float4 d = f;
    if (needsRGBPass) d = b + (f - b) * (float4)(redScale, greenScale, blueScale, 1.0f);
    if (needsLCPass) {
        float3 yb = rgb2yiv(b.xyz);
        float3 y = yb + (rgb2yiv(d.xyz) - yb) * (float3)(lumaScale, chromaScale, chromaScale);
        d = (float4)(yiv2rgb(y), b.w + (d.w - b.w));
    }
    if (needsHMSPass) {
        float3 w = splitHMS(luminance(b), highlightLimit, midtoneHighLimit, midtoneLowLimit, shadowLimit);
        d = b + (d - b) * (highlight * w.z + midtone * w.y + shadow * w.x);
    }
    writePixel(dst, dstDod, pos, d);
}
