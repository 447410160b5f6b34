// The tile passes of "mosaic" (effects/stylize/mosaic.cpp holds their definitions): each cell
// the alpha-weighted mean colour (and plain mean alpha) of its samples, one axis at a time, then
// every pixel painted with its cell. Sums run in the order of the CPU rows.

float4 mosaicMean(float4 sum, int count) {
    float m = (float)count;
    float4 v = (float4)(sum.x / m, sum.y / m, sum.z / m, sum.w / m);
    if (v.w > 0.0f) v.xyz = (float3)(v.x / v.w, v.y / v.w, v.z / v.w);
    return v;
}

// One column per cell: cells[2c] the first sample column from the grid's origin, cells[2c + 1]
// how many.
__kernel void pixelateX(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                        __global const int* cells, int2 origin) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    int sy = clamp(origin.y + p.y, srcDod.y, srcDod.w - 1);
    int first = clamp(origin.x + cells[2 * p.x], srcDod.x, srcDod.z - 1);
    int count = min(cells[2 * p.x + 1], srcDod.z - first);
    if (count <= 0) count = 1;
    float4 sum = (float4)(0.0f);
    for (int i = 0; i < count; ++i) {
        float4 v = finiteSample(readPixel(src, srcDod, (int2)(first + i, sy)));  // a bad sample sums as 0
        sum += (float4)(v.x * v.w, v.y * v.w, v.z * v.w, v.w);
    }
    writePixel(dst, dstDod, p, mosaicMean(sum, count));
}

// One row per cell, down the columns of the first pass.
__kernel void pixelateXY(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         __global const int* cells) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    int first = cells[2 * p.y];
    int count = max(cells[2 * p.y + 1], 1);
    float4 sum = (float4)(0.0f);
    for (int i = 0; i < count; ++i) {
        float4 v = finiteSample(readPixel(src, srcDod, (int2)(p.x, first + i)));
        sum += (float4)(v.x * v.w, v.y * v.w, v.z * v.w, v.w);
    }
    writePixel(dst, dstDod, p, mosaicMean(sum, count));
}

// The cell of a position v from the grid's origin along an axis of extent e; axis = (p0, p1,
// centre, grid centre).
int mosaicCell(int v, int e, int4 axis, float tp, int n) {
    if (v < axis.x) return 0;
    if (v >= e - axis.y) return n - 1;
    float q = (float)axis.w + (float)(v - axis.z) / tp;
    return clamp((int)fmin(q, (float)(n - 1)), 0, n - 1);
}

// Every pixel of the region painted with its cell.
__kernel void mosaic(int4 region, read_only image2d_t cells, int4 cellsDod, write_only image2d_t dst, int4 dstDod,
                     int2 origin, int4 extent, int4 px, int4 py, float2 tp) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    int nx = cellsDod.z - cellsDod.x, ny = cellsDod.w - cellsDod.y;
    int cx = mosaicCell(p.x - origin.x, extent.x, px, tp.x, nx);
    int cy = mosaicCell(p.y - origin.y, extent.y, py, tp.y, ny);
    writePixel(dst, dstDod, p, readPixel(cells, cellsDod, (int2)(cx, cy)));
}

// Small colour kernels of this program that other effects run by name (the dissolves laying a
// colour over a picture and holding it in range); not used by the mosaic itself.
//
// Each pixel moved towards a colour by `opacity`, red, green and blue held at 1 at most (no lower
// cap: a negative source stays as it is).
__kernel void compositeWithColor(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst,
                                 int4 dstDod, float4 colour, float opacity) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = (1.0f - opacity) * readPixel(src, srcDod, p) + opacity * colour;
    v.xyz = fmin(v.xyz, (float3)(1.0f));
    writePixel(dst, dstDod, p, v);
}

// Red, green and blue clamped to [0, 1]; alpha as it is.
__kernel void clampColor(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    v.xyz = clamp(v.xyz, 0.0f, 1.0f);
    writePixel(dst, dstDod, p, v);
}

// Reflects a position into [e0, e1): mirrored at each edge, then held inside.
int mosaicReflect(int v, int e0, int e1) {
    if (v < e0) v = 2 * e0 - v;
    if (v >= e1) v = 2 * (e1 - 1) - v;
    return clamp(v, e0, e1 - 1);
}

// The noise pixel of cell q, from the map's origin: one pixel a cell, or the cell scaled to a map
// smaller than the grid; the grid centred on the map.
int mosaicNoisePixel(int q, float ms, int scaled, int extent, int cells) {
    int np = (scaled ? (int)trunc((float)q * ms) : q) + extent / 2 - cells / 2;
    return mosaicReflect(np, 0, extent);
}

// The scramble: every pixel of the picture's box taken from the cell its cell's noise value sends
// it to (mosaic.cpp holds the rule). extent = (width, height, cells across, cells down); px and py
// as for the placement.
__kernel void getScrambledImage(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t noise,
                                int4 noiseDod, write_only image2d_t dst, int4 dstDod, int2 origin, int4 extent,
                                int4 px, int4 py, float2 tp, float range, float across, float2 mapScale) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    int nx = extent.z, ny = extent.w;
    int qx = mosaicCell(p.x - origin.x, extent.x, px, tp.x, nx);
    int qy = mosaicCell(p.y - origin.y, extent.y, py, tp.y, ny);
    int scaled = mapScale.x < 1.0f || mapScale.y < 1.0f;
    int nw = noiseDod.z - noiseDod.x, nh = noiseDod.w - noiseDod.y;
    int2 np = noiseDod.xy + (int2)(mosaicNoisePixel(qx, mapScale.x, scaled, nw, nx),
                                   mosaicNoisePixel(qy, mapScale.y, scaled, nh, ny));
    float v = readPixel(noise, noiseDod, np).x;
    float off = range * range * v * 0.5f;
    float rest = fmod(off, range);
    float down = round((off - rest) / range);
    int dx = (int)round(rest * across), dy = (int)down;
    int scx = mosaicReflect(qx + dx, 0, nx), scy = mosaicReflect(qy + dy, 0, ny);
    int sx = mosaicReflect(p.x + (int)trunc((float)(scx - qx) * tp.x), origin.x, origin.x + extent.x);
    int sy = mosaicReflect(p.y + (int)trunc((float)(scy - qy) * tp.y), origin.y, origin.y + extent.y);
    writePixel(dst, dstDod, p, readPixel(src, srcDod, (int2)(sx, sy)));
}
