// Program "ostrel": the mirrors "flip" and "flop" (ops/geometry/Mirror.h). Output pixel p of the
// region takes the input pixel mirrored about the centre of the domain `dod`: row dod.y + dod.w -
// 1 - p.y (flip) or column dod.x + dod.z - 1 - p.x (flop); zero where the input has no pixel.

__kernel void flip(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, int4 dod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, (int2)(p.x, dod.y + dod.w - 1 - p.y)));
}

__kernel void flop(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, int4 dod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, (int2)(dod.x + dod.z - 1 - p.x, p.y)));
}
