// Program "lightness": colour towards black (s < 0) or white (s >= 0) by k = 1 - |s| / 2; alpha
// is copied.
__kernel void lightness(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                        float s) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float k = 1.0f + fabs(s) * -0.5f;
    float3 c = s < 0.0f ? p.xyz * k : 1.0f - (1.0f - p.xyz) * k;
    writePixel(dst, dstDod, pos, (float4)(c, p.w));
}
