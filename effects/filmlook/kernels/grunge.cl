// Program "grunge": the matte blend, the decal pass and the scratch pass of the film grunge
// (effects/filmlook/grunge.cpp states the formulas; its CPU forms compute the same values, the
// decal pass there rounding the atlas sample to 8 bits).
#pragma OPENCL FP_CONTRACT OFF

// The gradient noise of imaging/Noise.cpp (fxx::Noise::gradientNoise2D, whose tables these are).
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

// The matte blend: the colour mixed in through the matte clipped at `clip` (not clamped, so values
// above 1 push past the colour).
__kernel void blend(int4 roi, read_only image2d_t input, int4 inputDod, read_only image2d_t matte, int4 matteDod,
                    write_only image2d_t output, int4 outputDod, float clip, float4 color) {
    int2 const p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 const in = readPixel(input, inputDod, p);
    float m = readPixel(matte, matteDod, p).x;
    m = m < clip ? 0.0f : (m - clip) / (1.0f - clip);
    float const t = m * color.w;
    writePixel(output, outputDod, p, (float4)(color.xyz * t + (1.0f - t) * in.xyz, in.w));
}

typedef struct {
    float16 matrix;
    float2 p0, p1;
    float4 color;
    float dummy[8];
} TextureInfo;

__constant sampler_t kLinear = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_LINEAR;

__kernel void textureMap(int4 roi, read_only image2d_t input, int4 inputDod, read_only image2d_t texture,
                         int4 textureDod, write_only image2d_t output, int4 outputDod,
                         __constant TextureInfo* textures, int count) {
    int2 const p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 const in = readPixel(input, inputDod, p);
    float3 pixel = in.xyz;
    float const x = (float)p.x, y = (float)p.y;
    for (int i = 0; i < count; ++i) {
        float16 const m = textures[i].matrix;
        float const w = m.s3 * x + m.s7 * y + m.sf;
        float2 const q = (float2)(m.s0 * x + m.s4 * y + m.sc, m.s1 * x + m.s5 * y + m.sd) / w;
        float2 const p0 = textures[i].p0, p1 = textures[i].p1;
        if (!(p0.x <= q.x && q.x <= p1.x && p0.y <= q.y && q.y <= p1.y)) continue;
        float const v = read_imagef(texture, kLinear, q + 0.5f - convert_float2(textureDod.xy)).x;
        float4 const c = textures[i].color;
        float3 const tmp = c.x == 0.0f ? pixel * v : pixel + (1.0f - v);
        pixel = tmp * c.w + (1.0f - c.w) * pixel;
    }
    writePixel(output, outputDod, p, (float4)(pixel, in.w));
}

__kernel void scratches(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                        int4 outputDod, float2 size, float scale, float by, float time, float roughness, float width,
                        float length, float4 color) {
    int2 const p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 const in = readPixel(input, inputDod, p);
    float const x = (float)p.x, y = (float)p.y;
    float const ln = clamp(gradientNoise2D((float2)(x / size.x + time, y / size.y)) + length, 0.0f, 1.0f);
    float const s0 = gradientNoise2D((float2)(2.0f * (x / size.x * scale), 2.0f * by));
    float const s1 = gradientNoise2D((float2)(2.0f * ((x + width) / size.x * scale), 2.0f * by));
    float4 out = in;
    if (s0 != s1) {
        float const m = (s1 - s0) / width;
        float const d = fabs(x - s0 / m - x);
        if (!(d > width)) {
            float v = clamp(width - d, 0.0f, 1.0f);
            if (roughness != 0.0f) {
                float const k = clamp((fractalNoise((float2)(x / size.x, y / size.y + time), 400.0f, 2.02f, 1.0f, 3.3f) + 0.5f) * 2.0f,
                                      0.0f, 1.0f);
                v = v * k * roughness + (1.0f - roughness) * v;
            }
            v = v * color.w * ln;
            out.xyz = color.x == 0.0f ? in.xyz * (1.0f - v) : in.xyz + v;
        }
    }
    writePixel(output, outputDod, p, out);
}
