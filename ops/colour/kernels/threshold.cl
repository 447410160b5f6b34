// Program "threshold": the soft threshold of ops/colour/threshold.cpp, of the luminance of a
// colour image (threshold4) or the value of a one-channel image (threshold1).

__kernel void threshold4(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float blackLevel, float whiteLevel, int clip) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float l = luminance(p);
    float4 o;
    if (l <= blackLevel) o = (float4)(0.0f);
    else if (l >= whiteLevel) o = clip ? (float4)(1.0f) : p;
    else o = p * ((clip ? 1.0f : whiteLevel) * (l - blackLevel) / (whiteLevel - blackLevel));
    writePixel(dst, dstDod, pos, o);
}

__kernel void threshold1(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float blackLevel, float whiteLevel, int clip) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float v = readPixel(src, srcDod, pos).w;
    float o;
    if (v <= blackLevel) o = 0.0f;
    else if (v >= whiteLevel) o = clip ? 1.0f : v;
    else o = (clip ? 1.0f : whiteLevel) * (v - blackLevel) / (whiteLevel - blackLevel);
    writePixel(dst, dstDod, pos, (float4)(o));
}
