// Program "transform": the texture DVE's resampler ("textureDve", ops/geometry/textureDve.cpp).
//
// Every output pixel pos of the region samples the texture at q = S (pos + displacement) (x, y, 0,
// 1 divided by the fourth component; for an affine S the division by 1 is left out, as on the CPU:
// relaxed-math division need not give x / 1 = x, and whole-pixel moves must stay exact), filtered
// over the taps of rows floor(q.y - s) .. ceil(q.y + s) - 1 and columns floor(q.x - s) ..
// ceil(q.x + s) - 1 (s the filter's support, the window of the CPU path), each tap resolved by the
// edge mode within the box and zero outside the texture's pixels, an RGB texture (channel mask 14)
// reading alpha 1. Weights are the filters below, by their position in the operator's filter list.
// The sum is divided by the total weight; with no weight at all the texture's linear read at q
// (texel centres at half pixels) stands in. A point that is not a finite number gives zero.

#define MODE_TRANSPARENT 0
#define MODE_REPEAT 1
#define MODE_REFLECT 2
#define MODE_WRAP 3

__constant sampler_t kLinearBorder = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_LINEAR;

// The sampler's pull-in: farther points are treated as 2^28 away.
#define FAR 268435456.0f

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The reconstruction filters: 0 box (as wide as a pixel either side), 1 triangle, 2 quadratic,
// 3 cubic B-spline, 4 Catmull-Rom, 5 Gaussian, 6 Mitchell-Netravali (B = C = 1/3), 7 sinc.
float filterWeight(int filter, float x) {
    float a = fabs(x);
    float x2 = x * x;
    switch (filter) {
    case 0: return x >= -1.0f && x <= 1.0f ? 1.0f : 0.0f;
    case 1: return a < 1.0f ? 1.0f - a : 0.0f;
    case 2:
        if (a < 0.5f) return 0.75f - x2;
        if (a < 1.5f) return 0.5f * (a - 1.5f) * (a - 1.5f);
        return 0.0f;
    case 3:
        if (a < 1.0f) return clamp01((4.0f - 6.0f * x2 + 3.0f * a * x2) / 6.0f);
        if (a < 2.0f) return clamp01((2.0f - a) * (2.0f - a) * (2.0f - a) / 6.0f);
        return 0.0f;
    case 4:
        if (a < 1.0f) return clamp01(0.5f * (2.0f - 5.0f * x2 + 3.0f * a * x2));
        if (a < 2.0f) return clamp01(0.5f * (4.0f - 8.0f * a + 5.0f * x2 - a * x2));
        return 0.0f;
    case 5: return exp(-2.0f * x2) * 2.5066282746310002f;
    case 6:
        if (a < 1.0f) return (7.0f / 6.0f) * a * x2 - 2.0f * x2 + 8.0f / 9.0f;
        if (a < 2.0f) return (-7.0f / 18.0f) * a * x2 + 2.0f * x2 - (10.0f / 3.0f) * a + 16.0f / 9.0f;
        return 0.0f;
    default:
        // Exactly 1 at 0 and 0 at every other whole distance (imaging/ResampleKernels.h, sincKernel).
        if (x == 0.0f) return 1.0f;
        if (x == floor(x)) return 0.0f;
        return clamp01(sin(3.14159265f * x) / (3.14159265f * x));
    }
}

// The coordinate v of the axis [lo, lo + n) resolved by the mode; false when nothing is read.
bool resolveAxis(long* v, long lo, long n, int mode) {
    if (n <= 0) return false;
    if (*v >= lo && *v < lo + n) return true;
    if (mode == MODE_TRANSPARENT) return false;
    if (mode == MODE_REPEAT) {
        *v = *v < lo ? lo : lo + n - 1;
        return true;
    }
    if (mode == MODE_REFLECT) {
        long m = (*v - lo) % (2 * n);
        if (m < 0) m += 2 * n;
        *v = m < n ? lo + m : lo + 2 * n - 1 - m;
        return true;
    }
    long m = (*v - lo) % n;
    if (m < 0) m += n;
    *v = lo + m;
    return true;
}

float4 tapAt(read_only image2d_t tex, int4 texDod, int4 box, int2 t, int mode, int rgb) {
    long x = t.x, y = t.y;
    if (!resolveAxis(&x, box.x, (long)box.z - box.x, mode) || !resolveAxis(&y, box.y, (long)box.w - box.y, mode))
        return (float4)(0.0f);
    if (x < texDod.x || y < texDod.y || x >= texDod.z || y >= texDod.w) return (float4)(0.0f);
    float4 v = readPixel(tex, texDod, (int2)((int)x, (int)y));
    if (rgb) v.w = 1.0f;
    return v;
}

__kernel void transform(int4 region, read_only image2d_t tex, int4 texDod, read_only image2d_t disp, int4 dispDod,
                        write_only image2d_t dst, int4 dstDod, int4 box, float16 S, int edgeMode, int filter,
                        float2 filterScale, float2 support, int channelMask, float2 displacement) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float2 p = convert_float2(pos);
    if (displacement.x * displacement.y != 0.0f) {
        float4 d = readPixel(disp, dispDod, pos);
        float luma = 0.299f * d.x + 0.587f * d.y + 0.114f * d.z;
        p = p + 2.0f * (luma - 0.5f) * displacement;
    }
    float2 q = (float2)(S.s0 * p.x + S.s4 * p.y + S.sc, S.s1 * p.x + S.s5 * p.y + S.sd);
    if (S.s3 != 0.0f || S.s7 != 0.0f || S.sf != 1.0f) q = q / (S.s3 * p.x + S.s7 * p.y + S.sf);
    if (!isfinite(q.x) || !isfinite(q.y)) {
        writePixel(dst, dstDod, pos, (float4)(0.0f));
        return;
    }
    q = clamp(q, -FAR, FAR);
    int rgb = channelMask == 14;
    int i0 = (int)floor(q.y - support.y), i1 = (int)ceil(q.y + support.y) - 1;
    int j0 = (int)floor(q.x - support.x), j1 = (int)ceil(q.x + support.x) - 1;
    float4 sum = (float4)(0.0f);
    float total = 0.0f;
    for (int i = i0; i <= i1; ++i) {
        float wy = filterWeight(filter, ((float)i - q.y) * filterScale.y);
        if (wy == 0.0f) continue;
        for (int j = j0; j <= j1; ++j) {
            float wx = filterWeight(filter, ((float)j - q.x) * filterScale.x);
            if (wx == 0.0f) continue;
            float ww = wx * wy;
            sum += ww * tapAt(tex, texDod, box, (int2)(j, i), edgeMode, rgb);
            total += ww;
        }
    }
    float4 v;
    if (total == 0.0f) {
        v = read_imagef(tex, kLinearBorder, q - convert_float2(texDod.xy));
        if (get_image_channel_order(tex) == CLK_R) v = v.xxxx;
    } else {
        v = sum / total;
    }
    writePixel(dst, dstDod, pos, v);
}

// "transform3D": the 3-D layer transform's renderer ("dve", ops/geometry/DveRenderer.h). Output
// pixel pos casts the ray u = (pos, 0) - cameraPos (unnormalised) onto the plane through p0 with
// the normal; where it meets it in front of the camera, X = cameraPos + u s is mapped into the input
// by the matrix (storage order: columns of a column-vector matrix) with the division by w. The
// window is filterSize taps per axis from floor(p) - filterSize / 2 + 1, weights filterWeight of the
// tap distance over scale, taps resolved by the edge mode within cropBox (alpha 1 for an RGB
// input, channel mask 14). With no weight at all the input's linear read at p stands in. A
// displacement by the luma of disp_source is added to pos first when disp.x disp.y is not 0.
// The filters as transform3D weighs: the Gaussian and the sinc end at their supports.
float dveWeight(int filter, float x) {
    if (filter == 5 && fabs(x) >= 1.25f) return 0.0f;
    if (filter == 7 && fabs(x) >= 4.0f) return 0.0f;
    return filterWeight(filter, x);
}

__kernel void transform3D(int4 region, read_only image2d_t input, int4 input_dod, read_only image2d_t disp_source,
                          int4 disp_dod, write_only image2d_t output, int4 output_dod, int4 cropBox, float16 matrix,
                          int edgeMode, int filter, float2 scale, int2 filterSize, int channelMask, float2 disp,
                          float3 normal, float3 p0, float3 cameraPos) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float2 q = convert_float2(pos);
    if (disp.x * disp.y != 0.0f) {
        float4 d = readPixel(disp_source, disp_dod, pos);
        q = q + 2.0f * (luminance(d) - 0.5f) * disp;
    }
    float3 u = (float3)(q.x - cameraPos.x, q.y - cameraPos.y, -cameraPos.z);
    float den = u.x * normal.x + u.y * normal.y + u.z * normal.z;
    float3 e = p0 - cameraPos;
    float c = e.x * normal.x + e.y * normal.y + e.z * normal.z;
    float s = den != 0.0f ? c / den : 0.0f;
    if (!(s > 0.0f)) {
        writePixel(output, output_dod, pos, (float4)(0.0f));
        return;
    }
    // X - p0: the matrix's last column holds the image of p0 itself (made in double on the host), so
    // a layer shrunk to a point, whose matrix is huge, maps its own centre without cancellation.
    float3 X = u * s - e;
    float w = matrix.s3 * X.x + matrix.s7 * X.y + matrix.sb * X.z + matrix.sf;
    float2 p = (float2)(matrix.s0 * X.x + matrix.s4 * X.y + matrix.s8 * X.z + matrix.sc,
                        matrix.s1 * X.x + matrix.s5 * X.y + matrix.s9 * X.z + matrix.sd);
    if (w != 1.0f) p = p / w;
    if (w == 0.0f || !isfinite(p.x) || !isfinite(p.y)) {
        writePixel(output, output_dod, pos, (float4)(0.0f));
        return;
    }
    p = clamp(p, -FAR, FAR);
    int rgb = channelMask == 14;
    int cx = (int)floor(p.x) - filterSize.x / 2 + 1, cy = (int)floor(p.y) - filterSize.y / 2 + 1;
    float wx[20];
    for (int i = 0; i < filterSize.x; ++i) wx[i] = dveWeight(filter, ((float)(cx + i) - p.x) / scale.x);
    float4 sum = (float4)(0.0f);
    float total = 0.0f;
    for (int j = 0; j < filterSize.y; ++j) {
        float wy = dveWeight(filter, ((float)(cy + j) - p.y) / scale.y);
        if (wy == 0.0f) continue;
        for (int i = 0; i < filterSize.x; ++i) {
            if (wx[i] == 0.0f) continue;
            float ww = wx[i] * wy;
            sum += ww * tapAt(input, input_dod, cropBox, (int2)(cx + i, cy + j), edgeMode, rgb);
            total += ww;
        }
    }
    float4 v;
    if (total == 0.0f) {
        v = read_imagef(input, kLinearBorder, p + 0.5f - convert_float2(input_dod.xy));
        if (get_image_channel_order(input) == CLK_R) v = v.xxxx;
    } else {
        v = sum / total;
    }
    writePixel(output, output_dod, pos, v);
}
