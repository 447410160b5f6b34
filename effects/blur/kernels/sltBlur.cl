// Program "sltBlur": the matte-driven variable box blur of "sltBlur" (effects/blur/sltBlur.cpp).
// A pass blurs along the rows of its source and writes the result transposed, so that two passes
// blur both axes and give the picture back in its own orientation.

// The running sum S[k] of a line of n pixels, extended outside it by the edge mode: transparent
// (0 before, S[n-1] after) or repeat (copies of the first and last pixels).
float4 lineSum(__global float4 const* sums, int n, int k, float4 first, float4 last, int edgeMode) {
    if (k < 0) return edgeMode == 0 ? (float4)(0.0f) : (float)(k + 1) * first;
    if (k >= n) return edgeMode == 0 ? sums[n - 1] : sums[n - 1] + (float)(k - n + 1) * last;
    return sums[k];
}

// Arguments: the region in the source's coordinates (one work item per source row of it, the
// columns [x0, x1) blurred), the target (transposed: source pixel (x, y) lands at (y, x)), the
// source, the matte (read at each pixel's own position, its first channel, clamped to [0, 1]), the
// running-sum buffer (one line segment per work item), the pass radius in pixels, whether alpha is
// blurred, the edge mode (0 transparent, else repeat). The line of a row is the region's columns
// widened by the radius and a pixel, within the source's data box.
__kernel void sltBlurPass(int4 region, write_only image2d_t target, int4 targetDod, read_only image2d_t source,
                          int4 sourceDod, read_only image2d_t matte, int4 matteDod, __global float4* sums,
                          float radius, int blurAlpha, int edgeMode) {
    int const item = (int)get_global_id(0);
    int const y = region.y + item;
    if (y >= region.w) return;
    int const reach = (int)floor(radius) + 1;
    int const l0 = max(region.x - reach, sourceDod.x), l1 = min(region.z + reach, sourceDod.z);
    int const n = l1 - l0;
    if (n <= 0) return;
    int const stride = (region.z - region.x) + 2 * reach;
    __global float4* s = sums + (size_t)item * (size_t)stride;
    float4 acc = (float4)(0.0f);
    for (int k = 0; k < n; ++k) {
        acc += finiteSample(readPixel(source, sourceDod, (int2)(l0 + k, y)));  // a bad sample sums as 0
        s[k] = acc;
    }
    float4 const first = finiteSample(readPixel(source, sourceDod, (int2)(l0, y)));
    float4 const last = finiteSample(readPixel(source, sourceDod, (int2)(l1 - 1, y)));
    for (int x = region.x; x < region.z; ++x) {
        float4 const p = readPixel(source, sourceDod, (int2)(x, y));
        float const m = clamp(readPixel(matte, matteDod, (int2)(x, y)).x, 0.0f, 1.0f);
        float const r = radius * m;
        float4 out = p;
        if (r >= 0.05f) {
            int const i = x - l0;
            int const K = (int)floor(r);
            float const f = r - (float)K;
            float4 const d0 = (lineSum(s, n, i + K, first, last, edgeMode) - lineSum(s, n, i - K - 1, first, last, edgeMode)) *
                              (1.0f / (float)(2 * K + 1));
            float4 const d1 = (lineSum(s, n, i + K + 1, first, last, edgeMode) - lineSum(s, n, i - K - 2, first, last, edgeMode)) *
                              (1.0f / (float)(2 * K + 3));
            out = d0 + (d1 - d0) * f;
            if (!blurAlpha) out.w = p.w;
        }
        writePixel(target, targetDod, (int2)(y, x), out);
    }
}

// The source transposed over the region of the target: target (x, y) is source (y, x).
__kernel void transposePass(int4 region, write_only image2d_t target, int4 targetDod, read_only image2d_t source,
                            int4 sourceDod) {
    int2 const p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(target, targetDod, p, readPixel(source, sourceDod, p.yx));
}
