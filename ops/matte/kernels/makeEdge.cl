// Program "makeEdge": 1 - 2 |0.5 - a| of a softened matte's alpha, clamped to [0, 1]
// (ops/matte/makeEdge.cpp).
__kernel void makeEdge(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float a = readPixel(src, srcDod, pos).w;
    writePixel(dst, dstDod, pos, (float4)(clamp(1.0f - 2.0f * fabs(0.5f - a), 0.0f, 1.0f)));
}
