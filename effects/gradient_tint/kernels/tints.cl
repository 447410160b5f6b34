// tints: the gradient, spot and band tints of effects/gradient_tint. Each kernel takes the same
// single-precision steps as its effect's CPU rows (the .cpp file of the same name holds the
// definition); the gel's tint and corrections are those of "color.gel" (ops/colour/GelTint.h).
// uses: hls.cl

// The gel: p's colour multiplied by q.xyz at the opacity q.w, then with hl not 0 the highlights
// handed back by hl times the weight of the band around white (position 1, range 1.6) at l0, then
// with ec not 0 the luma l0 restored by the fraction ec.
float3 gelCorrect(float4 p, float3 m, float l0, float hl, float ec) {
    if (hl != 0.0f) {
        float w = smoothRamp(1.0f - 1.6f * 0.6666f, 1.0f, l0) * hl;
        m = p.xyz * w + m * (1.0f - w);
    }
    if (ec != 0.0f) m += (l0 - luminance((float4)(m, 0.0f))) * ec;
    return m;
}

float4 gelTint(float4 p, float4 q, float hl, float ec) {
    float3 m = p.xyz * q.xyz;
    m = m * q.w + p.xyz * (1.0f - q.w);
    return (float4)(gelCorrect(p, m, luminance(p), hl, ec), p.w);
}

// dualGrad: the gel colour (opacity in w) mixed from c1 where the matte is 1 to c2 where it is 0.
__kernel void dualGrad(int4 roi, read_only image2d_t src, int4 srcDod, read_only image2d_t matte, int4 matteDod,
                       write_only image2d_t dst, int4 dstDod, float4 c1, float4 c2, float hl, float ec) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float m = readPixel(matte, matteDod, p).x;
    writePixel(dst, dstDod, p, gelTint(v, c1 * m + c2 * (1.0f - m), hl, ec));
}

// tripleTint: the gel colour from the ramp value t (the matte): c3 to c2 over the first half, c2
// to c1 over the second. With ramp set, the ramp colour itself with the source's alpha.
__kernel void tripleTint(int4 roi, read_only image2d_t src, int4 srcDod, read_only image2d_t matte, int4 matteDod,
                         write_only image2d_t dst, int4 dstDod, float4 c1, float4 c2, float4 c3, float hl, float ec,
                         int ramp) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float t = readPixel(matte, matteDod, p).x;
    float4 k;
    if (t < 0.5f) {
        float o = 2.0f * t;
        k = c3 * (1.0f - o) + c2 * o;
    } else {
        float o = 2.0f * (t - 0.5f);
        k = c2 * (1.0f - o) + c1 * o;
    }
    writePixel(dst, dstDod, p, ramp ? (float4)(k.xyz, v.w) : gelTint(v, k, hl, ec));
}

// splitTone: three band windows over the source's luma, each multiplying the result so far by its
// colour at the band's weight times its opacity; then the gel's corrections.
float4 splitBand(float4 t, float4 k, float2 pr, float l0) {
    if (k.w == 0.0f) return t;
    float v = smhCurve(pr.x, pr.y, l0) * k.w;
    return t * (1.0f - v) + k * t * v;
}

__kernel void splitTone(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                        float4 shadows, float2 shadowsPR, float4 midtones, float2 midtonesPR, float4 highlights,
                        float2 highlightsPR, float hl, float ec) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float l0 = luminance(v);
    float4 t = splitBand(v, shadows, shadowsPR, l0);
    t = splitBand(t, midtones, midtonesPR, l0);
    t = splitBand(t, highlights, highlightsPR, l0);
    writePixel(dst, dstDod, p, (float4)(gelCorrect(v, t.xyz, l0, hl, ec), v.w));
}

// ndgrad: each colour channel decoded from sRGB, scaled by e in linear light and encoded again;
// then the highlights handed back as the gel hands them back. Above the knee the two powers
// cancel but for e's: the straight line (v + 0.055) slope - 0.055.
float srgbDecode(float v) { return v < 0.04045f ? v / 12.92f : pow((v + 0.055f) / 1.055f, 2.4f); }
float srgbEncode(float x) { return x < 3.130805e-3f ? 12.92f * x : 1.055f * pow(x, 0.41666666f) - 0.055f; }
float ndDarken(float v, float e, float slope, float knee) {
    return v > knee ? (v + 0.055f) * slope - 0.055f : srgbEncode(srgbDecode(v) * e);
}

__kernel void ndgrad(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, float e,
                     float slope, float knee, float hl) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float3 t = (float3)(ndDarken(v.x, e, slope, knee), ndDarken(v.y, e, slope, knee), ndDarken(v.z, e, slope, knee));
    writePixel(dst, dstDod, p, (float4)(gelCorrect(v, t, luminance(v), hl, 0.0f), v.w));
}

// radialTint: a four-corner colour gradient over a turned, scaled box, applied in one of five
// modes (imaging/ColorTint.h: Normal, Tint, Hue, Lighten, Darken), mixed by the blended opacity,
// then the gel's corrections. Mode -1 writes the gradient colour with the source's alpha.
__kernel void radialTint(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float4 centre, float2 size, float2 corrections, float4 c0, float4 c1, float4 c2, float4 c3,
                         int mode) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float2 q = ((float2)((float)p.x, (float)p.y) - centre.xy) / size;
    float c = cos(centre.z), s = sin(centre.z);
    q = (float2)(q.x * c - q.y * s, q.y * c + q.x * s) + 0.5f;
    float xw = clamp(q.x, 0.0f, 1.0f), yw = clamp(q.y, 0.0f, 1.0f);
    float4 f = c0 * ((1.0f - xw) * (1.0f - yw)) + c1 * (xw * (1.0f - yw)) + c2 * (xw * yw) + c3 * ((1.0f - xw) * yw);
    if (mode < 0) {
        writePixel(dst, dstDod, p, (float4)(f.xyz, v.w));
        return;
    }
    float3 t;
    switch (mode) {
    case 0: {
        float i = 0.595716f * f.x - 0.274453f * f.y - 0.321263f * f.z;
        float qq = 0.211456f * f.x - 0.522591f * f.y + 0.311135f * f.z;
        float y = 0.299f * v.x + 0.587f * v.y + 0.114f * v.z;
        t = i == 0.0f && qq == 0.0f ? (float3)(y) : yiq2rgb(y, i, qq);
        break;
    }
    case 1: {
        float3 k = rgb2hls(f.xyz);
        float l = (fmax(fmax(v.x, v.y), v.z) + fmin(fmin(v.x, v.y), v.z)) / 2.0f;
        t = hls2rgb(k.x, l, k.z);
        break;
    }
    case 2: {
        float3 k = rgb2hls(f.xyz), hls = rgb2hls(v.xyz);
        t = hls2rgb(k.x, hls.y, hls.z);
        break;
    }
    case 3: t = fmax(v.xyz, f.xyz); break;
    default: t = fmin(v.xyz, f.xyz); break;
    }
    float3 o = t * f.w + v.xyz * (1.0f - f.w);
    writePixel(dst, dstDod, p, (float4)(gelCorrect(v, o, luminance(v), corrections.x, corrections.y), v.w));
}
