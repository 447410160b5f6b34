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
