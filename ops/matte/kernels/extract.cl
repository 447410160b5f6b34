// Program "extract": mattes measured from colour (ops/matte/extract.cpp).

enum Form { kForm_Matte, kForm_Colour, kForm_Premultiplied };

// The hue as a fraction of the circle and the saturation; the hue is 0 where the saturation is.
float2 hueSaturation(float4 p) {
    float mx = fmax(fmax(p.x, p.y), p.z);
    float mn = fmin(fmin(p.x, p.y), p.z);
    float d = mx - mn;
    float s = mx != 0.0f ? d / mx : 0.0f;
    if (s == 0.0f) return (float2)(0.0f);
    float k = 1.0f / d;
    float rc = (mx - p.x) * k, gc = (mx - p.y) * k, bc = (mx - p.z) * k;
    float h = (p.x == mx ? bc - gc : p.y == mx ? 2.0f + rc - bc : 4.0f + gc - rc) * (1.0f / 6.0f);
    return (float2)(h < 0.0f ? h + 1.0f : h, s);
}

float channelValue(float4 p, int mode) {
    switch (mode) {
    case 0: return luminance(p);
    case 2: return hueSaturation(p).y;
    case 3: return (p.x + p.y + p.z) / 3.0f;
    case 4: return p.x;
    case 5: return p.y;
    case 6: return p.z;
    case 7: return (p.y + p.z) * 0.5f;
    case 8: return (p.x + p.z) * 0.5f;
    case 9: return (p.x + p.y) * 0.5f;
    case 10: return p.w;
    default: return 0.0f;
    }
}

float matteOf(float4 p, float position, float range, int mode, bool linear) {
    if (mode == 1) {
        float2 hs = hueSaturation(p);
        if (hs.y == 0.0f) return 0.0f;
        if (linear) return clamp(hs.x * hs.y, 0.0f, 1.0f);
        float q = position > 0.5f ? position - 1.0f : position;
        float w = range * 0.5f;
        return clamp(hs.y * (smhCurve(q, w, hs.x) + smhCurve(q + 1.0f, w, hs.x)), 0.0f, 1.0f);
    }
    float v = channelValue(p, mode);
    return clamp(linear ? v : smhCurve(position, range, v), 0.0f, 1.0f);
}

// One pixel of the matte in the chosen form: the matte in every channel, the colour with the matte
// as alpha, or the colour premultiplied by the matte.
__kernel void extract(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                      float position, float range, int mode, int linear, int form) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float m = matteOf(p, position, range, mode, linear != 0);
    float4 out = form == kForm_Premultiplied ? (float4)(p.xyz * m, m)
                 : form == kForm_Colour      ? (float4)(p.xyz, m)
                                             : (float4)(m);
    writePixel(dst, dstDod, pos, out);
}
