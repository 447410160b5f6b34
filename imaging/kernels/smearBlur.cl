// Program "smearBlur": the smear of imaging/Smear.h as one launch. Every work item computes one
// destination pixel by looping over all samples, with the arithmetic of the host form: integer
// pixel coordinates, the full projective map (x, y, 1, 1) x M divided by its fourth component,
// source pixel i at position i, the three edge rules applied per tap, and each sample multiplied
// by its per-channel factor (weight, tint and 1 / N, alpha included) before it is added; a source
// value that is not finite reads as 0, as the host form's does.
//
// Arguments: the region written (int4), the destination image and its data box, the source image
// and its data box, the step records, the sample count, the edge mode (0 Transparent, 1 Repeat,
// 2 Reflect) and the draft flag (nearest pixel instead of bilinear). A step record is five float4:
// the matrix m0..m15 in storage order, then the factor (r, g, b, a).

#pragma OPENCL FP_CONTRACT OFF

#define OUTSIDE INT_MIN
#define FAR 1073741824.0f

__constant sampler_t kTexel = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;

// The pixel index tap k reads along an axis covering [e0, e1), or OUTSIDE for zero.
int edgeIndex(int k, int e0, int e1, int mode) {
    if (k >= e0 && k < e1) return k;
    if (mode == 0) return OUTSIDE;
    if (mode == 1) return k < e0 ? e0 : e1 - 1;
    long w = (long)e1 - e0;
    long r = ((long)k - e0) % (2 * w);
    if (r < 0) r += 2 * w;
    return (int)(r < w ? e0 + r : e0 + 2 * w - 1 - r);
}

// A source value that is an infinity or a NaN reads as 0, as outside the data box: summed along
// every path through it, one bad pixel would draw a line of NaN. The test is on the bits, which
// the relaxed maths the programs are built with leaves alone (it may take isnan to be false).
float4 finiteTexel(float4 v) {
    int4 const bad = (as_int4(v) & 0x7f800000) == 0x7f800000;
    return select(v, (float4)(0.0f), bad);
}

float4 texel(read_only image2d_t src, int2 p) { return finiteTexel(read_imagef(src, kTexel, p)); }

float4 tap(read_only image2d_t src, int4 dod, int x, int y) {
    if (x == OUTSIDE || y == OUTSIDE) return (float4)(0.0f);
    return texel(src, (int2)(x - dod.x, y - dod.y));
}

// Far positions, and NaN, are pulled into +-2^30, where every edge rule still applies.
float pullIn(float v) {
    if (!(v >= -FAR)) return -FAR;
    return v > FAR ? FAR : v;
}

float4 sampleSource(read_only image2d_t src, int4 dod, float sx, float sy, int mode, int draft) {
    sx = pullIn(sx);
    sy = pullIn(sy);
    if (draft) {
        int i = (int)floor(sx + 0.5f), j = (int)floor(sy + 0.5f);
        return tap(src, dod, edgeIndex(i, dod.x, dod.z, mode), edgeIndex(j, dod.y, dod.w, mode));
    }
    float fi = floor(sx), fj = floor(sy);
    float ax = sx - fi, ay = sy - fj;
    int i = (int)fi, j = (int)fj;
    float bx = 1.0f - ax, by = 1.0f - ay;
    float4 p00, p10, p01, p11;
    if (i >= dod.x && i < dod.z - 1 && j >= dod.y && j < dod.w - 1) {  // all four taps inside
        int2 p = (int2)(i - dod.x, j - dod.y);
        p00 = texel(src, p);
        p10 = texel(src, p + (int2)(1, 0));
        p01 = texel(src, p + (int2)(0, 1));
        p11 = texel(src, p + (int2)(1, 1));
    } else {
        int c0 = edgeIndex(i, dod.x, dod.z, mode), c1 = edgeIndex(i + 1, dod.x, dod.z, mode);
        int r0 = edgeIndex(j, dod.y, dod.w, mode), r1 = edgeIndex(j + 1, dod.y, dod.w, mode);
        p00 = tap(src, dod, c0, r0);
        p10 = tap(src, dod, c1, r0);
        p01 = tap(src, dod, c0, r1);
        p11 = tap(src, dod, c1, r1);
    }
    float4 s = (bx * by) * p00;
    s = s + (ax * by) * p10;
    s = s + (bx * ay) * p01;
    return s + (ax * ay) * p11;
}

__kernel void smear2d(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                      __global const float4* steps, int numSamples, int edgeMode, int draft) {
    int x = (int)get_global_id(0) + roi.x, y = (int)get_global_id(1) + roi.y;
    if (x >= roi.z || y >= roi.w) return;  // the padded part of the range
    float fx = (float)x, fy = (float)y;
    float4 acc = (float4)(0.0f);
    for (int n = 0; n < numSamples; ++n) {
        __global const float4* st = steps + 5 * n;
        float4 c0 = st[0], c1 = st[1], c2 = st[2], c3 = st[3];  // matrix columns: m0-m3, m4-m7, ...
        float sx = fx * c0.x + fy * c1.x + c2.x + c3.x;
        float sy = fx * c0.y + fy * c1.y + c2.y + c3.y;
        if (!(c0.w == 0.0f && c1.w == 0.0f && c2.w == 0.0f && c3.w == 1.0f)) {
            float q = fx * c0.w + fy * c1.w + c2.w + c3.w;
            sx = sx / q;
            sy = sy / q;
        }
        acc = acc + sampleSource(src, srcDod, sx, sy, edgeMode, draft) * st[4];
    }
    write_imagef(dst, (int2)(x - dstDod.x, y - dstDod.y), acc);
}
