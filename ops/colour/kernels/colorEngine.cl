// Program "colorEngine": the colour engine's pixel transform (ops/colour/colorEngine.h holds the
// host version, with the same functions and constants). Pixels are straight RGBA; alpha leaves as
// it came.

// The colour curve of strength g: quadratic up to luminance 1, a power above.
float4 computeGamma(float4 p, float g) {
    if (g == 0.0f) return p;
    if (luminance(p) > 1.0f) {
        float e = 1.0f / (0.25f + (g + 1.0f) * 1.75f);
        return (float4)(pow(fmax(p.xyz, 0.0f), (float3)(e)), p.w);
    }
    float omg = 1.0f - g;
    float3 x = p.xyz;
    float3 d = omg * omg + 4.0f * g * x;
    float3 s = select((float3)(0.0f), sqrt(d), d > 0.0f);
    float3 c = (omg + g * x - s) * -(1.0f / g);
    return (float4)(select(c, x, x < 0.0f), p.w);
}

float4 xformMatrix(float16 m, float4 p) {
    return (float4)(p.x * m.s0 + p.y * m.s4 + p.z * m.s8 + m.sc, p.x * m.s1 + p.y * m.s5 + p.z * m.s9 + m.sd,
                    p.x * m.s2 + p.y * m.s6 + p.z * m.sa + m.se, p.w);
}

// The transform blended in with weight v.
float4 colorTransform(float4 p, float16 m, float g, float v) { return xformMatrix(m, computeGamma(p, g)) * v + p * (1.0f - v); }

// A band: (position, range, gamma, enabled) with its matrix, weighted by the luminance l.
float4 band(float4 p, float16 m, float4 b, float l) {
    return b.w != 0.0f ? colorTransform(p, m, b.z, smhCurve(b.x, b.y, l)) : p;
}

__kernel void colorEngine(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                          float16 masterMatrix, float gamma, float16 shadowsMatrix, float4 shadows,
                          float16 midtonesMatrix, float4 midtones, float16 highlightsMatrix, float4 highlights) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float a = p.w;
    p = xformMatrix(masterMatrix, computeGamma(p, gamma));
    float l = luminance(p);
    p = band(p, shadowsMatrix, shadows, l);
    p = band(p, midtonesMatrix, midtones, l);
    p = band(p, highlightsMatrix, highlights, l);
    p.w = a;
    writePixel(dst, dstDod, pos, p);
}
