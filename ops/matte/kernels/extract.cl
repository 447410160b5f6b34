// Program "extract": mattes measured from colour.

// The luminance of every pixel through the band window at (position, range), clamped to [0, 1],
// into a one-channel matte.
__kernel void extract(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                      float position, float range) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float m = clamp(smhCurve(position, range, luminance(readPixel(src, srcDod, pos))), 0.0f, 1.0f);
    writePixel(dst, dstDod, pos, (float4)(m));
}
