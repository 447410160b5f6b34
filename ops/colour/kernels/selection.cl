// Program "selection": the tone selection of ops/colour/smhSelection.cpp, which holds the
// definition. The table is a 64 x 1 one-channel image of the curve at i / 63, read at L 63 with
// linear interpolation exactly as the host rows read it.

__kernel void extractLUT(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         read_only image2d_t table, int4 tableDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float position = fmin(fmax(luminance(readPixel(src, srcDod, p)), 0.0f), 1.0f) * 63.0f;
    int k = (int)position;
    float v;
    if (k >= 63) {
        v = readPixel(table, tableDod, (int2)(63, 0)).x;
    } else {
        float a = readPixel(table, tableDod, (int2)(k, 0)).x;
        float b = readPixel(table, tableDod, (int2)(k + 1, 0)).x;
        v = a + (b - a) * (position - (float)k);
    }
    writePixel(dst, dstDod, p, (float4)(v));
}
