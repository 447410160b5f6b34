// Program "blur": the recursive Gaussian of the blur building block, one work item per row
// (blurLR, blurRL) or per column (blurTB, blurBT) of the box, its matte-driven form (depthBlurH,
// depthBlurV), and the per-channel form of "channelBlur" (channelBlurLR, channelBlurRL,
// channelBlurTB, channelBlurBT), whose coefficients are float4 values applied lane by lane so that
// each channel follows its own recursion.
//
// The filter is Deriche's second-order recursion run forwards (causal) and backwards
// (anti-causal) along each line, with the coefficients the host computes for a sigma:
//   causal       y[i] = a0 x[i] + a1 x[i-1] - b1 y[i-1] - b2 y[i-2]
//   anti-causal  z[i] = a2 x[i+1] + a3 x[i+2] - b1 z[i+1] - b2 z[i+2]
// and the result y + z. A line extends with its end samples: x[-1] = x[0] and
// y[-1] = y[-2] = coefp x[0]; x[n] = x[n+1] = x[n-1] and z[n] = z[n+1] = coefn x[n-1]. The terms
// are summed in the order the CPU filter sums them, so both engines round alike.
//
// Arguments follow the image kernels' conventions: argument 0 is the box (int4 x0, y0, x1, y1),
// every image is followed by its data box and is addressed at (position - data box origin); reads
// outside an image's data box give zero. A work item's line is its global index; items beyond the
// box's lines return.

float4 causalStep(float4 x, float4 xp, float4 y1, float4 y2, float4 a0, float4 a1, float4 b1, float4 b2) {
    float4 t = a0 * x + a1 * xp;
    t = t + (-b2) * y2;
    return t + (-b1) * y1;
}

float4 antiCausalStep(float4 xa, float4 xb, float4 za, float4 zb, float4 a2, float4 a3, float4 b1, float4 b2) {
    float4 t = a2 * xa + a3 * xb;
    t = t + (-b2) * zb;
    return t + (-b1) * za;
}

// The causal pass along one line: n samples from `start`, `step` apart.
void causalLine(read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut, int4 dstDod, int2 start,
                int2 step, int n, float4 a0, float4 a1, float4 b1, float4 b2, float4 coefp) {
    float4 xp = finiteSample(readPixel(valIn, srcDod, start));
    float4 y1 = coefp * xp;
    float4 y2 = y1;
    int2 p = start;
    for (int i = 0; i < n; ++i, p += step) {
        float4 x = finiteSample(readPixel(valIn, srcDod, p));
        float4 y = causalStep(x, xp, y1, y2, a0, a1, b1, b2);
        writePixel(valOut, dstDod, p, y);
        xp = x;
        y2 = y1;
        y1 = y;
    }
}

// The anti-causal pass along the same line, adding the causal result read from lumIn.
void antiCausalLine(read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut, int4 dstDod,
                    read_only image2d_t lumIn, int4 lumDod, int2 start, int2 step, int n, float4 a2, float4 a3,
                    float4 b1, float4 b2, float4 coefn) {
    int2 p = start + (n - 1) * step;
    float4 xa = finiteSample(readPixel(valIn, srcDod, p));
    float4 xb = xa;
    float4 za = coefn * xa;
    float4 zb = za;
    for (int i = n - 1; i >= 0; --i, p -= step) {
        float4 z = antiCausalStep(xa, xb, za, zb, a2, a3, b1, b2);
        float4 x = finiteSample(readPixel(valIn, srcDod, p));
        writePixel(valOut, dstDod, p, readPixel(lumIn, lumDod, p) + z);
        xb = xa;
        xa = x;
        zb = za;
        za = z;
    }
}

__kernel void blurLR(int4 roi, read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut, int4 dstDod,
                     int2 size, float a0, float a1, float a2, float a3, float b1, float b2, float coefp,
                     float coefn) {
    int j = get_global_id(0);
    if (j >= size.y) return;
    causalLine(valIn, srcDod, valOut, dstDod, (int2)(roi.x, roi.y + j), (int2)(1, 0), size.x, (float4)(a0),
               (float4)(a1), (float4)(b1), (float4)(b2), (float4)(coefp));
}

__kernel void blurTB(int4 roi, read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut, int4 dstDod,
                     int2 size, float a0, float a1, float a2, float a3, float b1, float b2, float coefp,
                     float coefn) {
    int j = get_global_id(0);
    if (j >= size.x) return;
    causalLine(valIn, srcDod, valOut, dstDod, (int2)(roi.x + j, roi.y), (int2)(0, 1), size.y, (float4)(a0),
               (float4)(a1), (float4)(b1), (float4)(b2), (float4)(coefp));
}

__kernel void blurRL(int4 roi, read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut, int4 dstDod,
                     int2 size, float a0, float a1, float a2, float a3, float b1, float b2, float coefp, float coefn,
                     read_only image2d_t lumIn, int4 lumDod) {
    int j = get_global_id(0);
    if (j >= size.y) return;
    antiCausalLine(valIn, srcDod, valOut, dstDod, lumIn, lumDod, (int2)(roi.x, roi.y + j), (int2)(1, 0), size.x,
                   (float4)(a2), (float4)(a3), (float4)(b1), (float4)(b2), (float4)(coefn));
}

__kernel void blurBT(int4 roi, read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut, int4 dstDod,
                     int2 size, float a0, float a1, float a2, float a3, float b1, float b2, float coefp, float coefn,
                     read_only image2d_t lumIn, int4 lumDod) {
    int j = get_global_id(0);
    if (j >= size.x) return;
    antiCausalLine(valIn, srcDod, valOut, dstDod, lumIn, lumDod, (int2)(roi.x + j, roi.y), (int2)(0, 1), size.y,
                   (float4)(a2), (float4)(a3), (float4)(b1), (float4)(b2), (float4)(coefn));
}

// ---- the matte-driven blur ----------------------------------------------------------------------
//
// Each sample blurs with its own sigma, radius x clamp(m, 0, 1), m being the fourth component of
// the matte's read (a one-channel matte's value). Amounts up to the float epsilon use the
// pass-through set (a0 = 1, the rest 0), as the CPU filter does; a sample whose amount is exactly
// 0 keeps its source value, every other sample gets y + z with its fourth component clamped to
// [0, 1]. The causal results wait in the work item's part of `temp`.

struct Coefficients {
    float a0, a1, a2, a3, b1, b2;
    float amount;
};

struct Coefficients coefficientsFor(float4 matte, float radius) {
    struct Coefficients c;
    float m = fmin(fmax(matte.w, 0.0f), 1.0f);
    c.amount = radius * m;
    c.a0 = 1.0f;
    c.a1 = c.a2 = c.a3 = c.b1 = c.b2 = 0.0f;
    if (c.amount > 1.1920929e-7f) {
        float alpha = 1.695f / c.amount;
        float e = exp(-alpha);
        float e2 = exp(-2.0f * alpha);
        float k = (1.0f - e) * (1.0f - e) / (1.0f + 2.0f * alpha * e - e2);
        c.a0 = k;
        c.a1 = k * e * (alpha - 1.0f);
        c.a2 = k * e * (alpha + 1.0f);
        c.a3 = -(k * e2);
        c.b1 = -(2.0f * e);
        c.b2 = e2;
    }
    return c;
}

void depthLine(read_only image2d_t valIn, int4 srcDod, read_only image2d_t depthIn, int4 depthDod,
               write_only image2d_t valOut, int4 dstDod, __global float4* temp, int2 start, int2 step, int n,
               float radius) {
    struct Coefficients c = coefficientsFor(readPixel(depthIn, depthDod, start), radius);
    float4 xp = finiteSample(readPixel(valIn, srcDod, start));
    float4 y1 = ((c.a0 + c.a1) / (1.0f + c.b1 + c.b2)) * xp;
    float4 y2 = y1;
    int2 p = start;
    for (int i = 0; i < n; ++i, p += step) {
        if (i > 0) c = coefficientsFor(readPixel(depthIn, depthDod, p), radius);
        float4 x = finiteSample(readPixel(valIn, srcDod, p));
        float4 y = causalStep(x, xp, y1, y2, (float4)(c.a0), (float4)(c.a1), (float4)(c.b1), (float4)(c.b2));
        temp[i] = y;
        xp = x;
        y2 = y1;
        y1 = y;
    }
    p = start + (n - 1) * step;
    c = coefficientsFor(readPixel(depthIn, depthDod, p), radius);
    float4 xa = finiteSample(readPixel(valIn, srcDod, p));
    float4 xb = xa;
    float4 za = ((c.a2 + c.a3) / (1.0f + c.b1 + c.b2)) * xa;
    float4 zb = za;
    for (int i = n - 1; i >= 0; --i, p -= step) {
        if (i < n - 1) c = coefficientsFor(readPixel(depthIn, depthDod, p), radius);
        float4 z = antiCausalStep(xa, xb, za, zb, (float4)(c.a2), (float4)(c.a3), (float4)(c.b1), (float4)(c.b2));
        float4 x = finiteSample(readPixel(valIn, srcDod, p));
        float4 v = x;
        if (c.amount != 0.0f) {
            v = temp[i] + z;
            v.w = clamp(v.w, 0.0f, 1.0f);
        }
        writePixel(valOut, dstDod, p, v);
        xb = xa;
        xa = x;
        zb = za;
        za = z;
    }
}

__kernel void depthBlurH(int4 roi, read_only image2d_t valIn, int4 srcDod, read_only image2d_t depthIn,
                         int4 depthDod, write_only image2d_t valOut, int4 dstDod, __global float4* temp,
                         int2 imageSize, float radius) {
    int j = get_global_id(0);
    if (j >= imageSize.y) return;
    depthLine(valIn, srcDod, depthIn, depthDod, valOut, dstDod, temp + (size_t)j * imageSize.x,
              (int2)(roi.x, roi.y + j), (int2)(1, 0), imageSize.x, radius);
}

__kernel void depthBlurV(int4 roi, read_only image2d_t valIn, int4 srcDod, read_only image2d_t depthIn,
                         int4 depthDod, write_only image2d_t valOut, int4 dstDod, __global float4* temp,
                         int2 imageSize, float radius) {
    int j = get_global_id(0);
    if (j >= imageSize.x) return;
    depthLine(valIn, srcDod, depthIn, depthDod, valOut, dstDod, temp + (size_t)j * imageSize.y,
              (int2)(roi.x + j, roi.y), (int2)(0, 1), imageSize.y, radius);
}

// ---- the per-channel blur -------------------------------------------------------------------------
//
// As blurLR, blurRL, blurTB and blurBT with lane k of every coefficient for channel k. A channel
// whose sigma is 0 has the pass-through set (a0 = coefp = 1, the rest 0) and keeps its values.

__kernel void channelBlurLR(int4 roi, read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut,
                            int4 dstDod, int2 size, float4 a0, float4 a1, float4 a2, float4 a3, float4 b1, float4 b2,
                            float4 coefp, float4 coefn) {
    int j = get_global_id(0);
    if (j >= size.y) return;
    causalLine(valIn, srcDod, valOut, dstDod, (int2)(roi.x, roi.y + j), (int2)(1, 0), size.x, a0, a1, b1, b2, coefp);
}

__kernel void channelBlurTB(int4 roi, read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut,
                            int4 dstDod, int2 size, float4 a0, float4 a1, float4 a2, float4 a3, float4 b1, float4 b2,
                            float4 coefp, float4 coefn) {
    int j = get_global_id(0);
    if (j >= size.x) return;
    causalLine(valIn, srcDod, valOut, dstDod, (int2)(roi.x + j, roi.y), (int2)(0, 1), size.y, a0, a1, b1, b2, coefp);
}

__kernel void channelBlurRL(int4 roi, read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut,
                            int4 dstDod, int2 size, float4 a0, float4 a1, float4 a2, float4 a3, float4 b1, float4 b2,
                            float4 coefp, float4 coefn, read_only image2d_t lumIn, int4 lumDod) {
    int j = get_global_id(0);
    if (j >= size.y) return;
    antiCausalLine(valIn, srcDod, valOut, dstDod, lumIn, lumDod, (int2)(roi.x, roi.y + j), (int2)(1, 0), size.x, a2,
                   a3, b1, b2, coefn);
}

__kernel void channelBlurBT(int4 roi, read_only image2d_t valIn, int4 srcDod, write_only image2d_t valOut,
                            int4 dstDod, int2 size, float4 a0, float4 a1, float4 a2, float4 a3, float4 b1, float4 b2,
                            float4 coefp, float4 coefn, read_only image2d_t lumIn, int4 lumDod) {
    int j = get_global_id(0);
    if (j >= size.x) return;
    antiCausalLine(valIn, srcDod, valOut, dstDod, lumIn, lumDod, (int2)(roi.x + j, roi.y), (int2)(0, 1), size.y, a2,
                   a3, b1, b2, coefn);
}
