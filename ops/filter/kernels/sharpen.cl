// Program "sharpen": the thresholded unsharp mask of "sharpen" (ops/filter/sharpen.cpp). The input
// reads as transparent black outside its data box, as on the CPU.

float sharpened(float x, float blurred, float amount, float threshold) {
    float d = x - blurred;
    return fabs(2.0f * d) >= threshold ? x + amount * d : x;
}

__kernel void sharpen(int4 roi, read_only image2d_t src, int4 src_dod, read_only image2d_t blurred,
                      int4 blurred_dod, write_only image2d_t dst, int4 dst_dod, float amount, float threshold) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 x = readPixel(src, src_dod, p);
    float4 b = readPixel(blurred, blurred_dod, p);
    writePixel(dst, dst_dod, p,
               (float4)(sharpened(x.x, b.x, amount, threshold), sharpened(x.y, b.y, amount, threshold),
                        sharpened(x.z, b.z, amount, threshold), x.w));
}
