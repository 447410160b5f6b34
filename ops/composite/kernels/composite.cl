// Program "composite": the over operations of "composite", the cross-fades of "mix", and the flat
// colour laid over a picture through a matte that "compositeColor" runs.
//
// F foreground, B background, M the matte's value, a the amount as a fraction (the formulas are at
// the top of ops/composite/composite.cpp). Every input reads as transparent black outside its data
// box; a matte's value is its fourth component (a one-channel matte's one value).

float4 straightOver(float4 f, float4 b, float k) {
    float o = k + b.w * (1.0f - k);
    if (o < 0.00001f) return (float4)(0.0f);
    float w = b.w * (1.0f - k);
    return (float4)((f.x * k + b.x * w) / o, (f.y * k + b.y * w) / o, (f.z * k + b.z * w) / o, o);
}

__kernel void premul_composite(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                               write_only image2d_t dst, int4 dstDod, float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 f = readPixel(fg, fgDod, p), b = readPixel(bg, bgDod, p);
    writePixel(dst, dstDod, p, f * a + b * (1.0f - f.w * a));
}

__kernel void straight_composite(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                                 write_only image2d_t dst, int4 dstDod, float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 f = readPixel(fg, fgDod, p), b = readPixel(bg, bgDod, p);
    writePixel(dst, dstDod, p, straightOver(f, b, f.w * a));
}

__kernel void composite(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                        write_only image2d_t dst, int4 dstDod, float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 f = readPixel(fg, fgDod, p), b = readPixel(bg, bgDod, p);
    float s = f.w * a;
    float4 o = f * s + b * (1.0f - s);
    o.w = s + b.w * (1.0f - s);
    writePixel(dst, dstDod, p, o);
}

__kernel void premul_composite_matte(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg,
                                     int4 bgDod, read_only image2d_t matte, int4 matteDod, write_only image2d_t dst,
                                     int4 dstDod, float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float s = readPixel(matte, matteDod, p).w * a;
    float4 f = readPixel(fg, fgDod, p), b = readPixel(bg, bgDod, p);
    writePixel(dst, dstDod, p, f * s + b * (1.0f - s * f.w));
}

__kernel void straight_composite_matte(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg,
                                       int4 bgDod, read_only image2d_t matte, int4 matteDod, write_only image2d_t dst,
                                       int4 dstDod, float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float m = readPixel(matte, matteDod, p).w;
    float4 f = readPixel(fg, fgDod, p), b = readPixel(bg, bgDod, p);
    writePixel(dst, dstDod, p, straightOver(f, b, f.w * m * a));
}

// The plain mode's matte mix, s = matte x a, out = fg x s + bg x (1 - s) in all four channels.
__kernel void composite_matte(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                              read_only image2d_t matte, int4 matteDod, write_only image2d_t dst, int4 dstDod,
                              float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float s = readPixel(matte, matteDod, p).w * a;
    float4 f = readPixel(fg, fgDod, p), b = readPixel(bg, bgDod, p);
    writePixel(dst, dstDod, p, f * s + b * (1.0f - s));
}

// "mix": out = fg x a + bg x (1 - a), four channels, or the alphas alone (a one-channel picture's
// alpha is its value) written to every component.
__kernel void composite_mix(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                            write_only image2d_t dst, int4 dstDod, float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(fg, fgDod, p) * a + readPixel(bg, bgDod, p) * (1.0f - a));
}

__kernel void composite_mix_alpha(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg,
                                  int4 bgDod, write_only image2d_t dst, int4 dstDod, float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float v = readPixel(fg, fgDod, p).w * a + readPixel(bg, bgDod, p).w * (1.0f - a);
    writePixel(dst, dstDod, p, (float4)(v));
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
