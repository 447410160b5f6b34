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
