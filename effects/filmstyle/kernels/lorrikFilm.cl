// Shared source "lorrikFilm" (named by program "lorrik"'s "// uses: lorrikFilm.cl" line, after
// overlay.cl): the film style effects' kernels of the program, the bleach bypass, the flashing and
// the strips (effects/filmstyle/).

// bleachBypass (effects/filmstyle/bleachBypass.cpp holds the host version and the definition): the
// pixel's luminance, its contrast about mid grey, overlaid on the saturation-adjusted colour,
// mixed by amount, then the temperature's channel gains. A `premultiplied` source is straightened
// first as the engines straighten (colour over alpha; a pixel whose alpha is below 0.0001 all 0).
__kernel void bleachBypass(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                           float16 matrix, float contrast, float amount, float4 scale, int premultiplied) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    if (premultiplied) p = p.w >= 0.0001f ? (float4)(p.xyz / p.w, p.w) : (float4)(0.0f);
    float l = luminance(p);
    float lc = l * contrast + (1.0f - contrast) * 0.5f;
    float4 q = xformMatrix(matrix, p);
    float w = 1.0f - amount;
    float4 o = (float4)(amount * overlayOver(lc, q.x) + w * p.x, amount * overlayOver(lc, q.y) + w * p.y,
                        amount * overlayOver(lc, q.z) + w * p.z, p.w);
    writePixel(dst, dstDod, pos, o * scale);
}

// flashing (effects/filmstyle/flashing.cpp): the shadows lifted by the colour sc and the
// highlights pulled down by hc, each weighted by its luminance band (position, range) through
// smhCurve; alpha kept. A `premultiplied` source is straightened first, as above.
__kernel void flashing(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                       float shadowPosition, float shadowRange, float4 sc, float highlightPosition,
                       float highlightRange, float4 hc, int premultiplied) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    if (premultiplied) p = p.w >= 0.0001f ? (float4)(p.xyz / p.w, p.w) : (float4)(0.0f);
    float l = luminance(p);
    float sv = smhCurve(shadowPosition, shadowRange, l);
    float hv = smhCurve(highlightPosition, highlightRange, l);
    float3 o = p.xyz + p.xyz * sc.xyz * sv - p.xyz * hc.xyz * hv;
    writePixel(dst, dstDod, pos, (float4)(o, p.w));
}

// stripPrep, twoStrip, threeStrip (effects/filmstyle/strips.cpp holds the host versions and the
// definition): each colour channel's record, d = 1 - (v - (u1 + u2) / 2) cut at the intensity i and
// stretched back to 1 ((d - i) / (1 - i), 0 below i; a value above 1 is its own record), at most
// (2 - i) / (1 - i); then each output channel is the input's times the records of the other two
// colours, mixed by opacity.
float stripRecord(float v, float u1, float u2, float i) {
    float ceiling = (2.0f - i) / (1.0f - i);
    float d = 1.0f - (v - (u1 + u2) * 0.5f);
    float r = v > 1.0f ? v : (d < i ? 0.0f : (d - i) / (1.0f - i));
    return r > ceiling ? ceiling : r;
}

__kernel void stripPrep(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                        float4 intensity) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float4 o = (float4)(stripRecord(p.x, p.y, p.z, intensity.x), stripRecord(p.y, p.x, p.z, intensity.y),
                        stripRecord(p.z, p.x, p.y, intensity.z), p.w);
    writePixel(dst, dstDod, pos, o);
}

float4 stripMix(float4 p, float3 strips, float opacity) {
    return (float4)(opacity * strips + (1.0f - opacity) * p.xyz, p.w);
}

__kernel void twoStrip(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t blurred,
                       int4 blurredDod, write_only image2d_t dst, int4 dstDod, float opacity) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float4 r = readPixel(blurred, blurredDod, pos);
    float g = p.y * r.x * r.z;
    writePixel(dst, dstDod, pos, stripMix(p, (float3)(p.x * r.y * r.z, g, g), opacity));
}

__kernel void threeStrip(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t blurred,
                         int4 blurredDod, write_only image2d_t dst, int4 dstDod, float opacity) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float4 r = readPixel(blurred, blurredDod, pos);
    writePixel(dst, dstDod, pos, stripMix(p, (float3)(p.x * r.y * r.z, p.y * r.x * r.z, p.z * r.x * r.y), opacity));
}
