// Shared source "colorCurves" (named by program "color"'s "// uses: colorCurves.cl" line): the
// "curves" of effects/filmstyle/curves.cpp.

// curves (effects/filmstyle/curves.cpp holds the host version and the definition): each colour
// channel through its table of `length` entries (red, green, blue one after the other in `tables`),
// linear between entries, continued outside 0..1 by one table step per unit; alpha kept.
float curvesLookup(__global const float* t, int n, float x) {
    if (x < 0.0f) return t[0] - (t[0] - t[1]) * x;
    if (x > 1.0f) return t[n - 2] + (t[n - 1] - t[n - 2]) * x;
    float u = (float)(n - 1) * x;
    int i = (int)u;
    if (i >= n - 1) return t[n - 1];
    float f = u - (float)i;
    return t[i] + (t[i + 1] - t[i]) * f;
}

__kernel void curves(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                     __global const float* tables, int length) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float4 o = (float4)(curvesLookup(tables, length, p.x), curvesLookup(tables + length, length, p.y),
                        curvesLookup(tables + 2 * length, length, p.z), p.w);
    writePixel(dst, dstDod, pos, o);
}
