// Program "displace": the displacement building block ("displace", ops/geometry/displace.cpp).
// uses: pinning.cl
//
// Output pixel pos reads the map there (zero outside it; a one-channel map in all four
// components), w = (luma - bias) x scale, and samples the input at p = pos + w x (displace0 x map
// alpha): the mean of the bilinear reads at p + (i, j), i, j in -1, 0, 1 (box filter of kind 0
// over filterSize), the rows and columns floor(p) + (i, j) cut to the sampling box (the input's
// data box, the region the reads are resolved in). A read inside the sampling box blends the four pixels around q - 0.5
// (pixel centres at half-integer positions, zero outside the input's pixels), alpha 1 for an RGB
// input; outside it reads zero. With no tap in the window the single read at p stands in.
// Exact maths (OclEngine::kExactBuildOptions): the CPU's rounding, so both engines take the same
// side of every comparison, floor and step.
#pragma OPENCL FP_CONTRACT OFF

float boxWeight(float x) { return x >= -1.0f && x <= 1.0f ? 1.0f : 0.0f; }

// The linear read at q, texel centres at half pixels, zero beyond the image.
float4 linearRead(read_only image2d_t input, int4 dod, float2 q) {
    float2 c = q - 0.5f;
    float2 f = floor(c);
    float2 a = c - f;
    int2 i = convert_int2(f);
    float4 p00 = readPixel(input, dod, i);
    float4 p10 = readPixel(input, dod, i + (int2)(1, 0));
    float4 p01 = readPixel(input, dod, i + (int2)(0, 1));
    float4 p11 = readPixel(input, dod, i + (int2)(1, 1));
    return (1.0f - a.x) * (1.0f - a.y) * p00 + a.x * (1.0f - a.y) * p10 + (1.0f - a.x) * a.y * p01 + a.x * a.y * p11;
}

float4 displaceTap(read_only image2d_t input, int4 inputDod, int4 box, float2 q, int channelMask) {
    if (!(q.x >= (float)box.x && q.x < (float)box.z && q.y >= (float)box.y && q.y < (float)box.w)) return (float4)(0.0f);
    float4 v = linearRead(input, inputDod, q);
    if (channelMask == 14) v.w = 1.0f;
    return v;
}

__kernel void displace(int4 roi, read_only image2d_t input, int4 inputDod, read_only image2d_t src, int4 srcDod,
                       write_only image2d_t dst, int4 dstDod, float2 displace0, float bias, float scale, int edgeMode,
                       int filter, float2 tscale, int2 filterSize, int channelMask) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 s = readPixel(src, srcDod, pos);
    float luma = s.x * 0.299f + s.y * 0.587f + s.z * 0.114f;
    float2 p = convert_float2(pos) + ((luma - bias) * scale) * (displace0 * s.w);
    if (!isfinite(p.x) || !isfinite(p.y)) {
        writePixel(dst, dstDod, pos, (float4)(0.0f));
        return;
    }
    int4 box = inputDod;
    p = clamp(p, (float2)(-268435456.0f), (float2)(268435456.0f));
    float2 fl = floor(p);
    int px = (int)fl.x, py = (int)fl.y;
    int left = px - filterSize.x / 2, top = py - filterSize.y / 2;
    int right = left + filterSize.x, bottom = top + filterSize.y;
    left = max(left, box.x);
    top = max(top, box.y);
    right = min(right, box.z - 1);
    bottom = min(bottom, box.w - 1);
    float4 sum = (float4)(0.0f);
    float total = 0.0f;
    // Taps at p plus whole offsets from floor(p): distances are those offsets exactly, so no tap at
    // the filter's edge comes and goes with rounding.
    for (int y = top; y <= bottom; ++y) {
        float dy = (float)(y - py);
        float wy = boxWeight(dy / tscale.y);
        if (wy == 0.0f) continue;
        for (int x = left; x <= right; ++x) {
            float dx = (float)(x - px);
            float wx = boxWeight(dx / tscale.x);
            if (wx == 0.0f) continue;
            sum += wx * wy * displaceTap(input, inputDod, box, p + (float2)(dx, dy), channelMask);
            total += wx * wy;
        }
    }
    writePixel(dst, dstDod, pos, total == 0.0f ? displaceTap(input, inputDod, box, p, channelMask) : sum / total);
}

// ---- The displacement family (effects/warp): the map stage, the three position fields and the
// resampler that reads the input through a field (ops/geometry/DisplacementMap.h holds the host
// twins with the same formulas and order of operations).

int posModInt(int v, int n) {
    int m = v % n;
    return m < 0 ? m + n : m;
}

// The map repeated over the tile box, whose origin is where a copy starts.
__kernel void tiling(int4 roi, read_only image2d_t map, int4 mapDod, write_only image2d_t dst, int4 dstDod, int4 tile) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    int2 at = (int2)(tile.x + posModInt(pos.x - tile.x, tile.z - tile.x), tile.y + posModInt(pos.y - tile.y, tile.w - tile.y));
    writePixel(dst, dstDod, pos, readPixel(map, mapDod, at));
}

// The blurred, straightened map pulled back toward the unblurred one by the threshold.
__kernel void applyThreshold(int4 roi, read_only image2d_t map, int4 mapDod, read_only image2d_t blurred, int4 blurredDod,
                             write_only image2d_t dst, int4 dstDod, float threshold) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 m = readPixel(map, mapDod, pos);
    float4 u = readPixel(blurred, blurredDod, pos);
    float4 r = select(m, u - threshold, isgreater(u, m + threshold));
    r = select(r, u + threshold, isless(u, m - threshold));
    writePixel(dst, dstDod, pos, r);
}

float levelOf(float v, float e, float white, float black) {
    if (v <= black) return 0.0f;
    if (v >= white) return 1.0f;
    return fmin(pow((v - black) / (white - black), e), MAXFLOAT);
}

// Black and white level with a gamma on colour; alpha as it is.
__kernel void getGamma(int4 roi, read_only image2d_t map, int4 mapDod, write_only image2d_t dst, int4 dstDod, float e,
                       float white, float black) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 m = readPixel(map, mapDod, pos);
    writePixel(dst, dstDod, pos, (float4)(levelOf(m.x, e, white, black), levelOf(m.y, e, white, black), levelOf(m.z, e, white, black), m.w));
}

// The channel menu: red, green, blue, alpha, luminance, hue, lightness, saturation.
float getChannelValue(int channel, float4 p) {
    float M = fmax(fmax(p.x, p.y), p.z);
    float m = fmin(fmin(p.x, p.y), p.z);
    float S = M + m, D = M - m, L = S * 0.5f;
    switch (channel) {
    case 0: return p.x;
    case 1: return p.y;
    case 2: return p.z;
    case 3: return p.w;
    case 4: return luminance(p);
    case 5: {
        if (S == 0.0f || S == 2.0f || D == 0.0f) return 0.0f;
        float h;
        if (p.x == M) h = (p.y - p.z) / D;
        else if (p.y == M) h = 2.0f + (p.z - p.x) / D;
        else h = 4.0f + (p.x - p.y) / D;
        h *= 60.0f;
        if (L < 0.0f || L > 1.0f) {
            h += 180.0f;
            if (h > 360.0f) h -= 360.0f;
        }
        return h / 360.0f;
    }
    case 6: return D * 0.5f;
    case 7:
        if (S == 0.0f || S == 2.0f || D == 0.0f) return 0.0f;
        return L <= 0.5f ? D / S : D / (2.0f - S);
    default: return 0.0f;
    }
}

// A one-channel map holds only alpha: it is the value of alpha, luminance and lightness, and the
// other channels read 0.
float singleChannelValue(int channel, float v) { return (channel == 3 || channel == 4 || channel == 6) ? v : 0.0f; }
bool isSingleChannel(read_only image2d_t image) { return get_image_channel_order(image) == CLK_R || get_image_channel_order(image) == CLK_A || get_image_channel_order(image) == CLK_INTENSITY; }

// Displacement Map: two channels of the premultiplied map against their reference levels.
__kernel void getDisplace(int4 roi, read_only image2d_t map, int4 mapDod, write_only image2d_t field, int4 fieldDod,
                          float2 displace0, int channelX, int channelY, int filter, int pinType, float pinwidth, float4 pin0,
                          float2 pinPos0, float4 pin1, float2 pinPos1, float2 refLevel, int4 whole) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 m = readPixel(map, mapDod, pos);
    float a = m.w;
    if (!(a > 0.0f)) {
        writePixel(field, fieldDod, pos, (float4)(0.0f));
        return;
    }
    float vX, vY;
    if (isSingleChannel(map)) {
        vX = singleChannelValue(channelX, a);
        vY = singleChannelValue(channelY, a);
    } else {
        vX = getChannelValue(channelX, m) * a;
        vY = getChannelValue(channelY, m) * a;
    }
    float2 d = (float2)((float)pos.x + 0.5f, (float)pos.y + 0.5f);
    float2 s = (float2)((refLevel.x - vX) * displace0.x * a, (refLevel.y - vY) * displace0.y * a);
    float2 D = pinningEdges(pinType, whole, s, d, pinwidth, pin0, pinPos0, pin1, pinPos1);
    writePixel(field, fieldDod, pos, (float4)(D.x, D.y, 0.0f, 1.0f));
}

// Vector Displacement: red, green and blue each push along their own direction; the map repeats
// over its data box.
__kernel void getVectDisplace(int4 roi, read_only image2d_t map, int4 mapDod, write_only image2d_t field, int4 fieldDod,
                              float2 rdir, float2 gdir, float2 bdir, float4 displace, float4 ref, int pinType, float pinwidth,
                              float4 pin0, float2 pinPos0, float4 pin1, float2 pinPos1, int4 whole) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    int2 at = (int2)(mapDod.x + posModInt(pos.x - mapDod.x, max(mapDod.z - mapDod.x, 1)),
                     mapDod.y + posModInt(pos.y - mapDod.y, max(mapDod.w - mapDod.y, 1)));
    float4 m = readPixel(map, mapDod, at);
    if (!(m.w > 0.0f)) {
        writePixel(field, fieldDod, pos, (float4)(0.0f));
        return;
    }
    float2 s = (rdir * ((ref.x - m.x) * displace.x) + gdir * ((ref.y - m.y) * displace.y)) + bdir * ((ref.z - m.z) * displace.z);
    s *= m.w;
    float2 d = (float2)((float)pos.x + 0.5f, (float)pos.y + 0.5f);
    float2 D = pinningEdges(pinType, whole, s, d, pinwidth, pin0, pinPos0, pin1, pinPos1);
    writePixel(field, fieldDod, pos, (float4)(D.x, D.y, 0.0f, 1.0f));
}

float2 turn(float2 p, float t) {
    float c = cos(t), s = sin(t);
    return (float2)(c * p.x - s * p.y, s * p.x + c * p.y);
}

// Polar Displacement: a radial and an angular shift about the centre, and a swirl growing with
// the square of the distance over the whole work region's width.
__kernel void getPolarDisplace(int4 roi, read_only image2d_t map, int4 mapDod, write_only image2d_t field, int4 fieldDod,
                               float2 displace, int rChannel, int aChannel, int channelMask, float2 center, float pwidth,
                               float2 ref, float swirlingAmt, int pinType, float4 pin0, float2 pinPos0, float4 pin1,
                               float2 pinPos1, float xyratio, int4 whole) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 m = readPixel(map, mapDod, pos);
    if (!(m.w > 0.0f)) {
        writePixel(field, fieldDod, pos, (float4)(0.0f));
        return;
    }
    float vr, va;
    if (isSingleChannel(map)) {
        vr = singleChannelValue(rChannel, m.w);
        va = singleChannelValue(aChannel, m.w);
    } else {
        vr = getChannelValue(rChannel, m);
        va = getChannelValue(aChannel, m);
    }
    float2 d = (float2)((float)pos.x + 0.5f, (float)pos.y + 0.5f);
    float2 p = d - center;
    p.y = p.y / xyratio;
    float L = length(p);
    float2 dir = L != 0.0f ? p / L : p;
    float2 p1 = p + ((ref.x - vr) * displace.x) * dir;
    float t = (ref.y - va) * displace.y;
    float2 q = turn(p1, t);
    if (swirlingAmt != 0.0f) {
        float r = length(p1) / (float)(whole.z - whole.x);
        float f = r * r * swirlingAmt * (ref.y - va);
        if (displace.y < 0.0f) f = -f;
        q = turn(q, f);
    }
    q.y = q.y * xyratio;
    float2 P = q + center;
    float2 s = (P - d) * m.w;
    float2 D = pinningEdges(pinType, whole, s, d, pwidth, pin0, pinPos0, pin1, pinPos1);
    writePixel(field, fieldDod, pos, (float4)(D.x, D.y, 0.0f, 1.0f));
}

// One pixel of the input resolved by the edge mode within the box (0 Transparent, 1 Repeat,
// 2 Reflect, 3 Wrap); zero outside the input's data.
float4 edgeRead(read_only image2d_t input, int4 inputDod, int4 box, int2 p, int edgeMode, int channelMask) {
    int w = box.z - box.x, h = box.w - box.y;
    if (w <= 0 || h <= 0) return (float4)(0.0f);
    bool inside = p.x >= box.x && p.x < box.z && p.y >= box.y && p.y < box.w;
    if (!inside) {
        if (edgeMode == 0) return (float4)(0.0f);
        if (edgeMode == 1) {
            p = clamp(p, box.xy, box.zw - 1);
        } else if (edgeMode == 2) {
            int qx = posModInt(p.x - box.x, 2 * w), qy = posModInt(p.y - box.y, 2 * h);
            p = (int2)(box.x + (qx >= w ? 2 * w - 1 - qx : qx), box.y + (qy >= h ? 2 * h - 1 - qy : qy));
        } else {
            p = (int2)(box.x + posModInt(p.x - box.x, w), box.y + posModInt(p.y - box.y, h));
        }
    }
    if (p.x < inputDod.x || p.x >= inputDod.z || p.y < inputDod.y || p.y >= inputDod.w) return (float4)(0.0f);
    float4 v = readPixel(input, inputDod, p);
    if (channelMask == 14) v.w = 1.0f;
    return v;
}

// The bilinear read at q (pixel centres at half pixels) with the weights given.
float4 bilinearAt(read_only image2d_t input, int4 inputDod, int4 box, int2 i, float2 f, int edgeMode, int channelMask) {
    float4 p00 = edgeRead(input, inputDod, box, i, edgeMode, channelMask);
    float4 p10 = edgeRead(input, inputDod, box, i + (int2)(1, 0), edgeMode, channelMask);
    float4 p01 = edgeRead(input, inputDod, box, i + (int2)(0, 1), edgeMode, channelMask);
    float4 p11 = edgeRead(input, inputDod, box, i + (int2)(1, 1), edgeMode, channelMask);
    return (1.0f - f.y) * ((1.0f - f.x) * p00 + f.x * p10) + f.y * ((1.0f - f.x) * p01 + f.x * p11);
}

// The input read through the position field (the CPU's resampleDisplaced, the same rule): each
// displaced pixel samples at its own entry, averaging n x n bilinear taps a pixel apart centred
// there, n the spread of its 2 x 2 block of positions rounded (at most 100 pixels); a footprint of
// 0 or 1 is the one bilinear read (filter 0, the box: every tap weighs the same; Transparent taps
// beyond the box add nothing but their weight). box is the whole frame's work region: edges and
// the field's last column and row are its.
__kernel void resampling(int4 roi, read_only image2d_t input, int4 inputDod, read_only image2d_t field, int4 fieldDod,
                         write_only image2d_t dst, int4 dstDod, int edgeMode, int channelMask, int filter, int4 box) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 P0 = readPixel(field, fieldDod, pos);
    if (P0.w == 0.0f) {
        float4 v = readPixel(input, inputDod, pos);
        if (channelMask == 14) v.w = 1.0f;
        writePixel(dst, dstDod, pos, v);
        return;
    }
    int xr = pos.x + 1 < box.z ? pos.x + 1 : pos.x;
    int yb = pos.y + 1 < box.w ? pos.y + 1 : pos.y;
    float4 P1 = readPixel(field, fieldDod, (int2)(xr, pos.y));
    float4 P2 = readPixel(field, fieldDod, (int2)(pos.x, yb));
    float4 P3 = readPixel(field, fieldDod, (int2)(xr, yb));
    float2 p = P0.xy;
    if (!isfinite(p.x) || !isfinite(p.y) || fabs(p.x) > 268435456.0f || fabs(p.y) > 268435456.0f) {
        writePixel(dst, dstDod, pos, (float4)(0.0f));
        return;
    }
    float sx = fmax(fmax(P0.x, P1.x), fmax(P2.x, P3.x)) - fmin(fmin(P0.x, P1.x), fmin(P2.x, P3.x));
    float sy = fmax(fmax(P0.y, P1.y), fmax(P2.y, P3.y)) - fmin(fmin(P0.y, P1.y), fmin(P2.y, P3.y));
    int nx = sx < 100.0f ? (int)(sx + 0.5f) : 100;
    int ny = sy < 100.0f ? (int)(sy + 0.5f) : 100;
    nx = min(nx, 100);
    ny = min(ny, 100);
    float2 c = p - 0.5f;
    float2 fl = floor(c);
    float2 f = c - fl;
    int2 i0 = convert_int2(fl);
    float4 sum = (float4)(0.0f);
    float total = 0.0f;
    if (nx > 1 || ny > 1) {
        if (nx > 0 && ny > 0) {
            // n taps an axis a pixel apart centred on the place (at half pixels where n is even),
            // each a bilinear read; taps beyond the box read by the edge mode (transparent ones add
            // nothing but their weight). A tap that reads a bad sample (NaN or infinite: all
            // exponent bits set, tested on the bits, which fast maths keeps) is left out with its
            // weight, so that one bad pixel under a wide footprint stays where it is.
            float2 c0 = p - 0.5f * (float2)((float)nx, (float)ny);
            float2 g0 = floor(c0);
            float2 g = c0 - g0;
            int2 t0 = convert_int2(g0);
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    float4 v = bilinearAt(input, inputDod, box, t0 + (int2)(i, j), g, edgeMode, channelMask);
                    if (any((as_uint4(v) & 0x7f800000u) == 0x7f800000u)) continue;
                    sum += v;
                    total += 1.0f;
                }
        }
    }
    writePixel(dst, dstDod, pos, total > 0.0f ? sum / total : bilinearAt(input, inputDod, box, i0, f, edgeMode, channelMask));
}
