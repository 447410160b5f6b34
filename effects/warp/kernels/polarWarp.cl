// Program "polarWarp": the Polar Warp effect's pixel mapping and filtered sampler
// (effects/warp/polarWarp.cpp holds the steps, their host twins and where the two engines differ).
// Exact maths (OclEngine::kExactBuildOptions): the CPU's rounding, so both engines take the same
// side of every comparison, floor and step.
#pragma OPENCL FP_CONTRACT OFF

#define PW_NO 0
#define PW_TILE 1
#define PW_REFLECT 2

#define PW_TRANSPARENT 0
#define PW_REPEAT 1
#define PW_MIRROR 2
#define PW_WRAP 3

#define PW_TWO_PI 6.283184f

float pwWeight(int filter, float x) {
    float const pi = 3.14159265f;
    float ax = fabs(x);
    switch (filter) {
    case 0:  // "Bilinear" is the triangle (the host passes its filter)
    case 1: return x >= -1.0f && x < 0.0f ? 1.0f + x : (x >= 0.0f && x < 1.0f ? 1.0f - x : 0.0f);
    case 2:
        if (x >= -1.5f && x < -0.5f) return 0.5f * (x + 1.5f) * (x + 1.5f);
        if (x >= -0.5f && x < 0.5f) return 0.75f - x * x;
        if (x >= 0.5f && x < 1.5f) return 0.5f * (x - 1.5f) * (x - 1.5f);
        return 0.0f;
    case 3: {
        float v = 0.0f;
        if (ax < 1.0f) v = (4.0f - 6.0f * x * x + 3.0f * ax * ax * ax) / 6.0f;
        else if (ax < 2.0f) v = (2.0f - ax) * (2.0f - ax) * (2.0f - ax) / 6.0f;
        return clamp(v, 0.0f, 1.0f);
    }
    case 4: {
        float v = 0.0f;
        if (ax < 1.0f) v = 0.5f * (2.0f - 5.0f * x * x + 3.0f * ax * ax * ax);
        else if (ax < 2.0f) v = 0.5f * (4.0f - 8.0f * ax + 5.0f * x * x - ax * ax * ax);
        return clamp(v, 0.0f, 1.0f);
    }
    case 5: return exp(-2.0f * x * x) * 2.5066282746310002f;
    case 6: {
        float const B = 1.0f / 3.0f, C = 1.0f / 3.0f;
        float const p0 = (6.0f - 2.0f * B) / 6.0f, p2 = (-18.0f + 12.0f * B + 6.0f * C) / 6.0f, p3 = (12.0f - 9.0f * B - 6.0f * C) / 6.0f;
        float const q0 = (8.0f * B + 24.0f * C) / 6.0f, q1 = (-12.0f * B - 48.0f * C) / 6.0f, q2 = (6.0f * B + 30.0f * C) / 6.0f,
                    q3 = (-B - 6.0f * C) / 6.0f;
        if (ax < 1.0f) return p0 + ax * ax * (p2 + ax * p3);
        if (ax < 2.0f) return q0 + ax * (q1 + ax * (q2 + ax * q3));
        return 0.0f;
    }
    default: {
        if (x == 0.0f) return 1.0f;
        float v = sin(pi * x) / (pi * x);
        return clamp(v, 0.0f, 1.0f);
    }
    }
}

// How far from the place, in footprints, the sampler weighs for each filter: where its weight
// ends, or its support where it never does (the host's kReach, PolarSampling.h).
float pwWindow(int filter) {
    switch (filter) {
    case 0: return 1.0f;
    case 1: return 1.0f;
    case 2: return 1.5f;
    case 3: return 2.0f;
    case 4: return 1.0f;  // the Catmull-Rom's outer lobes are held to 0
    case 5: return 1.25f;
    case 6: return 2.0f;
    default: return 4.0f;
    }
}

int pwMirror(int v, int L) {
    int q = v % (2 * L);
    if (q < 0) q += 2 * L;
    return q < L ? q : 2 * L - 1 - q;
}

int pwTile(int v, int L) {
    int q = v % L;
    if (q < 0) q += L;
    return q;
}

// The source pixel (i, j), continued beyond the source rectangle by the edge rule (transparent
// black, clamped, mirrored or tiled); an RGB source reads with alpha 1.
float4 pwFetch(read_only image2d_t src, int4 srcDod, int4 crop, int mask, int i, int j, int mode) {
    int w = crop.z - crop.x, h = crop.w - crop.y;
    if (!(i >= crop.x && i < crop.z && j >= crop.y && j < crop.w)) {
        if (mode == PW_TRANSPARENT || w <= 0 || h <= 0) return (float4)(0.0f);
        if (mode == PW_REPEAT) {
            i = clamp(i, crop.x, crop.z - 1);
            j = clamp(j, crop.y, crop.w - 1);
        } else if (mode == PW_MIRROR) {
            i = crop.x + pwMirror(i - crop.x, w);
            j = crop.y + pwMirror(j - crop.y, h);
        } else {
            i = crop.x + pwTile(i - crop.x, w);
            j = crop.y + pwTile(j - crop.y, h);
        }
    }
    float4 v = readPixel(src, srcDod, (int2)(i, j));
    if (mask == 14) v.w = 1.0f;
    return v;
}

__kernel void polarWarp(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod, int4 cropBox,
                        int2 warpType, int filter, int channelMask, float2 center, float innerR, float outerR, float2 stretch,
                        float2 rotate, float angleDiv, float angleRepeats, float2 offset, float swirlingAmt, float swirlingR,
                        int reverse, float filtsupp) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float const x0 = (float)cropBox.x, y0 = (float)cropBox.y, x1 = (float)cropBox.z, y1 = (float)cropBox.w;
    float const w = x1 - x0, h = y1 - y0;
    float const ringW = outerR - innerR;
    float const D = angleDiv, n = angleRepeats, S = filtsupp;

    float2 d = ((float2)((float)pos.x, (float)pos.y) - offset - center) / stretch;
    float2 p = (float2)(rotate.y * d.x - rotate.x * d.y, rotate.x * d.x + rotate.y * d.y);
    float r = sqrt(p.x * p.x + p.y * p.y);
    float rs = r / swirlingR;
    float theta = rs * rs * swirlingAmt;

    float rtex = max(r, 1.0f);
    float circleLen = PW_TWO_PI * rtex / n;
    float2 size0 = (float2)(fmin(ceil(w / circleLen) * 0.5f, 256.0f), fmin(ceil(h / fabs(ringW)) * 2.0f, 256.0f));
    float2 size = (float2)(min(max(size0.x, 1.0f), 30.0f), min(max(size0.y, 1.0f), 30.0f));
    float2 fscale = size;
    int2 fsize = (int2)(max(1, (int)ceil(S * fscale.x)) + 2, max(1, (int)ceil(S * fscale.y)) + 2);
    float filterR = sqrt((float)fsize.x * (float)fsize.x + (float)fsize.y * (float)fsize.y);

    if (warpType.y == PW_NO && !(r >= innerR && r <= outerR + filterR)) {
        writePixel(dst, dstDod, pos, (float4)(0.0f));
        return;
    }

    float2 tp;
    int m;
    if (!(r > 0.0f)) {
        tp = (float2)(0.0f, y1 - 1.0f);
        m = warpType.x != PW_NO && warpType.y != PW_NO ? PW_MIRROR : PW_TRANSPARENT;
    } else {
        float2 u = p / r;
        float rho;
        int flip = 0;
        if (warpType.y == PW_NO) {
            rho = r - innerR;
        } else if (r >= innerR) {
            rho = fmod(r - innerR, ringW);
            flip = warpType.y == PW_REFLECT && (((long)trunc((r - innerR) / ringW)) & 1) ? 1 : 0;
        } else {
            float startR = innerR - ceil(innerR / ringW) * ringW;
            rho = fmod(r - startR, ringW);
            flip = warpType.y == PW_REFLECT && !(((long)trunc((innerR - r) / ringW)) & 1) ? 1 : 0;
        }
        if (theta != 0.0f) {
            float c = cos(theta), s = sin(theta);
            u = (float2)(c * u.x - s * u.y, s * u.x + c * u.y);
        }

        // The texture coordinate.
        u.y = clamp(u.y, -1.0f, 1.0f);
        float t = rho / ringW;
        tp.y = (reverse || flip) ? y0 + h * t : y0 + h * (1.0f - t);
        if (tp.y >= y1) tp.y = y1 - 1.0f;
        float phi = u.x < 0.0f ? acos(u.y) : PW_TWO_PI - acos(u.y);
        if (warpType.x != PW_NO) {
            long k = (long)trunc(phi / D);
            float f = fmod(phi, D) / D;
            tp.x = warpType.x == PW_REFLECT && (k & 1) ? x1 - f * w : x0 + f * w;
            if (u.x >= 0.0f && tp.x >= x1) tp.x = x1 - 1.0f;
        } else if (phi < D) {
            tp.x = x0 + w * phi / D;
        } else {
            if (size.x == 30.0f) {
                fscale.x = size0.x;
                fsize.x = max(1, (int)ceil(S * size0.x)) + 2;
            }
            if (size.y == 30.0f) {
                fscale.y = size0.y;
                fsize.y = max(1, (int)ceil(S * size0.y)) + 2;
            }
            float2 ref = (float2)(-rotate.x, rotate.y);
            float side = u.x < 0.0f ? ref.x * u.y - ref.y * u.x : u.x * ref.y - u.y * ref.x;
            bool outside;
            if (side > 0.0f) {
                float e = phi - D;
                outside = e >= D;
                tp.x = x0 + w * (e / D + 1.0f);
                outside = outside || tp.x > x1 + (float)fsize.x;
            } else {
                tp.x = x0 - w * acos(u.y) / D;
                outside = tp.x < x0 - (float)fsize.x;
            }
            if (outside) {
                writePixel(dst, dstDod, pos, (float4)(0.0f));
                return;
            }
        }

        // The edge mode.
        float fx = (float)fsize.x, fy = (float)fsize.y;
        bool nearX = tp.x <= x0 + fx || tp.x >= x1 - fx;
        if (warpType.x == PW_NO && n == 1.0f && nearX && tp.y >= y0 && tp.y < y1) m = PW_WRAP;
        else if (warpType.x == PW_NO && nearX) m = PW_TRANSPARENT;
        else if (warpType.y == PW_NO) m = PW_TRANSPARENT;
        else if (warpType.y == PW_REFLECT) m = PW_MIRROR;
        else m = fabs(p.x) <= fx && fabs(p.y) <= fy ? PW_REPEAT : PW_WRAP;
    }

    // The sampler: every tap within the filter's reach of the place on both sides. The 2 H + 1
    // candidates start at floor(place) - H, or one further up where that one lies beyond the reach.
    int px = (int)trunc(tp.x), py = (int)trunc(tp.y);
    float reach = pwWindow(filter);
    int hx = (int)ceil(reach * fscale.x), hy = (int)ceil(reach * fscale.y);
    int left = (int)floor(tp.x) - hx, top = (int)floor(tp.y) - hy;
    if (((float)left - tp.x) / fscale.x < -reach) ++left;
    if (((float)top - tp.y) / fscale.y < -reach) ++top;
    float4 sum = (float4)(0.0f);
    float wsum = 0.0f;
    for (int j = top; j <= top + 2 * hy; ++j) {
        float dy = ((float)j - tp.y) / fscale.y;
        if (dy < -reach || dy > reach) continue;
        float wy = pwWeight(filter, dy);
        if (wy == 0.0f) continue;
        for (int i = left; i <= left + 2 * hx; ++i) {
            float dx = ((float)i - tp.x) / fscale.x;
            if (dx < -reach || dx > reach) continue;
            float wx = pwWeight(filter, dx);
            if (wx == 0.0f) continue;
            float4 v = pwFetch(src, srcDod, cropBox, channelMask, i, j, m);
            // A tap that reads a bad sample (NaN or infinite in any channel: all exponent bits
            // set, tested on the bits, which fast maths keeps) is left out with its weight, so
            // that one bad pixel under a wide footprint stays where it is.
            if (any((as_uint4(v) & 0x7f800000u) == 0x7f800000u)) continue;
            sum += v * (wx * wy);
            wsum += wx * wy;
        }
    }
    float4 out;
    if (wsum != 0.0f) {
        out = sum / wsum;
    } else {
        out = pwFetch(src, srcDod, cropBox, channelMask, px, py, m);
    }
    writePixel(dst, dstDod, pos, out);
}
