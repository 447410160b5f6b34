// Program "brannel": the light wrap of "lightWrap" (ops/matte/lightWrap.cpp), the drop shadow of
// "dropShadow" (ops/composite/dropShadow.cpp) and the edge moves of "bnBlur" (ops/filter/bnBlur.cpp);
// the effects' own kernels of the program live beside them: the layer kernels of the compositing
// effects, the haze removal of "defog" and the flash of "overexpose".
// uses: halfPrecision.cl
// uses: brannelLayers.cl
// uses: brannelDefog.cl
// uses: brannelFlash.cl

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

// The drop shadow of "dropShadow" (ops/composite/dropShadow.cpp): the straight input over a
// straight shadow layer (k.rgb, k.a m), m the fourth component of the shadow matte; straight out.
// An alpha below the smallest normal float is 0 (devices flush such values, so the quotient would
// be 0 / 0). Pictures read (0, 0, 0, 0) outside their data boxes.
__kernel void dropShadow(int4 roi, read_only image2d_t input, int4 input_dod, read_only image2d_t matte, int4 matte_dod,
                         write_only image2d_t output, int4 output_dod, float4 k) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 i = readPixel(input, input_dod, pos);
    float s = k.w * readPixel(matte, matte_dod, pos).w;
    float under = s * (1.0f - i.w);
    float o = i.w + under;
    float4 out = (float4)(0.0f);
    if (!(fabs(o) < FLT_MIN)) out = (float4)((i.xyz * i.w + k.xyz * under) / o, o);
    writePixel(output, output_dod, pos, out);
}

// innerMask, outerMask ("bnBlur", ops/filter/bnBlur.cpp): a blurred picture's colour as it is and
// its alpha edge moved inside (only the upper half of the ramp kept) or outside (the lower half
// doubled, the upper saturated) the unblurred shape.
__kernel void innerMask(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    v.w = v.w > 0.5f ? fmax(v.w, (v.w - 0.5f) * 2.0f) : 0.0f;
    writePixel(dst, dstDod, p, v);
}

__kernel void outerMask(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    v.w = v.w <= 0.5f ? 2.0f * v.w : 1.0f;
    writePixel(dst, dstDod, p, v);
}
