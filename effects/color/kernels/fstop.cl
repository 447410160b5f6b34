// Program "fstop": exposure in stops per channel in linear light (ops/colour/FStop.h holds the
// host version with the same steps). stops: (red, green, blue, unused) of the master, shadows,
// midtones and highlights groups; zones: (position, range) of the three tonal zones.
float fstopDecode(float v) { return v < 0.04045f ? v / 12.92f : pow((v + 0.055f) / 1.055f, 2.4f); }
float fstopEncode(float v) { return v < 0.003130805f ? v * 12.92f : 1.055f * pow(v, 0.41666666f) - 0.055f; }

__kernel void exposure(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                       float4 master, float4 shadows, float4 midtones, float4 highlights, float2 shadowZone,
                       float2 midtoneZone, float2 highlightZone, int linear) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 const in = readPixel(src, srcDod, p);
    float4 c = in;
    if (!linear) c = (float4)(fstopDecode(c.x), fstopDecode(c.y), fstopDecode(c.z), c.w);
    float l = luminance(c);
    float s = smhCurve(shadowZone.x, shadowZone.y, l);
    float m = smhCurve(midtoneZone.x, midtoneZone.y, l);
    float h = smhCurve(highlightZone.x, highlightZone.y, l);
    float4 stops = master + shadows * s + midtones * m + highlights * h;
    float4 const g = exp2(stops);
    c.xyz *= g.xyz;
    if (!linear) {
        c = (float4)(fstopEncode(c.x), fstopEncode(c.y), fstopEncode(c.z), c.w);
        // A channel whose linear value went past a float (ops/colour/FStop.h, farEncoded).
        float4 const far = (in + 0.055f) * pow(g, (float4)(0.41666666f)) - 0.055f;
        c.xyz = select(c.xyz, far.xyz, isinf(c.xyz) && isfinite(in.xyz));
    }
    writePixel(dst, dstDod, p, c);
}
