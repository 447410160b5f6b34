// Program "lightLeaks": the shape masks, the colour ramp and the layer adjustments of the Light
// Leaks effect (effects/lights/lightLeaks.cpp, whose CPU rows take the same steps). Every kernel
// runs over the box `roi`; the sources read as zero outside their data boxes. The in-place passes
// get the same image as destination and source.
#pragma OPENCL FP_CONTRACT OFF

float4 llStraighten(float4 p) {
    if (p.w < 0.00001f) return (float4)(0.0f);
    return (float4)(p.xyz / p.w, p.w);
}

float modOne(float v) { return v - floor(v); }

float2 transformPt(float2 p, float8 m) { return (float2)(p.x * m.s0 + p.y * m.s1 + m.s2, p.x * m.s3 + p.y * m.s4 + m.s5); }

float scurve(float t) { return t * t * (3.0f - 2.0f * t); }

float bias(float t, float a) {
    if (a < 0.00001f) return t >= 1.0f ? 1.0f : 0.0f;
    return t * a / (1.0f - t - a + 2.0f * t * a);
}

float soften(float t, float s) {
    float const w = 1.0f / (0.9f * s + 0.1f);
    return scurve(clamp(t * w + 0.5f * (1.0f - w), 0.0f, 1.0f));
}

float parabola(float2 pos, float fade) {
    // Held deep inside, as the CPU's parabola holds it (kParabolaDeep).
    float const d = fmax(1.0f - ((pos.y + 1.0f) - hypot(pos.x, pos.y)) + pos.y * 0.1f * fade, -1e6f);
    if (d > 1.0f) return 0.0f;
    return 1.0f - bias(scurve(d), fade);
}

float ellipse(float2 pos, float fade) {
    float const r = hypot(pos.x, pos.y);
    return r <= 1.0f ? 1.0f - bias(scurve(r), fade) : 0.0f;
}

float4 rgb2hsv(float4 c) {
    float const v = fmax(fmax(c.x, c.y), c.z);
    float const d = v - fmin(fmin(c.x, c.y), c.z);
    float h = 0.0f, s = 0.0f;
    if (d >= 0.00001f) {
        s = d / v;
        if (c.x == v) h = (c.y - c.z) / d;
        else if (c.y == v) h = 2.0f + (c.z - c.x) / d;
        else h = 4.0f + (c.x - c.y) / d;
        h = modOne(h * 0.166666667f);
    }
    return (float4)(h, s, v, c.w);
}

float4 hsv2rgb(float4 c) {
    float const h = modOne(c.x) * 6.0f;
    float const i = floor(h), f = h - i, s = c.y, v = c.z;
    float const p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    int const k = (int)i;
    float3 rgb;
    if (k == 0) rgb = (float3)(v, t, p);
    else if (k == 1) rgb = (float3)(q, v, p);
    else if (k == 2) rgb = (float3)(p, v, t);
    else if (k == 3) rgb = (float3)(p, q, v);
    else if (k == 4) rgb = (float3)(t, p, v);
    else rgb = (float3)(v, p, q);
    return (float4)(rgb, c.w);
}

// A white shape of coverage s over the straight pixel d.
float4 shapeOver(float4 d, float s) {
    if (s < 0.00001f) return d;
    float const o = s + d.w * (1.0f - s);
    float3 const m = d.xyz * d.w;
    return (float4)((m + s - s * m) / o, o);
}

__kernel void renderParabolaMask(int4 roi, write_only image2d_t dstImg, int4 dstDod, read_only image2d_t srcImg,
                                 int4 srcDod, float8 xform, float2 shapeSize, float fade) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 const v = readPixel(srcImg, srcDod, xy);
    float2 const pos = transformPt(convert_float2(xy), xform) * shapeSize;
    writePixel(dstImg, dstDod, xy, (float4)(v.x * parabola(pos, fade)));
}

__kernel void renderEllipseMask(int4 roi, write_only image2d_t dstImg, int4 dstDod, read_only image2d_t srcImg,
                                int4 srcDod, float8 xform, float2 shapeSize, float fade) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 const v = readPixel(srcImg, srcDod, xy);
    float2 const pos = transformPt(convert_float2(xy), xform) * shapeSize;
    writePixel(dstImg, dstDod, xy, (float4)(v.x * ellipse(pos, fade)));
}

__kernel void renderNoisePixels(int4 roi, write_only image2d_t dstImg, int4 dstDod, read_only image2d_t srcImg,
                                int4 srcDod, float midPoint, float threshold, float4 startColor, float4 midColor,
                                float4 endColor, float opacity, float softness) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float const s = readPixel(srcImg, srcDod, xy).x;
    float const n = fmax((s - threshold) / (1.0f - threshold), 0.0f);
    float const q = n < midPoint ? 0.5f * (1.0f - (midPoint - n) / midPoint) : 0.5f + 0.5f * (n - midPoint) / (1.0f - midPoint);
    float const a = soften(1.0f - 1.5f * q, softness), e = soften(1.5f * q - 0.5f, softness);
    float const wS = a * a, wE = e * e, wM = 1.0f - (wS + wE);
    float3 const c = (startColor.xyz * wS + midColor.xyz * wM + endColor.xyz * wE) * (q * opacity);
    writePixel(dstImg, dstDod, xy, (float4)(c, clamp(q, 0.0f, 1.0f) * opacity));
}

__kernel void adjustHueSat(int4 roi, write_only image2d_t dstImg, int4 dstDod, read_only image2d_t srcImg, int4 srcDod,
                           float hue, float sat, int clampOut, int straightenPix) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 p = readPixel(srcImg, srcDod, xy);
    if (straightenPix) p = llStraighten(p);
    float4 hsv = rgb2hsv(p);
    hsv.x += hue;
    hsv.y = sat >= 0.0f ? 1.0f - (1.0f - hsv.y) * (1.0f - sat) : hsv.y * (1.0f + sat);
    float4 o = hsv2rgb(hsv);
    if (clampOut) o = clamp(o, 0.0f, 1.0f);
    writePixel(dstImg, dstDod, xy, o);
}

__kernel void adjustExposure(int4 roi, write_only image2d_t dstImg, int4 dstDod, read_only image2d_t srcImg,
                             int4 srcDod, float exposure, int clampOut, int straightenPix) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 p = readPixel(srcImg, srcDod, xy);
    if (straightenPix) p = llStraighten(p);
    float4 o = (float4)(p.xyz * exposure, p.w);
    if (clampOut) o = clamp(o, 0.0f, 1.0f);
    writePixel(dstImg, dstDod, xy, o);
}

__kernel void renderParabolaShape(int4 roi, write_only image2d_t dstImg, int4 dstDod, read_only image2d_t srcImg,
                                  int4 srcDod, float8 xform, float2 shapeSize, float fade, int straightenPix) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float2 const pos = transformPt(convert_float2(xy), xform) * shapeSize;
    float4 d = readPixel(srcImg, srcDod, xy);
    if (straightenPix) d = llStraighten(d);
    writePixel(dstImg, dstDod, xy, shapeOver(d, clamp(parabola(pos, fade), 0.0f, 1.0f)));
}

__kernel void renderEllipseShape(int4 roi, write_only image2d_t dstImg, int4 dstDod, read_only image2d_t srcImg,
                                 int4 srcDod, float8 xform, float2 shapeSize, float fade, int straightenPix) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float2 const pos = transformPt(convert_float2(xy), xform) * shapeSize;
    float4 d = readPixel(srcImg, srcDod, xy);
    if (straightenPix) d = llStraighten(d);
    writePixel(dstImg, dstDod, xy, shapeOver(d, clamp(ellipse(pos, fade), 0.0f, 1.0f)));
}
