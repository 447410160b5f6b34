// Program "matte": operations on mattes (one-channel images, read as their value in all four
// components). The per-pixel maps map every component, so a two-channel image maps both of its
// channels.

// 1 - v.
__kernel void invert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, 1.0f - readPixel(src, srcDod, p));
}

// v x scale, clamped to [0, 1].
__kernel void brightness(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float scale) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, clamp(readPixel(src, srcDod, p) * scale, 0.0f, 1.0f));
}

// "matteBlend" (ops/composite/matteBlend.cpp): the seven modes on the alphas of two mattes (a
// one-channel matte's value), the foreground scaled by a, clamped to [0, 1] and written to every
// component. A matte reads as 0 outside its data box.
enum BlendMode { kBlend_Add, kBlend_Subtract, kBlend_Multiply, kBlend_Screen, kBlend_XOR, kBlend_Min, kBlend_Max };

__kernel void blend(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                    write_only image2d_t dst, int4 dstDod, int mode, float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float f = readPixel(fg, fgDod, p).w, b = readPixel(bg, bgDod, p).w;
    float v;
    switch (mode) {
    case kBlend_Add: v = f * a + b; break;
    case kBlend_Subtract: v = b - f * a; break;
    case kBlend_Multiply: v = f * b * a + b * (1.0f - a); break;
    case kBlend_Screen: v = f * a + b - f * a * b; break;
    case kBlend_XOR: v = b + f * a - 2.0f * f * a * b; break;
    case kBlend_Min: v = fmin(f * a, b); break;
    case kBlend_Max: v = fmax(f * a, b); break;
    default: v = f * a + b; break;
    }
    writePixel(dst, dstDod, p, (float4)(clamp(v, 0.0f, 1.0f)));
}
