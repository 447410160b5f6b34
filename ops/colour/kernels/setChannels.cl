// Program "setChannels": each component whose amount is 1 taken from its one-channel image, the
// others from the source.
__kernel void setChannels(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t red, int4 rDod,
                          read_only image2d_t green, int4 gDod, read_only image2d_t blue, int4 bDod,
                          read_only image2d_t alpha, int4 aDod, write_only image2d_t dst, int4 dstDod, float4 amount) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 bg = readPixel(src, srcDod, pos);
    float4 fg = bg;
    if (amount.x != 0.0f) fg.x = readPixel(red, rDod, pos).w;
    if (amount.y != 0.0f) fg.y = readPixel(green, gDod, pos).w;
    if (amount.z != 0.0f) fg.z = readPixel(blue, bDod, pos).w;
    if (amount.w != 0.0f) fg.w = readPixel(alpha, aDod, pos).w;
    writePixel(dst, dstDod, pos, select(bg, fg, amount != (float4)(0.0f)));
}
