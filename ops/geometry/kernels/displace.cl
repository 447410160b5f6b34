// Program "displace": the displacement building block ("displace", ops/geometry/displace.cpp).
//
// Output pixel pos reads the map there (zero outside it; a one-channel map in all four
// components), w = (luma - bias) x scale, and samples the input at p = pos + w x (displace0 x map
// alpha): the mean of the bilinear reads at p + (i, j), i, j in -1, 0, 1 (box filter of kind 0
// over filterSize), the rows and columns floor(p) + (i, j) cut to the sampling box (the input's
// data box, the region the reads are resolved in). A read inside the sampling box blends the four pixels around q - 0.5
// (pixel centres at half-integer positions, zero outside the input's pixels), alpha 1 for an RGB
// input; outside it reads zero. With no tap in the window the single read at p stands in.

float boxWeight(float x) { return x >= -1.0f && x <= 1.0f ? 1.0f : 0.0f; }

// The linear read at q, texel centres at half pixels, zero beyond the image.
float4 linearRead(read_only image2d_t input, int4 dod, float2 q) {
    float2 c = q - 0.5f;
    float2 f = floor(c);
    float2 a = c - f;
    int2 i = convert_int2(f);
    float4 p00 = readPixel(input, dod, i);
    float4 p10 = readPixel(input, dod, i + (int2)(1, 0));
    float4 p01 = readPixel(input, dod, i + (int2)(0, 1));
    float4 p11 = readPixel(input, dod, i + (int2)(1, 1));
    return (1.0f - a.x) * (1.0f - a.y) * p00 + a.x * (1.0f - a.y) * p10 + (1.0f - a.x) * a.y * p01 + a.x * a.y * p11;
}

float4 displaceTap(read_only image2d_t input, int4 inputDod, int4 box, float2 q, int channelMask) {
    if (!(q.x >= (float)box.x && q.x < (float)box.z && q.y >= (float)box.y && q.y < (float)box.w)) return (float4)(0.0f);
    float4 v = linearRead(input, inputDod, q);
    if (channelMask == 14) v.w = 1.0f;
    return v;
}

__kernel void displace(int4 roi, read_only image2d_t input, int4 inputDod, read_only image2d_t src, int4 srcDod,
                       write_only image2d_t dst, int4 dstDod, float2 displace0, float bias, float scale, int edgeMode,
                       int filter, float2 tscale, int2 filterSize, int channelMask) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 s = readPixel(src, srcDod, pos);
    float luma = s.x * 0.299f + s.y * 0.587f + s.z * 0.114f;
    float2 p = convert_float2(pos) + ((luma - bias) * scale) * (displace0 * s.w);
    if (!isfinite(p.x) || !isfinite(p.y)) {
        writePixel(dst, dstDod, pos, (float4)(0.0f));
        return;
    }
    int4 box = inputDod;
    p = clamp(p, (float2)(-268435456.0f), (float2)(268435456.0f));
    float2 fl = floor(p);
    int px = (int)fl.x, py = (int)fl.y;
    int left = px - filterSize.x / 2, top = py - filterSize.y / 2;
    int right = left + filterSize.x, bottom = top + filterSize.y;
    left = max(left, box.x);
    top = max(top, box.y);
    right = min(right, box.z - 1);
    bottom = min(bottom, box.w - 1);
    float4 sum = (float4)(0.0f);
    float total = 0.0f;
    // Taps at p plus whole offsets from floor(p): distances are those offsets exactly, so no tap at
    // the filter's edge comes and goes with rounding.
    for (int y = top; y <= bottom; ++y) {
        float dy = (float)(y - py);
        float wy = boxWeight(dy / tscale.y);
        if (wy == 0.0f) continue;
        for (int x = left; x <= right; ++x) {
            float dx = (float)(x - px);
            float wx = boxWeight(dx / tscale.x);
            if (wx == 0.0f) continue;
            sum += wx * wy * displaceTap(input, inputDod, box, p + (float2)(dx, dy), channelMask);
            total += wx * wy;
        }
    }
    writePixel(dst, dstDod, pos, total == 0.0f ? displaceTap(input, inputDod, box, p, channelMask) : sum / total);
}
