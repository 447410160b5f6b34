// Program "template": the template operator's copy of the working image over the region. (Its
// kernel is "copy": "kernel" is a reserved word of OpenCL C and cannot name a kernel.)
__kernel void copy(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, p));
}
