// artLooks: the per-pixel looks of effects/gradient_tint that paint from the luminance (Colorize
// Gradient, Color Shadow) and the colour infrared film. Each kernel takes the same single-precision
// steps as its effect's CPU rows (the .cpp file of the same name holds the definition).

// colorInfrared: green takes blue through CMYK with magenta replaced by yellow, red and blue are
// boosted by mg and bl, the dark blues turn by the hue matrix m, then the overlay with the boosted
// red adds contrast at ct.
float infraredOverlay(float q, float s) {
    if (q < 0.5f) return 2.0f * q * s;
    float t = fmax(fmax(s, q), 1.0f);
    return t - 2.0f * (t - s) * (t - q);
}

__kernel void colorInfrared(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                            float mg, float bl, float ct, float16 m) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float tc = 1.0f - v.x, tm = 1.0f - v.y, ty = 1.0f - v.z;
    float k = fmin(fmin(tc, tm), ty);
    float cyan = 0.0f, yellow = 0.0f;
    if (k != 1.0f) {
        cyan = (tc - k) / (1.0f - k);
        yellow = (ty - k) / (1.0f - k);
    }
    float r = 1.0f - (cyan * (1.0f - k) + k);
    float g = 1.0f - (yellow * (1.0f - k) + k);
    float b = g;
    r = fmin(r + r * mg, 1.0f);
    b = fmin(b + b * bl, 1.0f);
    float s = r;
    float w = smhCurve(0.1f, 0.5f, b);
    float4 x = xformMatrix(m, (float4)(r, g, b, 1.0f));
    float3 q = x.xyz * w + (float3)(r, g, b) * (1.0f - w);
    float3 o = (float3)(infraredOverlay(q.x, s), infraredOverlay(q.y, s), infraredOverlay(q.z, s));
    writePixel(dst, dstDod, p, (float4)(o * ct + q * (1.0f - ct), v.w));
}

// colorizeGradient: the pixel keeps its luminance and takes the chroma (I, Q) the stops hold where
// it falls; n stops (1 to 3), each (Y, I, Q, position); the recoloured value mixed in by o.
__kernel void colorizeGradient(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                               int n, float o, float4 s0, float4 s1, float4 s2) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float l = luminance(v);
    float ci = s0.y, cq = s0.z;
    if (n == 2) {
        float t = clamp(l, s0.w, s1.w);
        ci = s0.y + (s1.y - s0.y) * t;
        cq = s0.z + (s1.z - s0.z) * t;
    } else if (n == 3) {
        float t = clamp(l, s0.w, s2.w);
        if (t < s1.w) {
            float w = (t - s0.w) / (s1.w - s0.w);
            ci = s0.y + (s1.y - s0.y) * w;
            cq = s0.z + (s1.z - s0.z) * w;
        } else {
            float w = (t - s1.w) / (s2.w - s1.w);
            ci = s1.y + (s2.y - s1.y) * w;
            cq = s1.z + (s2.z - s1.z) * w;
        }
    }
    float3 r = (float3)(l + 0.9563f * ci + 0.6210f * cq, l - 0.2721f * ci - 0.6473f * cq, l - 1.1070f * ci + 1.7046f * cq);
    writePixel(dst, dstDod, p, (float4)(r * o + v.xyz * (1.0f - o), v.w));
}

// colorShadow: pixels beyond the threshold t (darker, or brighter when inverted) take the colour of
// the gradient between c1 (matte 1) and c2 (matte 0), the others the background; alpha the
// source's. A matte value outside the matte's data box reads as 0.
__kernel void colorShadow(int4 roi, read_only image2d_t src, int4 srcDod, read_only image2d_t matte, int4 matteDod,
                          write_only image2d_t dst, int4 dstDod, float t, int invert, float4 bg, float4 c1, float4 c2) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float m = readPixel(matte, matteDod, p).x;
    float l = clamp(luminance(v), 0.0f, 1.0f);
    float e = invert ? l : 1.0f - l;
    float3 c = e > t ? c1.xyz * m + c2.xyz * (1.0f - m) : bg.xyz;
    writePixel(dst, dstDod, p, (float4)(c, v.w));
}
