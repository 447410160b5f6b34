// Program "filmGlow": the passes of one film glow pass, "filmGlowSub" (effects/filmlook/filmGlow.cpp),
// which states the formulas. The CPU rows there take the same steps in the same order.
#pragma OPENCL FP_CONTRACT OFF

float4 glowStraighten(float4 p, float eps) { return p.w < eps ? (float4)(0.0f) : (float4)(p.xyz / p.w, p.w); }

// The soft, tinted threshold with the cross talk that desaturates the glow. `scale` is the
// intensity over each channel's ramp width (0 where the ramp has no width).
__kernel void scaleAndThresholdWithCrossTalk(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                                             int4 srcDod, float4 concatIntensityScale, float4 rampStart,
                                             float glowFromAlpha, float glowDesaturation, int viewThreshold,
                                             int doPremultiplication) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 s = readPixel(src, srcDod, xy);
    if (doPremultiplication) s.xyz *= s.w;
    if (glowFromAlpha > 0.001f) s.xyz = s.xyz * (1.0f - glowFromAlpha) + glowFromAlpha * s.w;
    float4 o;
    if (viewThreshold) {
        o.xyz = select((float3)(0.0f), s.xyz, s.xyz > rampStart.xyz);
    } else {
        float3 m = s.xyz - rampStart.xyz;
        if (glowDesaturation > 0.0001f) {
            // Within the CPU's kBend: f's argument clamped, m^2 along its tangent beyond it.
            float3 x = select(select(s.xyz, (float3)(-2.0f), s.xyz < -2.0f), (float3)(2.0f), s.xyz > 2.0f);
            float3 f = x - 0.25f * x * x;
            float3 grown = select(4.2f * glowDesaturation * m * m, 4.2f * glowDesaturation * (4.0f * m - 4.0f), m > 2.0f);
            float3 q = select(10.0f * glowDesaturation * m, grown, m >= 0.0f) * f;
            m += f * (float3)(q.y + q.z, q.z + q.x, q.y + q.x);
        }
        o.xyz = fmax(m, 0.0f) * concatIntensityScale.xyz;
    }
    o.w = s.w;
    if (doPremultiplication) o = glowStraighten(o, 0.0001f);
    writePixel(dst, dstDod, xy, o);
}

__kernel void applyMatte(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                         read_only image2d_t matte, int4 matteDod, int matteMode) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 g = readPixel(src, srcDod, xy);
    float4 const m = readPixel(matte, matteDod, xy);
    float const l = luminance(m);
    float3 k;
    switch (matteMode) {
    case 0: k = m.xyz; break;
    case 1: k = 1.0f - m.xyz; break;
    case 2: k = (float3)(l); break;
    case 3: k = (float3)(1.0f - l); break;
    case 4: k = (float3)(m.w); break;
    default: k = (float3)(1.0f - m.w); break;
    }
    g.xyz *= k;
    writePixel(dst, dstDod, xy, g);
}

__kernel void rescaleGlow(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 p = readPixel(src, srcDod, xy);
    if (p.w >= 0.0001f) {
        float const m = fmax(fmax(p.x, p.y), p.z);
        float const k = fmax(fmin(1.0f, m * p.w) / p.w, 0.0001f);
        p = (float4)(p.xyz / k, p.w * k);
    } else {
        p = (float4)(0.0f);
    }
    writePixel(dst, dstDod, xy, p);
}

__kernel void compositeGlowUnder(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t fg, int4 fgDod,
                                 read_only image2d_t glow, int4 glowDod, float glowOpacity, int doPremultiply) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 const f = readPixel(fg, fgDod, xy), g = readPixel(glow, glowDod, xy);
    float4 o;
    if (doPremultiply) {
        float const w = g.w * glowOpacity;
        float const a = f.w + w * (1.0f - f.w);
        o = a < 0.0001f ? (float4)(0.0f) : (float4)((f.xyz * f.w + g.xyz * w * (1.0f - f.w)) / a, a);
    } else {
        o = g * glowOpacity + (f - g * glowOpacity) * f.w;
    }
    writePixel(dst, dstDod, xy, o);
}

__kernel void blendSourceAlpha(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                               read_only image2d_t glow, int4 glowDod, float glowBoostAlpha) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 const s = readPixel(src, srcDod, xy);
    float4 r = readPixel(glow, glowDod, xy);
    r.w = s.w + (r.w - s.w) * glowBoostAlpha;
    writePixel(dst, dstDod, xy, r);
}
