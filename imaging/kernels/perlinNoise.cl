// Program "perlinNoise": seeded fractal lattice noise, the same arithmetic as the host's
// PerlinImprovedNoise (imaging/PerlinImprovedNoise.cpp) with its tables uploaded by the caller.
//
// fillImage: pixel pos of roi takes fractal((x s0 + y s1 + s2, x s3 + y s4 + s5, zPos), layers)
// * amplitude + offset, with octaves of dropoff 0.8 and spacing 2.0.

#pragma OPENCL FP_CONTRACT OFF

#define kDropoff 0.8f
#define kSpacing 2.0f

typedef struct {
    int lo, hi;
    float r0, r1;
} Axis;

Axis latticeAxis(float t) {
    float f = floor(t);
    uint n = (uint)convert_int_sat(f);
    Axis a;
    a.lo = (int)((n + 160u) & 255u);
    a.hi = (int)((n + 161u) & 255u);
    a.r0 = t - f;
    a.r1 = a.r0 - 1.0f;
    return a;
}

float fade(float t) { return t * t * t * (10.0f + t * (-15.0f + 6.0f * t)); }
float lerpf(float a, float b, float s) { return a + s * (b - a); }
float dotAt(float x, float y, float z, float3 q) { return x * q.x + y * q.y + z * q.z; }

float noise3d(float x, float y, float z, global const int* p, global const float3* g) {
    Axis ax = latticeAxis(x), ay = latticeAxis(y), az = latticeAxis(z);
    int b0 = p[ax.lo], b1 = p[ax.hi];
    int b00 = p[b0 + ay.lo], b10 = p[b1 + ay.lo], b01 = p[b0 + ay.hi], b11 = p[b1 + ay.hi];
    float sx = fade(ax.r0), sy = fade(ay.r0), sz = fade(az.r0);

    float a = lerpf(dotAt(ax.r0, ay.r0, az.r0, g[b00 + az.lo]), dotAt(ax.r1, ay.r0, az.r0, g[b10 + az.lo]), sx);
    float b = lerpf(dotAt(ax.r0, ay.r1, az.r0, g[b01 + az.lo]), dotAt(ax.r1, ay.r1, az.r0, g[b11 + az.lo]), sx);
    float zLo = lerpf(a, b, sy);
    a = lerpf(dotAt(ax.r0, ay.r0, az.r1, g[b00 + az.hi]), dotAt(ax.r1, ay.r0, az.r1, g[b10 + az.hi]), sx);
    b = lerpf(dotAt(ax.r0, ay.r1, az.r1, g[b01 + az.hi]), dotAt(ax.r1, ay.r1, az.r1, g[b11 + az.hi]), sx);
    float zHi = lerpf(a, b, sy);
    return lerpf(zLo, zHi, sz);
}

float fractal(float3 pos, float layers, global const int* p, global const float3* g) {
    layers = fmax(layers, 1.0f);
    float whole = floor(layers);
    float frac = layers - whole;
    int n = whole < 2147483520.0f ? (int)whole : 0;
    int loops = isnan(layers) ? 0 : n + (frac > 0.0001f ? 1 : 0);
    if (loops <= 0) return NAN;
    float freq = 1.0f, scale = 1.0f, sum = 0.0f, norm = 0.0f;
    for (int i = 0; i < loops; ++i) {
        pos += (float3)(31.3819f, 15.8913f, 65.5837f);
        float v = noise3d(pos.x * freq, pos.y * freq, pos.z * freq, p, g) * scale;
        if (i < n) {
            sum += v;
            norm += scale;
        } else {
            sum += v * frac;
            norm += scale * frac;
        }
        freq *= kSpacing;
        scale *= kDropoff;
    }
    return sum / norm;
}

__kernel void fillImage(int4 roi, write_only image2d_t dst, int4 dstDod, float zPos, float layers, float amplitude,
                        float offset, float8 transform, global const int* permute, global const float3* randVec) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float x = (float)pos.x, y = (float)pos.y;
    // Each product and sum rounded on its own, in the host's order: the octaves multiply the
    // coordinates up to eight times, so a one-ulp difference here would show in the result.
    volatile float tx = x * transform.s0, ty = x * transform.s3;
    volatile float ux = y * transform.s1, uy = y * transform.s4;
    tx = tx + ux;
    ty = ty + uy;
    float3 p = (float3)(tx + transform.s2, ty + transform.s5, zPos);
    float v = fractal(p, layers, permute, randVec) * amplitude + offset;
    writePixel(dst, dstDod, pos, (float4)(v));
}
