// Program "gradient": the ramp of the gradient building block.
//
// generate: pixel p of the region takes g = (m1 x + m5 y + m13) / (m3 x + m7 y + m15) of the
// matrix (storage order, column by column); a strip folds g above 1 to 2 - g and takes 1 - g; the
// value written is clamped to [0, 1].
__kernel void generate(int4 region, write_only image2d_t dst, int4 dstDod, float16 m, int strip) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float x = (float)p.x, y = (float)p.y;
    float g = (m.s1 * x + m.s5 * y + m.sd) / (m.s3 * x + m.s7 * y + m.sf);
    if (strip) {
        if (g > 1.0f) g = 2.0f - g;
        g = 1.0f - g;
    }
    writePixel(dst, dstDod, p, (float4)(clamp(g, 0.0f, 1.0f)));
}
