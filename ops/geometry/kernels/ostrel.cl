// Program "ostrel": small kernels that several building-block folders share. Each runs over the
// region (argument 0) and addresses images by their data boxes, as the prelude says.
//
// flip, flop: the mirrors "flip" and "flop" (ops/geometry/Mirror.h). Output pixel p of the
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

// median3x3 ("despeckle", ops/filter/despeckle.cpp): each channel's median of the 3 x 3
// neighbourhood, neighbours outside the source's data box repeating its nearest pixel, by the
// same exchange network as the CPU rows.
void ostrelSort(float4* a, float4* b) {
    float4 lo = fmin(*a, *b), hi = fmax(*a, *b);
    *a = lo;
    *b = hi;
}

__kernel void median3x3(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) v[3 * j + i] = readPixelWith(src, srcDod, p + (int2)(i - 1, j - 1), kEdge);
    ostrelSort(&v[1], &v[2]); ostrelSort(&v[4], &v[5]); ostrelSort(&v[7], &v[8]);
    ostrelSort(&v[0], &v[1]); ostrelSort(&v[3], &v[4]); ostrelSort(&v[6], &v[7]);
    ostrelSort(&v[1], &v[2]); ostrelSort(&v[4], &v[5]); ostrelSort(&v[7], &v[8]);
    ostrelSort(&v[0], &v[3]); ostrelSort(&v[5], &v[8]); ostrelSort(&v[4], &v[7]);
    ostrelSort(&v[3], &v[6]); ostrelSort(&v[1], &v[4]); ostrelSort(&v[2], &v[5]);
    ostrelSort(&v[4], &v[7]); ostrelSort(&v[4], &v[2]); ostrelSort(&v[6], &v[4]);
    ostrelSort(&v[4], &v[2]);
    writePixel(dst, dstDod, p, v[4]);
}
