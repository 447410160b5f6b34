// Program "color": colour-space conversions. Argument conventions are those of program "image":
// argument 0 the region written (int4, absolute pixels), each image followed by its data box.
//
// convert: every pixel of the region from src into dst by the conversion (the numbers of
// fxx::ColorConversion); alpha passes through. The constants and formulas match the host loops of
// image/ColorConvert.cpp exactly (single precision).
// The colour effects' own kernels of the program live beside them ("blackAndWhite" and "develop" in
// effects/color/kernels/colorLooks.cl, "curves" in effects/filmstyle/kernels/colorCurves.cl).
// uses: hls.cl
// uses: colorLooks.cl
// uses: colorCurves.cl

#define kRGB2YUV 0
#define kYUV2RGB 1
#define kRGB2YCbCr 2
#define kYCbCr2RGB 3
#define kRGB2LAB 4
#define kLAB2RGB 5
typedef int ConvertMode;

#define k16_116 0.13793103f
#define k16_255 0.0627451f

float labF(float t) { return t > 0.008856f ? pow(t, kThird) : 7.787f * t + k16_116; }

float4 convertPixel(float4 p, ConvertMode mode) {
    float4 o = p;
    switch (mode) {
    case kRGB2YUV:
        o.x = 0.257f * p.x + 0.504f * p.y + 0.098f * p.z + k16_255;
        o.y = -0.148f * p.x - 0.291f * p.y + 0.439f * p.z + 0.5f;
        o.z = 0.439f * p.x - 0.368f * p.y - 0.071f * p.z + 0.5f;
        break;
    case kYUV2RGB: {
        float y = p.x - k16_255, u = p.y - 0.5f, v = p.z - 0.5f;
        o.x = 1.164f * y + 1.596f * v;
        o.y = 1.164f * y - 0.813f * v - 0.391f * u;
        o.z = 1.164f * y + 2.018f * u;
        break;
    }
    case kRGB2YCbCr:
        o.x = 0.299f * p.x + 0.587f * p.y + 0.114f * p.z;
        o.y = -0.169f * p.x - 0.331f * p.y + 0.5f * p.z;
        o.z = 0.5f * p.x - 0.419f * p.y - 0.081f * p.z;
        break;
    case kYCbCr2RGB:
        o.x = p.x + 1.4f * p.z;
        o.y = p.x - 0.343f * p.y - 0.711f * p.z;
        o.z = p.x + 1.765f * p.y;
        break;
    case kRGB2LAB: {
        float X = (0.412453f * p.x + 0.357580f * p.y + 0.180423f * p.z) / 0.950456f;
        float Y = 0.212671f * p.x + 0.715160f * p.y + 0.072169f * p.z;
        float Z = (0.019334f * p.x + 0.119193f * p.y + 0.950227f * p.z) / 1.088754f;
        o.x = Y > 0.008856f ? 116.0f * pow(Y, kThird) - 16.0f : 903.3f * Y;
        o.y = 500.0f * (labF(X) - labF(Y));
        o.z = 200.0f * (labF(Y) - labF(Z));
        break;
    }
    case kLAB2RGB: {
        float y0 = pow((p.x + 16.0f) / 116.0f, 3.0f);
        float Y = y0 > 0.008856f ? y0 : p.x / 903.0f;
        float fy = Y > 0.008856f ? pow(Y, kThird) : 7.787f * Y + k16_116;
        float fx = p.y / 500.0f + fy;
        float X = (fx > 0.206893f ? pow(fx, 3.0f) : (fx - k16_116) / 7.787f) * 0.950456f;
        float fz = fy - p.z / 200.0f;
        float Z = (fz > 0.206893f ? pow(fz, 3.0f) : (fz - k16_116) / 7.787f) * 1.088754f;
        o.x = 3.240479f * X - 1.537150f * Y - 0.498535f * Z;
        o.y = -0.969256f * X + 1.875992f * Y + 0.041556f * Z;
        o.z = 0.055648f * X - 0.204043f * Y + 1.057311f * Z;
        break;
    }
    default:
        break;
    }
    o.w = p.w;
    return o;
}

__kernel void convert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                      ConvertMode mode) {
    int2 p = region.xy + (int2)((int)get_global_id(0), (int)get_global_id(1));
    if (p.x >= region.z || p.y >= region.w) return;
    float4 v = read_imagef(src, kBorder, p - srcDod.xy);
    write_imagef(dst, p - dstDod.xy, convertPixel(v, mode));
}

// tint: every pixel of the region recoloured towards a colour, the rule of imaging/ColorTint.h in
// the same single-precision steps. color carries the mode's form of the colour (Normal: Y, I, Q;
// Tint and Hue: H, L, S; Lighten and Darken: R, G, B) and the opacity fraction in w. The source is
// read through the prelude's readPixel.

#define kTintNormal 0
#define kTintTint 1
#define kTintHue 2
#define kTintLighten 3
#define kTintDarken 4
__kernel void tint(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, int mode,
                   float4 color) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float3 t;
    switch (mode) {
    case kTintNormal: {
        float y = 0.299f * v.x + 0.587f * v.y + 0.114f * v.z;
        t = color.y == 0.0f && color.z == 0.0f ? (float3)(y) : yiq2rgb(y, color.y, color.z);
        break;
    }
    case kTintTint: {
        float l = (fmax(fmax(v.x, v.y), v.z) + fmin(fmin(v.x, v.y), v.z)) / 2.0f;
        t = hls2rgb(color.x, l, color.z);
        break;
    }
    case kTintHue: {
        float3 hls = rgb2hls(v.xyz);
        t = hls2rgb(color.x, hls.y, hls.z);
        break;
    }
    case kTintLighten: t = fmax(v.xyz, color.xyz); break;
    case kTintDarken: t = fmin(v.xyz, color.xyz); break;
    default: t = v.xyz; break;
    }
    float o = color.w;
    if (mode >= kTintNormal && mode <= kTintDarken) v.xyz = t * o + v.xyz * (1.0f - o);
    writePixel(dst, dstDod, p, v);
}

// levels: every colour channel x (a one-channel image's value) through the input stage
// t = max((x - inputBlack) x (1 / inputRange), 0) (x - inputBlack when the range is 0), raised to
// inputGamma (the inverse gamma) unless it is 1, then the output stage t x outputRange +
// outputBlack, clamped to [0, 1] when asked. Alpha is kept. The host rows (ops/colour/levels.cpp)
// take the same steps.
__kernel void levels(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                     float inputBlack, float inputGamma, float inputWhite, float inputRange, float outputBlack,
                     float outputWhite, float outputRange, int clampOutput) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float3 t = v.xyz - inputBlack;
    if (inputRange != 0.0f) t = t * (1.0f / inputRange);
    t = fmax(t, 0.0f);
    if (inputGamma != 1.0f) t = pow(t, inputGamma);
    float3 y = t * outputRange + outputBlack;
    if (clampOutput) y = clamp(y, 0.0f, 1.0f);
    writePixel(dst, dstDod, p, (float4)(y, v.w));
}

// gel: the colour multiplied by the gel colour (color.xyz) and mixed with the untinted colour by
// the opacity (color.w); then, with hl not 0, the highlights handed back to the untinted colour by
// the weight of a band around white (position 1, range 1.6) at the source's luminance, times hl;
// then, with ec not 0, the source's luminance restored by the fraction ec. Alpha is kept, nothing
// clamped. The host rows (ops/colour/gel.cpp) take the same steps.
__kernel void gel(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, float4 color,
                  float hl, float ec) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float3 m = v.xyz * color.xyz;
    m = m * color.w + v.xyz * (1.0f - color.w);
    float l0 = luminance(v);
    if (hl != 0.0f) {
        float w = smoothRamp(1.0f - 1.6f * 0.6666f, 1.0f, l0) * hl;
        m = v.xyz * w + m * (1.0f - w);
    }
    if (ec != 0.0f) m += (l0 - luminance((float4)(m, 0.0f))) * ec;
    writePixel(dst, dstDod, p, (float4)(m, v.w));
}

// colorCorrect: the colour corrector (ops/colour/colorCorrect.cpp holds the definition) on
// straight colour: the tone curve of strength gamma and the master matrix; then each enabled range
// (a record: position, range, gamma, enabled) blended in by its weight at the luminance of the
// master result, taken once; then the flash tint (tint.xyz already scaled by its amount, tint.w the
// amount). A premultiplied source (alphaType 3) is straightened first and multiplied again after.
// Alpha is kept.
float4 correctRange(float4 v, float l, float16 matrix, float4 range) {
    if (range.w == 0.0f) return v;
    float4 o = colorTransform(v, matrix, range.z, smhCurve(range.x, range.y, l));
    o.w = v.w;
    return o;
}

__kernel void colorCorrect(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                           float16 masterMatrix, float gamma, float4 tint, float16 shadowsMatrix, float4 shadows,
                           float16 midtonesMatrix, float4 midtones, float16 highlightsMatrix, float4 highlights,
                           int alphaType) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    bool premultiplied = alphaType == 3 && v.w != 0.0f;
    if (premultiplied) v.xyz /= v.w;
    float4 o = xformMatrix(masterMatrix, computeGamma(v, gamma));
    float l = luminance(o);
    o = correctRange(o, l, shadowsMatrix, shadows);
    o = correctRange(o, l, midtonesMatrix, midtones);
    o = correctRange(o, l, highlightsMatrix, highlights);
    if (tint.w != 0.0f) o.xyz = o.xyz * (1.0f - tint.w) + tint.xyz;
    if (premultiplied) o.xyz *= v.w;
    o.w = v.w;
    writePixel(dst, dstDod, p, o);
}
