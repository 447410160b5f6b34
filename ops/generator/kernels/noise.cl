// Gradient noise with the same tables and steps as fxx::Noise (imaging/Noise.h): the fractal
// sum of "fractalNoise" and the turbulence of "turbDistort" (ops/generator/*.cpp).

// Products and sums are rounded one by one, as on the host, so both engines agree to float rounding.
#pragma OPENCL FP_CONTRACT OFF

// The reference permutation of 0 ... 255; perm wraps its index, so sums of two entries need no check.
__constant int P[256] = {
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225,
    140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148,
    247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32,
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175,
    74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122,
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169,
    200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64,
    52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213,
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9,
    129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241,
    81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157,
    184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
};

int perm(int i) { return P[i & 255]; }

// Sixteen gradients; two dimensions use the first two components.
__constant float4 G[16] = {
    (float4)(1, 1, 0, 0),  (float4)(-1, 1, 0, 0),  (float4)(1, -1, 0, 0), (float4)(-1, -1, 0, 0),
    (float4)(1, 0, 1, 0),  (float4)(-1, 0, 1, 0),  (float4)(1, 0, -1, 0), (float4)(-1, 0, -1, 0),
    (float4)(0, 1, 1, 0),  (float4)(0, -1, 1, 0),  (float4)(0, 1, -1, 0), (float4)(0, -1, -1, 0),
    (float4)(1, 1, 0, 0),  (float4)(-1, 1, 0, 0),  (float4)(0, -1, 1, 0), (float4)(0, -1, -1, 0)};

float noiseFade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float noiseCorner(int hash, float x, float y) {
    float4 g = G[hash & 15];
    return g.x * x + g.y * y;
}

// The corner gradients of q's lattice cell dotted with q's offsets from them, blended by the quintic
// fade, scaled by 1 / 0.7. Floored coordinates past the int range are held inside it.
float noise2(float2 q) {
    float2 fl = floor(q);
    float2 fp = q - fl;
    int i = convert_int_sat(fl.x) & 255, j = convert_int_sat(fl.y) & 255;
    float d00 = noiseCorner(perm(i + perm(j)), fp.x, fp.y);
    float d10 = noiseCorner(perm(i + 1 + perm(j)), fp.x - 1.0f, fp.y);
    float d01 = noiseCorner(perm(i + perm(j + 1)), fp.x, fp.y - 1.0f);
    float d11 = noiseCorner(perm(i + 1 + perm(j + 1)), fp.x - 1.0f, fp.y - 1.0f);
    float u = noiseFade(fp.x), v = noiseFade(fp.y);
    float e0 = d00 + u * (d10 - d00);
    float e1 = d01 + u * (d11 - d01);
    return (e0 + v * (e1 - e0)) * 1.4285715f;
}

// Pixel p of roi: the octave sum at (p.x / W + bias.x, p.y / H + bias.y) times amplitude
// plus lift. Octave i samples at scale x lacunarity^i with weight lacunarity^(-i increment); the
// fraction of "octaves" adds one more sample at the next frequency with the last whole octave's
// weight. An octave at frequency 0 samples the lattice origin, where the noise is 0: it is
// skipped, so a lacunarity of 0 gives no infinite weight times 0.
__kernel void MonoFractalImage2d(int4 roi, write_only image2d_t dst, int4 dstDod, float2 bias, float2 scale,
                                 float lacunarity, float increment, float octaves, float amplitude, float lift,
                                 float2 inverseSize) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    // The position through the frame's reciprocal size: a device's division need not be rounded
    // correctly, its product is.
    float2 p = (float2)((float)pos.x * inverseSize.x + bias.x, (float)pos.y * inverseSize.y + bias.y);
    int n = (int)octaves;
    float f = scale.x;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        if (f != 0.0f) sum += noise2(p * f) * pow(lacunarity, -(float)i * increment);
        f *= lacunarity;
    }
    float rho = octaves - (float)n;
    if (rho > 0.0f && f != 0.0f) {
        int last = n > 0 ? n - 1 : 0;
        sum += rho * noise2(p * f) * pow(lacunarity, -(float)last * increment);
    }
    float r = sum * amplitude + lift;
    writePixel(dst, dstDod, pos, (float4)(r, r, r, 1.0f));
}

// The three-dimensional noise: corner (X+i, Y+j, Z+k) hashes to P[X+i + P[Y+j + P[Z+k]]].
float noise3(float3 q) {
    float3 fl = floor(q);
    float3 f = q - fl;
    int X = convert_int_sat(fl.x) & 255, Y = convert_int_sat(fl.y) & 255, Z = convert_int_sat(fl.z) & 255;
    float n[2];
    for (int k = 0; k < 2; ++k) {
        float4 g00 = G[perm(X + perm(Y + perm(Z + k))) & 15], g10 = G[perm(X + 1 + perm(Y + perm(Z + k))) & 15];
        float4 g01 = G[perm(X + perm(Y + 1 + perm(Z + k))) & 15], g11 = G[perm(X + 1 + perm(Y + 1 + perm(Z + k))) & 15];
        float rz = f.z - (float)k;
        float d00 = g00.x * f.x + g00.y * f.y + g00.z * rz;
        float d10 = g10.x * (f.x - 1.0f) + g10.y * f.y + g10.z * rz;
        float d01 = g01.x * f.x + g01.y * (f.y - 1.0f) + g01.z * rz;
        float d11 = g11.x * (f.x - 1.0f) + g11.y * (f.y - 1.0f) + g11.z * rz;
        float u = noiseFade(f.x), v = noiseFade(f.y);
        float a = d00 + u * (d10 - d00), b = d01 + u * (d11 - d01);
        n[k] = a + v * (b - a);
    }
    return (n[0] + noiseFade(f.z) * (n[1] - n[0])) * 1.4285715f;
}

// Pixel p of roi reads the input displaced by the turbulence: (u, v) = the pixel through the
// noise-plane matrix m (storage order), g1 = noise(u + 0.5, v, z), g2 = noise(g1, v + 0.5, z), the
// offset (g1 / 2 - 0.5, g2 / 2 - 0.5) x amount. The input is sampled bilinearly with pixel centres
// at half-integer positions, as a device's linear filter places them: the four pixels around
// p + offset - 0.5, transparent black outside the input's data box. The weights are applied here
// rather than by the sampler, whose fixed-point weights would differ between devices.
__kernel void swim(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, float16 m,
                   float z, float amount) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float x = (float)pos.x, y = (float)pos.y;
    float w = m.s3 * x + m.s7 * y + m.sf;
    float u = (m.s0 * x + m.s4 * y + m.sc) / w, v = (m.s1 * x + m.s5 * y + m.sd) / w;
    float g1 = noise3((float3)(u + 0.5f, v, z));
    float g2 = noise3((float3)(g1, v + 0.5f, z));
    float qx = x + (g1 * 0.5f - 0.5f) * amount - 0.5f, qy = y + (g2 * 0.5f - 0.5f) * amount - 0.5f;
    float fi = floor(qx), fj = floor(qy);
    float fx = qx - fi, fy = qy - fj;
    int i = convert_int_sat(fi), j = convert_int_sat(fj);
    float4 c00 = readPixel(src, srcDod, (int2)(i, j)), c10 = readPixel(src, srcDod, (int2)(i + 1, j));
    float4 c01 = readPixel(src, srcDod, (int2)(i, j + 1)), c11 = readPixel(src, srcDod, (int2)(i + 1, j + 1));
    writePixel(dst, dstDod, pos,
               c00 * ((1.0f - fx) * (1.0f - fy)) + c10 * (fx * (1.0f - fy)) + c01 * ((1.0f - fx) * fy) + c11 * (fx * fy));
}
