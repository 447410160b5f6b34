// Program "flare": the lens flare engine's kernels (effects/flare/). Each computes what the CPU rows
// of its operator compute, in the same order and without fused multiply-adds.
//
// Blend codes of the kernels that draw and blend in one pass: 0 none (the element alone), 1 add,
// 2 screen; an element passes its blend mode + 1 when it has a background and 0 when not.
// uses: gradientNoise.cl
#pragma OPENCL FP_CONTRACT OFF

// The background bg under the foreground fg by a blend code: add sums the colours, screen takes
// max(max(fg, bg), fg + bg - fg bg) (above 1 the larger input wins); the alpha is the screen of
// the two alphas, the foreground's held to [0, 1] (the CPU rows' rule, flare::layPixel); anything
// else gives the foreground.
float4 blendPixel(float4 bg, float4 fg, int code) {
    if (code != 1 && code != 2) return fg;
    float a = clamp(fg.w, 0.0f, 1.0f);
    float3 c = code == 1 ? bg.xyz + fg.xyz : fmax(fmax(fg.xyz, bg.xyz), fg.xyz + bg.xyz - fg.xyz * bg.xyz);
    return (float4)(c, a + (1.0f - a) * bg.w);
}

// colorize's blend: the colours as blendPixel's, the alphas summed (add) or screened, all four
// channels alike (the caller clamps the alpha), as the CPU's colorize rows.
float4 sumBlend(float4 bg, float4 fg, int code) {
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
    if (do_blend != 0) t = sumBlend(readPixel(bg, bgDod, p), t, do_blend);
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

// ---- triangle meshes ----
// Records as the elements upload them: corners (x, y) in frame pixels with two attributes, three
// to a triangle; the spiral rays add the ray's three reference points.
typedef struct {
    float2 pt;
    float u, v;
} Vertex;
typedef struct {
    Vertex p[3];
} Triangle;
typedef struct {
    Vertex p[6];
} Triangle6;

float4 screen4(float4 d, float4 s) { return fmax(fmax(s, d), s + d - s * d); }
float eieo(float t) { return (3.0f - 2.0f * t) * t * t; }

// Whether p lies in the triangle (either winding, edges included), with the barycentric weights a
// and b of the first two corners; a triangle without area holds nothing.
bool hitTriangle(float2 p0, float2 p1, float2 p2, float2 p, float* a, float* b) {
    float area = (p1.y - p2.y) * (p0.x - p2.x) + (p2.x - p1.x) * (p0.y - p2.y);
    if (!(area != 0.0f) || !isfinite(area)) return false;
    float wa = ((p1.y - p2.y) * (p.x - p2.x) + (p2.x - p1.x) * (p.y - p2.y)) / area;
    float wb = ((p2.y - p0.y) * (p.x - p2.x) + (p0.x - p2.x) * (p.y - p2.y)) / area;
    float w = 1.0f - wa - wb;
    *a = wa;
    *b = wb;
    return wa >= 0.0f && wa <= 1.0f && wb >= 0.0f && wb <= 1.0f && w >= 0.0f && w <= 1.0f;
}

// Fan rays: color x brightness x the weight of the centre corner, screened over every triangle
// that holds the pixel, alpha saturated after each.
__kernel void fanRays(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output, int4 outputDod,
                      __global const Triangle* tris, int count, float4 color, float brightness) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 q = (float2)((float)p.x, (float)p.y);
    float4 v = (float4)(0.0f);
    for (int i = 0; i < count; ++i) {
        float a, b;
        if (!hitTriangle(tris[i].p[0].pt, tris[i].p[1].pt, tris[i].p[2].pt, q, &a, &b)) continue;
        v = screen4(v, color * brightness * a);
        v.w = clamp(v.w, 0.0f, 1.0f);
    }
    writePixel(output, outputDod, p, v);
}

// ---- elements that draw and lay themselves over the background in one pass ----
float4 layOver(read_only image2d_t input, int4 inputDod, int2 p, float4 e, int code) {
    if (code != 0) e = blendPixel(readPixel(input, inputDod, p), e, code);
    return clampAlpha(e);
}

float warpRadius(float2 d, float2 warpX, float2 warpY, float k) {
    float wx = d.x * warpX.x + d.y * warpX.y;
    float wy = (d.x * warpY.x + d.y * warpY.y) * k;
    return sqrt(wx * wx + wy * wy);
}

// The ellipse's halo: rising to the inside radius, falling over the outside width (info = ri, rm,
// ro), each ramp raised to gamma, times the clamped edge fade.
__kernel void ellipse(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output, int4 outputDod,
                      int do_blend, float2 center, float2 image_center, float2 scale, float2 warpX, float2 warpY,
                      float warpRatio, float maxD, float4 color, float4 info, float gamma) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 d = (float2)((center.x - (float)p.x) / scale.x, (center.y - (float)p.y) / scale.y);
    float r = warpRadius(d, warpX, warpY, warpRatio);
    float k = 0.0f;
    if (r < info.x)
        k = pow(smoothUnit(r / info.x), gamma);
    else if (r < info.z)
        k = pow(1.0f - smoothUnit((r - info.y) / (info.z - info.y)), gamma);
    float mx = (float)p.x - image_center.x, my = (float)p.y - image_center.y;
    float e = clamp(1.0f - sqrt(mx * mx + my * my) / maxD, 0.0f, 1.0f);
    float4 v = (float4)(color.x * k * e, color.y * k * e, color.z * k * e, color.w * k * e);
    writePixel(output, outputDod, p, layOver(input, inputDod, p, v, do_blend));
}

// The ring: a band of half thickness `thickness` about the radius `fscale`, blue inside its middle
// and orange outside it, times the edge fade (not clamped).
__kernel void fadedRing(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                        int4 outputDod, int do_blend, float2 pos, float2 center, float2 scale, float fscale,
                        float2 warpX, float2 warpY, float warpRatio, float thickness, float maxD, float4 color0,
                        float4 color1) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 d = (float2)((pos.x - (float)p.x) / scale.x, (pos.y - (float)p.y) / scale.y);
    float o = warpRadius(d, warpX, warpY, warpRatio) - fscale;
    float4 v = (float4)(0.0f);
    if (fabs(o) < thickness) {
        float mx = (float)p.x - center.x, my = (float)p.y - center.y;
        float e = 1.0f - sqrt(mx * mx + my * my) / maxD;
        float t = o / thickness;
        float a0 = 1.0f - fabs(fmin(t + 0.2f, 1.0f)), a1 = 1.0f - fabs(fmax(t - 0.2f, -1.0f));
        float f0 = a0 * a0 * e, f1 = a1 * a1 * e;
        v = color0 * f0 + color1 * f1;
    }
    writePixel(output, outputDod, p, layOver(input, inputDod, p, v, do_blend));
}

// The hot spot: a ball whose core saturates to white, lifted by a fifth of the inner colour, with a
// raised-cosine ring between ring0 and ring1 (none when ring1 <= ring0), all times brightness.
__kernel void glowBall(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output, int4 outputDod,
                       int do_blend, float2 pos, float2 scale, float ballRadius, float rampGamma, float ring0,
                       float ring1, float4 innerColor, float4 outerColor, float4 ringColor, float brightness) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = (float4)(0.0f);
    if (scale.x > 0.0f && scale.y > 0.0f) {
        float2 d = (float2)((pos.x - (float)p.x) / scale.x, (pos.y - (float)p.y) / scale.y);
        float r = sqrt(d.x * d.x + d.y * d.y);
        float t = r / ballRadius;
        if (t <= 1.0f) {
            float g = pow(1.0f - t, rampGamma);
            v = outerColor * g;
            float g4 = g * g * g * g;
            v = v + g4 * (1.0f - v);
            v = v + 0.2f * g * innerColor;
        }
        if (ring1 > ring0) {
            float u = clamp((r - ring0) / (ring1 - ring0), 0.0f, 1.0f);
            float w = 0.5f - 0.5f * cos(6.2831855f * u);
            v = v + ringColor * w;
        }
    }
    v = v * brightness;
    writePixel(output, outputDod, p, layOver(input, inputDod, p, v, do_blend));
}

// ---- polygons ----
// The coverage of a regular polygon at the offset q in its own units (sides at 0.5, one side's
// middle on the +y axis, b the angle each side spans): 1 inside, falling by a smoothstep to 0 at
// e = softness.
float polygonCoverage(float2 q, float b, float softness) {
    float phi = atan2(q.x, q.y);
    float e = cos(floor(phi / b + 0.5f) * b - phi) * hypot(q.x, q.y);
    float t = clamp((e - 0.5f) / (softness - 0.5f), 0.0f, 1.0f);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

// One polygon: the offset from the pixel to the centre turned by angle = (cos, sin) and divided by
// the size; sides_b 0 or a size of 0 draws nothing.
__kernel void polygon(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output, int4 outputDod,
                      int do_blend, float2 center, float2 scale, float sides_b, float softness, float2 angle,
                      float4 color) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float m = 0.0f;
    if (sides_b > 0.0f && scale.x > 0.0f && scale.y > 0.0f) {
        float dx = center.x - (float)p.x, dy = center.y - (float)p.y;
        float2 q = (float2)((dx * angle.x - dy * angle.y) / scale.x, (dy * angle.x + dx * angle.y) / scale.y);
        m = polygonCoverage(q, sides_b, softness);
    }
    float4 v = color * m;
    writePixel(output, outputDod, p, layOver(input, inputDod, p, v, do_blend));
}

typedef struct {
    float2 pos;
    float2 size;
    float4 color;
    float softness;
    float dummy[3];
} PolyInfo;

// A row of polygons summed at each pixel (inside bounds = x0, x1, y0, y1 only), times the edge
// fade towards the frame's edges.
__kernel void polygonSpread(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                            int4 outputDod, int do_blend, __global const PolyInfo* poly, int count, float b,
                            float angle, float2 center, float edgeFade, float4 bounds) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float x = (float)p.x, y = (float)p.y;
    float4 sum = (float4)(0.0f);
    if (b > 0.0f && x >= bounds.x && x <= bounds.y && y >= bounds.z && y <= bounds.w) {
        for (int j = 0; j < count; ++j) {
            float2 size = poly[j].size;
            if (!(size.x > 0.0f) || !(size.y > 0.0f)) continue;
            float2 g = (float2)((poly[j].pos.x - x) / size.x, (poly[j].pos.y - y) / size.y);
            float phi = atan2(g.x, g.y) + angle;
            float e = cos(floor(phi / b + 0.5f) * b - phi) * hypot(g.x, g.y);
            float t = clamp((e - 0.5f) / (poly[j].softness - 0.5f), 0.0f, 1.0f);
            sum += poly[j].color * (1.0f - t * t * (3.0f - 2.0f * t));
        }
    }
    float fx = (x - center.x) / center.x, fy = (y - center.y) / center.y;
    float l = clamp(1.0f - hypot(fx, fy) * edgeFade * 2.0f, 0.0f, 1.0f);
    writePixel(output, outputDod, p, layOver(input, inputDod, p, sum * l, do_blend));
}

float segmentDistance(float2 p, float2 a, float2 b) {
    float2 ab = b - a;
    float len2 = dot(ab, ab);
    float s = len2 > 0.0f ? clamp(dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    float2 q = a + s * ab - p;
    return sqrt(q.x * q.x + q.y * q.y);
}

// One spiral ray's value at p from its reference points: the centre pt0, the tip pt1 and the
// triangle's shoulder pt2 (colour growing away from the centre-shoulder line, fading towards the
// tip's distance, and a white core along the centre-tip line out to half the length).
float4 rayValue(float2 p, float2 pt0, float2 pt1, float2 pt2, float4 color, float brightness) {
    float length = distance(pt1, pt0), width = distance(pt2, pt1);
    float de = segmentDistance(p, pt0, pt2) / width;
    float dc = distance(p, pt0);
    float d0 = 2.0f * eieo(1.0f - dc / length);
    float4 v = color * de * d0;
    if (width / 20.0f > 1e-8f) {
        float dl = segmentDistance(p, pt0, pt1);
        float t = (1.0f - clamp(dl / (width / 20.0f), 0.0f, 1.0f)) * (1.0f - dc / (length / 2.0f));
        t = sin(clamp(t, 0.0f, 1.0f) * 1.5707964f - 1.5707964f) + 1.0f;
        v = v + t;
    }
    return v * brightness;
}

__kernel void spiralRays(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                         int4 outputDod, __global const Triangle6* tris, int count, float4 color, float brightness) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 q = (float2)((float)p.x, (float)p.y);
    float4 v = (float4)(0.0f);
    for (int i = 0; i < count; ++i) {
        float a, b;
        if (!hitTriangle(tris[i].p[0].pt, tris[i].p[1].pt, tris[i].p[2].pt, q, &a, &b)) continue;
        v = screen4(v, rayValue(q, tris[i].p[3].pt, tris[i].p[4].pt, tris[i].p[5].pt, color, brightness));
    }
    writePixel(output, outputDod, p, v);
}

// ---- closed-form elements drawn alone or laid over the background in one pass ----
float bell(float x) {
    float y = 1.0f - 2.0f * fabs(x - 0.5f);
    return y * y * (3.0f - 2.0f * y);
}

// d / r for the radial fades, a radius not above 0 counting as infinitely far.
float fadeRatio(float d, float r) { return r > 0.0f ? d / r : INFINITY; }

// The element's pixel e where it is drawn, else the background (code != 0) or transparent black;
// alpha clamped.
float4 layDrawn(read_only image2d_t input, int4 inputDod, int2 p, bool drawn, float4 e, int code) {
    if (!drawn) return code != 0 ? readPixel(input, inputDod, p) : (float4)(0.0f);
    return layOver(input, inputDod, p, e, code);
}

// The star: count rays of a bell profile within the spread, the radial fades and the hot spot.
__kernel void star(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output, int4 outputDod,
                   int do_blend, float2 pos, float2 scale, float angle, float spread, float density, float noise,
                   float phase, float count, float width, float inner, float ray_length, float hotspot, float4 color) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float sx = (pos.x - (float)p.x) / scale.x, sy = (pos.y - (float)p.y) / scale.y;
    float theta = fmod(fabs(atan2(sy, sx) + angle * 3.1415927f), 6.2831855f);
    bool drawn = theta <= spread;
    float v = 0.0f;
    if (drawn) {
        float t = theta / 6.2831855f;
        float n = gradientNoise2D((float2)(t * 20.0f * density, phase * 10.0f)) * noise;
        float ft = t * count;
        v = clamp((ft - floor(ft)) * width, 0.0f, 1.0f);
        v = clamp(bell(v) + 2.0f * n, 0.0f, 1.0f);
        float d = sqrt(sx * sx + sy * sy);
        v = v * smoothUnit(fadeRatio(d, inner)) * smoothUnit(1.0f - fadeRatio(d, ray_length));
        float q = smoothUnit(1.0f - fadeRatio(d, hotspot));
        v = q + (1.0f - q) * v;
    }
    writePixel(output, outputDod, p, layDrawn(input, inputDod, p, drawn, color * v, do_blend));
}

float pulse(float p0, float r, float x) {
    float d = fabs(x - p0);
    if (d > r) return 0.0f;
    float u = d / r;
    return 1.0f - u * u * (3.0f - 2.0f * u);
}

float fractOf(float x) { return x - floor(x); }

// The chroma ring: the hoop through the contact point cp, its bands, streaks and tapered ends;
// blended on all four channels with the alpha left unclamped.
__kernel void chromaHoop(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                         int4 outputDod, int do_blend, float2 cp, float2 scale, float2 ascale, float radius,
                         float cp_angle, float maxRayLen, float noise, float density, float chroma, float spread,
                         float4 color) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float sx = ((float)p.x / scale.x - 0.5f) * ascale.x - cp.x;
    float sy = ((float)p.y / scale.y - 0.5f) * ascale.y - cp.y;
    float dist = sqrt(sx * sx + sy * sy);
    float alpha = atan2(sy, sx);
    float e = 2.0f * radius * cos(alpha + cp_angle);
    float4 bg = do_blend != 0 ? readPixel(input, inputDod, p) : (float4)(0.0f);
    if (e < 0.0f) {
        writePixel(output, outputDod, p, bg);
        return;
    }
    float n = gradientNoise2D((float2)(alpha * 3.1415927f * 20.0f, alpha * 3.1415927f * 20.0f));
    float a = fmod(alpha + (n - 0.5f) * noise / 30.0f, 3.1415927f);
    float v = (fractOf(a / 6.2831855f * density * 3.0f) - 0.5f) * 2.0f;
    v = pulse(0.2f, 0.3f / (dist / (density / 31.415928f)), v);
    float d = fabs(e);
    float t = ((d > 0.0f ? dist / d : 0.0f) - (1.0f - maxRayLen)) / maxRayLen;
    float b = chroma / 2.0f;
    float blue = bell(clamp(t / b, 0.0f, 1.0f));
    float green = bell(clamp((t - (0.5f - b)) / b, 0.0f, 1.0f));
    float red = bell(clamp((t - (1.0f - chroma)) / b, 0.0f, 1.0f));
    float taper = clamp(bell(fractOf((alpha + cp_angle) / 3.1415927f)) / (2.0f * spread), 0.0f, 1.0f);
    float m = v * (1.0f - taper);
    float4 o = (float4)(color.x * red * m, color.y * green * m, color.z * blue * m, 0.0f);
    o.w = clamp(0.299f * o.x + 0.587f * o.y + 0.114f * o.z, 0.0f, 1.0f);
    if (do_blend != 0) o = blendPixel(bg, o, do_blend);
    writePixel(output, outputDod, p, o);
}

float spectrum(float dist, float start, float inner, float outer, float cycles) {
    float q = clamp((dist - start) / (outer - inner) * cycles, 0.0f, cycles);
    float k = floor(q);
    return bell(q - k) * (1.0f - k / cycles);
}

// The chroma bands: two opposite fans of spectra between the inner and outer radius, streaked,
// tapered to the fans' sides and modulated by angular noise; a remainder below 0 is taken half a
// turn on; cycles below 1 draw nothing. Blended on all four channels, alpha left unclamped.
__kernel void chromaFan(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                        int4 outputDod, int do_blend, float2 center, float2 scale, float spread, float taper,
                        float angle, float inner, float outer, float chroma, float cycles, float density, float noise,
                        float4 color) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 bg = do_blend != 0 ? readPixel(input, inputDod, p) : (float4)(0.0f);
    float sx = (center.x - (float)p.x) / scale.x, sy = (center.y - (float)p.y) / scale.y;
    float a = fmod(atan2(sy, sx) + 4.712389f + spread / 2.0f + angle, 3.1415927f);
    if (a < 0.0f) a = a + 3.1415927f;
    if (!(cycles >= 1.0f) || !(a <= spread)) {
        writePixel(output, outputDod, p, bg);
        return;
    }
    float dist = sqrt(sx * sx + sy * sy);
    float off = (outer - inner) * chroma / cycles;
    float f = a / 6.2831855f * density * 2.0f;
    float v = (f - floor(f) - 0.5f) * 2.0f;
    float r = 0.3f / (dist / (density / 50.265484f)), d = fabs(v);
    v = d > r ? 0.0f : 1.0f - (d / r) * (d / r) * (3.0f - 2.0f * (d / r));
    float n = gradientNoise2D((float2)(a * 50.0f, 0.0f)) * noise + 0.5f;
    float tp = bell(a / spread) * taper + (1.0f - taper);
    float m = v * tp * n;
    float red = clamp(spectrum(dist, inner - off, inner, outer, cycles) * m, 0.0f, 1.0f);
    float green = clamp(spectrum(dist, inner, inner, outer, cycles) * m, 0.0f, 1.0f);
    float blue = clamp(spectrum(dist, inner + off, inner, outer, cycles) * m, 0.0f, 1.0f);
    float4 o = (float4)(color.x * red, color.y * green, color.z * blue, 0.0f);
    o.w = clamp(0.299f * o.x + 0.587f * o.y + 0.114f * o.z, 0.0f, 1.0f);
    if (do_blend != 0) o = blendPixel(bg, o, do_blend);
    writePixel(output, outputDod, p, o);
}

// The caustic's mask: eieo of the interpolated u of the last triangle holding the pixel, 0 where
// none does (color is not read).
__kernel void flareCaustic(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                           int4 outputDod, __global const Triangle* tris, int count, float4 color) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 q = (float2)((float)p.x, (float)p.y);
    float e = 0.0f;
    for (int i = 0; i < count; ++i) {
        float a, b;
        if (!hitTriangle(tris[i].p[0].pt, tris[i].p[1].pt, tris[i].p[2].pt, q, &a, &b)) continue;
        e = eieo(tris[i].p[0].u * a + tris[i].p[1].u * b + tris[i].p[2].u * (1.0f - a - b));
    }
    writePixel(output, outputDod, p, (float4)(e));
}

// The caustic's glow (squashed by the warp) and its mask, coloured, over the background by the
// blend code, alpha clamped.
__kernel void ellipticalCaustic(int4 roi, read_only image2d_t input, int4 inputDod, read_only image2d_t caustic,
                                int4 causticDod, write_only image2d_t output, int4 outputDod, int do_blend,
                                float2 center, float2 scale, float2 warpX, float2 warpY, float warpRatio, float minV,
                                float r0, float r1, float r2, float4 color, float4 baseColor, float4 causticColor) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 d = (float2)((center.x - (float)p.x) / scale.x, (center.y - (float)p.y) / scale.y);
    float dist = warpRadius(d, warpX, warpY, warpRatio);
    float g = 0.0f;
    if (dist < r0)
        g = dist / r0 * minV;
    else if (dist < r1)
        g = minV + (1.0f - minV) * smoothUnit((dist - r0) / (r1 - r0));
    else if (dist < r2)
        g = 1.0f - smoothUnit((dist - r1) / (r2 - r1));
    float e = readPixel(caustic, causticDod, p).x;
    float4 v = (baseColor * g + causticColor * e) * color;
    writePixel(output, outputDod, p, layOver(input, inputDod, p, v, do_blend));
}

// The star caustic: color x brightness x eieo(a) x a screened for every triangle holding the
// pixel, a the weight of the centre corner.
__kernel void starCaustic(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                          int4 outputDod, __global const Triangle* tris, int count, float4 color, float brightness) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 q = (float2)((float)p.x, (float)p.y);
    float4 v = (float4)(0.0f);
    for (int i = 0; i < count; ++i) {
        float a, b;
        if (!hitTriangle(tris[i].p[0].pt, tris[i].p[1].pt, tris[i].p[2].pt, q, &a, &b)) continue;
        v = screen4(v, color * brightness * eieo(a) * a);
    }
    writePixel(output, outputDod, p, v);
}

typedef struct {
    Vertex p[4];
} Triangle4;

// Radial streaks: color x the fourth vertex's u x eieo of the interpolated u, screened for every
// triangle holding the pixel.
__kernel void radialStreaks(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                            int4 outputDod, __global const Triangle4* tris, int count, float4 color) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 q = (float2)((float)p.x, (float)p.y);
    float4 v = (float4)(0.0f);
    for (int i = 0; i < count; ++i) {
        float a, b;
        if (!hitTriangle(tris[i].p[0].pt, tris[i].p[1].pt, tris[i].p[2].pt, q, &a, &b)) continue;
        float u = tris[i].p[0].u * a + tris[i].p[1].u * b + tris[i].p[2].u * (1.0f - a - b);
        v = screen4(v, color * tris[i].p[3].u * eieo(u));
    }
    writePixel(output, outputDod, p, v);
}

// The edge streak: the fan of noisy streaks and the glow at the root point R outside the frame
// edge, times the edge factor; blended on all four channels with the alpha unclamped, alone also
// unclamped.
__kernel void apertureReflection(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output,
                                 int4 outputDod, int do_blend, float2 root, float2 frame, float2 size, float phi0,
                                 float2 signs, float2 noise, float spread, float density, float4 innerColor,
                                 float4 outerColor, float edge) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float qx = ((float)p.x / frame.x - 0.5f - root.x) / size.x;
    float qy = ((float)p.y / frame.y - 0.5f - root.y) / size.y;
    float d = sqrt(qx * qx + qy * qy);
    float a = 2.0f * atan2(signs.y * qy, signs.x * qx) + phi0;
    float n = gradientNoise2D((float2)(20.0f * a * noise.x, 10.0f * noise.y * noise.x));
    float f = clamp(1.0f - fabs(a) / spread, 0.0f, 1.0f);
    float w = 10.0f * density * fmod(fabs(a), 3.1415927f) / 3.1415927f;
    float v = smoothUnit(1.0f - fabs(w - floor(w) - 0.5f) * 2.0f) * smoothUnit(1.0f - d) * n;
    float glow = smoothUnit(1.0f - 1.3f * d), k = smoothUnit(f) * edge;
    float4 o = (outerColor * v + innerColor * glow) * k;
    if (do_blend != 0) o = blendPixel(readPixel(input, inputDod, p), o, do_blend);
    writePixel(output, outputDod, p, o);
}

// The stripe: the core inside r_in and the glow inside r_out of the turned, scaled offset.
__kernel void stripe(int4 roi, read_only image2d_t input, int4 inputDod, write_only image2d_t output, int4 outputDod,
                     int do_blend, float2 center, float2 scale, float angle, float r_in, float r_out, float4 centerColor,
                     float4 outerColor) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float c = cos(angle), s = sin(angle);
    float dx = center.x - (float)p.x, dy = center.y - (float)p.y;
    float qx = (dx * c - dy * s) / scale.x, qy = (dy * c + dx * s) / scale.y;
    float r = sqrt(qx * qx + qy * qy);
    float4 v = (float4)(0.0f);
    float t = r / r_in;
    if (t <= 1.0f) v = centerColor * smoothUnit(1.0f - t);
    t = r / r_out;
    if (t <= 1.0f) v = v + outerColor * smoothUnit(1.0f - t);
    writePixel(output, outputDod, p, layOver(input, inputDod, p, v, do_blend));
}
