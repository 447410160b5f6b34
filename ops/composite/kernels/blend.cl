// Program "blend": the six add, screen, lighten, darken and linear-light modes of "blend"
// (ops/composite/blend.cpp), mixed back toward the background by the amount.

enum { kBlend_Add, kBlend_Screen, kBlend_Lighten, kBlend_Darken, kBlend_LinearAdd, kBlend_LinearScreen };

float4 screen(float4 f, float4 b) { return fmax(fmax(f, b), screenTerm(f, b)); }

float decode1(float v) { return v < 0.04045f ? v / 12.92f : pow((v + 0.055f) / 1.055f, 2.4f); }
float encode1(float v) { return v < 0.003130805f ? v * 12.92f : 1.055f * pow(v, 0.41666666f) - 0.055f; }

// The sRGB decoding (gamma-encoded to linear light) and encoding of the colour channels.
float4 tosrgb(float4 v) { return (float4)(decode1(v.x), decode1(v.y), decode1(v.z), v.w); }
float4 fromsrgb(float4 v) { return (float4)(encode1(v.x), encode1(v.y), encode1(v.z), v.w); }

// A linear mode's channels of finite f and b whose linear value went past a float: the host's
// farLinear (ops/composite/blend.cpp).
float4 farLinear(int screened, float4 f, float4 b, float4 r) {
    float4 const larger = fmax(f, b), smaller = fmin(f, b);
    float4 ratio = (float4)(decode1(smaller.x), decode1(smaller.y), decode1(smaller.z), 0.0f) *
                   pow(1.055f / (larger + 0.055f), (float4)(2.4f));
    float4 const far = screened ? larger : (larger + 0.055f) * pow(1.0f + ratio, (float4)(0.41666666f)) - 0.055f;
    return select(r, far, isinf(r) && isfinite(f) && isfinite(b));
}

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
    case kBlend_LinearAdd: r = farLinear(0, f, b, fromsrgb(tosrgb(f) + tosrgb(b))); break;
    case kBlend_LinearScreen: r = farLinear(1, f, b, fromsrgb(screen(tosrgb(f), tosrgb(b)))); break;
    default: r = f + b; break;
    }
    r.xyz = amount * r.xyz + (1.0f - amount) * b.xyz;
    r.w = (channelMask & 1u) ? f.w + b.w * (1.0f - f.w) : b.w;
    writePixel(dst, dst_roi, p, r);
}
