// Program "vyx": the per-pixel steps of high contrast, fluorescent and low contrast
// (effects/color/highContrast.cpp, fluorescent.cpp, lowContrast.cpp hold the definitions and the
// host rows). Every kernel writes the region only; each image is followed by its data box. A
// `premultiplied` source is straightened in the same pass as the engines straighten (colour over
// alpha; a pixel whose alpha is below 0.0001 all 0).

float4 straightened(float4 x, int premultiplied) {
    if (!premultiplied) return x;
    return x.w >= 0.0001f ? (float4)(x.xyz / x.w, x.w) : (float4)(0.0f);
}

// highContrast: every colour channel's non-negative part raised to `contrast` (beyond white along
// its tangent) and mixed with the unprocessed value by `amount`; alpha kept. (The host rows keep a
// negative value's sign instead.)
__kernel void highContrast(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                           float contrast, float amount, int premultiplied) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 x = straightened(readPixel(src, srcDod, p), premultiplied);
    float3 const v = fmax(x.xyz, 0.0f);
    float3 o = beyondWhite(v, (float3)(contrast), pow(v, (float3)(contrast))) * amount + (1.0f - amount) * x.xyz;
    writePixel(dst, dstDod, p, (float4)(o, x.w));
}

// fluorescent: (R, G - t, B + t) (1 + t) with t = amount; alpha kept.
__kernel void fluorescent(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                          float amount, int premultiplied) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 x = straightened(readPixel(src, srcDod, p), premultiplied);
    float g = x.y - amount, b = x.z + amount;
    writePixel(dst, dstDod, p, (float4)(x.x + amount * x.x, g + amount * g, b + amount * b, x.w));
}

// lcShadows: the shadows lifted by w = shadows (1 - smoothstep(0, 1, L)), L the luminance clamped
// to [0, 1]; alpha kept.
__kernel void lcShadows(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                        float shadows, int premultiplied) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 x = straightened(readPixel(src, srcDod, p), premultiplied);
    float l = clamp(luminance(x), 0.0f, 1.0f);
    float w = shadows * (1.0f - l * l * (3.0f - 2.0f * l));
    writePixel(dst, dstDod, p, (float4)(x.xyz + w, x.w));
}

// The value of a one-channel matte at p, 0 outside its data box.
float matteAt(read_only image2d_t matte, int4 dod, int2 p) {
    if (p.x < dod.x || p.y < dod.y || p.x >= dod.z || p.y >= dod.w) return 0.0f;
    return readPixel(matte, dod, p).w;
}

// xorMatte: the exclusive-or a + b - 2ab of two mattes, in every channel of the output.
__kernel void xorMatte(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                       write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float a = matteAt(fg, fgDod, p), b = matteAt(bg, bgDod, p);
    writePixel(dst, dstDod, p, (float4)(a + b - 2.0f * a * b));
}
