// Program "brannel": the light wrap of "lightWrap" (ops/matte/lightWrap.cpp).

float wrapScreen(float a, float b) { return fmax(fmax(a, b), a + b - a * b); }

// w = fg.a range m (1 - m) from the blurred matte m (the fourth component of `alpha`); the
// background scaled by range screened over the foreground, times w: alone (view_wrap) or over the
// foreground, with the foreground's alpha. Pictures read (0, 0, 0, 0) outside their data boxes.
__kernel void lightWrap(int4 roi, read_only image2d_t fg, int4 fg_dod, read_only image2d_t bg, int4 bg_dod,
                        read_only image2d_t alpha, int4 alpha_dod, write_only image2d_t output, int4 output_dod,
                        float range, int view_wrap) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 f = readPixel(fg, fg_dod, pos), b = readPixel(bg, bg_dod, pos);
    float m = readPixel(alpha, alpha_dod, pos).w;
    float w = f.w * range * m * (1.0f - m), keep = 1.0f - w;
    float3 wrap = (float3)(wrapScreen(range * b.x, f.x), wrapScreen(range * b.y, f.y), wrapScreen(range * b.z, f.z)) * w;
    writePixel(output, output_dod, pos, view_wrap ? (float4)(wrap, f.w) : (float4)(wrap + f.xyz * keep, f.w));
}
