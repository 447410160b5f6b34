// Program "filmStocks": the Film Stocks pixel pass (effects/filmlook/FilmStocksStages.h holds the
// host form and the record these arguments come from). Stages by bit: 0x1 black and white, 0x2
// film response tables, 0x4 colour correction, 0x8 filter; alpha is kept. Where the engines differ
// (see the header) this is the kernel's rule: the gamma step always clamps at 0, rgb2hls divides
// whatever the divisor, the filter's protection falls off again above luminance 1.

// Linear interpolation in a table of n entries; past its ends the line through the end entries
// goes on. A NaN reads entry 0 (no index is made of it).
float sampleLUT(__global const float* values, int n, float t) {
    if ((as_uint(t) & 0x7fffffffu) > 0x7f800000u) return values[0];  // NaN, whatever fast math assumes
    if (t < 0.0f) return values[0] - (values[0] - values[1]) * t;
    if (t > 1.0f) return values[n - 2] + (values[n - 1] - values[n - 2]) * t;
    float f = t * (float)(n - 1);
    int i = (int)fmin(f, (float)(n - 1));
    if (i == n - 1) return values[n - 1];
    float u = f - (float)i;
    return values[i] + (values[i + 1] - values[i]) * u;
}

// The band of the prelude's smhCurve without its clamp of x, which the filter reads past 1.
float bandWeight(float position, float range, float x) {
    if (x < position) return smoothRamp(position - range * 0.6666f, position, x);
    return 1.0f - smoothRamp(position, position + range * 0.6666f, x);
}

float h2rgb(float m1, float m2, float h) {
    if (h < 0.0f) h += 1.0f;
    if (h > 1.0f) h -= 1.0f;
    if (6.0f * h < 1.0f) return m1 + (m2 - m1) * 6.0f * h;
    if (2.0f * h < 1.0f) return m2;
    if (3.0f * h < 2.0f) return m1 + (m2 - m1) * (2.0f / 3.0f - h) * 6.0f;
    return m1;
}

float4 hueSaturate(float4 p, float4 sat) {
    float mx = fmax(p.x, fmax(p.y, p.z)), mn = fmin(p.x, fmin(p.y, p.z));
    float l = (mx + mn) * 0.5f;
    if (mx == mn) return p;
    float d = mx - mn;
    float s = l < 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    float h;
    if (p.x == mx)
        h = (p.y - p.z) / d;
    else if (p.y == mx)
        h = 2.0f + (p.z - p.x) / d;
    else
        h = 4.0f + (p.x - p.y) / d;
    h /= 6.0f;
    if (h < 0.0f) h += 1.0f;
    if (s == 0.0f) return p;
    float wr = bandWeight(0.0f, 0.5f, h) + bandWeight(1.0f, 0.5f, h);
    float wg = bandWeight(0.3333f, 0.5f, h), wb = bandWeight(0.6666f, 0.5f, h);
    s = clamp(s + s * (wr * sat.x + wg * sat.y + wb * sat.z), 0.0f, 1.0f);
    if (s == 0.0f) return (float4)(l, l, l, p.w);
    float m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
    float m1 = 2.0f * l - m2;
    return (float4)(h2rgb(m1, m2, h + 1.0f / 3.0f), h2rgb(m1, m2, h), h2rgb(m1, m2, h - 1.0f / 3.0f), p.w);
}

__kernel void filmStocks(int4 roi, read_only image2d_t src, int4 src_dod, write_only image2d_t dst, int4 dst_dod,
                         int stages, float4 bw, __global const float* luts, int lut_size, float16 matrix,
                         float4 saturation, float4 gamma, float4 gel_color, float gel_highlights) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 p = readPixel(src, src_dod, pos);
    float a = p.w;
    if (stages & 0x1) {
        float v = (p.x * bw.x + p.y * bw.y + p.z * bw.z) / bw.w;
        p.xyz = (float3)(v);
    }
    if (stages & 0x2) {
        p.x = sampleLUT(luts, lut_size, p.x);
        p.y = sampleLUT(luts + lut_size, lut_size, p.y);
        p.z = sampleLUT(luts + 2 * lut_size, lut_size, p.z);
    }
    if (stages & 0x4) {
        if (saturation.x != 0.0f || saturation.y != 0.0f || saturation.z != 0.0f) p = hueSaturate(p, saturation);
        p = xformMatrix(matrix, p);
        float3 const x = fmax(p.xyz, 0.0f);
        p.xyz = beyondWhite(x, gamma.xyz, pow(x, gamma.xyz));
    }
    if (stages & 0x8) {
        float lum = luminance(p);
        float w = bandWeight(1.0f, 1.6f, lum) * gel_highlights;
        float3 q = p.xyz * gel_color.xyz * gel_color.w + p.xyz * (1.0f - gel_color.w);
        p.xyz = p.xyz * w + q * (1.0f - w);
    }
    p.w = a;
    writePixel(dst, dst_dod, pos, p);
}
