// Program "superLED": the LED grid of the Super LED effect (effects/stylize/superLED). The CPU
// twins are in LedPasses.cpp: one rule on both engines.
// Exact maths (OclEngine::kExactBuildOptions): the CPU's rounding, so both engines take the same
// side of every comparison, floor and step.
#pragma OPENCL FP_CONTRACT OFF

float ledSmooth(float e0, float e1, float v) {
    float t = e1 == e0 ? (v < e1 ? 0.0f : 1.0f) : clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The rim profile: 1 inside, down to 1 - amount across the outer `width` part, to 0 over the
// anti-aliased stretch from `filtering` to the rim.
float ledFaded(float amount, float width, float maxDist, float dist, float filtering) {
    float falloff = amount * (1.0f - ledSmooth((1.0f - width) * maxDist, maxDist, dist)) + (1.0f - amount);
    if (filtering != 0.0f) falloff *= 1.0f - ledSmooth(filtering, maxDist, dist);
    return falloff;
}

int ledTrunc(float v) { return isnan(v) ? 0 : convert_int_rtz(clamp(v, -2147483520.0f, 2147483520.0f)); }
int ledOdd(int v) { return (v % 2) != 0; }

// The masked bilinear sample: taps outside the data box count for nothing, their weight given back
// to the others when those hold at most 0.75 (a transparent texel inside counts with its weight).
float4 getInterpolateTex(read_only image2d_t image, int4 dod, float2 p) {
    float2 f0 = floor(p);
    int x0 = ledTrunc(f0.x), y0 = ledTrunc(f0.y);
    float fx = p.x - f0.x, fy = p.y - f0.y;
    int2 taps[4] = {(int2)(x0, y0), (int2)(x0 + 1, y0), (int2)(x0, y0 + 1), (int2)(x0 + 1, y0 + 1)};
    float wt[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    float4 sum = (float4)(0.0f);
    float w = 0.0f, w0 = 0.0f;
    for (int t = 0; t < 4; ++t) {
        int2 q = taps[t];
        if (q.x < dod.x || q.y < dod.y || q.x >= dod.z || q.y >= dod.w) {
            w0 += wt[t];
            continue;
        }
        sum += readPixel(image, dod, q) * wt[t];
        w += wt[t];
    }
    if (w == 0.0f) return (float4)(0.0f);
    if (w <= 0.75f) sum *= 1.0f + w0 / w;
    return fmin(sum, (float4)(1.0f));
}

// ---- shape texture ----

__kernel void square(int4 roi, write_only image2d_t dst, int4 dstDod, float2 blurArea, float edgeFadeAmt,
                     float edgeFadeWidth, float2 center) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 d = fabs((float2)((float)(p.x - dstDod.x) + 0.5f, (float)(p.y - dstDod.y) + 0.5f) - center);
    float c = ledFaded(edgeFadeAmt, edgeFadeWidth, center.x, d.x, blurArea.x) *
              ledFaded(edgeFadeAmt, edgeFadeWidth, center.y, d.y, blurArea.y);
    writePixel(dst, dstDod, p, (float4)(0.0f, 0.0f, 0.0f, c));
}

__kernel void circle(int4 roi, write_only image2d_t dst, int4 dstDod, float2 scale, float2 center, float radius,
                     float blurArea, float xyRatio, float edgeFadeAmt, float edgeFadeWidth) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 q = (float2)((float)(p.x - dstDod.x) + 0.5f, (float)(p.y - dstDod.y) + 0.5f);
    q.y = (q.y - center.y) * xyRatio + center.y;
    float2 v = (q - center) * scale;
    float dist = sqrt(v.x * v.x + v.y * v.y);
    float c = dist < radius ? ledFaded(edgeFadeAmt, edgeFadeWidth, radius, dist, blurArea) : 0.0f;
    writePixel(dst, dstDod, p, (float4)(0.0f, 0.0f, 0.0f, c));
}

__kernel void polygon(int4 roi, write_only image2d_t dst, int4 dstDod, int sideCnt, float2 scale, float2 imageCenter,
                      float radius, float angleSide, float xyRatio, float edgeFadeAmt, float edgeFadeWidth) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 q = (float2)((float)(p.x - dstDod.x) + 0.5f, (float)(p.y - dstDod.y) + 0.5f);
    q.y = (q.y - imageCenter.y) * xyRatio + imageCenter.y;
    float2 v = (q - imageCenter) * scale;
    float dist = sqrt(v.x * v.x + v.y * v.y);
    float c;
    if (dist >= radius) {
        c = 0.0f;
    } else if (dist <= 1.0f) {
        c = 1.0f;
    } else {
        float angle = acos(clamp(-v.y / dist, -1.0f, 1.0f));
        if (v.x < 0.0f) angle = 6.28318530718f - angle;
        float a0 = (float)ledTrunc(angle / angleSide) * angleSide, a1 = a0 + angleSide;
        float2 A = (float2)(sin(a0) * radius, -cos(a0) * radius);
        float2 B = (float2)(sin(a1) * radius, -cos(a1) * radius);
        float2 e = B - A;
        float tnum = A.x * e.y - A.y * e.x, tden = v.x * e.y - v.y * e.x;
        if (tnum < tden) {
            c = 0.0f;
        } else {
            float t = tden > 0.1f ? tnum / tden : 100.0f;
            c = ledFaded(edgeFadeAmt, edgeFadeWidth, t, 1.0f, fmax(0.0f, t - 2.0f / dist));
        }
    }
    writePixel(dst, dstDod, p, (float4)(0.0f, 0.0f, 0.0f, c));
}

// ---- cell colours (the mean of the window's samples) ----

// The mean of n samples' sum, as the CPU takes it.
float4 ledMean(float4 sum, float size) {
    int n = size > 0.0f ? (int)ceil(size) : 0;
    return n > 0 ? sum * (1.0f / (float)n) : (float4)(0.0f);
}

float4 ledBlink(float4 c, read_only image2d_t noiseMap, int4 noiseDod, int2 cell, int4 cellDod, float blinkIntensity) {
    // One cell up and left, held at the cell image's origin; the map is read at its nearest pixel.
    int2 at = max(cell - (int2)(1, 1), cellDod.xy);
    float v = readPixelWith(noiseMap, noiseDod, at, kEdge).w;
    float a = c.w;
    if (v > 0.0f && a > 0.0f) c += (float4)(blinkIntensity * a);
    c.w = fmin(c.w, 1.0f);
    return c;
}

__kernel void sumColumnLEDColor(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                                float offsetY, float ySize) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    int s = ledTrunc(offsetY + (float)(p.y - dstDod.y) * ySize);
    float4 sum = (float4)(0.0f);
    for (int k = 0; (float)k < ySize; ++k) {
        float4 v = readPixel(src, srcDod, (int2)(p.x, clamp(s + k, srcDod.y, srcDod.w - 1)));
        if (v.w > 0.0f) sum += v;
    }
    writePixel(dst, dstDod, p, ledMean(sum, ySize));
}

float4 ledRowSum(read_only image2d_t src, int4 srcDod, int2 p, int4 dstDod, float2 offsetX, float xSize) {
    float off = ledOdd(p.y) ? offsetX.y : offsetX.x;
    int s = ledTrunc(off + (float)(p.x - dstDod.x) * xSize);
    float4 sum = (float4)(0.0f);
    for (int k = 0; (float)k < xSize; ++k) {
        float4 v = readPixel(src, srcDod, (int2)(clamp(s + k, srcDod.x, srcDod.z - 1), p.y));
        if (v.w > 0.0f) sum += v;
    }
    return ledMean(sum, xSize);
}

__kernel void sumRowLEDColor(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                             float2 offsetX, float xSize, float ySize) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, ledRowSum(src, srcDod, p, dstDod, offsetX, xSize));
}

__kernel void sumRowLEDColorWithBlink(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                                      read_only image2d_t noiseMap, int4 noiseDod, float2 offsetX, float xSize, float ySize,
                                      float blinkIntensity) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 c = ledRowSum(src, srcDod, p, dstDod, offsetX, xSize);
    writePixel(dst, dstDod, p, ledBlink(c, noiseMap, noiseDod, p, dstDod, blinkIntensity));
}

__kernel void sumRowLEDColorStaggerY(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                                     float offsetX, float xSize) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    int s = ledTrunc((float)(p.x - dstDod.x) * xSize + offsetX);
    float4 sum = (float4)(0.0f);
    for (int k = 0; (float)k < xSize; ++k) sum += readPixel(src, srcDod, (int2)(clamp(s + k, srcDod.x, srcDod.z - 1), p.y));
    writePixel(dst, dstDod, p, ledMean(sum, xSize));
}

float4 ledColumnSum(read_only image2d_t src, int4 srcDod, int2 p, int4 dstDod, float2 offsetY, float ySize) {
    float off = ledOdd(p.x) ? offsetY.y : offsetY.x;
    int s = ledTrunc(off + (float)(p.y - dstDod.y) * ySize);
    float4 sum = (float4)(0.0f);
    for (int k = 0; (float)k < ySize; ++k) sum += readPixel(src, srcDod, (int2)(p.x, clamp(s + k, srcDod.y, srcDod.w - 1)));
    return ledMean(sum, ySize);
}

__kernel void sumColumnLEDColorStaggerY(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                                        int4 srcDod, float2 offsetY, float ySize) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, ledColumnSum(src, srcDod, p, dstDod, offsetY, ySize));
}

__kernel void sumColumnLEDColorStaggerYWithBlink(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                                                 int4 srcDod, read_only image2d_t noiseMap, int4 noiseDod, float2 offsetY,
                                                 float ySize, float blinkIntensity) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 c = ledColumnSum(src, srcDod, p, dstDod, offsetY, ySize);
    writePixel(dst, dstDod, p, ledBlink(c, noiseMap, noiseDod, p, dstDod, blinkIntensity));
}

__kernel void deadLEDs(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                       read_only image2d_t deadLEDMap, int4 deadLEDMapDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 c = readPixel(src, srcDod, p);
    float v = readPixelWith(deadLEDMap, deadLEDMapDod, max(p - (int2)(1, 1), dstDod.xy), kEdge).w;
    if (v > 0.0f) c.xyz = (float3)(0.0f);
    writePixel(dst, dstDod, p, c);
}

// ---- drawing ----

typedef struct {
    int col, row;
    float2 o;  // the place inside the cell
} LedCell;

LedCell ledCellOf(int2 p, float2 xySize, float2 xOffset, float2 yOffset, int columns) {
    LedCell c;
    float fx, fy;
    if (!columns) {
        fy = (float)p.y - yOffset.x;
        c.row = ledTrunc(fy / xySize.y);
        fx = (float)p.x - (ledOdd(c.row) ? xOffset.y : xOffset.x);
        c.col = ledTrunc(fx / xySize.x);
    } else {
        fx = (float)p.x - xOffset.x;
        c.col = ledTrunc(fx / xySize.x);
        fy = (float)p.y - (ledOdd(c.col) ? yOffset.y : yOffset.x);
        c.row = ledTrunc(fy / xySize.y);
    }
    c.o = (float2)(fx - (float)c.col * xySize.x, fy - (float)c.row * xySize.y);
    return c;
}

int2 ledIndex(LedCell c, int4 cellDod, int adj) {
    long ci = (long)c.col + cellDod.x, cj = (long)c.row + cellDod.y;
    return (int2)((int)max(min(ci, (long)cellDod.z - 1), (long)cellDod.x + adj),
                  (int)max(min(cj, (long)cellDod.w - 1), (long)cellDod.y + adj));
}

// The pixel's coverage, or -1 where no LED is drawn (a gap pixel, or a fade value at most 0). A cell
// outside the fade map is drawn unfaded.
float ledCoverage(LedCell c, int2 cell, float2 xySize, float2 gap, int strict, read_only image2d_t shape, int4 shapeDod,
                  read_only image2d_t fadeSrc, int4 fadeSrcDod, int fadeOn, float2 shapeTexScale, float2 imageCenter,
                  float2 shapeCenter, float fadeAmt, float* e) {
    float xl = c.o.x - gap.x, xr = c.o.x - (xySize.x - gap.x), yt = c.o.y - gap.y, yb = c.o.y - (xySize.y - gap.y);
    int left = strict ? xl > 0.0f : xl >= 0.0f, top = strict ? yt > 0.0f : yt >= 0.0f;
    if (!(left && xr < 0.0f && top && yb < 0.0f)) return -1.0f;
    float edge = 1.0f;
    if (xl < 1.0f) edge = xl;
    else if (xr > -1.0f) edge = -xr;
    if (yt < 1.0f) edge *= yt;
    if (yb > -1.0f) edge *= -yb;
    *e = fmax(edge, 0.0f);
    float s = 1.0f;
    if (fadeOn && cell.x >= fadeSrcDod.x && cell.y >= fadeSrcDod.y && cell.x < fadeSrcDod.z && cell.y < fadeSrcDod.w) {
        float v = readPixel(fadeSrc, fadeSrcDod, cell).w;
        if (v <= 0.0f) return -1.0f;
        if (v < 1.0f) s = v * (1.0f - fadeAmt) + fadeAmt;
    }
    float2 at = ((float2)(xl, yt) - shapeCenter) * shapeTexScale / s + imageCenter;
    return getInterpolateTex(shape, shapeDod, at).w;
}

float4 ledDirect(int2 p, read_only image2d_t src, int4 srcDod, read_only image2d_t shape, int4 shapeDod,
                 read_only image2d_t fadeSrc, int4 fadeSrcDod, int fadeOn, float2 xySize, float2 xOffset, float2 yOffset,
                 float2 gap, float2 shapeTexScale, float2 imageCenter, float2 shapeCenter, float4 gapColor, float fadeAmt,
                 int gradientMapUsed, int columns) {
    LedCell c = ledCellOf(p, xySize, xOffset, yOffset, columns);
    int2 cell = ledIndex(c, srcDod, gradientMapUsed ? 1 : 0);
    float4 k = readPixel(src, srcDod, cell);
    float e = 1.0f;
    float S = ledCoverage(c, cell, xySize, gap, 1, shape, shapeDod, fadeSrc, fadeSrcDod, fadeOn, shapeTexScale, imageCenter,
                          shapeCenter, fadeAmt, &e);
    float4 o;
    if (S <= 0.0f || k.w <= 0.0f) {
        o = gapColor * k.w;
    } else {
        float u = e == 1.0f ? S : S * e;
        o = k * u + gapColor * ((1.0f - u) * k.w);
    }
    if (o.w > 0.0f) o.xyz *= 1.0f / o.w;
    o.xyz = fmin(o.xyz, 1.0f);
    return o;
}

__kernel void drawLEDGrid(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                          read_only image2d_t shape, int4 shapeDod, read_only image2d_t fadeSrc, int4 fadeSrcDod, int fadeOn,
                          float2 xySize, float2 xOffset, float2 yOffset, float2 gap, float2 shapeTexScale, float2 imageCenter,
                          float2 shapeCenter, float4 gapColor, float fadeAmt, int gradientMapUsed) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p) || p.x < dstDod.x || p.y < dstDod.y || p.x >= dstDod.z || p.y >= dstDod.w) return;
    writePixel(dst, dstDod, p,
               ledDirect(p, src, srcDod, shape, shapeDod, fadeSrc, fadeSrcDod, fadeOn, xySize, xOffset, yOffset, gap,
                         shapeTexScale, imageCenter, shapeCenter, gapColor, fadeAmt, gradientMapUsed, 0));
}

__kernel void drawLEDGridStaggerY(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                                  read_only image2d_t shape, int4 shapeDod, read_only image2d_t fadeSrc, int4 fadeSrcDod,
                                  int fadeOn, float2 xySize, float2 xOffset, float2 yOffset, float2 gap, float2 shapeTexScale,
                                  float2 imageCenter, float2 shapeCenter, float4 gapColor, float fadeAmt, int gradientMapUsed) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p) || p.x < dstDod.x || p.y < dstDod.y || p.x >= dstDod.z || p.y >= dstDod.w) return;
    writePixel(dst, dstDod, p,
               ledDirect(p, src, srcDod, shape, shapeDod, fadeSrc, fadeSrcDod, fadeOn, xySize, xOffset, yOffset, gap,
                         shapeTexScale, imageCenter, shapeCenter, gapColor, fadeAmt, gradientMapUsed, 1));
}

float4 ledSpread(int2 p, read_only image2d_t src, int4 srcDod, float2 xySize, float2 xOffset, float2 yOffset, int columns) {
    LedCell c = ledCellOf(p, xySize, xOffset, yOffset, columns);
    return readPixel(src, srcDod, ledIndex(c, srcDod, 0));
}

__kernel void drawLEDGridImage(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                               float2 xySize, float2 xOffset, float2 yOffset) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p) || p.x < dstDod.x || p.y < dstDod.y || p.x >= dstDod.z || p.y >= dstDod.w) return;
    writePixel(dst, dstDod, p, ledSpread(p, src, srcDod, xySize, xOffset, yOffset, 0));
}

__kernel void drawLEDGridStaggerYImage(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                                       float2 xySize, float2 xOffset, float2 yOffset) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p) || p.x < dstDod.x || p.y < dstDod.y || p.x >= dstDod.z || p.y >= dstDod.w) return;
    writePixel(dst, dstDod, p, ledSpread(p, src, srcDod, xySize, xOffset, yOffset, 1));
}

float4 ledOver(int2 p, read_only image2d_t src, int4 srcDod, read_only image2d_t src0, int4 srcDod0, read_only image2d_t shape,
               int4 shapeDod, read_only image2d_t fadeSrc, int4 fadeSrcDod, int fadeOn, float2 xySize, float2 xOffset,
               float2 yOffset, float2 gap, float2 shapeTexScale, float2 imageCenter, float2 shapeCenter, float4 gapColor,
               float fadeAmt, int gradientMapUsed, int columns) {
    LedCell c = ledCellOf(p, xySize, xOffset, yOffset, columns);
    int2 cell = ledIndex(c, srcDod0, gradientMapUsed ? 1 : 0);
    float4 k = readPixel(src0, srcDod0, cell);
    float4 q = readPixel(src, srcDod, p);
    float e = 1.0f;
    float S = ledCoverage(c, cell, xySize, gap, 0, shape, shapeDod, fadeSrc, fadeSrcDod, fadeOn, shapeTexScale,
                          imageCenter, shapeCenter, fadeAmt, &e);
    float4 o;
    if (S <= 0.0f || k.w <= 0.0f) {
        o = gapColor * k.w;
    } else if (e == 1.0f) {
        o = q * S + gapColor * ((1.0f - S) * k.w);
    } else {
        float u = S * e;
        o = q * u + gapColor * ((1.0f - u) * q.w);
    }
    if (o.w > 0.0f) o.xyz = clamp(o.xyz / o.w, 0.0f, 1.0f);
    return o;
}

__kernel void drawLEDGridGap(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                             read_only image2d_t src0, int4 srcDod0, read_only image2d_t shape, int4 shapeDod,
                             read_only image2d_t fadeSrc, int4 fadeSrcDod, int fadeOn, float2 xySize, float2 xOffset,
                             float2 yOffset, float2 gap, float2 shapeTexScale, float2 imageCenter, float2 shapeCenter,
                             float4 gapColor, float fadeAmt, int gradientMapUsed) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p) || p.x < dstDod.x || p.y < dstDod.y || p.x >= dstDod.z || p.y >= dstDod.w) return;
    writePixel(dst, dstDod, p,
               ledOver(p, src, srcDod, src0, srcDod0, shape, shapeDod, fadeSrc, fadeSrcDod, fadeOn, xySize, xOffset, yOffset,
                       gap, shapeTexScale, imageCenter, shapeCenter, gapColor, fadeAmt, gradientMapUsed, 0));
}

__kernel void drawLEDGridStaggerYGap(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                                     read_only image2d_t src0, int4 srcDod0, read_only image2d_t shape, int4 shapeDod,
                                     read_only image2d_t fadeSrc, int4 fadeSrcDod, int fadeOn, float2 xySize, float2 xOffset,
                                     float2 yOffset, float2 gap, float2 shapeTexScale, float2 imageCenter,
                                     float2 shapeCenter, float4 gapColor, float fadeAmt, int gradientMapUsed) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p) || p.x < dstDod.x || p.y < dstDod.y || p.x >= dstDod.z || p.y >= dstDod.w) return;
    writePixel(dst, dstDod, p,
               ledOver(p, src, srcDod, src0, srcDod0, shape, shapeDod, fadeSrc, fadeSrcDod, fadeOn, xySize, xOffset, yOffset,
                       gap, shapeTexScale, imageCenter, shapeCenter, gapColor, fadeAmt, gradientMapUsed, 1));
}

__kernel void drawLEDGridSize0(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                               float4 fillColor) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p) || p.x < dstDod.x || p.y < dstDod.y || p.x >= dstDod.z || p.y >= dstDod.w) return;
    writePixel(dst, dstDod, p, fillColor * readPixel(src, srcDod, p).w);
}

// ---- auxiliary stages ----

__kernel void getEdgeBlurredImage(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                                  read_only image2d_t blurred, int4 blurredDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p) || p.x < dstDod.x || p.y < dstDod.y || p.x >= dstDod.z || p.y >= dstDod.w) return;
    float4 S = readPixelWith(src, srcDod, p, kEdge), B = readPixelWith(blurred, blurredDod, p, kEdge);
    writePixel(dst, dstDod, p, (float4)(S.xyz * S.w + B.xyz * (1.0f - S.w), fmin(1.0f, S.w + B.w)));
}

__kernel void scaleUpImage(int4 roi, write_only image2d_t scaled, int4 dstDod, read_only image2d_t src, int4 srcDod,
                           float2 scale) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    int2 s = (int2)(ledTrunc((float)p.x * scale.x), ledTrunc((float)p.y * scale.y));
    writePixel(scaled, dstDod, p, readPixelWith(src, srcDod, s, kEdge));
}

__kernel void scaleDownImage(int4 roi, write_only image2d_t scaled, int4 dstDod, read_only image2d_t src, int4 srcDod,
                             float2 scale) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(scaled, dstDod, p, getInterpolateTex(src, srcDod, (float2)((float)p.x * scale.x, (float)p.y * scale.y)));
}

__kernel void combineNoiseMaps(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t n0, int4 n0Dod,
                               read_only image2d_t n1, int4 n1Dod, read_only image2d_t n2, int4 n2Dod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p) || p.x < dstDod.x || p.y < dstDod.y || p.x >= dstDod.z || p.y >= dstDod.w) return;
    float4 a = readPixel(n0, n0Dod, p), b = readPixel(n1, n1Dod, p);
    float4 o = b.w < 0.0f ? a : (a.w > 0.0f ? readPixel(n2, n2Dod, p) : a);
    writePixel(dst, dstDod, p, o);
}
