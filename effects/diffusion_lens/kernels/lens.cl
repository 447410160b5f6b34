// Program "lens": the lens distortion of "lensDistortion" (effects/diffusion_lens/lensDistortion.cpp).
// Output pixel xy samples the source at the lens image of xy, bilinearly from four taps at whole
// pixel positions, each fetched by the edge mode against the source's data box (0 Transparent:
// zero outside, 1 Repeat: clamped, 2 Reflect: mirrored with the edge pixel doubled, 3 Wrap:
// tiled); with alphaOne (an RGB source) the taps read alpha 1. Positions that are not finite
// numbers give zero. The same taps and weights as the CPU rows.

#define FAR 268435456.0f

int lensFold(int v, int lo, int n, int mode) {
    if (mode == 1) return clamp(v, lo, lo + n - 1);
    if (mode == 2) {
        int m = (v - lo) % (2 * n);
        if (m < 0) m += 2 * n;
        return m < n ? lo + m : lo + 2 * n - 1 - m;
    }
    int m = (v - lo) % n;
    if (m < 0) m += n;
    return lo + m;
}

float4 lensTap(read_only image2d_t src, int4 srcDod, int i, int j, int mode, int alphaOne) {
    int w = srcDod.z - srcDod.x, h = srcDod.w - srcDod.y;
    if (w <= 0 || h <= 0) return (float4)(0.0f);
    bool inside = i >= srcDod.x && i < srcDod.z && j >= srcDod.y && j < srcDod.w;
    if (!inside) {
        if (mode < 1 || mode > 3) return (float4)(0.0f);
        i = lensFold(i, srcDod.x, w, mode);
        j = lensFold(j, srcDod.y, h, mode);
    }
    float4 v = readPixel(src, srcDod, (int2)(i, j));
    if (alphaOne) v.w = 1.0f;
    return v;
}

// frame: (scale.x, scale.y, centre.x, centre.y); lens: (radius, k, k / squeeze, k (1 + lx));
// inverse: (k / squeeze (1 + ly), 1 / radius, 1 / scale.x, 1 / scale.y).
__kernel void distortion(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float4 frame, float4 lens, float4 inverse, int edgeMode, int alphaOne) {
    int2 xy = regionPixel(region);
    if (!inRegion(region, xy)) return;
    float r = lens.x;
    float ky = inverse.x;
    float v = ((float)xy.y * frame.y - frame.w) * inverse.y;
    float v2 = v * v;
    float hx = 1.0f + lens.w * v2, hy = 1.0f + lens.z * v2;
    float u = ((float)xy.x * frame.x - frame.z) * inverse.y;
    float u2 = u * u;
    float du = u * (lens.y * u2 + hx), dv = v * (ky * u2 + hy);
    float px = (du * r + frame.z) * inverse.z;
    float py = (dv * r + frame.w) * inverse.w;
    if (!isfinite(px) || !isfinite(py)) {
        writePixel(dst, dstDod, xy, (float4)(0.0f));
        return;
    }
    px = clamp(px, -FAR, FAR);
    py = clamp(py, -FAR, FAR);
    float ix = floor(px), iy = floor(py);
    float ax = px - ix, ay = py - iy;
    int i = (int)ix, j = (int)iy;
    float w00 = (1.0f - ax) * (1.0f - ay), w10 = ax * (1.0f - ay), w01 = (1.0f - ax) * ay, w11 = ax * ay;
    float4 o = w00 * lensTap(src, srcDod, i, j, edgeMode, alphaOne) + w10 * lensTap(src, srcDod, i + 1, j, edgeMode, alphaOne) +
               w01 * lensTap(src, srcDod, i, j + 1, edgeMode, alphaOne) +
               w11 * lensTap(src, srcDod, i + 1, j + 1, edgeMode, alphaOne);
    writePixel(dst, dstDod, xy, o);
}
