// Program "colorEngine": the colour engine's pixel transform (ops/colour/colorEngine.h holds the
// host version, with the same functions and constants; computeGamma, xformMatrix and colorTransform
// come from the prelude). Pixels are straight RGBA; alpha leaves as it came.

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
