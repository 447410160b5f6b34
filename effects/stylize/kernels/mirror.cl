// The Mirror effect (effects/stylize/mirror.cpp holds the mapping and the host path).

// The Catmull-Rom curve clamped to [0, 1], as the host's filter table has it ("catrom"). Filter
// number 4 is the only one the effect passes; any other number weighs the same way.
float mirrorWeight(int filter, float x) {
    float v;
    if (x < -2.0f) v = 0.0f;
    else if (x < -1.0f) v = 0.5f * (((5.0f + x) * x + 8.0f) * x + 4.0f);
    else if (x < 0.0f) v = 0.5f * (x * x * (-3.0f * x - 5.0f) + 2.0f);
    else if (x < 1.0f) v = 0.5f * (x * x * (3.0f * x - 5.0f) + 2.0f);
    else if (x < 2.0f) v = 0.5f * (((5.0f - x) * x - 8.0f) * x + 4.0f);
    else v = 0.0f;
    return clamp(v, 0.0f, 1.0f);
}

// A coordinate of [lo, lo + n) by the edge mode (0 transparent: false; 1 repeat; 2 reflect
// repeating the edge pixel; 3 wrap); false when nothing is read.
bool mirrorResolve(int* v, int lo, int n, int mode) {
    if (n <= 0) return false;
    if (*v >= lo && *v < lo + n) return true;
    if (mode == 1) {
        *v = *v < lo ? lo : lo + n - 1;
        return true;
    }
    if (mode == 2) {
        int m = (*v - lo) % (2 * n);
        if (m < 0) m += 2 * n;
        *v = m < n ? lo + m : lo + 2 * n - 1 - m;
        return true;
    }
    if (mode == 3) {
        int m = (*v - lo) % n;
        if (m < 0) m += n;
        *v = lo + m;
        return true;
    }
    return false;
}

// The filtered value at p: taps floor(p - size / 2) ... ceil(p + size / 2) - 1 of each axis (the
// host sampler's window), rows and columns of weight 0 skipped, taps resolved against the input's
// data box; the sum over the weights (or the sum when they total 0).
float4 mirrorSample(read_only image2d_t src, int4 srcDod, float2 p, int edgeMode, int filter, float2 scale, int2 size,
                    int mask) {
    float2 reach = convert_float2(size) * 0.5f;
    int x0 = (int)floor(p.x - reach.x), x1 = (int)ceil(p.x + reach.x);
    int y0 = (int)floor(p.y - reach.y), y1 = (int)ceil(p.y + reach.y);
    float4 sum = (float4)(0.0f);
    float total = 0.0f;
    for (int i = y0; i < y1; ++i) {
        float wy = mirrorWeight(filter, ((float)i - p.y) * scale.y);
        if (wy == 0.0f) continue;
        for (int j = x0; j < x1; ++j) {
            float wx = mirrorWeight(filter, ((float)j - p.x) * scale.x);
            if (wx == 0.0f) continue;
            float w = wx * wy;
            int sx = j, sy = i;
            if (mirrorResolve(&sx, srcDod.x, srcDod.z - srcDod.x, edgeMode) &&
                mirrorResolve(&sy, srcDod.y, srcDod.w - srcDod.y, edgeMode)) {
                float4 v = readPixel(src, srcDod, (int2)(sx, sy));
                if (mask == 14) v.w = 1.0f;
                sum += w * v;
            }
            total += w;
        }
    }
    float4 r = sum / (total == 0.0f ? 1.0f : total);
    // A one-channel picture stays in [0, 1], as the host's gray sampler keeps it.
    if (mask == 1) r = clamp(r, 0.0f, 1.0f);
    return r;
}

// The point output pixel (x, y) shows, and whether it lies on the mirrored side; the turns are
// fused multiply-adds in the host's order, so both engines sample the same points.
bool mirrorPoint(int2 pixel, float2 center, float2 sinCos, float2 offset, float2* at) {
    float2 d = convert_float2(pixel) - offset;
    float2 p = d - center;
    float s = sinCos.x, k = sinCos.y;
    float qx = fma(k, p.x, fma(s, p.y, center.x)), qy = fma(-s, p.x, fma(k, p.y, center.y));
    if (qx < center.x) {
        *at = d + offset;
        return false;
    }
    float mx = center.x - qx, my = qy - center.y;
    *at = (float2)(fma(k, mx, fma(-s, my, center.x)) + offset.x, fma(s, mx, fma(k, my, center.y)) + offset.y);
    return true;
}

__kernel void mirrorOp(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod, int edgeMode,
                       int filter, float2 filterScale, int2 filterSize, int mask, float2 center, float2 sinCos,
                       float2 lineDirection, float2 offset) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 at;
    mirrorPoint(p, center, sinCos, offset, &at);
    writePixel(dst, dstDod, p, mirrorSample(src, srcDod, at, edgeMode, filter, filterScale, filterSize, mask));
}

// The same, the kept side cleared.
__kernel void mirrorOnlyOp(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                           int edgeMode, int filter, float2 filterScale, int2 filterSize, int mask, float2 center,
                           float2 sinCos, float2 lineDirection, float2 offset) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 at;
    float4 v = (float4)(0.0f);
    if (mirrorPoint(p, center, sinCos, offset, &at))
        v = mirrorSample(src, srcDod, at, edgeMode, filter, filterScale, filterSize, mask);
    writePixel(dst, dstDod, p, v);
}
