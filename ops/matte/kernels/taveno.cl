// Program "taveno": spill suppression for "colorSuppress" (ops/matte/colorSuppress.cpp) and the
// screen key of "keyer" (ops/matte/keyer.cpp).

// The spill s of blue over green (mode 0) or green over red (1), plus the range, clamped to [0, 1];
// the colour less s times the suppress colour, lifted by its alpha times (1 - alpha); alpha kept.
__kernel void suppress(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                       float4 color, float range, int mode) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float s = clamp(mode == 0 ? p.z + range - p.y : p.y + range - p.x, 0.0f, 1.0f);
    float lift = color.w * (1.0f - p.w);
    writePixel(dst, dstDod, pos, (float4)(p.xyz - s * color.xyz + lift, p.w));
}

// The screen key of "keyer" (ops/matte/keyer.cpp): the screen's excess d = blue - green (mode 0) or
// green - red (1) gives alpha 1 where d <= fg, 0 where d > bg, else 1 - (fg + (d - fg) / (bg - fg))
// clamped to [0, 1], written to the one-channel result.
__kernel void key(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, float fg,
                  float bg, int mode) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float d = mode == 0 ? p.z - p.y : p.y - p.x;
    float a = d <= fg ? 1.0f : (d > bg ? 0.0f : clamp(1.0f - (fg + (d - fg) / (bg - fg)), 0.0f, 1.0f));
    writePixel(dst, dstDod, pos, (float4)(a));
}
