// Shared source "brannelLayers" (named by program "brannel"'s "// uses: brannelLayers.cl" line): the
// layer kernels of the compositing effects in effects/compositing/ ("colorPaste", "mathComposite",
// "nonAdditiveMix" with "foregroundClip", "opticalDissolve"). Every picture is straight colour and
// reads (0, 0, 0, 0) outside its data box; the host rows of each effect file compute the same
// formulas (and say where they differ).
// Exact maths (OclEngine::kExactBuildOptions): the CPU's rounding, so both engines take the same
// side of every comparison, floor and step.
#pragma OPENCL FP_CONTRACT OFF

// The black clip of a foreground's colour: a value at or below k becomes 0, the rest is stretched
// back to [0, 1] over 1 - k; alpha is never clipped, and k = 0 leaves the pixel as it is.
float4 fgClip(float4 f, float k) {
    if (k == 0.0f) return f;
    float3 const c = (f.xyz - k) / (1.0f - k);
    return (float4)(select(c, (float3)(0.0f), f.xyz <= k), f.w);
}

// The paste colour (alpha: the opacity) through the input's luma, limited to [0, 1], times its
// alpha. The colour is written as it is.
__kernel void colorPaste(int4 roi, read_only image2d_t src, int4 src_dod, write_only image2d_t dst, int4 dst_dod,
                         float4 color) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 s = readPixel(src, src_dod, pos);
    float lum = clamp(luminance(s), 0.0f, 1.0f);
    writePixel(dst, dst_dod, pos, (float4)(color.xyz, lum * color.w * s.w));
}

// The colour kept, the alpha times the opacity's square (computed by the host).
__kernel void opticalDissolve(int4 roi, read_only image2d_t input, int4 input_dod, write_only image2d_t output,
                              int4 output_dod, float opacity) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 s = readPixel(input, input_dod, pos);
    writePixel(output, output_dod, pos, (float4)(s.xyz, s.w * opacity));
}

// The clipped foreground's luma weighted by the mix against the background's weighted by the rest
// (both lumas at half precision, so the engines pick the same winner): where the foreground wins
// the pixels are mixed (alpha too), elsewhere (a tie too) the background is kept whole, so a
// transparent foreground shows the background.
__kernel void nonAdditiveMix(int4 roi, read_only image2d_t fg, int4 fg_dod, read_only image2d_t bg, int4 bg_dod,
                             write_only image2d_t dest, int4 dst_dod, float opacity, float blackClip) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 f = fgClip(readPixel(fg, fg_dod, pos), blackClip);
    float4 b = readPixel(bg, bg_dod, pos);
    float n = 1.0f - opacity;
    float lf = halfLuma(f) * opacity, lb = halfLuma(b) * n;
    writePixel(dest, dst_dod, pos, lf > lb ? f * opacity + b * n : b);
}

// The foreground with its colour black-clipped (no background to mix with).
__kernel void foregroundClip(int4 roi, read_only image2d_t src, int4 src_dod, write_only image2d_t dest, int4 dst_dod,
                             float blackClip) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    writePixel(dest, dst_dod, pos, fgClip(readPixel(src, src_dod, pos), blackClip));
}

// ---- Math Composite ----

enum MathCompositeMode {
    kMathComposite_Add, kMathComposite_Sub, kMathComposite_Mul, kMathComposite_Scr, kMathComposite_Dif,
    kMathComposite_Dkn, kMathComposite_Ltn, kMathComposite_Overlay, kMathComposite_SoftLight,
    kMathComposite_HardLight, kMathComposite_VividLight, kMathComposite_LinearLight, kMathComposite_PinLight,
    kMathComposite_ColorBurn, kMathComposite_LinearBurn, kMathComposite_DarkerColor, kMathComposite_ColorDodge,
    kMathComposite_LinearDodge, kMathComposite_LighterColor, kMathComposite_Hue, kMathComposite_Saturation
};

enum MathCompositeChannelMask {
    kMathCompositeChannelMask_R = 0x1,
    kMathCompositeChannelMask_G = 0x2,
    kMathCompositeChannelMask_B = 0x4,
    kMathCompositeChannelMask_A = 0x8
};

float mcBurn(float x, float y) { return x == 0.0f ? 0.0f : fmax(1.0f - (1.0f - y) / x, 0.0f); }
float mcDodge(float x, float y) { return x == 1.0f ? 1.0f : fmin(y / (1.0f - x), 1.0f); }

// Hue as a fraction of a turn, saturation and value, and whether the colour has a hue: none (h = 0,
// s = 0) below a spread of 0.00001.
float4 mcToHsv(float3 c) {
    float v = fmax(fmax(c.x, c.y), c.z), d = v - fmin(fmin(c.x, c.y), c.z);
    if (d < 0.00001f) return (float4)(0.0f, 0.0f, v, 0.0f);
    float h = c.x == v ? (c.y - c.z) / d : c.y == v ? 2.0f + (c.z - c.x) / d : 4.0f + (c.x - c.y) / d;
    h *= 0.166666667f;
    return (float4)(h - floor(h), d / v, v, 1.0f);
}

float3 mcFromHsv(float3 hsv) {
    float h = (hsv.x - floor(hsv.x)) * 6.0f, s = hsv.y, v = hsv.z;
    float i = floor(h), t = h - i;
    float hp = v * (1.0f - s), hq = v * (1.0f - s * t), ht = v * (1.0f - s * (1.0f - t));
    switch ((int)i) {
    case 0: return (float3)(v, ht, hp);
    case 1: return (float3)(hq, v, hp);
    case 2: return (float3)(hp, v, ht);
    case 3: return (float3)(hp, hq, v);
    case 4: return (float3)(ht, hp, v);
    default: return (float3)(v, hp, hq);
    }
}

float mcChannel(int mode, float P, float Bc) {
    switch (mode) {
    case kMathComposite_Add: return Bc + P;
    case kMathComposite_Sub: return Bc - P;
    case kMathComposite_Mul: return P * Bc;
    case kMathComposite_Scr: return fmax(fmax(P, Bc), P + Bc - P * Bc);
    case kMathComposite_Dif: return fabs(Bc - P);
    case kMathComposite_Dkn: return fmin(P, Bc);
    case kMathComposite_Ltn: return fmax(P, Bc);
    case kMathComposite_Overlay: return Bc > 0.5f ? 1.0f - (1.0f - 2.0f * (Bc - 0.5f)) * (1.0f - P) : 2.0f * Bc * P;
    case kMathComposite_SoftLight: return P > 0.5f ? 1.0f - (1.0f - Bc) * (1.0f - (P - 0.5f)) : Bc * (P + 0.5f);
    case kMathComposite_HardLight: return P > 0.5f ? 1.0f - (1.0f - Bc) * (1.0f - 2.0f * (P - 0.5f)) : Bc * 2.0f * P;
    case kMathComposite_VividLight: return P < 0.5f ? mcBurn(2.0f * P, Bc) : mcDodge(2.0f * (P - 0.5f), Bc);
    case kMathComposite_LinearLight:
        return fmax(fmin(P > 0.5f ? Bc + 2.0f * (P - 0.5f) : Bc + 2.0f * P - 1.0f, 1.0f), 0.0f);
    case kMathComposite_PinLight: return P > 0.5f ? fmax(Bc, 2.0f * (P - 0.5f)) : fmin(Bc, 2.0f * P);
    case kMathComposite_ColorBurn: return mcBurn(P, Bc);
    case kMathComposite_LinearBurn: return fmax(Bc + P - 1.0f, 0.0f);
    case kMathComposite_ColorDodge: return mcDodge(P, Bc);
    case kMathComposite_LinearDodge: return P + Bc;
    default: return P;
    }
}

float4 mcBlend(int mode, float4 p, float4 b) {
    switch (mode) {
    case kMathComposite_DarkerColor: return halfLuma(p) < halfLuma(b) ? p : b;
    case kMathComposite_LighterColor: return halfLuma(p) > halfLuma(b) ? p : b;
    case kMathComposite_Hue:
    case kMathComposite_Saturation: {
        // The hue kept (the foreground's for Hue, the background's for Saturation) taken at half
        // precision, the grey of the background's value where it has none.
        float4 hp = mcToHsv(p.xyz), hb = mcToHsv(b.xyz);
        int hue = mode == kMathComposite_Hue;
        float4 kept = mcToHsv(halfColour(hue ? p : b).xyz);
        if (kept.w == 0.0f) return (float4)(hb.z, hb.z, hb.z, b.w);
        return (float4)(mcFromHsv((float3)(kept.x, hue ? hb.y : hp.y, hb.z)), b.w);
    }
    default:
        if (mode < 0 || mode > kMathComposite_Saturation) return p;
        return (float4)(mcChannel(mode, p.x, b.x), mcChannel(mode, p.y, b.y), mcChannel(mode, p.z, b.z),
                        mcChannel(mode, p.w, b.w));
    }
}

// The foreground black-clipped and scaled by the level, blended with the background by the mode;
// the channels the mask names take the blend (alpha clamped to [0, 1]), the others the foreground.
__kernel void mathComposite(int4 roi, read_only image2d_t fg, int4 fg_dod, read_only image2d_t bg, int4 bg_dod,
                            write_only image2d_t dst, int4 dst_dod, uint mask, int mode, float level,
                            float blackClip) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 f = readPixel(fg, fg_dod, pos), b = readPixel(bg, bg_dod, pos);
    float4 q = mcBlend(mode, fgClip(f, blackClip) * level, b);
    float4 o = f;
    if (mask & kMathCompositeChannelMask_R) o.x = q.x;
    if (mask & kMathCompositeChannelMask_G) o.y = q.y;
    if (mask & kMathCompositeChannelMask_B) o.z = q.z;
    if (mask & kMathCompositeChannelMask_A) o.w = clamp(q.w, 0.0f, 1.0f);
    writePixel(dst, dst_dod, pos, o);
}
