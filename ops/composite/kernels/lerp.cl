// Program "lerp": the background moved toward the foreground by s = amount (x the matte's first
// channel), channel by channel (premul) or weighted by the alphas of two straight pictures
// (straight); see ops/composite/lerp.cpp. Every picture reads as transparent black outside its data
// box. Launched padded: work items outside the region return.

float4 channelMix(float4 b, float4 f, float s) { return b * (1.0f - s) + f * s; }

float4 straightMix(float4 b, float4 f, float s) {
    float wb = b.w * (1.0f - s), wf = f.w * s;
    float a = wb + wf;
    if (a < 0.00001f) return (float4)(0.0f);
    float k = 1.0f / a;
    return (float4)((b.xyz * wb + f.xyz * wf) * k, a);
}

__kernel void lerp_premul(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t fg, int4 fgDod,
                          read_only image2d_t bg, int4 bgDod, float amount) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, channelMix(readPixel(bg, bgDod, p), readPixel(fg, fgDod, p), amount));
}

__kernel void lerp_premul_matte(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t fg,
                                int4 fgDod, read_only image2d_t bg, int4 bgDod, read_only image2d_t matte,
                                int4 matteDod, float amount) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float s = amount * readPixel(matte, matteDod, p).x;
    writePixel(dst, dstDod, p, channelMix(readPixel(bg, bgDod, p), readPixel(fg, fgDod, p), s));
}

__kernel void lerp_straight(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t fg, int4 fgDod,
                            read_only image2d_t bg, int4 bgDod, float amount) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, straightMix(readPixel(bg, bgDod, p), readPixel(fg, fgDod, p), amount));
}

__kernel void lerp_straight_matte(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t fg,
                                  int4 fgDod, read_only image2d_t bg, int4 bgDod, read_only image2d_t matte,
                                  int4 matteDod, float amount) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float s = amount * readPixel(matte, matteDod, p).x;
    writePixel(dst, dstDod, p, straightMix(readPixel(bg, bgDod, p), readPixel(fg, fgDod, p), s));
}
