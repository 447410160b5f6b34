// Program "erosion": the map-driven erosion of "erosion" (ops/filter/erosion.cpp), the map read as
// transparent black outside its data box.

float erosionValue(float4 m, int channel) {
    float mx = fmax(fmax(m.x, m.y), m.z), mn = fmin(fmin(m.x, m.y), m.z);
    switch (channel) {
    case 0: return m.x;
    case 1: return m.y;
    case 2: return m.z;
    case 3: return m.w;
    case 4: return luminance(m);
    case 6: return mx - mn;
    case 7: return mx != 0.0f ? (mx - mn) / mx : 0.0f;
    case 5: {
        float d = mx - mn;
        if (mx == 0.0f || d == 0.0f) return -1.0f;
        float rc = (mx - m.x) / d, gc = (mx - m.y) / d, bc = (mx - m.z) / d;
        if (m.x != mx && m.y != mx && m.z != mx) return -1.0f;  // NaN
        float h = m.x == mx ? bc - gc : m.y == mx ? 2.0f + rc - bc : 4.0f + gc - rc;
        h *= 60.0f;
        return h < 0.0f ? h + 360.0f : h;
    }
    }
    return 0.0f;
}

__kernel void erosionMap(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t map, int4 mapDod,
                         write_only image2d_t dst, int4 dstDod, int channel, float amount, float smoothness,
                         int inverse) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float v = erosionValue(readPixel(map, mapDod, p), channel);
    float k;
    if (!inverse) k = amount > 0.0f ? smoothRamp(amount * (1.0f - smoothness), amount, v) : 1.0f;
    else k = amount > 0.0f ? 1.0f - smoothRamp((1.0f - amount) * (1.0f - smoothness), amount, v) : 0.0f;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, p) * k);
}
