// Program "transformModal": the modal transform sampler of "rotate" and "resize"
// (ops/geometry/TransformModal.h). Output pixel xy samples the source at the affine image of xy
// under the inverse matrix: the nearest tap (draft) or the bilinear blend of four taps, each
// fetched by the edge mode against the source's data box (0 Transparent: zero outside, 1 Repeat:
// clamped, 2 Reflect: mirrored with the edge pixel doubled, 3 Wrap: tiled; other values read as
// Transparent).
// With alphaOne the taps read alpha 1 (an RGB source read by "resize"). Positions that are not
// finite numbers give zero.

#define FAR 268435456.0f

long foldAxis(long v, long lo, long n) {
    long m = (v - lo) % (2 * n);
    if (m < 0) m += 2 * n;
    return m < n ? lo + m : lo + 2 * n - 1 - m;
}

long tileAxis(long v, long lo, long n) {
    long m = (v - lo) % n;
    return lo + (m < 0 ? m + n : m);
}

float4 modalTap(read_only image2d_t src, int4 srcDod, long i, long j, int mode, int alphaOne) {
    bool inside = i >= srcDod.x && i < srcDod.z && j >= srcDod.y && j < srcDod.w;
    if (!inside) {
        if (mode == 1) {
            i = clamp(i, (long)srcDod.x, (long)srcDod.z - 1);
            j = clamp(j, (long)srcDod.y, (long)srcDod.w - 1);
        } else if (mode == 2) {
            i = foldAxis(i, srcDod.x, (long)srcDod.z - srcDod.x);
            j = foldAxis(j, srcDod.y, (long)srcDod.w - srcDod.y);
        } else if (mode == 3) {
            i = tileAxis(i, srcDod.x, (long)srcDod.z - srcDod.x);
            j = tileAxis(j, srcDod.y, (long)srcDod.w - srcDod.y);
        } else {
            return (float4)(0.0f);
        }
    }
    float4 v = readPixel(src, srcDod, (int2)((int)i, (int)j));
    if (alphaOne) v.w = 1.0f;
    return v;
}

__kernel void transform(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                        float16 inverse, int draft, int edgeMode, int alphaOne) {
    int2 xy = regionPixel(region);
    if (!inRegion(region, xy)) return;
    float x = (float)xy.x, y = (float)xy.y;
    float px = inverse.s0 * x + inverse.s4 * y + inverse.sc;
    float py = inverse.s1 * x + inverse.s5 * y + inverse.sd;
    if (!isfinite(px) || !isfinite(py)) {
        writePixel(dst, dstDod, xy, (float4)(0.0f));
        return;
    }
    px = clamp(px, -FAR, FAR);
    py = clamp(py, -FAR, FAR);
    float4 v;
    if (draft) {
        v = modalTap(src, srcDod, (long)floor(px + 0.5f), (long)floor(py + 0.5f), edgeMode, alphaOne);
    } else {
        float ix = floor(px), iy = floor(py);
        float ax = px - ix, ay = py - iy;
        long i = (long)ix, j = (long)iy;
        float w00 = (1.0f - ax) * (1.0f - ay), w10 = ax * (1.0f - ay), w01 = (1.0f - ax) * ay, w11 = ax * ay;
        v = w00 * modalTap(src, srcDod, i, j, edgeMode, alphaOne) + w10 * modalTap(src, srcDod, i + 1, j, edgeMode, alphaOne) +
            w01 * modalTap(src, srcDod, i, j + 1, edgeMode, alphaOne) +
            w11 * modalTap(src, srcDod, i + 1, j + 1, edgeMode, alphaOne);
    }
    writePixel(dst, dstDod, xy, v);
}
