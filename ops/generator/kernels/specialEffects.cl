// The stylised renders: "pencil" (ops/generator/pencil.cpp), with the same steps as its CPU rows.

// Colour dodge of the luminance m by the inverted blur u, then the colour q overlaid on it.
float pencilSketch(float m, float u, float q) {
    float f = 1.0f - clamp(u, 0.0f, 1.0f);
    float d = f >= 1.0f ? f : clamp(m, 0.0f, 1.0f) / (1.0f - f);
    if (d < 0.5f) return 2.0f * d * q;
    float t = fmax(fmax(q, d), 1.0f);
    return t - 2.0f * (t - q) * (t - d);
}

// Pixel p of roi: the sketch in colour k.rgb mixed over the source with opacity k.a.
__kernel void pencil(int4 roi, read_only image2d_t src, int4 srcDod, read_only image2d_t blurred, int4 blurredDod,
                     read_only image2d_t lum, int4 lumDod, write_only image2d_t dst, int4 dstDod, float4 k) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 s = readPixel(src, srcDod, p);
    float m = readPixel(lum, lumDod, p).w, u = readPixel(blurred, blurredDod, p).w;
    float3 o = (float3)(pencilSketch(m, u, k.x), pencilSketch(m, u, k.y), pencilSketch(m, u, k.z));
    writePixel(dst, dstDod, p, (float4)(o * k.w + s.xyz * (1.0f - k.w), s.w));
}

// xray: the colour laid over the grey negative with the overlay blend at its alpha (the effect's
// opacity); the negative is clamped where it enters the overlay (effects/gradient_tint/xray.cpp).
float xrayOverlay(float f, float b) {
    if (b < 0.5f) return 2.0f * f * b;
    float t = fmax(fmax(f, b), 1.0f);
    return t - 2.0f * (t - b) * (t - f);
}

__kernel void xray(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, float4 color) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 q = readPixel(src, srcDod, p);
    float4 c = clamp(q, 0.0f, 1.0f);
    float w = 1.0f - color.w;
    float4 o = (float4)(w * q.x + color.w * xrayOverlay(color.x, c.x), w * q.y + color.w * xrayOverlay(color.y, c.y),
                        w * q.z + color.w * xrayOverlay(color.z, c.z), q.w);
    writePixel(dst, dstDod, p, o);
}

// flash: the Looks' flash stage (effects/filmstyle/looks.cpp holds the host version): the colour k
// (already scaled by the amount, alpha included) laid over the pixel. Mode 0 Normal
// p (1 - k.a) + k, 1 Add p + k, 2 Screen max(max(k, p), k + p - k p) per channel; any other mode
// copies the pixel. Alpha kept, nothing clamped.
__kernel void flash(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, int mode,
                    float4 k) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 s = readPixel(src, srcDod, p);
    float3 o = s.xyz;
    if (mode == 0)
        o = s.xyz * (1.0f - k.w) + k.xyz;
    else if (mode == 1)
        o = s.xyz + k.xyz;
    else if (mode == 2)
        o = fmax(fmax(k.xyz, s.xyz), k.xyz + s.xyz - k.xyz * s.xyz);
    writePixel(dst, dstDod, p, (float4)(o, s.w));
}

// texture: the Textures effect's overlay (effects/diffusion_lens/texture/textures.cpp holds the
// host version): the placed grey texture t (one channel, read from the fourth component) laid over
// the straightened source's colour with the overlay blend at weight a; alpha kept, nothing clamped.
float textureOverlay(float v, float t, float a) {
    float ov;
    if (v < 0.5f) {
        ov = 2.0f * t * v;
    } else {
        float m = fmax(fmax(t, v), 1.0f);
        ov = m - 2.0f * (m - t) * (m - v);
    }
    return ov * a + (1.0f - a) * v;
}

__kernel void texture(int4 roi, read_only image2d_t src, int4 srcDod, read_only image2d_t tex, int4 texDod,
                      write_only image2d_t dst, int4 dstDod, float a) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 s = readPixel(src, srcDod, p);
    float t = readPixel(tex, texDod, p).w;
    writePixel(dst, dstDod, p, (float4)(textureOverlay(s.x, t, a), textureOverlay(s.y, t, a), textureOverlay(s.z, t, a), s.w));
}
