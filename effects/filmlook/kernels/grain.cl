// Program "grain": the lattice and the blend of "grain" (effects/filmlook/grain.cpp), which states
// the formulas; its CPU rows compute the same values.
#pragma OPENCL FP_CONTRACT OFF

// Thomas Wang's 32-bit integer hash of the two lattice coordinates and the seed, in 32-bit
// wrap-around arithmetic with arithmetic right shifts.
uint grainHash(int x, int y, int seed) {
    int v = as_int((uint)(x - 10000) * (uint)(y + 100000) + (uint)seed);
    v = (v ^ 61) ^ (v >> 16);
    v = as_int((uint)v * 9u);
    v = v ^ (v >> 4);
    v = as_int((uint)v * 0x27D4EB2Du);
    v = v ^ (v >> 15);
    return as_uint(v);
}

__kernel void generate_mono(int4 region, write_only image2d_t dst, int4 dstDod, int seed, int2 offset) {
    int2 const p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float const g = (float)(grainHash(p.x + offset.x, p.y + offset.y, seed) & 0xFFu) / 255.0f;
    writePixel(dst, dstDod, p, (float4)(g));
}

__kernel void generate_rgb(int4 region, write_only image2d_t dst, int4 dstDod, int seed, int2 offset) {
    int2 const p = regionPixel(region);
    if (!inRegion(region, p)) return;
    uint const n = grainHash(p.x + offset.x, p.y + offset.y, seed);
    writePixel(dst, dstDod, p,
               (float4)((float)(n & 0xFFu) / 255.0f, (float)((n >> 8) & 0xFFu) / 255.0f,
                        (float)((n >> 16) & 0xFFu) / 255.0f, 1.0f));
}

__kernel void apply(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t grain, int4 grainDod,
                    write_only image2d_t dst, int4 dstDod, float4 amounts, float4 response, int mono) {
    int2 const p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 s = readPixel(src, srcDod, p);
    float4 const g = readPixel(grain, grainDod, p);
    float const f = fmin(1.0f, smhCurve(response.x, response.y, luminance(s)) + response.z);
    if (mono) {
        float const d = (g.x - 0.5f) * amounts.x * f;
        s.xyz = d > 0.0f ? d + s.xyz * (1.0f - d) : s.xyz * (1.0f + d);
    } else {
        s.xyz = s.xyz + (g.xyz - 0.5f) * amounts.xyz * f;
        s = fmax(s, 0.0f);
    }
    writePixel(dst, dstDod, p, s);
}
