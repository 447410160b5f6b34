// Program "pyramidBlur": the box and pyramid (tent) blurs of the pyramid blur building block as
// transposing passes. A pass reads columns of its source and writes rows of its destination, so
// two passes (vertical, then horizontal) return a picture to its orientation through one
// transposed intermediate, and both axes use the same kernel.
//
// Weights for a radius r > 0, l = ceil(r), f = l - r:
//   box      1 for |k| < l and 1 - f at |k| = l, divided by 2r + 1;
//   pyramid  r + 1 - |k| for |k| <= l, divided by (l + 1)^2 - f (2l + 1).
// The sums run incrementally (the cost per sample does not depend on the radius), updated in the
// order the CPU passes update theirs.
//
// Beyond the ends of the column read, samples come from the edge mode relative to the source's
// data box rows: 0 Transparent (zero), 1 Repeat (the end sample), 2 Reflect (mirrored, the end
// sample repeated), 3 Wrap (periodic). A column outside the source's data box reads zero.
// Arguments follow the image kernels' conventions (box first, every image followed by its data
// box, images addressed at position - data box origin, zero outside).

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

void boxPass(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod, float radius,
             int mode, bool clampFourth) {
    int dstY = dstRoi.y + (int)get_global_id(0);
    if (dstY >= dstRoi.w) return;
    int srcX = dstY;
    int l = (int)ceil(radius);
    float f = (float)l - radius;
    float inv = 1.0f / (2.0f * radius + 1.0f);
    float endWeight = 1.0f - f;
    int t0 = dstDod.x;
    float4 w = (float4)(0.0f);
    for (int j = -l + 1; j <= l - 1; ++j) w += sampleAt(src, srcDod, srcX, t0 + j, mode);
    for (int t = t0; t < dstDod.z; ++t) {
        float4 a = sampleAt(src, srcDod, srcX, t - l, mode);
        float4 b = sampleAt(src, srcDod, srcX, t + l, mode);
        float4 leave = sampleAt(src, srcDod, srcX, t - l + 1, mode);
        float4 o = inv * (w + endWeight * (a + b));
        if (clampFourth) o.w = clamp(o.w, 0.0f, 1.0f);
        writePixel(dst, dstDod, (int2)(t, dstY), o);
        w = w + (b - leave);
    }
}

// Tent weights l + 1 - |j| less f times the box of width 2l + 1: tent holds the tent sum, left the
// l + 1 samples up to the centre, right the l + 1 samples after it.
void pyramidPass(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                 float radius, int mode, bool clampFourth) {
    int dstY = dstRoi.y + (int)get_global_id(0);
    if (dstY >= dstRoi.w) return;
    int srcX = dstY;
    int l = (int)ceil(radius);
    float f = (float)l - radius;
    float sq = (float)((l + 1) * (l + 1));
    float norm = sq - (float)(2 * l + 1) * f;
    float inv = 1.0f / norm;
    int t0 = dstDod.x;
    float4 tent = (float4)(0.0f), left = (float4)(0.0f), right = (float4)(0.0f);
    for (int j = -l; j <= l + 1; ++j) {
        float4 x = sampleAt(src, srcDod, srcX, t0 + j, mode);
        int a = j < 0 ? -j : j;
        if (a <= l) tent += (float)(l + 1 - a) * x;
        if (j <= 0) left += x;
        else right += x;
    }
    for (int t = t0; t < dstDod.z; ++t) {
        float4 r1 = sampleAt(src, srcDod, srcX, t + l + 1, mode);
        float4 r2 = sampleAt(src, srcDod, srcX, t + l + 2, mode);
        float4 lv = sampleAt(src, srcDod, srcX, t - l, mode);
        float4 x1 = sampleAt(src, srcDod, srcX, t + 1, mode);
        float4 box = (left + right) - r1;
        float4 o = inv * (tent - f * box);
        if (clampFourth) o.w = clamp(o.w, 0.0f, 1.0f);
        writePixel(dst, dstDod, (int2)(t, dstY), o);
        tent = tent + (right - left);
        left = left + (x1 - lv);
        right = right + (r2 - x1);
    }
}

__kernel void boxBlurPass_F4(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                             int4 srcDod, float radius, int edgeMode) {
    boxPass(dstRoi, dst, dstDod, src, srcDod, radius, edgeMode, true);
}

__kernel void pyramidBlurPass_F4(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                                 int4 srcDod, float radius, int edgeMode) {
    pyramidPass(dstRoi, dst, dstDod, src, srcDod, radius, edgeMode, true);
}

// One-channel images: the value sits in every component of the read, the write keeps the first,
// and nothing is clamped.
__kernel void boxBlurPass_F1(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                             int4 srcDod, float radius, int edgeMode) {
    boxPass(dstRoi, dst, dstDod, src, srcDod, radius, edgeMode, false);
}

__kernel void pyramidBlurPass_F1(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                                 int4 srcDod, float radius, int edgeMode) {
    pyramidPass(dstRoi, dst, dstDod, src, srcDod, radius, edgeMode, false);
}

// dst(p) = src(p.y, p.x) for every p of dstRoi.
__kernel void transposePass(int4 dstRoi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                            int4 srcDod) {
    int2 p = dstRoi.xy + (int2)((int)get_global_id(0), (int)get_global_id(1));
    if (p.x >= dstRoi.z || p.y >= dstRoi.w) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, p.yx));
}

// dstIn with its fourth component replaced by src's, written to dstOut (dstIn is read with its own
// data box).
__kernel void copyAlpha(int4 roi, write_only image2d_t dstOut, int4 dstDod, read_only image2d_t dstIn,
                        int4 dstInDod, read_only image2d_t src, int4 srcDod) {
    int2 p = roi.xy + (int2)((int)get_global_id(0), (int)get_global_id(1));
    if (p.x >= roi.z || p.y >= roi.w) return;
    float4 v = readPixel(dstIn, dstInDod, p);
    v.w = readPixel(src, srcDod, p).w;
    writePixel(dstOut, dstDod, p, v);
}
