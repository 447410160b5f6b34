// Program "linearLumaKey": the post-processing passes of the linear keys (effects/keyer/
// KeyPasses.h holds their host rows): gamma and offset of the alpha, the alpha as a matte and back,
// and the views. Every kernel takes (region, source, its box, ..., destination, its box, values).

__kernel void applyGamma(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float gamma) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    p.w = pow(p.w, 1.0f / gamma);
    writePixel(dst, dstDod, pos, p);
}

__kernel void addAlphaOffset(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                             float offset) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    p.w = offset > 0.0f ? fmin(1.0f, p.w + offset) : fmax(0.0f, p.w + offset);
    writePixel(dst, dstDod, pos, p);
}

__kernel void makeAlphaMap(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    writePixel(dst, dstDod, pos, (float4)(readPixel(src, srcDod, pos).w));
}

__kernel void maskAlpha(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t alpha, int4 alphaDod,
                        write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    p.w = readPixel(alpha, alphaDod, pos).x;
    writePixel(dst, dstDod, pos, p);
}

__kernel void invertAlpha(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    p.w = 1.0f - p.w;
    writePixel(dst, dstDod, pos, p);
}

__kernel void drawMaskAE(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float a = readPixel(src, srcDod, pos).w;
    writePixel(dst, dstDod, pos, (float4)(a, a, a, 1.0f));
}

__kernel void drawMaskAEinvert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst,
                               int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float a = 1.0f - readPixel(src, srcDod, pos).w;
    writePixel(dst, dstDod, pos, (float4)(a, a, a, 1.0f));
}

__kernel void setColorChannels(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst,
                               int4 dstDod, float4 color) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    writePixel(dst, dstDod, pos, (float4)(color.xyz, readPixel(src, srcDod, pos).w));
}

__kernel void setColorChannelsInvert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst,
                                     int4 dstDod, float4 color) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    writePixel(dst, dstDod, pos, (float4)(color.xyz, 1.0f - readPixel(src, srcDod, pos).w));
}

// The picture, opaque, over a half-strength red where it was transparent.
__kernel void makeRubyMask(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 s = readPixel(src, srcDod, pos);
    float4 p = (float4)(s.xyz, 1.0f);
    float m = (1.0f - s.w) * 0.5f;
    writePixel(dst, dstDod, pos, p + m * ((float4)(1.0f, 0.0f, 0.0f, 1.0f) - p));
}
