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

// The pixel at (fx, fy): the sum of its samples under the records, each times its factor.
float4 smearSum(read_only image2d_t src, int4 srcDod, __global const float4* steps, int numSamples, float fx, float fy,
                int edgeMode, int draft) {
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
    return acc;
}

__kernel void smear2d(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                      __global const float4* steps, int numSamples, int edgeMode, int draft) {
    int x = (int)get_global_id(0) + roi.x, y = (int)get_global_id(1) + roi.y;
    if (x >= roi.z || y >= roi.w) return;  // the padded part of the range
    write_imagef(dst, (int2)(x - dstDod.x, y - dstDod.y),
                 smearSum(src, srcDod, steps, numSamples, (float)x, (float)y, edgeMode, draft));
}

// The smear whose count is its cell's (imaging/Smear.h, SmearCells): the records of every count one
// after another, and per cell of the grid (row by row) its first record and its count of records.
// grid: the first cell's column and row, the grid's columns, and the cell's width x 65536 plus its
// height.
__kernel void smearCells(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                         __global const float4* steps, __global const int2* cells, int4 grid, int edgeMode,
                         int draft) {
    int x = (int)get_global_id(0) + roi.x, y = (int)get_global_id(1) + roi.y;
    if (x >= roi.z || y >= roi.w) return;
    int cw = grid.w >> 16, ch = grid.w & 0xffff;
    int i = (x >= 0 ? x / cw : -((-x + cw - 1) / cw)) - grid.x;
    int j = (y >= 0 ? y / ch : -((-y + ch - 1) / ch)) - grid.y;
    int2 cell = cells[j * grid.z + i];
    write_imagef(dst, (int2)(x - dstDod.x, y - dstDod.y),
                 smearSum(src, srcDod, steps + 5 * cell.x, cell.y, (float)x, (float)y, edgeMode, draft));
}

// The spin's smear by rings (imaging/SmearSpin.h), one band of rings at a time in three launches:
// spinRings reads every sample of the band's rings, spinSums turns each ring's samples into its
// running sums, spinPixels takes each pixel of the band's stretch of rings from the sums of the
// four rings about it. A ring's table rows: ringA (first sample, samples held, samples round,
// offset of its sums), ringB (whole ring, offset of its angle anchors, the sample of its first
// anchor), ringC (radii along x and y in source pixels, samples a radian, 1 / samples held).

// The value at a source position: a ring sample's bilinear (or nearest) read under the edge rule.
float4 spinValue(read_only image2d_t src, int4 srcDod, float sx, float sy, int edgeMode, int draft) {
    return sampleSource(src, srcDod, sx, sy, edgeMode, draft);
}

// One work item per entry of the band's sums (each ring's room, its samples held and three more):
// the ring found by bisection over the rings' offsets; entry 1 + i of a ring takes its i-th read
// (a whole ring reads its samples and its first once more, a full turn on).
__kernel void spinRings(int4 roi, read_only image2d_t src, int4 srcDod, __global const int4* ringA,
                        __global const int4* ringB, __global const float4* ringC, __global const float2* anchors,
                        int rings, int entries, float2 origin, int edgeMode, int draft, __global float4* sums) {
    int g = (int)get_global_id(0);
    if (g >= entries) return;
    int lo = 0, hi = rings - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (ringA[mid].w <= g) lo = mid; else hi = mid - 1;
    }
    int4 a = ringA[lo];
    int4 b = ringB[lo];
    float4 c = ringC[lo];
    int i = g - a.w - 1;
    int reads = b.x ? a.y + 1 : a.y;
    if (i < 0 || i >= reads) return;
    // The angle from the anchor before it (cosine and sine exact every 64 samples of the ring),
    // turned on by the rest.
    int j = a.x + i;
    int anchor = j - (((j % 64) + 64) % 64);
    float2 cs = anchors[b.y + (anchor - b.z) / 64];
    float d = (float)(j - anchor) * (6.283185307179586f / (float)a.z);
    float cd = cos(d), sd = sin(d);
    float ca = cs.x * cd - cs.y * sd, sa = cs.y * cd + cs.x * sd;
    sums[g] = spinValue(src, srcDod, origin.x + c.x * ca, origin.y + c.y * sa, edgeMode, draft);
}

// One work item per ring: its reads summed in place, the first sum 0, the room after its last
// read filled with the last sum.
__kernel void spinSums(int4 roi, __global const int4* ringA, __global const int4* ringB, int rings,
                       __global float4* sums) {
    int r = (int)get_global_id(0);
    if (r >= rings) return;
    int4 a = ringA[r];
    int reads = ringB[r].x ? a.y + 1 : a.y;
    __global float4* s = sums + a.w;
    float4 sum = (float4)(0.0f);
    s[0] = sum;
    for (int i = 1; i <= reads; ++i) {
        sum = sum + s[i];
        s[i] = sum;
    }
    for (int i = reads + 1; i < a.y + 3; ++i) s[i] = sum;
}

// The integral, up to a constant, of ring r's linear interpolant from its start to x (unwrapped
// sample units).
float4 ringIntegral(__global const int4* ringA, __global const int4* ringB, __global const float4* ringC,
                    __global const float4* sums, int r, float x) {
    int4 a = ringA[r];
    float turns = 0.0f, rr;
    int j;
    if (ringB[r].x) {
        turns = floor(x * ringC[r].w);
        rr = x - turns * (float)a.y;
        j = min((int)rr, a.y - 1);
    } else {
        rr = x - (float)a.x;
        j = clamp((int)floor(rr), 0, a.y - 2);
    }
    float f = rr - (float)j;
    __global const float4* s = sums + a.w + j;
    float4 s0 = s[0], s1 = s[1], s2 = s[2];
    float4 p0 = s1 - s0, p1 = s2 - s1;
    float4 v = 0.5f * (s0 + s1) + p0 * f + (p1 - p0) * (0.5f * f * f);
    if (turns != 0.0f) v = v + turns * sums[a.w + a.y];
    return v;
}

// One work item per pixel of the box rows the band's annulus crosses: a pixel whose ring lies in
// [ka, kb) takes its mean over its arc from rings k - 1 .. k + 2 (ring -1 is ring 1 half a turn
// on), weighted by the Catmull-Rom spline, or from its own samples 1/16 pixel apart where its arc
// is at most 32 source pixels long.
__kernel void spinPixels(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                         __global const int4* ringA, __global const int4* ringB, __global const float4* ringC,
                         __global const float4* sums, int firstRing, int ka, int kb, float4 geometry, float4 turn,
                         float2 axes, float du, float middle, int unwrap, int edgeMode, int draft) {
    int x = (int)get_global_id(0) + roi.x, y = (int)get_global_id(1) + roi.y;
    if (x >= roi.z || y >= roi.w) return;
    // geometry: centre (x, y), inward (x, y); turn: origin (x, y), the least turn, the turn's span.
    float ux = ((float)x - geometry.x) / geometry.z, uy = ((float)y - geometry.y) / geometry.w;
    float ring = sqrt(ux * ux + uy * uy) / du;
    int k = (int)floor(ring);
    if (k < ka || k >= kb) return;
    float angle = atan2(uy, ux);
    // Within the box's span of angles about `middle`, which may cross the turn at pi.
    if (unwrap) angle = middle + remainder(angle - middle, 6.283185307179586f);
    float lo = turn.z, span = turn.w;
    float arc = ring * 0.5f * span;
    float4 sum = (float4)(0.0f);
    if (arc <= 32.0f) {
        int m = (int)ceil(arc * 16.0f) + 1;
        float r = ring * du;
        for (int i = 0; i < m; ++i) {
            float a = angle + lo + span * (m > 1 ? (float)i / (float)(m - 1) : 0.0f);
            float w = m == 1 ? 1.0f : ((i == 0 || i == m - 1) ? 0.5f : 1.0f) / (float)(m - 1);
            float sx = turn.x + axes.x * r * cos(a), sy = turn.y + axes.y * r * sin(a);
            sum = sum + w * spinValue(src, srcDod, sx, sy, edgeMode, draft);
        }
    } else {
        float t = ring - (float)k, t2 = t * t, t3 = t2 * t;
        float w[4] = {0.5f * (-t3 + 2.0f * t2 - t), 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f),
                      0.5f * (-3.0f * t3 + 4.0f * t2 + t), 0.5f * (t3 - t2)};
        for (int m = 0; m < 4; ++m) {
            int q = k - 1 + m;
            float a = angle;
            if (q < 0) {
                q = -q;
                a += 3.14159265358979f;
            }
            int r = q - firstRing;
            float per = ringC[r].z;
            float4 v = ringIntegral(ringA, ringB, ringC, sums, r, (a + lo + span) * per) -
                       ringIntegral(ringA, ringB, ringC, sums, r, (a + lo) * per);
            sum = sum + (w[m] / (span * per)) * v;
        }
    }
    write_imagef(dst, (int2)(x - dstDod.x, y - dstDod.y), sum);
}
