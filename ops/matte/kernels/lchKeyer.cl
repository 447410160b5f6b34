// Program "lchKeyer": the LCh key of ops/matte/lchKeyer.cpp, which holds the definition and the
// host rows; this kernel takes the same steps (the cube root from its exponent's bits and two
// Halley steps, the arc tangent's polynomial), so both engines agree. The band settings come as
// float4 (L, Ch, H, 1); renderMatte writes the key, else the foreground mixed towards the
// background by it. The foreground's pixel is the one keyed.

#define kPi 3.1415926535f
#define kTwoPi 6.2831853071f

float cubeRoot(float t) {
    float y = as_float(convert_int_rtz(convert_float(as_int(t)) * (1.0f / 3.0f)) + 709958130);
    for (int i = 0; i < 2; ++i) {
        float y3 = y * y * y;
        y = y * (y3 + 2.0f * t) / (2.0f * y3 + t);
    }
    return y;
}

float labF(float t) { return t > 0.0088564516790356308172f ? cubeRoot(t) : 7.7870370370370370370f * t + 0.13793103448275862069f; }

float hueAngle(float y, float x) {
    float ax = fabs(x), ay = fabs(y);
    float big = ax < ay ? ay : ax, small = ay < ax ? ay : ax;
    float t = big > 0.0f ? small / big : 0.0f;
    bool reduce = t > 0.41421356f;
    float z = reduce ? (t - 1.0f) / (t + 1.0f) : t;
    float zz = z * z;
    float r = (((0.0805374449538f * zz - 0.138776856032f) * zz + 0.199777106478f) * zz - 0.333329491539f) * zz * z + z;
    if (reduce) r += 0.78539816f;
    if (ay > ax) r = 1.5707963f - r;
    if (x < 0.0f) r = 3.1415927f - r;
    if (y < 0.0f) r = -r;
    return r < 0.0f ? r + kTwoPi : r;
}

float wrappedAngleDifference(float a, float b) {
    float v = a - b + kPi;
    if (v >= kTwoPi) v -= kTwoPi;
    if (v < 0.0f) v += kTwoPi;
    return v - kPi;
}

float fDifference(float u, float v, float fu, float fv, float difference) {
    bool ru = u > 0.0088564516790356308172f, rv = v > 0.0088564516790356308172f;
    if (ru != rv) return fu - fv;
    return ru ? difference / (fu * fu + fu * fv + fv * fv) : 7.7870370370370370370f * difference;
}

float3 rgb2lch(float4 p) {
    float x = (0.412453f * p.x + 0.357580f * p.y + 0.180423f * p.z) * 1.05211f;
    float y = 0.212671f * p.x + 0.715160f * p.y + 0.072169f * p.z;
    float z = (0.019334f * p.x + 0.119193f * p.y + 0.950227f * p.z) * 0.918417f;
    float rg = p.x - p.y, bg = p.z - p.y;
    float xy = -1.573783993e-05f * p.y + 2.212749273e-01f * rg + 1.176558435e-01f * bg;
    float yz = 6.981757906e-05f * p.y + 1.949143261e-01f * rg - 8.005356193e-01f * bg;
    float fx = labF(x), fy = labF(y), fz = labF(z);
    float a = 500.0f * fDifference(x, y, fx, fy, xy), b = 200.0f * fDifference(y, z, fy, fz, yz);
    return (float3)(116.0f * fy - 16.0f, sqrt(a * a + b * b), hueAngle(b, a));
}

float componentMask(float d, float inner, float outer, float invSoftness) {
    if (d < inner) return 1.0f;
    if (d > outer) return 0.0f;
    float v = (outer - d) * invSoftness;
    return v * v * (3.0f - 2.0f * v);
}

__kernel void LchKey(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t foreground,
                     int4 foregroundDod, read_only image2d_t background, int4 backgroundDod, float4 innerRange,
                     float4 centerRange, float4 outerRange, float4 invSoftness, float clipBlack, float clipWhite,
                     float invGamma, int renderMatte) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 f = readPixelWith(foreground, foregroundDod, p, kEdge);
    float3 v = rgb2lch(f);
    float mL = componentMask(fabs(v.x - centerRange.x), innerRange.x, outerRange.x, invSoftness.x);
    float mC = componentMask(fabs(v.y - centerRange.y), innerRange.y, outerRange.y, invSoftness.y);
    float mH = componentMask(fabs(wrappedAngleDifference(v.z, centerRange.z)), innerRange.z, outerRange.z, invSoftness.z);
    float lambda = clamp(fmin(fmax(v.y, centerRange.y) * 0.01f, 1.0f) * 50.0f, 0.0f, 1.0f);
    float key = clamp(mL * ((1.0f - lambda) + lambda * mC) * ((1.0f - lambda) + lambda * mH), 0.0f, 1.0f);
    float k;
    if (key <= clipBlack) {
        k = 0.0f;
    } else if (key >= clipWhite) {
        k = 1.0f;
    } else {
        float r = (key - clipBlack) / fmax(clipWhite - clipBlack, 0.01f);
        k = r < 0.001f ? 0.0f : clamp(invGamma == 1.0f ? r : pow(r, invGamma), 0.0f, 1.0f);
    }
    if (renderMatte) {
        writePixel(dst, dstDod, p, (float4)(k, k, k, 1.0f));
    } else {
        float4 b = readPixelWith(background, backgroundDod, p, kEdge);
        writePixel(dst, dstDod, p, f + (b - f) * k);
    }
}
