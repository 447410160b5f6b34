// Program "guidedFilter": the element-wise steps of the guided filter building block on OpenCL.
// The operator chains them with box means (program "channelBoxBlur") into the same computation,
// step for step and in the same arithmetic order, as the CPU routine fxx::guidedFilter.
//
// Every kernel runs over the region given as argument 0, one work item per pixel; the destination
// follows with its data box, then each source with its data box, then the scalars. Images are
// read at (pixel - data box origin); a read outside a data box gives zero (kBorder), and a
// one-channel image reads as its value in all four components and keeps the first one written.

__kernel void copyLuma(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, (float4)(luminance(readPixel(src, srcDod, p))));
}

// One axis of the bilinear taps of the CPU scaler: the position pulled into reach of [e0, e1),
// its floor and the next index clamped into it, weights 1 - f and f.
void taps(float u, int e0, int e1, int* k0, int* k1, float* w1) {
    float lo = (float)e0 - 4.0f, hi = (float)e1 + 4.0f;
    u = !(u >= lo) ? lo : (u > hi ? hi : u);
    float fl = floor(u);
    int i = (int)fl;
    *k0 = clamp(i, e0, e1 - 1);
    *k1 = clamp(i + 1, e0, e1 - 1);
    *w1 = u - fl;
}

// dst(p) = the bilinear sample of src at (p.x scale.x, p.y scale.y): reduction and enlargement of
// the coefficient grid alike.
__kernel void resampleImage(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                            float2 scale) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    int x0, x1, y0, y1;
    float fx, fy;
    taps((float)p.x * scale.x, srcDod.x, srcDod.z, &x0, &x1, &fx);
    taps((float)p.y * scale.y, srcDod.y, srcDod.w, &y0, &y1, &fy);
    float wx0 = 1.0f - fx, wy0 = 1.0f - fy;
    float4 s = (wx0 * wy0) * readPixel(src, srcDod, (int2)(x0, y0));
    s = s + (fx * wy0) * readPixel(src, srcDod, (int2)(x1, y0));
    s = s + (wx0 * fy) * readPixel(src, srcDod, (int2)(x0, y1));
    s = s + (fx * fy) * readPixel(src, srcDod, (int2)(x1, y1));
    writePixel(dst, dstDod, p, s);
}

// The first three components into three one-channel images.
__kernel void splitChannels(int4 roi, write_only image2d_t r, int4 rDod, write_only image2d_t g, int4 gDod,
                            write_only image2d_t b, int4 bDod, read_only image2d_t src, int4 srcDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    writePixel(r, rDod, p, v.xxxx);
    writePixel(g, gDod, p, v.yyyy);
    writePixel(b, bDod, p, v.zzzz);
}

__kernel void extractChannel(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                             int channel) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float c = channel == 0 ? v.x : channel == 1 ? v.y : channel == 2 ? v.z : v.w;
    writePixel(dst, dstDod, p, (float4)(c));
}

// Four one-channel results as the four components of dst.
__kernel void mergeChannels(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t q0, int4 q0Dod,
                            read_only image2d_t q1, int4 q1Dod, read_only image2d_t q2, int4 q2Dod,
                            read_only image2d_t q3, int4 q3Dod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p,
               (float4)(readPixel(q0, q0Dod, p).x, readPixel(q1, q1Dod, p).x, readPixel(q2, q2Dod, p).x,
                        readPixel(q3, q3Dod, p).x));
}

// a b
__kernel void multiplyImages(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t a, int4 aDod,
                             read_only image2d_t b, int4 bDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, readPixel(a, aDod, p) * readPixel(b, bDod, p));
}

// a / (b + e)
__kernel void divideImages(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t a, int4 aDod,
                           read_only image2d_t b, int4 bDod, float e) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, readPixel(a, aDod, p) / (readPixel(b, bDod, p) + e));
}

// (a - b c) + v
__kernel void subtractMultiplyImagesPlusVal(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t a,
                                            int4 aDod, read_only image2d_t b, int4 bDod, read_only image2d_t c,
                                            int4 cDod, float v) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, (readPixel(a, aDod, p) - readPixel(b, bDod, p) * readPixel(c, cDod, p)) + v);
}

// a + b c
__kernel void addMultiplyImages(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t a, int4 aDod,
                                read_only image2d_t b, int4 bDod, read_only image2d_t c, int4 cDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, readPixel(a, aDod, p) + readPixel(b, bDod, p) * readPixel(c, cDod, p));
}

// a b - c d
__kernel void subtractMultipliedImages(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t a,
                                       int4 aDod, read_only image2d_t b, int4 bDod, read_only image2d_t c, int4 cDod,
                                       read_only image2d_t d, int4 dDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p,
               readPixel(a, aDod, p) * readPixel(b, bDod, p) - readPixel(c, cDod, p) * readPixel(d, dDod, p));
}

// (a b + c d) + e f
__kernel void addMultipliedImages(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t a, int4 aDod,
                                  read_only image2d_t b, int4 bDod, read_only image2d_t c, int4 cDod,
                                  read_only image2d_t d, int4 dDod, read_only image2d_t e, int4 eDod,
                                  read_only image2d_t f, int4 fDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(a, aDod, p) * readPixel(b, bDod, p) + readPixel(c, cDod, p) * readPixel(d, dDod, p);
    writePixel(dst, dstDod, p, v + readPixel(e, eDod, p) * readPixel(f, fDod, p));
}

// ((s1 - s2 s3) - s4 s5) - s6 s7
__kernel void math1m2t3m4t5m6t7(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t s1, int4 d1,
                                read_only image2d_t s2, int4 d2, read_only image2d_t s3, int4 d3,
                                read_only image2d_t s4, int4 d4, read_only image2d_t s5, int4 d5,
                                read_only image2d_t s6, int4 d6, read_only image2d_t s7, int4 d7) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(s1, d1, p) - readPixel(s2, d2, p) * readPixel(s3, d3, p);
    v = v - readPixel(s4, d4, p) * readPixel(s5, d5, p);
    writePixel(dst, dstDod, p, v - readPixel(s6, d6, p) * readPixel(s7, d7, p));
}

// ((s1 + s2 s3) + s4 s5) + s6 s7
__kernel void math1p2t3p4t5p6t7(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t s1, int4 d1,
                                read_only image2d_t s2, int4 d2, read_only image2d_t s3, int4 d3,
                                read_only image2d_t s4, int4 d4, read_only image2d_t s5, int4 d5,
                                read_only image2d_t s6, int4 d6, read_only image2d_t s7, int4 d7) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(s1, d1, p) + readPixel(s2, d2, p) * readPixel(s3, d3, p);
    v = v + readPixel(s4, d4, p) * readPixel(s5, d5, p);
    writePixel(dst, dstDod, p, v + readPixel(s6, d6, p) * readPixel(s7, d7, p));
}

// ---- the edge cleaner's two steps (effects/keyer/edgeCleaner.cpp: the same arithmetic) ----
// Both read their images with kEdge: a position outside an image's data box reads its nearest edge
// pixel. Results go to every channel of dst.

// The bias-based gain curve: g = 0.5 leaves t as it is, smaller values steepen it around 0.5.
float gainCurve(float t, float g) {
    g = fmin(g, 0.9999f);
    if (t < 0.5f) return t * g / (1.0f - 2.0f * t - g + 4.0f * t * g);
    float q = 1.0f - 2.0f * g - 2.0f * t + 3.0f * t * g;
    return q / (q + t * g - g);
}

// dst = O + strength (gain(G, gainVal) limited to 0 to 1 - O), G the filtered alpha (src).
__kernel void modulateAlpha(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                            read_only image2d_t originalAlpha, int4 originalAlphaDod, float strength, float gainVal) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float g = readPixelWith(src, srcDod, p, kEdge).x;
    float o = readPixelWith(originalAlpha, originalAlphaDod, p, kEdge).x;
    float c = fmin(fmax(gainCurve(g, gainVal), 0.0f), 1.0f);
    writePixel(dst, dstDod, p, (float4)(o + strength * (c - o)));
}

// dst = a^3 (1 - m) + m sqrt(a), a the current alpha, m the larger of its neighbours' alphas.
__kernel void combineAlpha(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src1, int4 src1Dod,
                           read_only image2d_t src2, int4 src2Dod, read_only image2d_t src3, int4 src3Dod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float a = readPixelWith(src1, src1Dod, p, kEdge).x;
    float m = fmax(readPixelWith(src2, src2Dod, p, kEdge).x, readPixelWith(src3, src3Dod, p, kEdge).x);
    writePixel(dst, dstDod, p, (float4)(a * a * a * (1.0f - m) + m * sqrt(a)));
}
