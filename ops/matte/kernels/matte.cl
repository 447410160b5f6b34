// Program "matte": the kernels of the matte building blocks (ops/matte/, and "matteBlend" in
// ops/composite/). Mattes are one-channel images, read as their value in all four components.
//
// invert, brightness: per-pixel maps of every component, so a two-channel image maps both of its
// channels.

// 1 - v.
__kernel void invert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, 1.0f - readPixel(src, srcDod, p));
}

// v x scale, clamped to [0, 1].
__kernel void brightness(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float scale) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, clamp(readPixel(src, srcDod, p) * scale, 0.0f, 1.0f));
}

// "matteBlend" (ops/composite/matteBlend.cpp): the seven modes on the alphas of two mattes (a
// one-channel matte's value), the foreground scaled by a, clamped to [0, 1] and written to every
// component. A matte reads as 0 outside its data box.
enum BlendMode { kBlend_Add, kBlend_Subtract, kBlend_Multiply, kBlend_Screen, kBlend_XOR, kBlend_Min, kBlend_Max };

__kernel void blend(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                    write_only image2d_t dst, int4 dstDod, int mode, float a) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float f = readPixel(fg, fgDod, p).w, b = readPixel(bg, bgDod, p).w;
    float v;
    switch (mode) {
    case kBlend_Add: v = f * a + b; break;
    case kBlend_Subtract: v = b - f * a; break;
    case kBlend_Multiply: v = f * b * a + b * (1.0f - a); break;
    case kBlend_Screen: v = f * a + b - f * a * b; break;
    case kBlend_XOR: v = b + f * a - 2.0f * f * a * b; break;
    case kBlend_Min: v = fmin(f * a, b); break;
    case kBlend_Max: v = fmax(f * a, b); break;
    default: v = f * a + b; break;
    }
    writePixel(dst, dstDod, p, (float4)(clamp(v, 0.0f, 1.0f)));
}

// ---- extract (ops/matte/extract.cpp) ----

// The hue as a fraction of the circle and the saturation; the hue is 0 where the saturation is.
float2 extractHueSaturation(float4 p) {
    float mx = fmax(fmax(p.x, p.y), p.z);
    float mn = fmin(fmin(p.x, p.y), p.z);
    float d = mx - mn;
    float s = mx != 0.0f ? d / mx : 0.0f;
    if (s == 0.0f) return (float2)(0.0f);
    float k = 1.0f / d;
    float rc = (mx - p.x) * k, gc = (mx - p.y) * k, bc = (mx - p.z) * k;
    float h = (p.x == mx ? bc - gc : p.y == mx ? 2.0f + rc - bc : 4.0f + gc - rc) * (1.0f / 6.0f);
    return (float2)(h < 0.0f ? h + 1.0f : h, s);
}

float extractChannel(float4 p, int mode) {
    switch (mode) {
    case 0: return luminance(p);
    case 2: return extractHueSaturation(p).y;
    case 3: return (p.x + p.y + p.z) / 3.0f;
    case 4: return p.x;
    case 5: return p.y;
    case 6: return p.z;
    case 7: return (p.y + p.z) * 0.5f;
    case 8: return (p.x + p.z) * 0.5f;
    case 9: return (p.x + p.y) * 0.5f;
    case 10: return p.w;
    default: return 0.0f;
    }
}

float extractMatte(float4 p, float position, float range, int mode, bool linear) {
    if (mode == 1) {
        float2 hs = extractHueSaturation(p);
        if (hs.y == 0.0f) return 0.0f;
        if (linear) return clamp(hs.x * hs.y, 0.0f, 1.0f);
        float q = position > 0.5f ? position - 1.0f : position;
        float w = range * 0.5f;
        return clamp(hs.y * (smhCurve(q, w, hs.x) + smhCurve(q + 1.0f, w, hs.x)), 0.0f, 1.0f);
    }
    float v = extractChannel(p, mode);
    return clamp(linear ? v : smhCurve(position, range, v), 0.0f, 1.0f);
}

// The matte m of a measure (mode) through the window at (position, range) unless linear, as
// (r m, g m, b m, m) when premultiplying, else (r, g, b, m) for the channel mask 15, else m in
// every channel.
__kernel void extract(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                      float position, float range, int mode, int premultiply, int linear, int channelMask) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float m = extractMatte(p, position, range, mode, linear != 0);
    float4 out = premultiply ? (float4)(p.xyz * m, m) : channelMask == 15 ? (float4)(p.xyz, m) : (float4)(m);
    writePixel(dst, dstDod, pos, out);
}

// ---- matteAdjust (ops/matte/matteAdjust.cpp) ----

// x < k gives 0, x > t gives 1, else (x - k) / (t - k) (1 where t = k); times o; 1 minus that when
// inverting.
__kernel void adjust(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                     float o, float k, float t, int invert) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float x = readPixel(src, srcDod, pos).w;
    float v = (x < k ? 0.0f : x > t ? 1.0f : t > k ? (x - k) / (t - k) : 1.0f) * o;
    writePixel(dst, dstDod, pos, (float4)(invert ? 1.0f - v : v));
}

// The taps of a radius r (positive, at most fxx::Morphology's limit): the outermost at n = ceil(r)
// weighing f = r - n + 1, the inner window +/- half.
int3 morphologyTaps(float r, float* f) {
    int n = (int)ceil(r);
    float w = r - (float)n + 1.0f;
    if (!(w > 0.0f) || w > 1.0f) w = 1.0f;
    *f = w;
    return (int3)(n, w < 1.0f ? n - 1 : n, 0);
}

// One pass of a shrink by r along `step` ((1, 0) rows, (0, 1) columns): the minimum of the taps
// within +/- half; with f < 1 the taps at -/+ n replace the running minimum m only when below f m
// (the near one before the inner window, the far one after). Pixels outside the source's data
// read 0.
__kernel void erode(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                    float r, uint2 step) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float f;
    int3 taps = morphologyTaps(r, &f);
    int2 s = convert_int2(step);
    float m = readPixel(src, srcDod, pos).w;
    bool partial = f < 1.0f;
    if (partial) {
        float v = readPixel(src, srcDod, pos - s * taps.x).w;
        if (v < f * m) m = v;
    }
    for (int i = -taps.y; i <= taps.y; ++i) m = fmin(m, readPixel(src, srcDod, pos + s * i).w);
    if (partial) {
        float v = readPixel(src, srcDod, pos + s * taps.x).w;
        if (v < f * m) m = v;
    }
    writePixel(dst, dstDod, pos, (float4)(m));
}

// One pass of a grow by r over the span [span.x, span.y) of the axis (the grow's own box): the
// maximum of the centre, the taps within +/- half that lie in the span and f times the taps at
// -/+ n, held to the span. With f < 1 the window is cut one pixel inside the span, so the span's
// end pixels count with weight f, as the cut ends of the window (fxx::Morphology's dilation).
__kernel void dilate(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                     float r, uint2 step, int2 span) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float f;
    int3 taps = morphologyTaps(r, &f);
    int2 s = convert_int2(step);
    int a = pos.x * s.x + pos.y * s.y;
    bool partial = f < 1.0f;
    int lo = partial ? span.x + 1 : span.x, hi = partial ? span.y - 1 : span.y;
    float m = readPixel(src, srcDod, pos).w;
    for (int i = max(-taps.y, lo - a); i <= min(taps.y, hi - 1 - a); ++i) m = fmax(m, readPixel(src, srcDod, pos + s * i).w);
    if (partial) {
        int near = clamp(a - taps.x, span.x, span.y - 1), far = clamp(a + taps.x, span.x, span.y - 1);
        m = fmax(m, fmax(f * readPixel(src, srcDod, pos + s * (near - a)).w, f * readPixel(src, srcDod, pos + s * (far - a)).w));
    }
    writePixel(dst, dstDod, pos, (float4)(m));
}

// ---- makeEdge (ops/matte/makeEdge.cpp) ----

// 1 - 2 |0.5 - a| of a softened matte's alpha, clamped to [0, 1].
__kernel void makeEdge(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float a = readPixel(src, srcDod, pos).w;
    writePixel(dst, dstDod, pos, (float4)(clamp(1.0f - 2.0f * fabs(0.5f - a), 0.0f, 1.0f)));
}

// ---- alphaPost (ops/matte/alphaPost.cpp) ----

// The source composited over the input, over = S + I (1 - S.a), mixed back with the input by u:
// u over + (1 - u) I, every channel; a is declared and unused. Outside a data box a picture reads
// (0, 0, 0, 0).
__kernel void alpha_post(int4 region, read_only image2d_t input, int4 inputDod, read_only image2d_t source,
                         int4 sourceDod, write_only image2d_t dst, int4 dstDod, float a, float u) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 i = readPixel(input, inputDod, pos), s = readPixel(source, sourceDod, pos);
    float4 over = s + i * (1.0f - s.w);
    writePixel(dst, dstDod, pos, over * u + i * (1.0f - u));
}
