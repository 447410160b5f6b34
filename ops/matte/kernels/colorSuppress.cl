// Program "colorSuppress": spill suppression (ops/matte/colorSuppress.cpp). `color` is the suppress
// colour (its alpha the edge lift); mode 0 measures blue over green, 1 green over red.
__kernel void suppress(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                       float4 color, float range, int mode) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float s = clamp(mode == 0 ? p.z + range - p.y : p.y + range - p.x, 0.0f, 1.0f);
    float lift = color.w * (1.0f - p.w);
    writePixel(dst, dstDod, pos, (float4)(p.xyz - s * color.xyz + lift, p.w));
}
