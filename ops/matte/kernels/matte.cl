// Program "matte": per-pixel operations on mattes (one-channel images, read as their value in all
// four components). Every component is mapped, so a two-channel image maps both of its channels.

// 1 - v.
__kernel void invert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, 1.0f - readPixel(src, srcDod, p));
}

// v x scale, clamped to [0, 1].
__kernel void brightness(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float scale) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, clamp(readPixel(src, srcDod, p) * scale, 0.0f, 1.0f));
}
