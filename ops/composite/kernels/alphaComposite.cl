// Program "alphaComposite": a foreground laid over a background by one of the 24 blend modes,
// with an opacity and a blend mix (ops/composite/alphaComposite.cpp). Computed as the host
// computes it (no fused multiply-add). The foreground reads zero outside its data box, the
// background likewise; the output is straight colour.
// uses: halfPrecision.cl
#pragma OPENCL FP_CONTRACT OFF

enum ApplyModes {
    applyModeNone, applyModeNormal, applyModeLighten, applyModeDarken, applyModeMultiply, applyModeScreen,
    applyModeDifference, applyModeLighter, applyModeDarker, applyModeScaleMultiply, applyModeScaleScreen,
    applyModeDifferenceX2, applyModeDifferenceX4, applyModeAdd, applyModeSubtract, applyModeOverlay,
    applyModeSoftLight, applyModeHardLight, applyModeHue, applyModeSaturation, applyModeColor, applyModeLightness,
    applyModeUnder, applyModeStencil, applyModeUnimplemented
};

float4 straighten(float4 p) {
    if (p.w < 0.00001f) return (float4)(0.0f);
    return (float4)(p.x / p.w, p.y / p.w, p.z / p.w, p.w);
}

float4 premultiply(float4 p) { return (float4)(p.x * p.w, p.y * p.w, p.z * p.w, p.w); }

float luma(float4 p) { return 0.299f * p.x + 0.587f * p.y + 0.114f * p.z; }

float clip(float x) { return fmin(fmax(x, 0.0f), 1.0f); }

float modOne(float x) { return x - floor(x); }

float4 lerp4(float4 x, float4 y, float t) { return x + (y - x) * t; }

// (hue, saturation, value, alpha); a colour without a positive largest channel has no saturation.
float4 rgb2hsv(float4 p) {
    float mx = fmax(p.x, fmax(p.y, p.z)), mn = fmin(p.x, fmin(p.y, p.z)), d = mx - mn;
    float h = 0.0f, s = 0.0f;
    if (d >= 0.00001f) {
        s = mx > 0.0f ? d / mx : 0.0f;
        if (p.x == mx) h = (p.y - p.z) / d;
        else if (p.y == mx) h = 2.0f + (p.z - p.x) / d;
        else h = 4.0f + (p.x - p.y) / d;
        h = modOne(h * 0.166666667f);
    }
    return (float4)(h, s, mx, p.w);
}

float4 hsv2rgb(float h, float s, float v) {
    h = modOne(h) * 6.0f;
    float sextant = floor(h), t = h - sextant;
    float p = v * (1.0f - s), q = v * (1.0f - s * t), u = v * (1.0f - s * (1.0f - t));
    switch ((int)sextant) {
    case 0: return (float4)(v, u, p, 0.0f);
    case 1: return (float4)(q, v, p, 0.0f);
    case 2: return (float4)(p, v, u, 0.0f);
    case 3: return (float4)(p, q, v, 0.0f);
    case 4: return (float4)(u, p, v, 0.0f);
    default: return (float4)(v, p, q, 0.0f);
    }
}

float overlay(float f, float b) {
    float cf = clip(f), cb = clip(b), k = (f - cf) + (b - cb);
    return cb < 0.5f ? k + 2.0f * cf * cb : k + 1.0f - 2.0f * (1.0f - cb) * (1.0f - cf);
}

float hardLight(float f, float b) {
    float cf = clip(f), cb = clip(b), k = (f - cf) + (b - cb);
    float s = 1.0f - (1.0f - cf) * (1.0f - cb), m = cf * cb;
    float d = cb > 0.5f ? (s - cf) * (cf - 0.5f) : (m - cb) * (0.5f - cf);
    return 2.0f * d + cf + k;
}

float scaleScreen(float f, float b) {
    float f1 = 1.0f - f, b1 = 1.0f - b;
    return 1.0f - 2.0f * clip(f1) * clip(b1) + (clip(f1) - f1) + (clip(b1) - b1);
}

// The blend result of a mode (colour channels; its alpha is never used): B for None, Under, Stencil
// and anything outside the modes. The HSV modes take the hue they keep from its colour at half
// precision, as the host does (halfPrecision.cl).
float4 switchOnApplyMode(float4 b, float4 f, int mode) {
    switch (mode) {
    case applyModeNormal: return f;
    case applyModeLighten: return fmax(f, b);
    case applyModeDarken: return fmin(f, b);
    case applyModeMultiply: return b * f;
    case applyModeScreen: return fmax(f, fmax(b, screenTerm(f, b)));
    case applyModeDifference: return fabs(f - b);
    // The lumas compared at half precision, so that the engines choose alike (halfPrecision.cl).
    case applyModeLighter: return halfLuma(f) >= halfLuma(b) ? f : b;
    case applyModeDarker: return halfLuma(f) <= halfLuma(b) ? f : b;
    case applyModeScaleMultiply: return clamp(2.0f * b * f, 0.0f, 1.0f);
    case applyModeScaleScreen:
        return (float4)(scaleScreen(f.x, b.x), scaleScreen(f.y, b.y), scaleScreen(f.z, b.z), 0.0f);
    case applyModeDifferenceX2: return clamp(2.0f * fabs(f - b), 0.0f, 1.0f);
    case applyModeDifferenceX4: return clamp(4.0f * fabs(f - b), 0.0f, 1.0f);
    case applyModeAdd: return b + f;
    case applyModeSubtract: return b - f;
    case applyModeOverlay: return (float4)(overlay(f.x, b.x), overlay(f.y, b.y), overlay(f.z, b.z), 0.0f);
    case applyModeSoftLight: return b + (f - 0.5f) * (1.0f - clamp(b, 0.0f, 1.0f)) * clamp(b, 0.0f, 1.0f) * 2.0f;
    case applyModeHardLight: return (float4)(hardLight(f.x, b.x), hardLight(f.y, b.y), hardLight(f.z, b.z), 0.0f);
    case applyModeHue: {
        float4 hf = rgb2hsv(f), hb = rgb2hsv(b);
        return hsv2rgb(rgb2hsv(halfColour(f)).x, hb.y, hb.z);
    }
    case applyModeSaturation: {
        float4 hf = rgb2hsv(f), hb = rgb2hsv(b);
        return hsv2rgb(rgb2hsv(halfColour(b)).x, hf.y, hb.z);
    }
    case applyModeColor: {
        float4 hf = rgb2hsv(f), hb = rgb2hsv(b);
        return hsv2rgb(rgb2hsv(halfColour(f)).x, hf.y, hb.z);
    }
    case applyModeLightness: {
        float4 hf = rgb2hsv(f), hb = rgb2hsv(b);
        return hsv2rgb(rgb2hsv(halfColour(b)).x, hb.y, hf.z);
    }
    default: return b;
    }
}

// The premultiplied composite of the blend result o of straight f over straight b.
float4 alphaCompositor(float4 pb, float4 pf, float4 o, float fa, float ba) {
    float4 q = pf * (1.0f - ba) + pb * (1.0f - fa) + o * (fa * ba);
    q.w = fa + ba * (1.0f - fa);
    return q;
}

// The straight composite: o with the foreground's alpha, mixed into b by that alpha.
float4 compositor(float4 b, float4 o, float fa) {
    o.w = fa;
    return lerp4(b, o, fa);
}

__kernel void composite(int4 roi, write_only image2d_t dstImg, int4 dstDod, read_only image2d_t bgImg, int4 bgDod,
                        read_only image2d_t fgImg, int4 fgDod, int applyMode, float opacity, int useBgAlpha,
                        float applyMix, int preserveRGB, int fgIsStraight, int bgIsStraight) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 const fs = readPixel(fgImg, fgDod, p), bs = readPixel(bgImg, bgDod, p);
    float4 f = fgIsStraight ? fs : straighten(fs), b = bgIsStraight ? bs : straighten(bs);
    float4 o = switchOnApplyMode(b, f, applyMode);
    float4 result;
    float ba = b.w;
    if (!preserveRGB) {
        // A stored pixel of (almost) no alpha enters as it is stored, as on the host: straightened
        // it would lose the colour a premultiplied smear leaves under an alpha of 1e-5.
        float4 pf = !fgIsStraight && fs.w < 0.00001f ? fs : premultiply(f), pb = premultiply(b);
        if (!bgIsStraight && bs.w < 0.00001f) {
            pb = bs;
            ba = bs.w;
        }
        float4 q;
        if (applyMode == applyModeNone) q = pf;
        else if (applyMode == applyModeStencil) q = pb * f.w;  // the background cut by the foreground's alpha
        else q = alphaCompositor(pb, pf, o, f.w, b.w);
        float4 v = pf + pb * (1.0f - pf.w);
        result = straighten(lerp4(pb, lerp4(v, q, applyMix), opacity));
    } else {
        // "Stencil": the background's straight colour, its alpha cut by the foreground's.
        float4 q = applyMode == applyModeNone      ? f
                   : applyMode == applyModeStencil ? (float4)(b.xyz, b.w * f.w)
                                                   : compositor(b, o, f.w);
        float4 v = lerp4(b, f, f.w);
        result = lerp4(b, lerp4(v, q, applyMix), opacity);
    }
    if (useBgAlpha) result.w = ba;
    writePixel(dstImg, dstDod, p, result);
}
