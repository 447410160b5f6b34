// Program "composite": the over operations of the composite building block, and the flat colour
// laid over a picture through a matte that "compositeColor" runs.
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

// out = input with color.xyz laid over at coverage x = matte * color.w (1 - matte with invert):
// colour channels c * (1 - x) + C * x, alpha x + (1 - x) a when the channel mask is 15, else the
// input's alpha. The matte reads 0 outside its data box.
__kernel void compositeColorA(int4 region, read_only image2d_t input, int4 inputDod, read_only image2d_t matte,
                              int4 matteDod, write_only image2d_t output, int4 outputDod, float4 color, int invert,
                              int channelMask) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(input, inputDod, p);
    float m = readPixel(matte, matteDod, p).x;
    if (invert) m = 1.0f - m;
    float x = m * color.w;
    float4 out = v * (1.0f - x) + color * x;
    out.w = channelMask == 15 ? x + (1.0f - x) * v.w : v.w;
    writePixel(output, outputDod, p, out);
}
