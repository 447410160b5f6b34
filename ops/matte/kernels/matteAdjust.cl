// Program "matteAdjust": the levels, erode and dilate steps of "matteAdjust"
// (ops/matte/matteAdjust.cpp). Mattes are read through their alpha (a one-channel matte's value).

// x < k gives 0, x > t gives 1, else (x - k) / (t - k) (1 where t = k); times o; 1 minus that when
// inverting. `neutral` copies the value (a picture with more channels becoming a matte).
__kernel void levels(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                     float o, float k, float t, int invert, int neutral) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float x = readPixel(src, srcDod, pos).w;
    float v = x;
    if (!neutral) {
        v = x < k ? 0.0f : x > t ? 1.0f : t > k ? (x - k) / (t - k) : 1.0f;
        v *= o;
        if (invert) v = 1.0f - v;
    }
    writePixel(dst, dstDod, pos, (float4)(v));
}

// One pass of a shrink along `step` ((1, 0) rows, (0, 1) columns): the minimum of the taps within
// +/- half; with f < 1 the taps at -/+ n replace the running minimum m only when below f m (the
// near one before the inner window, the far one after). Pixels outside the source's data read 0.
__kernel void erode(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                    int n, int half_, float f, int2 step) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float m = readPixel(src, srcDod, pos).w;
    bool partial = f < 1.0f;
    if (partial) {
        float v = readPixel(src, srcDod, pos - step * n).w;
        if (v < f * m) m = v;
    }
    for (int i = -half_; i <= half_; ++i) m = fmin(m, readPixel(src, srcDod, pos + step * i).w);
    if (partial) {
        float v = readPixel(src, srcDod, pos + step * n).w;
        if (v < f * m) m = v;
    }
    writePixel(dst, dstDod, pos, (float4)(m));
}

// One pass of a grow over the span [span.x, span.y) of the axis (the grow's own box): the maximum
// of the centre, the taps within +/- half that lie in the span and f times the taps at -/+ n, held
// to the span. With f < 1 the window is cut one pixel inside the span, so the span's end pixels
// count with weight f, as the cut ends of the window (fxx::Morphology's dilation).
__kernel void dilate(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                     int n, int half_, float f, int2 step, int2 span) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    int a = pos.x * step.x + pos.y * step.y;
    bool partial = f < 1.0f;
    int lo = partial ? span.x + 1 : span.x, hi = partial ? span.y - 1 : span.y;
    float m = readPixel(src, srcDod, pos).w;
    for (int i = max(-half_, lo - a); i <= min(half_, hi - 1 - a); ++i) m = fmax(m, readPixel(src, srcDod, pos + step * i).w);
    if (partial) {
        int near = clamp(a - n, span.x, span.y - 1), far = clamp(a + n, span.x, span.y - 1);
        m = fmax(m, fmax(f * readPixel(src, srcDod, pos + step * (near - a)).w, f * readPixel(src, srcDod, pos + step * (far - a)).w));
    }
    writePixel(dst, dstDod, pos, (float4)(m));
}
