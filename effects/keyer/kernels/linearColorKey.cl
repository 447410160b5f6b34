// Program "linearColorKey": the keying pass of the linear colour key (effects/keyer/
// linearColorKey.cpp). The key value is effects/keyer/ColorMatching.h step for step (one rule on
// both engines).
// uses: keyRegion.cl
// Exact maths (OclEngine::kExactBuildOptions): the CPU's rounding, so both engines take the same
// side of every comparison, floor and step.
#pragma OPENCL FP_CONTRACT OFF

#define kTwoPiKey 6.28318530718f
#define kPiKey 3.14159265359f

float4 keyHsl(float4 p) {
    float mx = fmax(fmax(p.x, p.z), p.y), mn = fmin(fmin(p.x, p.z), p.y);
    float sum = mx + mn, diff = mx - mn, l = sum / 2.0f;
    float4 o = (float4)(0.0f, 0.0f, l, p.w);
    if (sum == 0.0f || sum == 2.0f || diff == 0.0f) return o;
    o.y = l <= 0.5f ? diff / sum : diff / (2.0f - sum);
    float h = p.x == mx ? (p.y - p.z) / diff : p.y == mx ? 2.0f + (p.z - p.x) / diff : 4.0f + (p.x - p.y) / diff;
    h *= 60.0f;
    if (l < 0.0f || l > 1.0f) {
        h += 180.0f;
        if (h > 360.0f) h -= 360.0f;
    }
    o.x = h;
    return o;
}

float keyLabF(float t) { return t > 0.0088564516790356308172f ? cbrt(t) : 7.7870370370370370370f * t + 0.13793103448275862069f; }

float4 keyLch(float4 p) {
    float x = (0.412453f * p.x + 0.357580f * p.y + 0.180423f * p.z) * 1.05211f;
    float y = 0.212671f * p.x + 0.715160f * p.y + 0.072169f * p.z;
    float z = (0.019334f * p.x + 0.119193f * p.y + 0.950227f * p.z) * 0.918417f;
    float fx = keyLabF(x), fy = keyLabF(y), fz = keyLabF(z);
    float a = 500.0f * (fx - fy), b = 200.0f * (fy - fz);
    float h = fmod(atan2(b, a), kTwoPiKey);
    if (h < 0.0f) h += kTwoPiKey;
    return (float4)(116.0f * fy - 16.0f, hypot(a, b), h, 1.0f);
}

float softThreshold(float d, float t0, float t, float s) {
    if (d < t0) return 0.0f;
    if (d < t) return clamp((d - t0) / s, 0.0f, 1.0f);
    return 1.0f;
}

float hslDistance(float4 p, float4 kHsl, float4 scaled, float4 w, float fh, float fs, float fl, float q, int weighted) {
    float4 v = keyHsl(p);
    float hue = fmod(fabs(v.x - kHsl.x), 360.0f);
    if (hue >= 180.0f) hue = 360.0f - hue;
    float sat = fabs(v.y - kHsl.y), light = fabs(v.z - kHsl.z);
    float sf = 2.0f * (0.5f - fabs(v.z - 0.5f));
    float hf = sf * v.y;
    // A pixel short of the key's saturation is measured at the key's own lightness factor.
    sf = v.y < kHsl.y ? scaled.y : fmin(sf, scaled.y);
    hf = fmin(hf, scaled.x);
    float sd = sat * sf * 1.25f, hd = hue * hf * 1.25f;
    float d = q * (fh * hd + fs * sd + fl * light) * 0.33333f;
    if (weighted && (w.x > 0.0f || w.y > 0.0f || w.z > 0.0f))
        d -= q * (fh * hd * w.x + fs * sd * w.y + fl * light * w.z) * 0.33333f;
    return d;
}

float lchDistance(float4 p, float4 kLch, float4 w) {
    float4 v = keyLch(p);
    float dl = fabs(v.x - kLch.x) * 0.01f;
    float dc = fabs(v.y - kLch.y) / 120.0f;
    float r = fmod(v.z - kLch.z + kPiKey, kTwoPiKey);
    if (r < 0.0f) r += kTwoPiKey;
    float dh = fabs(r - kPiKey) / kTwoPiKey;
    float d = (dl + dc + dh) * 0.85f;
    if (w.x > 0.0f || w.y > 0.0f || w.z > 0.0f) d -= (dl * w.x + dc * w.y + dh * w.z) * 0.85f;
    return d;
}

float keyValue(float4 p, int mode, float S, float T, float4 key, float4 kHsl, float4 kLch, float4 scaled, float4 w) {
    if (mode == 0) {
        float dr = fabs(p.x - key.x), dg = fabs(p.y - key.y), db = fabs(p.z - key.z);
        if (w.x > 0.0f || w.y > 0.0f || w.z > 0.0f) {
            float r = (dr + dg + db) * 0.03125f - (w.x * dr + w.y * dg + w.z * db) * 0.1220703125f;
            r = r > 0.0f ? r * 10.8365808683f : 0.0f;
            return softThreshold(fmin(r, 1.0f), 1.22f * (T - S), T, S);
        }
        return softThreshold(fmin((dr + dg + db) / 3.0f, 1.0f), T - S, T, S);
    }
    if (mode == 1)
        return softThreshold(hslDistance(p, kHsl, scaled, w, 1.0f / 90.0f, 1.0f, 1.0f, 2.5f, 1), 2.0f * T - 2.0f * S,
                             2.0f * T, 2.0f * S);
    if (mode == 2) return softThreshold(hslDistance(p, kHsl, scaled, w, 1.5f / 180.0f, 1.5f, 0.05f, 2.5f, 0), T - S, T, S);
    if (mode == 3)
        return softThreshold(hslDistance(p, kHsl, scaled, w, 2.0f / 180.0f, 2.0f / 180.0f, 0.05f, 1.75f, 0), T - S, T, S);
    return softThreshold(lchDistance(p, kLch, w), T - S, T, S);
}

// One pixel: keyed inside the region's row span (or outside it, for an outside region), else
// copied (transparent with makeTransparent). Spans: the rectangle, or the oval's chord on row y.
__kernel void linearColor(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                          int inside, int oval, float2 centre, int2 leftTop, int2 rightBottom, int mode,
                          float halfHeight2, float halfWidth, int makeTransparent, float S, float T, int keepColor,
                          float4 key, float4 kHsl, float4 kLch, float4 scaled, float4 w) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    bool in = inKeyRegion(pos, oval, centre, leftTop, rightBottom, halfHeight2, halfWidth);
    if (in == (inside != 0)) {
        float k = keyValue(p, mode, S, T, key, kHsl, kLch, scaled, w);
        p.w = keepColor ? 1.0f - (1.0f - p.w) * k : p.w * k;
    } else if (makeTransparent) {
        p.w = 0.0f;
    }
    writePixel(dst, dstDod, pos, p);
}
