// The stages of "videoGlitch" (effects/stylize/videoGlitch.cpp holds their definitions).

// A coordinate beyond [lo, hi) by the edge rule: 0 zero (-1), 1 tile, 2 reflect without repeating
// the edge pixel, 3 clamp.
int glitchResolve(int v, int lo, int hi, int mode) {
    if (v >= lo && v < hi) return v;
    int w = hi - lo;
    if (w <= 0) return -1;
    if (mode == 1) return lo + ((v - lo) % w + w) % w;
    if (mode == 2) {
        if (w == 1) return lo;
        int period = 2 * w - 2;
        int t = ((v - lo) % period + period) % period;
        return lo + (t < w ? t : period - t);
    }
    if (mode == 3) return clamp(v, lo, hi - 1);
    return -1;
}

// One full-resolution row of the shift.
typedef struct {
    int active;
    int shift;
    int drop;
    float dropAlpha;
    int sourceY;
} ShiftLine;

// shift: each row of the region from the descriptor of its full-resolution row (y x downY); rows
// outside the frame's lines are copied.
__kernel void shift(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                    __global const ShiftLine* lines, int count, int edgeMode, int downX, int downY) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    int Y = p.y * downY;
    int active = 0, shift = 0, drop = 0, sourceY = p.y;
    float dropAlpha = 1.0f;
    if (Y >= 0 && Y < count) {
        ShiftLine line = lines[Y];
        active = line.active;
        if (active) {
            shift = line.shift;
            drop = line.drop;
            dropAlpha = line.dropAlpha;
            sourceY = line.sourceY / downY;
        }
    }
    int mode = active ? edgeMode : 0;
    int sx = glitchResolve(active ? p.x + shift / downX : p.x, srcDod.x, srcDod.z, mode);
    int sy = glitchResolve(sourceY, srcDod.y, srcDod.w, mode);
    float4 v = (float4)(0.0f);
    if (sx >= 0 && sy >= 0) v = readPixel(src, srcDod, (int2)(sx, sy));
    if (active && drop) v.w *= dropAlpha;
    writePixel(dst, dstDod, p, v);
}

// flicker: the colour times the brightness factor, then (doSaturation) the saturation moved by z
// keeping the largest channel and the middle channel's place between the others. Alpha is kept.
__kernel void flicker(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                      float brightnessFactor, int doSaturation, float z) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float c[3] = {v.x * brightnessFactor, v.y * brightnessFactor, v.z * brightnessFactor};
    if (doSaturation) {
        int i0 = 0, i1 = 1, i2 = 2, t;
        if (c[i0] > c[i1]) { t = i0; i0 = i1; i1 = t; }
        if (c[i1] > c[i2]) { t = i1; i1 = i2; i2 = t; }
        if (c[i0] > c[i1]) { t = i0; i0 = i1; i1 = t; }
        float mx = c[i2], mn = c[i0], mid = c[i1];
        if (mx > 0.00001f) {
            float sat = (mx - mn) / mx;
            if (sat > 0.00001f) {
                float mf = (mid - mn) / (mx - mn);
                float newSat = clamp(sat + z, 0.0f, 1.0f);
                float newMin = mx - mx * newSat;
                float newMid = mx * mf - (mf - 1.0f) * newMin;
                c[i0] = newMin;
                c[i1] = newMid;
            }
        }
    }
    writePixel(dst, dstDod, p, (float4)(c[0], c[1], c[2], v.w));
}

// One channel of the source at the point the transform maps p to: the nearest pixel (half away
// from zero), by the edge rule of the shift. The point is computed with explicit fused
// multiply-adds, as the host computes it, so both engines pick the same pixel.
float shakeChannel(read_only image2d_t src, int4 srcDod, float8 m, int2 p, int edgeHandling, int channel) {
    float2 at = (float2)(fma(m.s0, (float)p.x, fma(m.s1, (float)p.y, m.s2)), fma(m.s3, (float)p.x, fma(m.s4, (float)p.y, m.s5)));
    float2 f = round(at);
    // Far or undefined points stay far: resolved like any point beyond the edge.
    f.x = isnan(f.x) ? -1e9f : clamp(f.x, -1e9f, 1e9f);
    f.y = isnan(f.y) ? -1e9f : clamp(f.y, -1e9f, 1e9f);
    int sx = glitchResolve((int)f.x, srcDod.x, srcDod.z, edgeHandling);
    int sy = glitchResolve((int)f.y, srcDod.y, srcDod.w, edgeHandling);
    if (sx < 0 || sy < 0) return 0.0f;
    float4 v = readPixel(src, srcDod, (int2)(sx, sy));
    return channel == 0 ? v.x : channel == 1 ? v.y : channel == 2 ? v.z : v.w;
}

// shake: each channel through its transform; below full opacity (a motion-blur step) added to the
// steps so far (prev) at that weight.
__kernel void shake(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                    read_only image2d_t prev, int4 prevDod, float8 xformR, float8 xformG, float8 xformB, float8 xformA,
                    float opacity, int edgeHandling) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = (float4)(shakeChannel(src, srcDod, xformR, p, edgeHandling, 0), shakeChannel(src, srcDod, xformG, p, edgeHandling, 1),
                        shakeChannel(src, srcDod, xformB, p, edgeHandling, 2), shakeChannel(src, srcDod, xformA, p, edgeHandling, 3));
    if (opacity < 1.0f) v = readPixel(prev, prevDod, p) + v * opacity;
    writePixel(dst, dstDod, p, v);
}

// One drawn block of the block damage (64 bytes, the host's BlockRenderDescriptor).
typedef struct {
    float4 randColor;
    int2 origin;
    int2 dsOrigin;
    int blockSide;
    int patNum;
    int patternSubsample;
    int patternModulation;
    int4 padding;
} BlockRenderDescriptor;

// The saturation scaled by the factor (capped at full), keeping the largest channel and the middle
// channel's place between the others; grey and black are kept.
float4 blockSaturation(float4 v, float factor) {
    float c[3] = {v.x, v.y, v.z};
    int i0 = 0, i1 = 1, i2 = 2, t;
    if (c[i0] > c[i1]) { t = i0; i0 = i1; i1 = t; }
    if (c[i1] > c[i2]) { t = i1; i1 = i2; i2 = t; }
    if (c[i0] > c[i1]) { t = i0; i0 = i1; i1 = t; }
    float mx = c[i2], mn = c[i0], mid = c[i1];
    if (mx <= 0.00001f) return v;
    float sat = (mx - mn) / mx;
    if (sat <= 0.00001f) return v;
    float mf = (mid - mn) / (mx - mn);
    float newSat = min(sat * factor, 1.0f);
    float newMin = mx - mx * newSat;
    c[i0] = newMin;
    c[i1] = mx * mf - (mf - 1.0f) * newMin;
    return (float4)(c[0], c[1], c[2], v.w);
}

// blockDamage: work item n draws descriptor startDescNum + n over the region (the block pixels on
// the reduced grid), the source blended towards the block's colour by its pattern, then its
// saturation scaled.
__kernel void blockDamage(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                          __global const uchar* mosquitoPatterns, __global const BlockRenderDescriptor* renderDescs,
                          int startDescNum, int numDescs, int2 downsample, float saturation) {
    int n = (int)get_global_id(0);
    if (n >= numDescs) return;
    BlockRenderDescriptor d = renderDescs[startDescNum + n];
    __global const uchar* pattern = mosquitoPatterns + (size_t)d.patNum * 65536;
    for (int by = 0; by < d.blockSide; ++by) {
        if ((d.origin.y + by) % downsample.y != 0) continue;
        int y = by / downsample.y + d.dsOrigin.y;
        if (y < roi.y) continue;
        if (y >= roi.w) break;
        __global const uchar* row = pattern + (size_t)(by * d.patternSubsample) * 256;
        for (int bx = 0; bx < d.blockSide; ++bx) {
            if ((d.origin.x + bx) % downsample.x != 0) continue;
            int x = bx / downsample.x + d.dsOrigin.x;
            if (x < roi.x) continue;
            if (x >= roi.z) break;
            int v = row[bx * d.patternSubsample];
            float4 pix = readPixel(src, srcDod, (int2)(x, y));
            if (d.patternModulation > 0) {
                float k = (float)(((128 - v) * d.patternModulation) >> 7) * 0.0078125f;
                pix.xyz = pix.xyz * (1.0f - k) + d.randColor.xyz * k;
            }
            if (saturation != 1.0f) pix = blockSaturation(pix, saturation);
            writePixel(dst, dstDod, (int2)(x, y), pix);
        }
    }
}
