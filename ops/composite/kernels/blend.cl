// Program "blend": the six add, screen, lighten, darken and linear-light modes of "blend"
// (ops/composite/blend.cpp), mixed back toward the background by the amount.

enum { kBlend_Add, kBlend_Screen, kBlend_Lighten, kBlend_Darken, kBlend_LinearAdd, kBlend_LinearScreen };

float4 screen(float4 f, float4 b) { return fmax(fmax(f, b), f + b - f * b); }

float decode1(float v) { return v < 0.04045f ? v / 12.92f : pow((v + 0.055f) / 1.055f, 2.4f); }
float encode1(float v) { return v < 0.003130805f ? v * 12.92f : 1.055f * pow(v, 0.41666666f) - 0.055f; }

// The sRGB decoding (gamma-encoded to linear light) and encoding of the colour channels.
float4 tosrgb(float4 v) { return (float4)(decode1(v.x), decode1(v.y), decode1(v.z), v.w); }
float4 fromsrgb(float4 v) { return (float4)(encode1(v.x), encode1(v.y), encode1(v.z), v.w); }

__kernel void blend(int4 roi, read_only image2d_t foreground, int4 fg_roi, read_only image2d_t background,
                    int4 bg_roi, write_only image2d_t dst, int4 dst_roi, int mode, float amount, uint channelMask) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 f = readPixel(foreground, fg_roi, p);
    float4 b = readPixel(background, bg_roi, p);
    float4 r;
    switch (mode) {
    case kBlend_Screen: r = screen(f, b); break;
    case kBlend_Lighten: r = fmax(f, b); break;
    case kBlend_Darken: r = fmin(f, b); break;
    case kBlend_LinearAdd: r = fromsrgb(tosrgb(f) + tosrgb(b)); break;
    case kBlend_LinearScreen: r = fromsrgb(screen(tosrgb(f), tosrgb(b))); break;
    default: r = f + b; break;
    }
    r.xyz = amount * r.xyz + (1.0f - amount) * b.xyz;
    r.w = (channelMask & 1u) ? f.w + b.w * (1.0f - f.w) : b.w;
    writePixel(dst, dst_roi, p, r);
}
