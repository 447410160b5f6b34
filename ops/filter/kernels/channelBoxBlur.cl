// Program "channelBoxBlur": box and pyramid (tent) blurs with a radius per channel, as transposing
// passes. A pass reads columns of its source and writes rows of its destination, so two passes
// (vertical, then horizontal) return a picture to its orientation through one transposed
// intermediate. Lane k of every pixel (red, green, blue, alpha) is filtered with radii.s[k]; a
// one-channel image reads as its value in every lane and keeps the first (the red radius).
//
// Weights for a lane's radius r, l = ceil(r), f = l - r:
//   box      1 for |k| < l and 1 - f at |k| = l, divided by 2r + 1 (r = 0: the sample itself);
//   pyramid  r + 1 - |k| for |k| <= l, divided by (l + 1)^2 - f (2l + 1).
// The running sums cover the largest l of the four lanes: a lane with a smaller l takes only the
// samples of its own window, so each lane is exactly its single-radius filter, summed in the order
// the CPU passes sum it (imaging/SeparableBlur.cpp). A lane of radius 0 is its sample, exactly
// (relaxed maths would not promise that of the weights).
//
// Beyond the ends of the column read, samples come from the edge mode relative to the source's
// data box rows: 0 Transparent (zero), 1 Repeat (the end sample), 2 Reflect (mirrored, the end
// sample repeated), 3 Wrap (periodic). A column outside the source's data box reads zero.
// clampFourth: the fourth lane of every written value is clamped to [0, 1] (alpha; the guided
// filter's means of other quantities pass 0).

// Exact maths (OclEngine::kExactBuildOptions): the running sums are added and taken away in the
// CPU passes' order; relaxed maths may regroup them, and their rounding then builds up along a
// line (2e-3 of full scale after 540 rows of a radius below a pixel).
#pragma OPENCL FP_CONTRACT OFF

#define ZERO_SAMPLE (-2147483647 - 1)

// Where index k of a line covering [e0, e1) reads: itself inside, the edge mode outside,
// ZERO_SAMPLE for a zero.
int edgeIndex(int k, int e0, int e1, int mode) {
    int n = e1 - e0;
    if (k >= e0 && k < e1) return k;
    if (n <= 0) return ZERO_SAMPLE;
    if (mode == 1) return k < e0 ? e0 : e1 - 1;
    if (mode == 2) {
        int m = (k - e0) % (2 * n);
        if (m < 0) m += 2 * n;
        return m < n ? e0 + m : e0 + 2 * n - 1 - m;
    }
    if (mode == 3) {
        int m = (k - e0) % n;
        if (m < 0) m += n;
        return e0 + m;
    }
    return ZERO_SAMPLE;
}

// Sample k of source column x.
float4 sampleAt(read_only image2d_t src, int4 srcDod, int x, int k, int mode) {
    int m = edgeIndex(k, srcDod.y, srcDod.w, mode);
    if (m == ZERO_SAMPLE) return (float4)(0.0f);
    return finiteSample(readPixel(src, srcDod, (int2)(x, m)));
}

// Lane k of sample t + off.s[k]: one read when the offsets agree.
float4 gatherAt(read_only image2d_t src, int4 srcDod, int x, int t, int4 off, int mode) {
    float4 v = sampleAt(src, srcDod, x, t + off.x, mode);
    if (off.y == off.x && off.z == off.x && off.w == off.x) return v;
    v.y = sampleAt(src, srcDod, x, t + off.y, mode).y;
    v.z = sampleAt(src, srcDod, x, t + off.z, mode).z;
    v.w = sampleAt(src, srcDod, x, t + off.w, mode).w;
    return v;
}

// Lanes where the condition holds keep v, the others read 0.
float4 masked(float4 v, int4 keep) { return select((float4)(0.0f), v, keep); }

float4 cleanRadii(float4 radii) { return fmin(fmax(radii, (float4)(0.0f)), (float4)(65536.0f)); }

void boxPass(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
             float4 radii, int mode, bool clampFourth) {
    int dstY = dstRoi.y + (int)get_global_id(0);
    if (dstY >= dstRoi.w) return;
    int srcX = dstY;
    float4 r = cleanRadii(radii);
    int4 l = convert_int4(ceil(r));
    float4 f = convert_float4(l) - r;
    float4 inv = 1.0f / (2.0f * r + 1.0f);
    float4 endWeight = select(1.0f - f, (float4)(0.5f), l == 0);
    int4 inner = l > 0;
    int4 zero = l == 0;
    int maxL = max(max(l.x, l.y), max(l.z, l.w));
    int t0 = dstDod.x;
    float4 w = (float4)(0.0f);
    for (int j = -maxL + 1; j <= maxL - 1; ++j) {
        int a = j < 0 ? -j : j;
        w += masked(sampleAt(src, srcDod, srcX, t0 + j, mode), (int4)(a) < l);
    }
    for (int t = t0; t < dstDod.z; ++t) {
        float4 a = gatherAt(src, srcDod, srcX, t, -l, mode);
        float4 b = gatherAt(src, srcDod, srcX, t, l, mode);
        float4 leave = gatherAt(src, srcDod, srcX, t, 1 - l, mode);
        float4 o = inv * (w + endWeight * (a + b));
        o = select(o, sampleAt(src, srcDod, srcX, t, mode), zero);
        if (clampFourth) o.w = clamp(o.w, 0.0f, 1.0f);
        writePixel(dst, dstDod, (int2)(t, dstY), o);
        w = w + masked(b - leave, inner);
    }
}

// Tent weights l + 1 - |j| less f times the box of width 2l + 1: tent holds the tent sum, left the
// l + 1 samples up to the centre, right the l + 1 samples after it.
void pyramidPass(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                 float4 radii, int mode, bool clampFourth) {
    int dstY = dstRoi.y + (int)get_global_id(0);
    if (dstY >= dstRoi.w) return;
    int srcX = dstY;
    float4 r = cleanRadii(radii);
    int4 l = convert_int4(ceil(r));
    float4 f = convert_float4(l) - r;
    float4 sq = convert_float4((l + 1) * (l + 1));
    float4 norm = sq - convert_float4(2 * l + 1) * f;
    float4 inv = 1.0f / norm;
    int4 zero = l == 0;
    int maxL = max(max(l.x, l.y), max(l.z, l.w));
    int t0 = dstDod.x;
    float4 tent = (float4)(0.0f), left = (float4)(0.0f), right = (float4)(0.0f);
    for (int j = -maxL; j <= maxL + 1; ++j) {
        float4 x = sampleAt(src, srcDod, srcX, t0 + j, mode);
        int a = j < 0 ? -j : j;
        int4 in = (int4)(a) <= l;
        tent += masked(convert_float4(l + 1 - a), in) * x;
        left += masked(x, in & (int4)(j <= 0 ? -1 : 0));
        right += masked(x, (int4)(j) >= 1 & (int4)(j) <= l + 1);
    }
    for (int t = t0; t < dstDod.z; ++t) {
        float4 r1 = gatherAt(src, srcDod, srcX, t, l + 1, mode);
        float4 r2 = gatherAt(src, srcDod, srcX, t, l + 2, mode);
        float4 lv = gatherAt(src, srcDod, srcX, t, -l, mode);
        float4 x1 = sampleAt(src, srcDod, srcX, t + 1, mode);
        float4 box = (left + right) - r1;
        float4 o = inv * (tent - f * box);
        o = select(o, sampleAt(src, srcDod, srcX, t, mode), zero);
        if (clampFourth) o.w = clamp(o.w, 0.0f, 1.0f);
        writePixel(dst, dstDod, (int2)(t, dstY), o);
        tent = tent + (right - left);
        left = left + (x1 - lv);
        right = right + (r2 - x1);
    }
}

__kernel void channelBoxBlurPass(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                                 int4 srcDod, float4 radii, int edgeMode, int clampFourth) {
    boxPass(dstRoi, dst, dstDod, src, srcDod, radii, edgeMode, clampFourth != 0);
}

__kernel void channelPyramidBlurPass(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                                     int4 srcDod, float4 radii, int edgeMode, int clampFourth) {
    pyramidPass(dstRoi, dst, dstDod, src, srcDod, radii, edgeMode, clampFourth != 0);
}

// dst(p) = src(p.y, p.x) for every p of dstRoi.
__kernel void transposePass(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                            int4 srcDod) {
    int2 p = regionPixel(dstRoi);
    if (!inRegion(dstRoi, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, p.yx));
}
