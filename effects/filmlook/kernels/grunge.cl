// Program "grunge": the matte blend, the decal pass and the scratch pass of the film grunge
// (effects/filmlook/grunge.cpp states the formulas; its CPU forms compute the same values, the
// decal pass there rounding the atlas sample to 8 bits).
// uses: gradientNoise.cl
#pragma OPENCL FP_CONTRACT OFF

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
