// Program "composite": the over operations of the composite building block.
//
// composite_matte: the plain mode's matte mix, s = matte x a, out = fg x s + bg x (1 - s) in all
// four channels. Every input reads as transparent black outside its data box; the matte's value is
// its fourth component (a one-channel matte's one value).
__kernel void composite_matte(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                              read_only image2d_t matte, int4 matteDod, write_only image2d_t dst, int4 dstDod,
                              float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float s = readPixel(matte, matteDod, p).w * a;
    float4 f = readPixel(fg, fgDod, p), b = readPixel(bg, bgDod, p);
    writePixel(dst, dstDod, p, f * s + b * (1.0f - s));
}
