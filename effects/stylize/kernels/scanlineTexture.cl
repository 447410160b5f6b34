// The kernels of "scanlineTexture" (effects/stylize/scanlineTexture.cpp holds the rules and the
// CPU rows that mirror them: one rule on both engines).

// One colour's line in a pattern one period high: full strength on the line's centre row, eased
// by the softness to nothing at half the thickness; a line near the top or bottom wraps.
__kernel void renderSingleChannel(int4 region, write_only image2d_t dst, int4 dstDod, float h0, float yc, float halfThick,
                                  float q, float m, float4 colour) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float y = (float)p.y;
    float d = fabs(yc - y), d0 = fabs(yc - (y + h0));
    float4 v = (float4)(0.0f);
    if (d < halfThick || d0 < halfThick) {
        float ratio = 1.0f - fmin(d, d0) / halfThick;
        float x = clamp(ratio / q, 0.0f, 1.0f);
        v = (float4)(colour.xyz, x * x * (3.0f - 2.0f * x) * m * colour.w);
    }
    writePixel(dst, dstDod, p, v);
}

// The three lines as one pattern: each colour at its line's strength, alpha their mean.
__kernel void composite(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t r, int4 rDod,
                        read_only image2d_t g, int4 gDod, read_only image2d_t b, int4 bDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 cr = readPixel(r, rDod, p), cg = readPixel(g, gDod, p), cb = readPixel(b, bDod, p);
    writePixel(dst, dstDod, p, (float4)(cr.x * cr.w, cg.y * cg.w, cb.z * cb.w, fmin((cr.w + cg.w + cb.w) / 3.0f, 1.0f)));
}

float scanlineCatrom(float x) {
    float w = 0.0f;
    if (x >= -1.0f && x < 0.0f) w = 0.5f * (2.0f + x * x * (-5.0f - 3.0f * x));
    else if (x >= 0.0f && x <= 1.0f) w = 0.5f * (2.0f + x * x * (-5.0f + 3.0f * x));
    else if (x >= -2.0f && x < -1.0f) w = 0.5f * (4.0f + x * (8.0f + x * (5.0f + x)));
    else if (x > 1.0f && x <= 2.0f) w = 0.5f * (4.0f + x * (-8.0f + x * (5.0f - x)));
    return clamp(w, 0.0f, 1.0f);
}

int scanlineWrap(int v, int n) {
    int r = v % n;
    return r < 0 ? r + n : r;
}

// The pattern mapped over the region: turned about the frame's centre (m = the matrix's first two
// rows, (m0, m4, m12) and (m1, m5, m13)), scrolled by ystart, repeated every sizeQ rows and
// sampled with Catmull-Rom taps that wrap around the pattern (the layer weights it by the input's
// alpha, once).
__kernel void renderScanlines(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t pat, int4 patDod,
                              read_only image2d_t src, int4 srcDod, float sizeQ, float8 m, float ystart, float yscale,
                              int taps) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float x = (float)p.x, y = (float)p.y + ystart;
    float xs = m.s0 * x + m.s1 * y + m.s2;
    float yr = m.s3 * x + m.s4 * y + m.s5;
    float v = fmod(yr, sizeQ);
    float ys = (v - 0.5f * sizeQ) * yscale + 0.5f * sizeQ;
    int w = patDod.z - patDod.x, h = patDod.w - patDod.y;
    int px = (int)xs, py = (int)ys;
    float4 sum = (float4)(0.0f);
    float total = 0.0f;
    for (int j = 0; j < taps; ++j) {
        int row = py - taps / 2 + j;
        float wy = scanlineCatrom((float)row - ys);
        if (wy == 0.0f) continue;
        for (int i = 0; i < taps; ++i) {
            int col = px - taps / 2 + i;
            float wx = scanlineCatrom((float)col - xs);
            if (wx == 0.0f) continue;
            float wt = wy * wx;
            int2 at = patDod.xy + (int2)(scanlineWrap(col, w), scanlineWrap(row, h));
            sum += wt * readPixel(pat, patDod, at);
            total += wt;
        }
    }
    float4 s = total != 0.0f ? sum / total
                             : readPixel(pat, patDod, patDod.xy + (int2)(scanlineWrap(px, w), scanlineWrap(py, h)));
    writePixel(dst, dstDod, p, s);
}

// The layer: the lines darken the input's colour (or, with apply mode "None", stand alone as
// inverted colour at their own strength); the line strength is weighted by the input's alpha.
__kernel void revertScanlines(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                              int4 srcDod, read_only image2d_t sc, int4 scDod, int mode) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 i = readPixel(src, srcDod, p);
    float4 s = readPixel(sc, scDod, p) * i.w;
    float4 o = mode != 0 ? (float4)(i.x * (1.0f - s.x), i.y * (1.0f - s.y), i.z * (1.0f - s.z), s.w)
                         : (float4)(1.0f - s.x, 1.0f - s.y, 1.0f - s.z, s.w);
    writePixel(dst, dstDod, p, o);
}

// Moving colour specks: a hash of the pixel's noise-shifted column, its row and the seed picks
// one of eight colours (bits: red, green, blue) at a strength set by the noise map.
__kernel void addNoise(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                       read_only image2d_t noise, int4 noiseDod, float ns, float amount, float speed, int mono) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    int seed = (int)(speed + ns * 10.0f);
    int hw = (region.z - region.x) >> 1, hh = (region.w - region.y) >> 1;
    float4 c = readPixel(src, srcDod, p);
    int nm = (int)ns;
    int rows = max((int)round(0.01f * ns), 1);
    int y1 = min((p.y - hh + rows) / rows + hh, noiseDod.w - 1);  // held inside the map
    float nv = readPixel(noise, noiseDod, (int2)(p.x, y1)).x;
    int xs = p.x - hw;
    xs = xs < 0 ? xs - (nm >> 1) : xs + (nm >> 1);
    int shift = (int)(nv * ns);
    int xi = (shift + xs) / nm + hw;
    float strength = amount * fabs(nv) * 5.0f;
    int h = (int)((uint)(xi - 10000) * (uint)(y1 + 100000) + (uint)seed);
    h = (h ^ 61) ^ (h >> 16);
    h = (int)((uint)h * 9u);
    h = h ^ (h >> 4);
    h = (int)((uint)h * 0x27d4eb2du);
    h = h ^ (h >> 15);
    float3 n = (float3)((h & 1) ? strength : 0.0f, (h & 2) ? strength : 0.0f, (h & 4) ? strength : 0.0f);
    if (mono) n = (float3)(0.299f * n.x + 0.587f * n.y + 0.114f * n.z);
    writePixel(dst, dstDod, p, (float4)(clamp(c.xyz + n, 0.0f, 1.0f), c.w));
}
