// Program "sobel": the edge strength of "sobel" (ops/filter/sobel.cpp), neighbours outside the
// source's data box repeating its nearest pixel, the sums in the CPU rows' order.

float sobelLuminance(read_only image2d_t src, int4 srcDod, int2 p, int single) {
    float4 v = readPixelWith(src, srcDod, p, kEdge);
    return single ? v.x : luminance(v);
}

__kernel void sobel(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                    float scale, float clip, int single) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float nw = sobelLuminance(src, srcDod, p + (int2)(-1, -1), single);
    float n = sobelLuminance(src, srcDod, p + (int2)(0, -1), single);
    float ne = sobelLuminance(src, srcDod, p + (int2)(1, -1), single);
    float w = sobelLuminance(src, srcDod, p + (int2)(-1, 0), single);
    float e = sobelLuminance(src, srcDod, p + (int2)(1, 0), single);
    float sw = sobelLuminance(src, srcDod, p + (int2)(-1, 1), single);
    float s = sobelLuminance(src, srcDod, p + (int2)(0, 1), single);
    float se = sobelLuminance(src, srcDod, p + (int2)(1, 1), single);
    float hg = (nw + 2.0f * n + ne) - (sw + 2.0f * s + se);
    float vg = (nw + 2.0f * w + sw) - (ne + 2.0f * e + se);
    float g = clamp(sqrt(hg * hg + vg * vg) / 5.66f * scale, 0.0f, 1.0f);
    if (g < clip) {
        float u = clamp(g / clip, 0.0f, 1.0f);
        g = clip * (u * u * (3.0f - 2.0f * u));
    }
    writePixel(dst, dstDod, p, (float4)(g));
}
