// Shared source "gradientNoise" (named by a program's "// uses: gradientNoise.cl" line, not a
// program of its own kernels): the gradient noise of imaging/Noise.cpp
// (fxx::Noise::gradientNoise2D), its reference permutation and sixteen gradients, and the fractal
// sum over it.
#pragma OPENCL FP_CONTRACT OFF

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
