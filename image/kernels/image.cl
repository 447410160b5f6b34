// Program "image": the image operations of the OpenCL engine.
//
// Pixel conventions are the prelude's (prelude.cl). Outside the data box a read gives zero, except
// where a kernel says it clamps to the edge.
//
// Swizzle modes and flags carry the engine's names and values (Engine::SwizzleMode,
// Engine::SwizzleFlags); channel selectors are 0 red to 3 alpha.

#define SWIZZLE_NONE 0
#define SWIZZLE_RGBA_BGRA 1
#define SWIZZLE_ARGB_RGBA 2
#define SWIZZLE_ARGB_BGRA 3
#define SWIZZLE_RGBA_ARGB 4
#define SWIZZLE_GRAB_RGBA 5
#define SWIZZLE_RGBA_RGAB 6

#define SWIZZLE_FLAGS_FLIP 1
#define SWIZZLE_FLAGS_PREMUL 2
#define SWIZZLE_FLAGS_UNPREMUL 4
#define SWIZZLE_FLAGS_OPACIFY 8

// The largest stored value of an integer image (255 or 65535), 0 for half and float images.
int integerScale(int dataType) {
    if (dataType == CLK_UNORM_INT8) return 255;
    if (dataType == CLK_UNORM_INT16) return 65535;
    return 0;
}

float component(float4 v, int k) {
    switch (k) {
    case 0: return v.x;
    case 1: return v.y;
    case 2: return v.z;
    default: return v.w;
    }
}

float4 withComponent(float4 v, int k, float c) {
    switch (k) {
    case 0: v.x = c; break;
    case 1: v.y = c; break;
    case 2: v.z = c; break;
    case 3: v.w = c; break;
    default: break;
    }
    return v;
}

__kernel void copy(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, p));
}

// A colour-only source into an image with alpha: the fourth component becomes one.
__kernel void copyOpaque(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    v.w = 1.0f;
    writePixel(dst, dstDod, p, v);
}

// The region of the destination from the source, zero where the source has no pixels.
__kernel void copyPad(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, p));
}

// A one-channel image into a four-channel one: (v, v, v, 1).
__kernel void matteToRGB(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float a = readPixel(src, srcDod, p).x;
    writePixel(dst, dstDod, p, (float4)(a, a, a, 1.0f));
}

// A four-channel image into a one-channel one: the luma of its colour, computed in integers for
// 8- and 16-bit sources so that the weights are exact.
__kernel void copyLuma(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    int scale = integerScale(get_image_channel_data_type(src));
    float y;
    if (scale == 255) {
        uint4 c = convert_uint4_sat_rte(v * 255.0f);
        y = (float)((76u * c.x + 150u * c.y + 29u * c.z) / 255u) / 255.0f;
    } else if (scale == 65535) {
        uint4 c = convert_uint4_sat_rte(v * 65535.0f);
        y = (float)((19532u * c.x + 38550u * c.y + 7453u * c.z) / 65535u) / 65535.0f;
    } else {
        y = (v.x * 0.299f + v.y * 0.587f) + v.z * 0.114f;
    }
    writePixel(dst, dstDod, p, (float4)(y, y, y, y));
}

// out = dst with component k taken from src (k outside 0..3: dst unchanged). out may be dst.
__kernel void copyChannel(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t dst, int4 dstDod,
                          write_only image2d_t out, int4 outDod, int k) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(dst, dstDod, p);
    if (k >= 0 && k <= 3) v = withComponent(v, k, component(readPixel(src, srcDod, p), k));
    writePixel(out, outDod, p, v);
}

// dst = src2 with component dstChan taken from component srcChan of src1. dst may be src2.
__kernel void mergeChannel(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src1, int4 src1Dod,
                           read_only image2d_t src2, int4 src2Dod, int dstChan, int srcChan) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 w = readPixel(src2, src2Dod, p);
    if (dstChan >= 0 && dstChan <= 3 && srcChan >= 0 && srcChan <= 3)
        w = withComponent(w, dstChan, component(readPixel(src1, src1Dod, p), srcChan));
    writePixel(dst, dstDod, p, w);
}

// Output position i takes source position order[i] (positions in memory order); the alpha lands
// at alphaAt.
__constant int kOrder[7][4] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}, {3, 2, 1, 0},
                               {3, 0, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2}};
__constant int kAlphaAt[7] = {3, 3, 3, 3, 0, 2, 2};

// Premultiplies (or divides) every component but the alpha at `at`; for integer images in
// integers, as floor(v x a / max) and min(floor(v x max / a), max).
float4 alphaOp(float4 v, int at, int op, int scale) {
    float c[4] = {v.x, v.y, v.z, v.w};
    float a = c[at];
    if (op == SWIZZLE_FLAGS_OPACIFY) {
        c[at] = 1.0f;
    } else if (scale != 0) {
        uint ia = convert_uint_sat_rte(a * (float)scale);
        if (op == SWIZZLE_FLAGS_UNPREMUL && ia == 0u) return (float4)(0.0f);
        for (int i = 0; i < 4; ++i) {
            if (i == at) continue;
            uint ic = convert_uint_sat_rte(c[i] * (float)scale);
            uint r = op == SWIZZLE_FLAGS_PREMUL ? ic * ia / (uint)scale : min(ic * (uint)scale / ia, (uint)scale);
            c[i] = (float)r / (float)scale;
        }
    } else {
        if (op == SWIZZLE_FLAGS_UNPREMUL && !(a >= 0.0001f)) return (float4)(0.0f);
        for (int i = 0; i < 4; ++i) {
            if (i == at) continue;
            c[i] = op == SWIZZLE_FLAGS_PREMUL ? c[i] * a : c[i] / a;
        }
    }
    return (float4)(c[0], c[1], c[2], c[3]);
}

// dst = src reordered by the mode in memory order (an 8-bit image holds B, G, R, A), then changed
// by the acting alpha flag on the alpha the mode names: premultiply, else un-premultiply (below
// an alpha of 0.0001 the pixel becomes zero), else opacify. With the flip flag the region is
// turned upside down.
__kernel void swizzle(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                      int mode, int flags) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    int2 from = p;
    if (flags & SWIZZLE_FLAGS_FLIP) from.y = region.y + region.w - 1 - p.y;
    float4 v = readPixel(src, srcDod, from);
    bool bgra = get_image_channel_order(src) == CLK_BGRA;
    if (bgra) v = v.zyxw;
    int m = mode >= 0 && mode <= 6 ? mode : 0;
    float c[4] = {v.x, v.y, v.z, v.w};
    v = (float4)(c[kOrder[m][0]], c[kOrder[m][1]], c[kOrder[m][2]], c[kOrder[m][3]]);
    int op = (flags & SWIZZLE_FLAGS_PREMUL)     ? SWIZZLE_FLAGS_PREMUL
             : (flags & SWIZZLE_FLAGS_UNPREMUL) ? SWIZZLE_FLAGS_UNPREMUL
             : (flags & SWIZZLE_FLAGS_OPACIFY)  ? SWIZZLE_FLAGS_OPACIFY
                                                : 0;
    if (op != 0) v = alphaOp(v, kAlphaAt[m], op, integerScale(get_image_channel_data_type(src)));
    if (bgra) v = v.zyxw;
    writePixel(dst, dstDod, p, v);
}

__kernel void clear(int4 region, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, (float4)(0.0f));
}

int floorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// (a + b) / 2; in integers rounding halves up for integer images.
float4 average(float4 a, float4 b, int scale) {
    if (scale == 0) return 0.5f * (a + b);
    uint4 ia = convert_uint4_sat_rte(a * (float)scale), ib = convert_uint4_sat_rte(b * (float)scale);
    return convert_float4((ia + ib + 1u) >> 1) / (float)scale;
}

// A field with its rows stacked -> the frame: frame row y takes field row floor(y / 2); with
// interpolation, rows of the other parity average it with the next field row towards the other
// field. Field rows are clamped to the field's data box.
__kernel void deinterlace(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                          int parity, int interpolate) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    int2 s = (int2)(p.x, floorHalf(p.y));
    float4 v = readPixelWith(src, srcDod, s, kEdge);
    if (interpolate != 0 && (p.y & 1) != parity) {
        int2 t = (int2)(p.x, parity == 0 ? s.y + 1 : s.y - 1);
        v = average(v, readPixelWith(src, srcDod, t, kEdge), integerScale(get_image_channel_data_type(src)));
    }
    writePixel(dst, dstDod, p, v);
}

// A frame -> the rows of one field: field row y is frame row 2y + parity (zero where the frame
// has no such row).
__kernel void reinterlace(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                          int parity) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, (int2)(p.x, 2 * p.y + parity)));
}

// "setAlpha": the picture's alpha replaced by the matte's value m (its fourth component), or
// multiplied by it. `premultiplied` says the picture came premultiplied (it has been straightened
// since): then multiplying scales all four channels, and replacing scales the colour by m / a and
// gives transparent black where a < 0.0001.
__kernel void setAlpha(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t matte, int4 matteDod,
                       write_only image2d_t dst, int4 dstDod, int multiply, int premultiplied) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float m = readPixel(matte, matteDod, p).w;
    if (multiply) {
        if (premultiplied) v *= m;
        else v.w *= m;
    } else if (premultiplied) {
        if (v.w < 0.0001f) {
            v = (float4)(0.0f);
        } else {
            float s = m / v.w;
            v = (float4)(v.xyz * s, m);
        }
    } else {
        v.w = m;
    }
    writePixel(dst, dstDod, p, v);
}

// "premultiply": colour times alpha; with a matte m (its fourth component) the alpha is first
// multiplied by m; multiplyWithMatte scales all four channels of a premultiplied picture by m.
__kernel void premultiply(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    writePixel(dst, dstDod, p, (float4)(v.xyz * v.w, v.w));
}

__kernel void premultiplyWithMatte(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t matte,
                                   int4 matteDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    float a = v.w * readPixel(matte, matteDod, p).w;
    writePixel(dst, dstDod, p, (float4)(v.xyz * a, a));
}

__kernel void multiplyWithMatte(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t matte,
                                int4 matteDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, p) * readPixel(matte, matteDod, p).w);
}

// The scaler's mapped coordinate pulled into [e0 - 4, e1 + 4], NaN to the low end (as the host
// scaler does): beyond that every tap lies past the same end of the data box.
float scalePullIn(float u, int e0, int e1) {
    float lo = (float)e0 - 4.0f, hi = (float)e1 + 4.0f;
    if (!(u >= lo)) return lo;
    return u > hi ? hi : u;
}

// Bilinear resampling for the "scale" building block: destination pixel (x, y) blends the four
// source pixels around ((x, y) + offset) x step (source pixel i at position i), with the host
// scaler's weights; taps past the source's data box repeat its edge (scale_bilinear) or read zero
// (scale_bilinear_pad).
float4 scaleBilinear(read_only image2d_t src, int4 srcDod, float2 step, float2 offset, int2 p, sampler_t taps) {
    float u = scalePullIn(((float)p.x + offset.x) * step.x, srcDod.x, srcDod.z);
    float v = scalePullIn(((float)p.y + offset.y) * step.y, srcDod.y, srcDod.w);
    float fu = floor(u), fv = floor(v);
    float fx = u - fu, fy = v - fv;
    int i = (int)fu, j = (int)fv;
    float4 p00 = readPixelWith(src, srcDod, (int2)(i, j), taps);
    float4 p10 = readPixelWith(src, srcDod, (int2)(i + 1, j), taps);
    float4 p01 = readPixelWith(src, srcDod, (int2)(i, j + 1), taps);
    float4 p11 = readPixelWith(src, srcDod, (int2)(i + 1, j + 1), taps);
    float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
    return w00 * p00 + w10 * p10 + w01 * p01 + w11 * p11;
}

__kernel void scale_bilinear(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                             float2 step, float2 offset) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, scaleBilinear(src, srcDod, step, offset, p, kEdge));
}

__kernel void scale_bilinear_pad(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst,
                                 int4 dstDod, float2 step, float2 offset) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, scaleBilinear(src, srcDod, step, offset, p, kBorder));
}

// Catmull-Rom resampling (cubic convolution, a = -0.5), the host scaler's `bicubic`: destination
// pixel (x, y) reads the 4 x 4 source pixels around ((x, y) + offset) x step - 0.5 (source pixel i
// at position i), taps past the source's data box repeating its edge. The weights are twice the
// Catmull-Rom ones, the sum scaled by 0.25 at the end, as on the host.
float4 cubicWeights(float t) {
    return (float4)(((2.0f - t) * t - 1.0f) * t, (3.0f * t - 5.0f) * t * t + 2.0f, ((4.0f - 3.0f * t) * t + 1.0f) * t,
                    (t - 1.0f) * t * t);
}

__kernel void scaleBicubic(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                           float2 step, float2 offset) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float u = scalePullIn(((float)p.x + offset.x) * step.x - 0.5f, srcDod.x, srcDod.z);
    float v = scalePullIn(((float)p.y + offset.y) * step.y - 0.5f, srcDod.y, srcDod.w);
    float fu = floor(u), fv = floor(v);
    float4 wx = cubicWeights(u - fu), wy = cubicWeights(v - fv);
    int i = (int)fu - 1, j = (int)fv - 1;
    float wxs[4] = {wx.x, wx.y, wx.z, wx.w}, wys[4] = {wy.x, wy.y, wy.z, wy.w};
    float4 sum = (float4)(0.0f);
    for (int r = 0; r < 4; ++r) {
        float4 row = (float4)(0.0f);
        for (int c = 0; c < 4; ++c) {
            int2 q = (int2)(clamp(i + c, srcDod.x, srcDod.z - 1), clamp(j + r, srcDod.y, srcDod.w - 1));
            row += wxs[c] * readPixel(src, srcDod, q);
        }
        sum += wys[r] * row;
    }
    writePixel(dst, dstDod, p, 0.25f * sum);
}

// ---- the per-pixel building blocks of the colour and matte operators ----
//
// Each writes every pixel of the region from the input pixel at the same place; the input is read
// as the prelude reads it (one channel as its value in all four components, zero outside the data
// box), and a one-channel output stores the first component written.

bool isOneChannel(write_only image2d_t image) {
    int order = get_image_channel_order(image);
    return order == CLK_R || order == CLK_INTENSITY;
}

// mask 15: the colour; 14: the colour with the input's alpha; 1: the input's colour with the
// colour's alpha; any other mask: the input. A one-channel output holds the alpha of the result.
__kernel void fill(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                   float4 color, int mask) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    if (mask == 15) v = color;
    else if (mask == 14) v.xyz = color.xyz;
    else if (mask == 1) v.w = color.w;
    if (isOneChannel(dst)) v = v.wwww;
    writePixel(dst, dstDod, p, v);
}

// The colour with its alpha times the input's alpha (zero outside the input).
__kernel void alphaToColor(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                           float4 color) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float m = readPixel(src, srcDod, p).w;
    writePixel(dst, dstDod, p, (float4)(color.xyz, color.w * m));
}

// Component `index` (0 red to 3 alpha) as a one-channel value.
__kernel void getChannel(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         int index) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float v = component(readPixel(src, srcDod, p), index);
    writePixel(dst, dstDod, p, (float4)(v));
}

// The input with component `channel` replaced by the matte's value (its fourth component).
__kernel void setChannel(int4 region, read_only image2d_t src, int4 srcDod, read_only image2d_t matte, int4 matteDod,
                         write_only image2d_t dst, int4 dstDod, int channel) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    writePixel(dst, dstDod, p, withComponent(v, channel, readPixel(matte, matteDod, p).w));
}

// The alpha as a one-channel value.
__kernel void getAlpha(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, readPixel(src, srcDod, p).wwww);
}

// The first picture modulated by the second's first channel: v = that value x intensity, 1 - v when
// invert is set, clamped to [0, 1]; the colour (a one-channel picture's value) times v, clamped to
// [0, 1], alpha kept. Both are read as zero outside their data boxes.
__kernel void multiplyAndScale(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src1,
                               int4 src1Dod, read_only image2d_t src2, int4 src2Dod, float intensity, int invert) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float v = readPixel(src2, src2Dod, p).x * intensity;
    if (invert != 0) v = 1.0f - v;
    v = clamp(v, 0.0f, 1.0f);
    float4 s = readPixel(src1, src1Dod, p);
    writePixel(dst, dstDod, p, (float4)(clamp(s.xyz * v, 0.0f, 1.0f), s.w));
}

// The negative of the colour; alpha kept.
__kernel void invert(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    writePixel(dst, dstDod, p, (float4)(1.0f - v.xyz, v.w));
}

// The colour times the gain; alpha kept, nothing clamped.
__kernel void brightness(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                         float scale) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    writePixel(dst, dstDod, p, (float4)(v.xyz * scale, v.w));
}

// "stencil" (ops/matte/stencil.cpp): the input's alpha times the stencil value of the matte, its
// alpha or (luma) its alpha-weighted luminance, inverted on request, clamped to [0, 1]; colour kept.
// Outside a picture's data box it reads (0, 0, 0, 0). The launch is padded.
__kernel void stencil(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                      read_only image2d_t matte, int4 matteDod, int luma, int invert) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p), s = readPixel(matte, matteDod, p);
    float m = luma ? luminance(s) * s.w : s.w;
    if (invert) m = 1.0f - m;
    writePixel(dst, dstDod, p, (float4)(v.xyz, clamp(v.w * m, 0.0f, 1.0f)));
}

// "colorBlend" with a matte foreground m: p = m tint b added to or screened onto the background b
// (mode 0 Add, 1 Screen); the background's alpha kept. The matte reads 0 outside its data box.
__kernel void colorBlend(int4 roi, read_only image2d_t fg, int4 fg_dod, read_only image2d_t bg, int4 bg_dod,
                         write_only image2d_t dst, int4 dst_dod, int mode, float4 amount) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float m = readPixel(fg, fg_dod, p).w;
    float4 b = readPixel(bg, bg_dod, p);
    float4 result = m * amount * b;
    if (mode == 1)
        result = fmax(fmax(result, b), screenTerm(result, b));
    else
        result += b;
    result.w = b.w;
    writePixel(dst, dst_dod, p, result);
}

// "motionBlur": (input + previous) / divisor; each picture reads transparent black outside its
// data box.
__kernel void motionBlur(int4 roi, read_only image2d_t input, int4 input_dod, read_only image2d_t previous,
                         int4 previous_dod, write_only image2d_t dst, int4 dst_dod, float divisor) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dst_dod, p, (readPixel(input, input_dod, p) + readPixel(previous, previous_dod, p)) / divisor);
}

// "accumulate" (ops/generator/accumulate.cpp): the foreground times w added to the background,
// every channel, nothing clamped; a one-channel destination takes the foreground's alpha times w
// plus the background's value, as the CPU rows do. Outside a picture's data box it reads
// (0, 0, 0, 0). The launch is padded.
__kernel void accumulateScaled(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t fg, int4 fgDod,
                               read_only image2d_t bg, int4 bgDod, float w) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 f = readPixel(fg, fgDod, p), b = readPixel(bg, bgDod, p);
    int order = get_image_channel_order(dst);
    bool single = order == CLK_R || order == CLK_A || order == CLK_INTENSITY || order == CLK_LUMINANCE;
    writePixel(dst, dstDod, p, single ? (float4)(f.w * w + b.w) : f * w + b);
}

// x (ops/geometry/X.cpp): a dark-red cross from corner to corner of the region over the input;
// each diagonal 0.012 of the region thick, its edge softened between 0.9 and 1.1 times that.
float xSegmentDistance(float2 u, float2 a, float2 b) {
    float2 ba = b - a, ua = u - a;
    float h = clamp(dot(ua, ba) / dot(ba, ba), 0.0f, 1.0f);
    return length(ua - ba * h);
}

__kernel void x(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float2 u = (float2)((float)(p.x - region.x) / (float)(region.z - region.x),
                        (float)(p.y - region.y) / (float)(region.w - region.y));
    float d1 = xSegmentDistance(u, (float2)(0.0f, 0.0f), (float2)(1.0f, 1.0f));
    float d2 = xSegmentDistance(u, (float2)(1.0f, 0.0f), (float2)(0.0f, 1.0f));
    float v = max(1.0f - smoothstep(0.0108f, 0.0132f, d1), 1.0f - smoothstep(0.0108f, 0.0132f, d2));
    float4 line = (float4)(0.6f, 0.25f, 0.26f, 1.0f);
    writePixel(dst, dstDod, p, v * line + (1.0f - v) * readPixel(src, srcDod, p));
}
