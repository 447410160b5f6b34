// Program "flare": the lens flare engine's kernels (effects/flare/). Each computes what the CPU rows
// of its operator compute, in the same order and without fused multiply-adds.
//
// Blend codes of the kernels that draw and blend in one pass: 0 none (the element alone), 1 add,
// 2 screen; an element passes its blend mode + 1 when it has a background and 0 when not.
#pragma OPENCL FP_CONTRACT OFF

// The background bg under the foreground fg by a blend code, all four channels: add sums them,
// screen takes max(max(fg, bg), fg + bg - fg bg) (above 1 the larger input wins), anything else
// gives the foreground.
float4 blendPixel(float4 bg, float4 fg, int code) {
    if (code == 1) return bg + fg;
    if (code == 2) return fmax(fmax(fg, bg), fg + bg - fg * bg);
    return fg;
}

float4 clampAlpha(float4 v) {
    v.w = clamp(v.w, 0.0f, 1.0f);
    return v;
}

// A finished element image over the background by a blend mode (0 add, 1 screen); alpha clamped.
__kernel void blend(int4 roi, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                    write_only image2d_t dst, int4 dstDod, int mode) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = blendPixel(readPixel(bg, bgDod, p), readPixel(fg, fgDod, p), mode + 1);
    writePixel(dst, dstDod, p, clampAlpha(v));
}

// An intensity image times the colour, over the background by the blend code; alpha clamped.
__kernel void colorize(int4 roi, read_only image2d_t bg, int4 bgDod, read_only image2d_t input, int4 inputDod,
                       write_only image2d_t output, int4 outputDod, int do_blend, float4 color) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 t = readPixel(input, inputDod, p).x * color;
    if (do_blend != 0) t = blendPixel(readPixel(bg, bgDod, p), t, do_blend);
    writePixel(output, outputDod, p, clampAlpha(t));
}

float smoothUnit(float u) {
    float v = clamp(u, 0.0f, 1.0f);
    return v * v * (3.0f - 2.0f * v);
}

// The disc: at the distance d = |(center - p) / scale| the ramp factor rises over [r0, r1), is 1
// over [r1, r2) and falls over [r2, r3), each ramp raised to gamma; inside r0 the background shows
// unchanged (info = r0, r1, r2, r3).
__kernel void disc(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output, int4 outputDod,
                   int do_blend, float2 center, float2 scale, float4 color, float4 info, float gamma) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float qx = (center.x - (float)p.x) / scale.x;
    float qy = (center.y - (float)p.y) / scale.y;
    float d = sqrt(qx * qx + qy * qy);
    bool hole = d < info.x;
    float f = 0.0f;
    if (hole)
        f = 0.0f;
    else if (d < info.y)
        f = pow(smoothUnit((d - info.x) / (info.y - info.x)), gamma);
    else if (d < info.z)
        f = 1.0f;
    else if (d < info.w)
        f = pow(1.0f - smoothUnit((d - info.z) / (info.w - info.z)), gamma);
    float4 v = clampAlpha(color * f);
    if (do_blend != 0) {
        float4 bg = readPixel(input, inputDod, p);
        v = hole ? bg : blendPixel(bg, v, do_blend);
    }
    writePixel(output, outputDod, p, v);
}

// The gradient noise of effects/flare/Noise.cpp: the reference permutation and the sixteen gradients.
__constant uchar P[256] = {
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99,
    37, 240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32,
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166,
    77, 146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86,
    164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70,
    221, 153, 101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107,
    49, 192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,};

__constant float2 G[16] = {(float2)(1, 1),  (float2)(-1, 1), (float2)(1, -1), (float2)(-1, -1),
                           (float2)(1, 0),  (float2)(-1, 0), (float2)(1, 0),  (float2)(-1, 0),
                           (float2)(0, 1),  (float2)(0, -1), (float2)(0, 1),  (float2)(0, -1),
                           (float2)(1, 1),  (float2)(-1, 1), (float2)(0, -1), (float2)(0, -1)};

int perm(int i) { return P[i & 255]; }

float noiseCorner(int hash, float x, float y) {
    float2 g = G[hash & 15];
    return g.x * x + g.y * y;
}

float fadeCurve(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

int latticeCell(float f) { return (int)fmin(fmax(f, -2147483648.0f), 2147483520.0f); }

float gradientNoise2D(float2 s) {
    float x0 = floor(s.x), y0 = floor(s.y);
    float fx = s.x - x0, fy = s.y - y0;
    int i = latticeCell(x0) & 255, j = latticeCell(y0) & 255;
    int h00 = perm(i + perm(j)), h10 = perm(i + 1 + perm(j));
    int h01 = perm(i + perm(j + 1)), h11 = perm(i + 1 + perm(j + 1));
    float n00 = noiseCorner(h00, fx, fy), n10 = noiseCorner(h10, fx - 1.0f, fy);
    float n01 = noiseCorner(h01, fx, fy - 1.0f), n11 = noiseCorner(h11, fx - 1.0f, fy - 1.0f);
    float u = fadeCurve(fx), v = fadeCurve(fy);
    float a = n00 + u * (n10 - n00);
    float b = n01 + u * (n11 - n01);
    return (a + v * (b - a)) * 1.4285715f;
}

// The fractal sum of gradient noise at s: whole octaves, then the fraction of the next one.
float fractalNoise(float2 s, float frequency, float lacunarity, float increment, float octaves) {
    int n = (int)octaves;
    float value = 0.0f;
    int last = 0;
    for (int k = 0; k < n; ++k) {
        value += gradientNoise2D(s * frequency) * pow(lacunarity, -(float)k * increment);
        last = k;
        frequency *= lacunarity;
    }
    float rest = octaves - (float)n;
    if (rest > 0.0f) value += rest * gradientNoise2D(s * frequency) * pow(lacunarity, -(float)last * increment);
    return value;
}

// "flare_noise": every pixel p becomes p + p v amount, v the fractal noise at (x / W, y / H) + bias;
// alpha clamped.
__kernel void noise(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output, int4 outputDod,
                    float amount, float2 bias, float2 frequency, float lacunarity, float increment, float octaves,
                    float2 size) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 s = (float2)((float)p.x / size.x, (float)p.y / size.y) + bias;
    float v = fractalNoise(s, frequency.x, lacunarity, increment, octaves);
    float4 q = readPixel(input, inputDod, p);
    writePixel(output, outputDod, p, clampAlpha(q + q * v * amount));
}
