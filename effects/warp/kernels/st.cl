// Program "st": the ST Map effect's remap (effects/warp/stMap.cpp holds the rule and its CPU twin).
// mapShift: where the map stands relative to its own data box (a small external map is centred on
// the layer); the map reads transparent outside its data.

int stAxis(int v, int lo, int n, int mode, bool* inside) {
    if (v >= lo && v < lo + n) return v;
    if (mode == 0) {
        *inside = false;
        return lo;
    }
    if (mode == 1) return clamp(v, lo, lo + n - 1);
    if (mode == 2) {
        int q = (v - lo) % (2 * n);
        if (q < 0) q += 2 * n;
        return lo + (q >= n ? 2 * n - 1 - q : q);
    }
    int q = (v - lo) % n;
    if (q < 0) q += n;
    return lo + q;
}

float4 stTap(read_only image2d_t src, int4 srcDod, int4 crop, int mode, int mask, int x, int y) {
    bool inside = true;
    int px = stAxis(x, crop.x, crop.z - crop.x, mode, &inside);
    int py = stAxis(y, crop.y, crop.w - crop.y, mode, &inside);
    if (!inside) return (float4)(0.0f);
    float4 v = readPixel(src, srcDod, (int2)(px, py));
    if (mask == 14) v.w = 1.0f;
    return v;
}

float4 stFinish(float4 v, float mapAlpha) {
    if (v.w < 0.0001f) return (float4)(0.0f);
    return (float4)(v.xyz / v.w, v.w * mapAlpha);
}

__kernel void map_bilinear(int4 roi, read_only image2d_t map, int4 mapDod, read_only image2d_t src, int4 srcDod,
                           write_only image2d_t dst, int4 dstDod, int4 crop, int mode, int mask, float2 mapShift) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 m = readPixel(map, mapDod, pos - convert_int2(mapShift));
    float sx = m.x * (float)(crop.z - crop.x) + (float)crop.x;
    float sy = (1.0f - m.y) * (float)(crop.w - crop.y) + (float)crop.y;
    float fx0 = floor(sx), fy0 = floor(sy);
    float fx = sx - fx0, fy = sy - fy0;
    int ix = (int)fx0, iy = (int)fy0;
    float4 v = stTap(src, srcDod, crop, mode, mask, ix, iy) * (1.0f - fx) * (1.0f - fy) +
               stTap(src, srcDod, crop, mode, mask, ix + 1, iy) * fx * (1.0f - fy) +
               stTap(src, srcDod, crop, mode, mask, ix, iy + 1) * (1.0f - fx) * fy +
               stTap(src, srcDod, crop, mode, mask, ix + 1, iy + 1) * fx * fy;
    writePixel(dst, dstDod, pos, stFinish(v, m.w));
}

float4 stWeights(float t) {
    return (float4)(((2.0f - t) * t - 1.0f) * t, (3.0f * t - 5.0f) * t * t + 2.0f, ((4.0f - 3.0f * t) * t + 1.0f) * t, (t - 1.0f) * t * t);
}

__kernel void map_bicubic(int4 roi, read_only image2d_t map, int4 mapDod, read_only image2d_t src, int4 srcDod,
                          write_only image2d_t dst, int4 dstDod, int4 crop, int mode, int mask, float2 mapShift) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 m = readPixel(map, mapDod, pos - convert_int2(mapShift));
    float sx = m.x * (float)(crop.z - crop.x) + (float)crop.x;
    float sy = (1.0f - m.y) * (float)(crop.w - crop.y) + (float)crop.y;
    float fx0 = floor(sx), fy0 = floor(sy);
    float4 wx = stWeights(sx - fx0), wy = stWeights(sy - fy0);
    int ix = (int)fx0, iy = (int)fy0;
    float4 v = (float4)(0.0f);
    for (int j = 0; j < 4; ++j) {
        float4 row = wx.x * stTap(src, srcDod, crop, mode, mask, ix - 1, iy + j - 1) +
                     wx.y * stTap(src, srcDod, crop, mode, mask, ix, iy + j - 1) +
                     wx.z * stTap(src, srcDod, crop, mode, mask, ix + 1, iy + j - 1) +
                     wx.w * stTap(src, srcDod, crop, mode, mask, ix + 2, iy + j - 1);
        float wj = j == 0 ? wy.x : (j == 1 ? wy.y : (j == 2 ? wy.z : wy.w));
        v += wj * row;
    }
    writePixel(dst, dstDod, pos, stFinish(0.25f * v, m.w));
}
