// Shared source "hls" (named by a program's "// uses: hls.cl" line): the YIQ to RGB matrix and
// the HLS round trip of imaging/ColorTint.cpp, in the same single-precision steps.
#define kThird 0.33333334f
#define kTwoThirds 0.6666667f

float3 yiq2rgb(float y, float i, float q) {
    return (float3)(y + 0.9563f * i + 0.6210f * q, y - 0.2721f * i - 0.6473f * q, y - 1.1070f * i + 1.7046f * q);
}

// (H, L, S), hue in turns.
float3 rgb2hls(float3 c) {
    float mx = fmax(fmax(c.x, c.y), c.z), mn = fmin(fmin(c.x, c.y), c.z);
    float l = (mx + mn) / 2.0f;
    if (mx == mn) return (float3)(0.0f, l, 0.0f);
    float d = mx - mn;
    float den = l < 0.5f ? mx + mn : 2.0f - mx - mn;
    float s = den != 0.0f ? d / den : 0.0f;
    float h = c.x == mx ? (c.y - c.z) / d : (c.y == mx ? 2.0f + (c.z - c.x) / d : 4.0f + (c.x - c.y) / d);
    h /= 6.0f;
    if (h < 0.0f) h += 1.0f;
    return (float3)(h, l, s);
}

float h2rgb(float m1, float m2, float t) {
    if (t < 0.0f)
        t += 1.0f;
    else if (t > 1.0f)
        t -= 1.0f;
    if (6.0f * t < 1.0f) return m1 + (m2 - m1) * 6.0f * t;
    if (2.0f * t < 1.0f) return m2;
    if (3.0f * t < 2.0f) return m1 + (m2 - m1) * (kTwoThirds - t) * 6.0f;
    return m1;
}

float3 hls2rgb(float h, float l, float s) {
    if (s == 0.0f) return (float3)(l);
    float m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
    float m1 = 2.0f * l - m2;
    return (float3)(h2rgb(m1, m2, h + kThird), h2rgb(m1, m2, h), h2rgb(m1, m2, h - kThird));
}
