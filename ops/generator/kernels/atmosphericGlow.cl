// The atmospheric blocks' kernels: "flicker" (an offset per channel, clamped at 0), "orbs" (light
// discs composited in list order), "smoke" (the summed density of placed sprite copies), and the
// atmospheric glow's own steps (effects/filmstyle/atmosphericGlow.cpp): "modulateRays" (rays faded
// by the leveled smoke density) and "preparePreview" (a layer premultiplied over black, opaque).
// Exact maths (OclEngine::kExactBuildOptions): the CPU's rounding, so both engines take the same
// side of every comparison, floor and step.
#pragma OPENCL FP_CONTRACT OFF

// flicker: max(src + offset, 0) on every channel.
__kernel void flicker(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, float4 offset) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, fmax(readPixel(src, srcDod, p) + offset, 0.0f));
}

// orbs: every orb of the list, in order, onto the straight layer pixel (see ops/generator/orbs.cpp),
// an alpha below 0.00001 straightened to nothing as on the CPU.
typedef struct {
    float4 color;
    float2 position;
    float radius;
    float intensity;
    float blur;
    float padding[7];
} Orb;

enum BlendMode { addMode = 0, screenMode = 1 };

float scurve(float t) { return t * t * (3.0f - 2.0f * t); }

__kernel void orbs(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                   __global const Orb* orbs, int numOrbs, float lightRadius, float innerRadius, float2 lightSource,
                   float aspect, int invertLight, int blendMode, int preserveAlpha, int preserveRGB) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 d = readPixel(src, srcDod, p);
    float x = (float)p.x, y = (float)p.y;
    float dl = hypot((x - lightSource.x) * aspect, y - lightSource.y);
    float light = dl > lightRadius ? 0.0f : dl > innerRadius ? 1.0f - (dl - innerRadius) / (lightRadius - innerRadius) : 1.0f;
    if (invertLight) light = 1.0f - light;
    light = scurve(light);
    for (int i = 0; i < numOrbs; ++i) {
        Orb o = orbs[i];
        float dist = hypot((x - o.position.x) * aspect, y - o.position.y);
        float t1 = clamp((o.radius + o.blur - dist) / fmax(1.0f, 2.0f * o.blur), 0.0f, 1.0f);
        float4 O = o.color * (o.intensity * scurve(t1) * light);
        float oa = O.w, da = d.w;
        float4 S = oa >= 0.00001f ? (float4)(O.xyz / oa, oa) : (float4)(0.0f);
        float4 op = blendMode == screenMode ? fmax(S, fmax(d, S + d - S * d)) : S + d;
        float4 res;
        if (preserveRGB) {
            res = d + oa * (op - d);
        } else {
            float4 dp = (float4)(d.xyz * da, da);
            res = O * (1.0f - da) + dp * (1.0f - oa) + op * (oa * da);
            res = res.w < 0.00001f ? (float4)(0.0f) : (float4)(res.xyz / res.w, res.w);
        }
        res.w = preserveAlpha ? da : oa + da * (1.0f - oa);
        d = res;
    }
    writePixel(dst, dstDod, p, d);
}

// smoke: (color.xyz, color.w v), v the contrast curve of the density sum over the sprite copies;
// a copy maps the pixel to sprite texels by transform2d and is read bilinearly with texel centres
// at integer positions, zero beyond the sprite (the CPU's sum, ops/generator/SmokeField.cpp).
float spriteAt(read_only image2d_t sprite, int4 dod, float2 t) {
    if (!(fabs(t.x) < 1.0e6f && fabs(t.y) < 1.0e6f)) return 0.0f;
    float2 f0 = floor(t);
    float2 f = t - f0;
    int2 i = convert_int2(f0) + dod.xy;
    float a = readPixel(sprite, dod, i).x, b = readPixel(sprite, dod, i + (int2)(1, 0)).x;
    float c = readPixel(sprite, dod, i + (int2)(0, 1)).x, d = readPixel(sprite, dod, i + (int2)(1, 1)).x;
    return (1.0f - f.y) * ((1.0f - f.x) * a + f.x * b) + f.y * ((1.0f - f.x) * c + f.x * d);
}

float2 transform2d(float8 m, float2 p) { return (float2)(m.s0 * p.x + m.s1 * p.y + m.s2, m.s3 * p.x + m.s4 * p.y + m.s5); }

float contrastFun(float sum, float contrastVal) {
    float k2 = 2.0f * contrastVal;
    float v = clamp((sum - 0.5f) * k2 + 0.5f, 0.0f, 1.0f);
    if (k2 > 1.0f) v = v * v * (3.0f - 2.0f * v);
    return v;
}

__kernel void smoke(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t sprite, int4 spriteDod,
                    __global const float8* spriteInfoVec, int numSprites, float4 color, float contrastVal) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 at = (float2)((float)p.x, (float)p.y);
    float sum = 0.0f;
    for (int i = 0; i < numSprites; ++i) {
        float8 info = spriteInfoVec[i];
        sum += info.s7 * spriteAt(sprite, spriteDod, transform2d(info, at));
    }
    writePixel(dst, dstDod, p, (float4)(color.xyz, color.w * contrastFun(sum, contrastVal)));
}

// modulateRays: d = max((smoke alpha - black) / range, 0) with range = white - black (1 when it is
// below 0.001 in size); the rays' alpha times d, clamped, or (viewSmoke) d as opaque grey.
__kernel void modulateRays(int4 roi, read_only image2d_t rays, int4 raysDod, read_only image2d_t smoke, int4 smokeDod,
                           write_only image2d_t dst, int4 dstDod, float black, float white, int viewSmoke) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float range = white - black;
    if (fabs(range) < 0.001f) range = 1.0f;
    float d = fmax((readPixel(smoke, smokeDod, p).w - black) / range, 0.0f);
    if (viewSmoke) {
        writePixel(dst, dstDod, p, (float4)(d, d, d, 1.0f));
        return;
    }
    float4 r = readPixel(rays, raysDod, p);
    r.w = clamp(r.w * d, 0.0f, 1.0f);
    writePixel(dst, dstDod, p, r);
}

// preparePreview: (r a, g a, b a, 1) of a straight layer.
__kernel void preparePreview(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 s = readPixel(src, srcDod, p);
    writePixel(dst, dstDod, p, (float4)(s.xyz * s.w, 1.0f));
}
