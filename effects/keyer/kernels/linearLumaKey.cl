// Program "linearLumaKey": the post-processing passes of the linear keys (effects/keyer/
// KeyPasses.h holds their host rows): gamma and offset of the alpha, the alpha as a matte and back,
// and the views; and the luma key's own pass, "linearLuma". Every kernel takes (region, source, its
// box, ..., destination, its box, values).
// uses: keyRegion.cl

__kernel void applyGamma(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float gamma) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    p.w = pow(p.w, 1.0f / gamma);
    writePixel(dst, dstDod, pos, p);
}

__kernel void addAlphaOffset(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                             float offset) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    p.w = offset > 0.0f ? fmin(1.0f, p.w + offset) : fmax(0.0f, p.w + offset);
    writePixel(dst, dstDod, pos, p);
}

__kernel void makeAlphaMap(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    writePixel(dst, dstDod, pos, (float4)(readPixel(src, srcDod, pos).w));
}

__kernel void maskAlpha(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t alpha, int4 alphaDod,
                        write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    p.w = readPixel(alpha, alphaDod, pos).x;
    writePixel(dst, dstDod, pos, p);
}

__kernel void invertAlpha(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    p.w = 1.0f - p.w;
    writePixel(dst, dstDod, pos, p);
}

__kernel void drawMaskAE(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float a = readPixel(src, srcDod, pos).w;
    writePixel(dst, dstDod, pos, (float4)(a, a, a, 1.0f));
}

__kernel void drawMaskAEinvert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst,
                               int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float a = 1.0f - readPixel(src, srcDod, pos).w;
    writePixel(dst, dstDod, pos, (float4)(a, a, a, 1.0f));
}

__kernel void setColorChannels(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst,
                               int4 dstDod, float4 color) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    writePixel(dst, dstDod, pos, (float4)(color.xyz, readPixel(src, srcDod, pos).w));
}

__kernel void setColorChannelsInvert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst,
                                     int4 dstDod, float4 color) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    writePixel(dst, dstDod, pos, (float4)(color.xyz, 1.0f - readPixel(src, srcDod, pos).w));
}

// The picture, opaque, over a half-strength red where it was transparent.
__kernel void makeRubyMask(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 s = readPixel(src, srcDod, pos);
    float4 p = (float4)(s.xyz, 1.0f);
    float m = (1.0f - s.w) * 0.5f;
    writePixel(dst, dstDod, pos, p + m * ((float4)(1.0f, 0.0f, 0.0f, 1.0f) - p));
}

// ---- the luma key (effects/keyer/linearLumaKey.cpp: the same steps in the same order) ----

float lumaClamp(float k) { return k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k); }

float keyOutBrighterKey(float v, float t, float s) {
    if (v < t) return 1.0f;
    if (s == 0.0f) return 0.0f;
    if (v < fmin(t + s, 1.0f)) return lumaClamp((t + s - v) / s);
    return 0.0f;
}

float keyOutDarkerKey(float v, float t, float s) {
    if (v < fmax(t - s, 0.0f)) return 0.0f;
    if (s == 0.0f) return 1.0f;
    if (v < t) return lumaClamp((v - (t - s)) / s);
    return 1.0f;
}

float keyOutSimilarKey(float v, float t, float s, float d) {
    float lo = t - d, hi = t + d;
    if (v < lo) return 1.0f;
    float e = fmin(t, lo + s);
    if (s != 0.0f && v < e) return lumaClamp((lo + s - v) / s);
    if (v < hi - s) {
        e = fmin(1.0f, hi - s);
        if (v < e) return 0.0f;
    }
    if (s != 0.0f) {
        e = fmin(1.0f, hi);
        if (v < e) return lumaClamp((v - (hi - s)) / s);
    }
    return v > e ? 1.0f : 0.0f;
}

float keyOutDissimilarKey(float v, float t, float s, float d) {
    float lo = t - d, hi = t + d;
    if (v < lo) return 0.0f;
    if (s != 0.0f && v < fmin(t, lo + s)) return lumaClamp((v - lo) / s);
    if (v < hi - s && v < fmin(1.0f, hi - s)) return 1.0f;
    if (s != 0.0f && v < fmin(1.0f, hi)) return lumaClamp((hi - v) / s);
    return 0.0f;
}

// The key factor of a value; a value of 1 or more is always keyed out, from 1 - 2^-21 on (the
// straightening before the key divides approximately: white of partial alpha lands a step below 1).
float getLumaKeyValue(float v, int keytype, float t, float s, float d) {
    if (!(v < 1.0f - 1.0f / 2097152.0f)) return 0.0f;
    if (keytype == 0) return keyOutBrighterKey(v, t, s);
    if (keytype == 1) return keyOutDarkerKey(v, t, s);
    if (keytype == 2) return keyOutSimilarKey(v, t, s, d);
    return keyOutDissimilarKey(v, t, s, d);
}

// The keyed pixel: alpha times the key factor of its luma or one of its channels.
float4 makePoints(float4 p, int keytype, int keyfrom, float t, float s, float d) {
    float v = keyfrom == 0 ? luminance(p) : keyfrom == 1 ? p.x : keyfrom == 2 ? p.y : p.z;
    p.w *= getLumaKeyValue(v, keytype, t, s, d);
    return p;
}

__kernel void linearLuma(int4 roi, read_only image2d_t src, int4 src_dod, write_only image2d_t dst, int4 dst_dod,
                         int doingInside, int doingOval, float2 center, int2 rectTL, int2 rectBR, int keytype,
                         int keyfrom, float ovalHalfHeightSQ, float ovalHalfWidth, int makeTransparent, float softness,
                         float threshold, float tolerance) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 p = readPixel(src, src_dod, pos);
    if (inKeyRegion(pos, doingOval, center, rectTL, rectBR, ovalHalfHeightSQ, ovalHalfWidth) == (doingInside != 0))
        p = makePoints(p, keytype, keyfrom, threshold, softness, tolerance);
    else if (makeTransparent)
        p.w = 0.0f;
    writePixel(dst, dst_dod, pos, p);
}
