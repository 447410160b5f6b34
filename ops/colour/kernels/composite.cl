// Program "composite": a flat colour laid over a picture through a matte.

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
