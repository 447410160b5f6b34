// Program "corvale": the passes of the keyer core (effects/keyer/corvale.cpp, which states the
// formulas and the record layout). The key record comes as one read-only buffer of 2,511 words:
// flag, backing colour (0..65535), replacement colour (0..1), the three shape tables, then per
// segment the numerators, plane offsets and plane normals of the inner, middle and outer shapes.
// The colour carried out to the outer shape is mixed with the replacement before it is clamped,
// as the engine's own key does on the CPU (the reference): clamping it first moves edge colours
// near the cube's faces by up to a tenth of full scale.

#define CV_FLAG 0
#define CV_CENTER 1
#define CV_TRANS 5
#define CV_A(s) (207 + 128 * (s))
#define CV_B(s) (591 + 128 * (s))
#define CV_PL(s) (975 + 512 * (s))
#define CV_IN 0
#define CV_MID 1
#define CV_OUT 2

int drawTritable(int code, float3 A, float3 L) {
    int seg = code;
    if (A.x > L.x) {
        seg += A.x > 3.0f * L.x ? 0 : 3.0f * A.y > L.y ? 32 : 3.0f * A.z > L.z ? 64 : 96;
    } else if (A.y > L.y) {
        seg += 8 + (3.0f * A.x > L.x ? 0 : A.y > 3.0f * L.y ? 32 : 3.0f * A.z > L.z ? 64 : 96);
    } else if (A.z > L.z) {
        seg += 16 + (3.0f * A.x > L.x ? 0 : 3.0f * A.y > L.y ? 32 : A.z > 3.0f * L.z ? 64 : 96);
    } else {
        seg += 24 + (3.0f * A.x < L.x ? 0 : 3.0f * A.y < L.y ? 32 : 3.0f * A.z < L.z ? 64 : 96);
    }
    return seg;
}

int getSegment(float3 rv) {
    int code = (rv.x > 0.0f ? 1 : 0) + (rv.y > 0.0f ? 2 : 0) + (rv.z > 0.0f ? 4 : 0);
    float r = fabs(rv.x), g = fabs(rv.y), b = fabs(rv.z);
    if (code == 0 || code == 3 || code == 5 || code == 6)
        return drawTritable(code, (float3)(g, r, b), (float3)(r + b, g + b, r + g));
    return drawTritable(code, (float3)(g, b, r), (float3)(r + b, r + g, g + b));
}

// The ratio of the shape's plane crossing to the pixel along the direction from the centre.
float ratioOf(__global const float* k, int s, int seg, float3 pix, float* d) {
    __global const float* pl = k + CV_PL(s) + 4 * seg;
    *d = pl[0] * pix.x + pl[1] * pix.y + pl[2] * pix.z - k[CV_B(s) + seg];
    return *d != 0.0f ? k[CV_A(s) + seg] / *d : 0.0f;
}

float4 renderCore(float4 pixIn, float4 bgPixIn, __global const float* k) {
    float4 pix = pixIn * 65535.0f;
    float4 bgPix = bgPixIn * 65535.0f;
    float4 out = pix;
    int flag = as_int(k[CV_FLAG]);
    bool doTransColor = (flag & 0x10) == 0;
    float3 center = (float3)(k[CV_CENTER], k[CV_CENTER + 1], k[CV_CENTER + 2]);
    float3 rv = pix.xyz - center;
    float const tol = 1.0f / 65535.0f;
    if (fabs(rv.x) < tol && fabs(rv.y) < tol && fabs(rv.z) < tol) {
        out = (float4)(0.0f);
    } else {
        int seg = getSegment(rv);
        float dIn, dOut, dMid;
        float tIn = ratioOf(k, CV_IN, seg, pix.xyz, &dIn);
        float tOut = ratioOf(k, CV_OUT, seg, pix.xyz, &dOut);
        float tMid = ratioOf(k, CV_MID, seg, pix.xyz, &dMid);
        int fflag = (dMid == 0.0f || tMid > 1.0f) ? 1 : 0;
        if (tIn >= 1.0f) {
            out = (float4)(0.0f);
        } else if (tOut <= 1.0f) {
            out.w = 65535.0f;
        } else {
            float tmp = (1.0f - tIn) / (tOut - tIn);
            float tmpKey = tMid <= 1.0f ? 1.0f : (1.0f - tIn) / (tMid - tIn);
            float3 fx = rv * tOut + center;
            float3 c = doTransColor ? (fx - bgPix.xyz) * tmp + bgPix.xyz : fx;
            out = clamp((float4)(c, (fflag == 1 ? tmpKey : 1.0f) * 65535.0f), 0.0f, 65535.0f);
        }
    }
    out *= 1.0f / 65535.0f;
    if (doTransColor && out.w < 1.0f / 65535.0f) out.xyz = bgPixIn.xyz;
    return out;
}

__kernel void render(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t fg, int4 fgDod,
                     read_only image2d_t bg, int4 bgDod, __global const float* coef) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    writePixel(dst, dstDod, pos,
               renderCore(readPixelWith(fg, fgDod, pos, kEdge), readPixelWith(bg, bgDod, pos, kEdge), coef));
}

__kernel void renderNoBg(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t fg, int4 fgDod,
                         __global const float* coef) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 trans = (float4)(coef[CV_TRANS], coef[CV_TRANS + 1], coef[CV_TRANS + 2], coef[CV_TRANS + 3]);
    writePixel(dst, dstDod, pos, renderCore(readPixelWith(fg, fgDod, pos, kEdge), trans, coef));
}

// The mask's colour over the background by the mask's alpha.
__kernel void blend(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t fg, int4 fgDod,
                    read_only image2d_t bg, int4 bgDod) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 f = readPixelWith(fg, fgDod, pos, kEdge);
    float4 b = readPixelWith(bg, bgDod, pos, kEdge);
    float a = f.w;
    writePixel(dst, dstDod, pos, (float4)(b.xyz + (f.xyz - b.xyz) * a, a + b.w * (1.0f - a)));
}

__kernel void erode(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod, float radius,
                    float shrink) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 p = readPixelWith(src, srcDod, pos, kEdge);
    float a = p.w;
    if (radius > 0.0f) a = (a - 1.0f) * (radius * 0.05f) + a;
    if (shrink != 0.0f) {
        float k = 1.0f - shrink == 0.0f ? 0.0f : 1.0f / (1.0f - shrink);
        a = (a - shrink) * k;
    }
    writePixel(dst, dstDod, pos, (float4)(p.xyz, clamp(a, 0.0f, 1.0f)));
}

__kernel void lerpRgb(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src1, int4 src1Dod,
                      read_only image2d_t src2, int4 src2Dod, float amount) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 a = readPixelWith(src1, src1Dod, pos, kEdge);
    float4 b = readPixelWith(src2, src2Dod, pos, kEdge);
    writePixel(dst, dstDod, pos, (float4)(b.xyz + (a.xyz - b.xyz) * amount, a.w));
}

__kernel void makeMask(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float a = readPixelWith(src, srcDod, pos, kEdge).w;
    writePixel(dst, dstDod, pos, (float4)(a, a, a, a));
}

// The output's alpha (and for mode 3 its colour) from the straightened foreground; clamped to 0..1
// like the CPU's return from the keyer range.
__kernel void applyMaskMode(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t procFg, int4 procDod,
                            read_only image2d_t fg, int4 fgDod, int maskMode) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 v = readPixelWith(procFg, procDod, pos, kEdge);
    float4 f = readPixelWith(fg, fgDod, pos, kEdge);
    if (maskMode == 1) v.w = f.w;
    else if (maskMode == 2) v.w *= f.w;
    else if (maskMode == 3) v = (float4)(f.xyz, v.w * f.w);
    writePixel(dst, dstDod, pos, clamp(v, 0.0f, 1.0f));
}

// The studio keyer's own pictures (effects/keyer/corvaleStudioImages.cpp states them).
//
// The spill map: how far the key moved each colour, weighted by the key's alpha.
__kernel void makeSpillMap(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                           read_only image2d_t keyed, int4 keyedDod) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 s = readPixelWith(src, srcDod, pos, kEdge);
    float4 k = readPixelWith(keyed, keyedDod, pos, kEdge);
    float d = fmax(fmax(fabs(s.x - k.x), fabs(s.y - k.y)), fabs(s.z - k.z)) * k.w;
    writePixel(dst, dstDod, pos, (float4)(d, d, d, d));
}

// Black where the alpha is 0, white where it is 1, grey between; other values as they are.
__kernel void matteStatus(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float a = readPixelWith(src, srcDod, pos, kEdge).w;
    float v = a > 0.0f && a < 1.0f ? 0.5f : a;
    writePixel(dst, dstDod, pos, (float4)(v, v, v, 1.0f));
}

// The alpha faded to 0 over the last pixel inside the rectangle from ulc to lrc.
__kernel void cropOutside(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                          float2 ulc, float2 lrc) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 p = readPixelWith(src, srcDod, pos, kEdge);
    float2 f = convert_float2(pos);
    float t = clamp(fmin(fmin(f.x - ulc.x, f.y - ulc.y), fmin(lrc.x - f.x, lrc.y - f.y)), 0.0f, 1.0f);
    writePixel(dst, dstDod, pos, (float4)(p.xyz, p.w * t));
}
