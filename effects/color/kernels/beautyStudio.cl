// Program "beautyStudio": the detail-band sums of "beautyStudio" (effects/color/beautyStudio.cpp
// holds the host rows with the same steps). Every kernel runs over the region; pictures are read at
// their data boxes (transparent black outside). Alpha goes through the same sums as the colour, so
// all weights 1 give the source back, alpha included.

// dst = 0
__kernel void clear(int4 region, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, (float4)(0.0f));
}

// dst = acc + (prev - f) w
__kernel void addSubtractWeighted(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t acc,
                                  int4 accDod, read_only image2d_t prev, int4 prevDod, read_only image2d_t f,
                                  int4 fDod, float w) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(acc, accDod, p) + (readPixel(prev, prevDod, p) - readPixel(f, fDod, p)) * w);
}

// dst = acc + last
__kernel void addImages(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t acc, int4 accDod,
                        read_only image2d_t last, int4 lastDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(acc, accDod, p) + readPixel(last, lastDod, p));
}
