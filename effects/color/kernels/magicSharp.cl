// Program "magicSharp": the detail bands of "magicSharp" (effects/color/magicSharp.cpp holds the
// host rows with the same steps). Every kernel runs over the region; pictures are read at their
// data boxes (transparent black outside), colour and alpha alike.

// dst = (a - b) w
__kernel void weightedDifference(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t a, int4 aDod,
                                 read_only image2d_t b, int4 bDod, float w) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, (readPixel(a, aDod, p) - readPixel(b, bDod, p)) * w);
}

// dst = acc + (a - b) w
__kernel void addWeightedDifference(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t acc,
                                    int4 accDod, read_only image2d_t a, int4 aDod, read_only image2d_t b, int4 bDod,
                                    float w) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(acc, accDod, p) + (readPixel(a, aDod, p) - readPixel(b, bDod, p)) * w);
}

float shrinkBy(float d, float t) { return d > t ? d - t : (d < -t ? d + t : 0.0f); }

// The last band and the sharpening in one: d = acc + (a - b) w (acc read only when hasAcc),
// dst = src + shrink(d, t) k on colour; alpha from src.
__kernel void unsharpMask(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                          read_only image2d_t acc, int4 accDod, int hasAcc, read_only image2d_t a, int4 aDod,
                          read_only image2d_t b, int4 bDod, float w, float t, float k) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 s = readPixel(src, srcDod, p);
    float4 d = (readPixel(a, aDod, p) - readPixel(b, bDod, p)) * w;
    if (hasAcc) d = readPixel(acc, accDod, p) + d;
    writePixel(dst, dstDod, p,
               (float4)(s.x + shrinkBy(d.x, t) * k, s.y + shrinkBy(d.y, t) * k, s.z + shrinkBy(d.z, t) * k, s.w));
}
