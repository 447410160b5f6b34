// Program "lensTones": the per-pixel tone work of the lens effects (effects/diffusion_lens):
// "radialExposure" (radialExposure.cpp) and "defringe" (defringe.cpp). Each kernel takes the same
// steps in the same order as its CPU rows.

float lensToLinear(float v) { return v < 0.04045f ? v / 12.92f : pow((v + 0.055f) / 1.055f, 2.4f); }
float lensToSrgb(float v) { return v < 0.003130805f ? 12.92f * v : 1.055f * pow(v, 1.0f / 2.4f) - 0.055f; }

// Straight colour in, straight colour out: 2^(m K) then 2^((1 - m) E) in linear light, m the spot;
// alpha kept; a pixel outside the source reads (and stays) transparent black.
__kernel void radialExposure(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t spot, int4 spotDod,
                             write_only image2d_t dst, int4 dstDod, float edges, float center) {
    int2 xy = regionPixel(region);
    if (!inRegion(region, xy)) return;
    float4 p = readPixel(src, srcDod, xy);
    float m = readPixel(spot, spotDod, xy).w;
    float3 c = (float3)(lensToLinear(p.x), lensToLinear(p.y), lensToLinear(p.z));
    if (center != 0.0f) c *= exp2(m * center);
    if (edges != 0.0f) c *= exp2((1.0f - m) * edges);
    writePixel(dst, dstDod, xy, (float4)(lensToSrgb(c.x), lensToSrgb(c.y), lensToSrgb(c.z), p.w));
}

// One scope's weight at hue h: the window about k and about k + 1, so a red window wraps.
float defringeWeight(float4 s, float h) {
    if (s.x == 0.0f || s.z <= 0.0f) return 0.0f;
    float k = s.y > 0.5f ? s.y - 1.0f : s.y;
    return clamp(s.x * (smhCurve(k, s.z, h) + smhCurve(k + 1.0f, s.z, h)), 0.0f, 1.0f);
}

// Pixels pulled towards their luminance by the weight of each scope (amount, position, range, 0)
// at their hue; grey and unsaturated pixels pass unchanged.
__kernel void defringe(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                       float4 s0, float4 s1, float4 s2, float4 s3, float4 s4, float4 s5) {
    int2 xy = regionPixel(region);
    if (!inRegion(region, xy)) return;
    float4 p = readPixel(src, srcDod, xy);
    float mx = fmax(p.x, fmax(p.y, p.z)), mn = fmin(p.x, fmin(p.y, p.z));
    if (mx != mn) {
        float d = mx - mn;
        float l = (mx + mn) * 0.5f;
        float den = l < 0.5f ? mx + mn : 2.0f - mx - mn;
        float sat = den != 0.0f ? d / den : 0.0f;
        if (sat != 0.0f) {
            float h = p.x == mx ? (p.y - p.z) / d : (p.y == mx ? 2.0f + (p.z - p.x) / d : 4.0f + (p.x - p.y) / d);
            h = h / 6.0f;
            if (h < 0.0f) h += 1.0f;
            float L = luminance(p);
            float4 scopes[6] = {s0, s1, s2, s3, s4, s5};
            for (int i = 0; i < 6; ++i) {
                float v = defringeWeight(scopes[i], h);
                if (v == 0.0f) continue;
                p.x = L * v + (1.0f - v) * p.x;
                p.y = L * v + (1.0f - v) * p.y;
                p.z = L * v + (1.0f - v) * p.z;
            }
        }
    }
    writePixel(dst, dstDod, xy, p);
}
