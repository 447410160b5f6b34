// The motion blur's flow pictures and its shutter warp (effects/blur/motion/FlowRender.cpp holds
// the host twins). A flow is float RGBA: red and green the motion in pixels.

// A UV-map layer as a flow: ((2 red - 1) s, (2 green - 1) s), blue 0, alpha 0.
__kernel void uv_extract(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                         float s) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    writePixel(dst, dstDod, p, (float4)((2.0f * v.x - 1.0f) * s, (2.0f * v.y - 1.0f) * s, 0.0f, 0.0f));
}

__kernel void uv_extract_invertY(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src,
                                 int4 srcDod, float s) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    writePixel(dst, dstDod, p, (float4)((2.0f * v.x - 1.0f) * s, -(2.0f * v.y - 1.0f) * s, 0.0f, 0.0f));
}

// A learned raw flow (a two-channel image reads as (x, y, 0, 1)) as a flow: (x f, y f, 0, 1).
__kernel void uv_four_channel(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                              float f) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 v = readPixel(src, srcDod, p);
    writePixel(dst, dstDod, p, (float4)(v.x * f, v.y * f, 0.0f, 1.0f));
}

// (forward - reverse) / 2, blue 0, alpha 1.
__kernel void premix(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t forward, int4 forwardDod,
                     read_only image2d_t reverse, int4 reverseDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 f = readPixel(forward, forwardDod, p);
    float4 r = readPixel(reverse, reverseDod, p);
    writePixel(dst, dstDod, p, (float4)((f.x - r.x) * 0.5f, (f.y - r.y) * 0.5f, 0.0f, 1.0f));
}

float2 uvOf(float2 m, float s) { return (float2)((m.x / s + 1.0f) * 0.5f, (1.0f - m.y / s) * 0.5f); }

__kernel void render_uvmap(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t flow, int4 flowDod,
                           float s) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 uv = uvOf(readPixel(flow, flowDod, p).xy, s);
    writePixel(dst, dstDod, p, (float4)(uv, 0.0f, 1.0f));
}

__kernel void render_uvmap_clamp(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t flow,
                                 int4 flowDod, float s) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 uv = clamp(uvOf(readPixel(flow, flowDod, p).xy, s), 0.0f, 1.0f);
    writePixel(dst, dstDod, p, (float4)(uv, 0.0f, 1.0f));
}

// The motion shortened by the suppression, never below 0.
float2 suppressMotion(float2 m, float suppress) {
    float r = max(length(m) - suppress, 0.0f);
    float theta = atan2(m.y, m.x);
    return (float2)(r * cos(theta), r * sin(theta));
}

__kernel void render_speed_map(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t flow,
                               int4 flowDod, float s, float suppressLowMotion) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float v = max(length(readPixel(flow, flowDod, p).xy) - suppressLowMotion, 0.0f) * s;
    writePixel(dst, dstDod, p, (float4)(v, v, v, 1.0f));
}

// Hue = direction, saturation = speed x s, value 1.
__kernel void render_flow(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t flow, int4 flowDod,
                          float s) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 m = readPixel(flow, flowDod, p).xy;
    float hue = atan2(m.y, m.x) * 180.0f / M_PI_F;
    if (hue < 0.0f) hue += 360.0f;
    float sat = clamp(length(m) * s, 0.0f, 1.0f);
    float4 o = (float4)(1.0f);
    if (sat != 0.0f) {
        if (hue == 360.0f) hue = 0.0f;
        float h = hue / 60.0f;
        int j = max((int)floor(h), 0);
        float f = h - (float)j;
        float pp = 1.0f - sat, q = 1.0f - sat * f, t = 1.0f - sat * (1.0f - f);
        switch (j) {
        case 1: o.xyz = (float3)(q, 1.0f, pp); break;
        case 2: o.xyz = (float3)(pp, 1.0f, t); break;
        case 3: o.xyz = (float3)(pp, q, 1.0f); break;
        case 4: o.xyz = (float3)(t, pp, 1.0f); break;
        case 5: o.xyz = (float3)(1.0f, pp, q); break;
        default: o.xyz = (float3)(1.0f, t, pp); break;
        }
    }
    writePixel(dst, dstDod, p, o);
}

// v modulo n, non-negative.
int wrapIndex(int v, int n) {
    int m = v % n;
    return m < 0 ? m + n : m;
}

// A pixel of the input under the edge mode (0 Transparent, 1 Repeat, 2 Reflect, 3 Wrap) over its
// data box; RGB inputs (mask 14) read alpha 1.
float4 edgeRead(read_only image2d_t src, int4 dod, int x, int y, int edgeMode, int mask) {
    int w = dod.z - dod.x, h = dod.w - dod.y;
    if (w <= 0 || h <= 0) return (float4)(0.0f);
    if (x < dod.x || x >= dod.z || y < dod.y || y >= dod.w) {
        if (edgeMode == 1) {
            x = clamp(x, dod.x, dod.z - 1);
            y = clamp(y, dod.y, dod.w - 1);
        } else if (edgeMode == 2) {
            int mx = wrapIndex(x - dod.x, 2 * w), my = wrapIndex(y - dod.y, 2 * h);
            x = dod.x + (mx < w ? mx : 2 * w - 1 - mx);
            y = dod.y + (my < h ? my : 2 * h - 1 - my);
        } else if (edgeMode == 3) {
            x = dod.x + wrapIndex(x - dod.x, w);
            y = dod.y + wrapIndex(y - dod.y, h);
        } else {
            return (float4)(0.0f);
        }
    }
    float4 v = readPixel(src, dod, (int2)(x, y));
    if (mask == 14) v.w = 1.0f;
    return v;
}

float4 warpPixel(read_only image2d_t src, int4 srcDod, float2 m, int2 p, int edgeMode, int mask, float t, int n,
                 float phase, float bias, float sign) {
    float2 d = sign * m * t;
    float2 start = (float2)((float)p.x, (float)p.y) + sign * m * phase + d * bias;
    float step = n > 1 ? 1.0f / (float)(n - 1) : 0.0f;
    float4 sum = (float4)(0.0f);
    for (int i = 0; i < n; ++i) {
        float2 q = start + d * ((float)i * step);
        float2 f = floor(q);
        int x0 = (int)f.x, y0 = (int)f.y;
        float wx = q.x - f.x, wy = q.y - f.y;
        sum += edgeRead(src, srcDod, x0, y0, edgeMode, mask) * ((1.0f - wx) * (1.0f - wy)) +
               edgeRead(src, srcDod, x0 + 1, y0, edgeMode, mask) * (wx * (1.0f - wy)) +
               edgeRead(src, srcDod, x0, y0 + 1, edgeMode, mask) * ((1.0f - wx) * wy) +
               edgeRead(src, srcDod, x0 + 1, y0 + 1, edgeMode, mask) * (wx * wy);
    }
    return sum / (float)max(n, 1);
}

// The shutter warp: the mean of n bilinear samples along the (suppressed) motion.
__kernel void mix_warp(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                       read_only image2d_t flow, int4 flowDod, int edgeMode, int mask, float t, int n,
                       float maxMotion, float suppressLowMotion, float phase, float bias, float sign) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 m = suppressMotion(readPixel(flow, flowDod, p).xy, suppressLowMotion);
    writePixel(dst, dstDod, p, warpPixel(src, srcDod, m, p, edgeMode, mask, t, n, phase, bias, sign));
}

// The same with the motion clamped per component to maxMotion before the suppression.
__kernel void mix_warp_limit(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                             read_only image2d_t flow, int4 flowDod, int edgeMode, int mask, float t, int n,
                             float maxMotion, float suppressLowMotion, float phase, float bias, float sign) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float2 m = clamp(readPixel(flow, flowDod, p).xy, -maxMotion, maxMotion);
    m = suppressMotion(m, suppressLowMotion);
    writePixel(dst, dstDod, p, warpPixel(src, srcDod, m, p, edgeMode, mask, t, n, phase, bias, sign));
}

float roundAway(float v) { return v < 0.0f ? -floor(-v + 0.5f) : floor(v + 0.5f); }

// Distance to one cell's arrow: a disc of radius rho at the cell centre and a shaft of half-width
// `thickness` along the motion m (in cell units, at most one long).
float arrowDistance(float2 r, float2 m, float rho, float thickness) {
    float alpha = -atan2(m.y, m.x);
    float length = sqrt(m.x * m.x + m.y * m.y);
    float len = clamp(length + (length > 0.001f ? rho : 0.0f), 0.0f, 1.0f);
    float circle = sqrt(r.x * r.x + r.y * r.y) - rho;
    float c = cos(alpha), s = sin(alpha);
    float x = c * r.x - s * r.y, y = s * r.x + c * r.y;
    float along = clamp(x, 0.0f, len);
    float segment = sqrt((x - along) * (x - along) + y * y) - thickness;
    return min(circle, segment);
}

// Motion arrows on a grid of about 2 x density cells across, each pixel taking the nearest of the
// four surrounding cells' arrows; `speed` is speedScale / 10.
__kernel void render_vector_shapes(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t flow,
                                   int4 flowDod, float speed, float suppressLowMotion, float4 color, float density) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float W = (float)(flowDod.z - flowDod.x), H = (float)(flowDod.w - flowDod.y);
    float a = W / H, D = max(1.0f, round(density));
    float repX = 2.0f * D, repY = roundAway(2.0f * D / a);
    float cw = W / repX;
    int w = flowDod.z - flowDod.x, h = flowDod.w - flowDod.y, rep = (int)repX;
    float k = 1.5f - 0.5f * (D - 1.0f) / 19.0f;
    float thickness = (1.0f / cw) * (W / 1920.0f);
    float rho = (6.0f / cw) * (W / 1920.0f) * k;
    float scale = speed / cw;
    float2 q = (float2)((float)(p.x - flowDod.x), (float)(p.y - flowDod.y));
    float2 pos = 2.0f * D * (2.0f * q - (float2)(W, H)) / H;
    float idX = roundAway(pos.x / a), idY = roundAway(pos.y / a);
    float offX = sign(pos.x - a * idX), offY = sign(pos.y - a * idY);
    float dist = 1e20f;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            float rx = clamp(idX + (float)i * offX, -repX, repX);
            float ry = clamp(idY + (float)j * offY, -repY, repY);
            // The cell's centre in whole numbers, as on the host.
            int sx = flowDod.x + (w * (rep + (int)rx)) / (2 * rep);
            int sy = flowDod.y + (h * rep + (int)ry * w) / (2 * rep);
            sx = clamp(sx, flowDod.x, flowDod.z - 1);
            sy = clamp(sy, flowDod.y, flowDod.w - 1);
            float2 m = suppressMotion(readPixel(flow, flowDod, (int2)(sx, sy)).xy, suppressLowMotion) * scale;
            dist = min(dist, arrowDistance(pos - a * (float2)(rx, ry), m, rho, thickness));
        }
    float4 base = dist > 0.0f ? (float4)(0.0f) : color;
    float t = clamp(fabs(dist) / (2.0f / cw), 0.0f, 1.0f);
    writePixel(dst, dstDod, p, base + (color - base) * (1.0f - t * t * (3.0f - 2.0f * t)));
}
