// Program "ostrel": small kernels that several building-block folders share. Each runs over the
// region (argument 0) and addresses images by their data boxes, as the prelude says.
//
// flip, flop (ops/geometry/Mirror.h): output pixel p of the region takes the input pixel mirrored
// about the centre of the domain `dod`: row dod.y + dod.w - 1 - p.y (flip) or column
// dod.x + dod.z - 1 - p.x (flop); zero where the input has no pixel.

__kernel void flip(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, int4 dod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, (int2)(p.x, dod.y + dod.w - 1 - p.y)));
}

__kernel void flop(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, int4 dod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, (int2)(dod.x + dod.z - 1 - p.x, p.y)));
}

// color (ops/colour/color.cpp): one colour over the region.
__kernel void color(int4 region, write_only image2d_t dst, int4 dstDod, float4 colour) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, colour);
}

// colorBars (ops/colour/colorBars.cpp, which holds the host version and the layout): the bar
// levels in percent at reference column u and row v of the 1920 x 1080 grid.
float3 barLevels(long u, long v, float intensity) {
    float3 l;
    if (v >= 450) {
        if (u < 240) l = (float3)(40.0f, 40.0f, 40.0f);
        else if (u <= 445) l = (float3)(75.0f, 75.0f, 75.0f);
        else if (u <= 651) l = (float3)(75.0f, 75.0f, 0.0f);
        else if (u <= 857) l = (float3)(0.0f, 75.0f, 75.0f);
        else if (u <= 1061) l = (float3)(0.0f, 75.0f, 0.0f);
        else if (u <= 1267) l = (float3)(75.0f, 0.0f, 75.0f);
        else if (u <= 1473) l = (float3)(75.0f, 0.0f, 0.0f);
        else if (u <= 1679) l = (float3)(0.0f, 0.0f, 75.0f);
        else l = (float3)(40.0f, 40.0f, 40.0f);
        if (intensity != 75.0f) l = l * (intensity / 75.0f);
    } else if (v >= 360) {
        if (u < 240) l = (float3)(0.0f, 100.0f, 100.0f);
        else if (u <= 445) l = (float3)(100.0f, 100.0f, 100.0f);
        else if (u <= 1679) l = (float3)(75.0f, 75.0f, 75.0f);
        else l = (float3)(0.0f, 0.0f, 100.0f);
    } else if (v >= 270) {
        if (u < 240) l = (float3)(100.0f, 100.0f, 0.0f);
        else if (u <= 445) l = (float3)(0.0f, 0.0f, 0.0f);
        else if (u <= 1473) l = (float3)((float)((int)(u - 446) * 100) / 1028.0f);
        else if (u <= 1679) l = (float3)(100.0f, 100.0f, 100.0f);
        else l = (float3)(100.0f, 0.0f, 0.0f);
    } else {
        float k;
        if (u < 240) k = 15.0f;
        else if (u <= 547) k = 0.0f;
        else if (u <= 959) k = 100.0f;
        else if (u <= 1129) k = 0.0f;
        else if (u <= 1197) k = -2.0f;
        else if (u <= 1267) k = 0.0f;
        else if (u <= 1335) k = 2.0f;
        else if (u <= 1405) k = 0.0f;
        else if (u <= 1473) k = 4.0f;
        else if (u <= 1679) k = 0.0f;
        else k = 15.0f;
        l = (float3)(k);
    }
    return l;
}

__kernel void colorBars(int4 region, write_only image2d_t dst, int4 dstDod, int2 frame, float intensity, float alpha,
                        int outputIRE, int flip) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    long r = flip ? (long)frame.y - 1 - p.y : (long)p.y;
    long u = (long)p.x * 1920 / frame.x;
    long v = r * 1080 / frame.y;
    float3 l = barLevels(u, v, intensity) / 100.0f;
    if (!outputIRE) l = l * 0.85546875f + 0.0625f;
    writePixel(dst, dstDod, p, (float4)(l, alpha));
}

// differenceMatte (ops/matte/differenceMatte.cpp): the foreground's colour with the matte
// clamp(gain d^2 - negOffset, 0, 1) as alpha, d^2 the squared RGB distance to the background.
__kernel void differenceMatte(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                              write_only image2d_t dst, int4 dstDod, float gain, float negOffset) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 f = readPixel(fg, fgDod, p);
    float4 b = readPixel(bg, bgDod, p);
    float dr = b.x - f.x, dg = b.y - f.y, db = b.z - f.z;
    float d2 = dr * dr + dg * dg + db * db;
    writePixel(dst, dstDod, p, (float4)(f.xyz, clamp(gain * d2 - negOffset, 0.0f, 1.0f)));
}

// median3x3 ("despeckle", ops/filter/despeckle.cpp): each channel's median of the 3 x 3
// neighbourhood, neighbours outside the source's data box repeating its nearest pixel, by the
// same exchange network as the CPU rows.
void ostrelSort(float4* a, float4* b) {
    float4 lo = fmin(*a, *b), hi = fmax(*a, *b);
    *a = lo;
    *b = hi;
}

__kernel void median3x3(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) v[3 * j + i] = readPixelWith(src, srcDod, p + (int2)(i - 1, j - 1), kEdge);
    ostrelSort(&v[1], &v[2]); ostrelSort(&v[4], &v[5]); ostrelSort(&v[7], &v[8]);
    ostrelSort(&v[0], &v[1]); ostrelSort(&v[3], &v[4]); ostrelSort(&v[6], &v[7]);
    ostrelSort(&v[1], &v[2]); ostrelSort(&v[4], &v[5]); ostrelSort(&v[7], &v[8]);
    ostrelSort(&v[0], &v[3]); ostrelSort(&v[5], &v[8]); ostrelSort(&v[4], &v[7]);
    ostrelSort(&v[3], &v[6]); ostrelSort(&v[1], &v[4]); ostrelSort(&v[2], &v[5]);
    ostrelSort(&v[4], &v[7]); ostrelSort(&v[4], &v[2]); ostrelSort(&v[6], &v[4]);
    ostrelSort(&v[4], &v[2]);
    writePixel(dst, dstDod, p, v[4]);
}

// grid (ops/geometry/grid.cpp): 1 on the lines, 0 between. A line starts at every multiple of the
// spacing and is `width` pixels wide towards larger coordinates (mirrored below 0); a spacing of
// 0 leaves only the line through 0.
int onGridLine(int c, int spacing, int width) {
    long a = c < 0 ? -(long)c : (long)c;
    return (spacing > 0 ? a % spacing : a) < width;
}

__kernel void grid(int4 region, write_only image2d_t dst, int4 dstDod, int2 spacing, int2 width) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float v = onGridLine(p.x, spacing.x, width.x) || onGridLine(p.y, spacing.y, width.y) ? 1.0f : 0.0f;
    writePixel(dst, dstDod, p, (float4)(v));
}

// checkerboard (ops/geometry/checkerboard.cpp): the colour on cells of even parity, black on odd
// ones, the alpha always the colour's; a half-intensity plane when a cell has no pixel.
__kernel void checkerboard(int4 region, write_only image2d_t dst, int4 dstDod, int2 cell, float4 colour) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float v = 0.5f;
    if (cell.x > 0 && cell.y > 0) {
        long q = ((long)p.x + 100L * cell.x) / cell.x + ((long)p.y + 100L * cell.y) / cell.y;
        v = (q & 1L) == 0 ? 1.0f : 0.0f;
    }
    writePixel(dst, dstDod, p, (float4)(colour.x * v, colour.y * v, colour.z * v, colour.w));
}
