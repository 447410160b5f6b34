// Program "audio": the columns of the audio visualiser (audio/vis/audioVis.cpp), drawn per pixel
// without geometry. Each pixel finds its column and the value it shows (column k shows value
// k − 1), the nearest cell of that column (an analytic repetition), its signed distance to the
// cell's shape, and the coverage of that distance, sampled 3 × 3 or once. The CPU twin is
// audio/vis/AudioDraw.cpp; both write straight colour with the coverage in alpha.
// Exact maths (OclEngine::kExactBuildOptions): the CPU's rounding, so a sample that lies exactly on
// a hard edge falls on the same side on both engines.
#pragma OPENCL FP_CONTRACT OFF
#pragma OPENCL FP_CONTRACT OFF

// Cells, shapes, sampling and edges, as the kernel table below combines them.
#define CELLS_FREQ 0
#define CELLS_FREQ_BARS 1
#define CELLS_TIME 2
#define CELLS_TIME_BARS 3
#define CELLS_TIME_ABS 4
#define CELLS_TIME_BARS_ABS 5
#define CELLS_TIME_ABS_SINGLE 6
#define SHAPE_BOX 0
#define SHAPE_ELLIPSE 1
#define SHAPE_CIRCLE 2
#define SHAPE_HALF_CIRCLE 3
#define EDGE_HARD 0
#define EDGE_SOFT 1
#define EDGE_SOLID 2

// A box with corners rounded by r, r at most the smaller half-size (a radius beyond it would
// shrink the box to a point, where the fully rounded cell is meant).
float sdRoundBox(float2 p, float2 b, float r) {
    r = fmax(fmin(r, fmin(b.x, b.y)), 0.0f);
    float2 e = fabs(p) - b + (float2)(r);
    return fmin(fmax(e.x, e.y), 0.0f) + length(fmax(e, (float2)(0.0f))) - r;
}

float sdEllipse(float2 p, float2 ab) {
    if (ab.x == FLT_MIN) return 1.0f;
    p = fabs(p);
    float t = ab.x * (p.x - ab.x) < ab.y * (p.y - ab.y) ? 1.570796327f : 0.0f;
    for (int i = 0; i < 5; ++i) {
        float2 e = (float2)(ab.x * cos(t), ab.y * sin(t));
        float2 d = (float2)(-ab.x * sin(t), ab.y * cos(t));
        float2 pe = p - e;
        t = t + dot(pe, d) / (dot(pe, e) + dot(d, d));
    }
    float dist = length(p - (float2)(ab.x * cos(t), ab.y * sin(t)));
    float2 q = p / ab;
    return dot(q, q) <= 1.0f ? -dist : dist;
}

float sdHalfCircle(float2 p, float R) {
    float h = R * cos(1.570796327f);
    float w = sqrt(R * R - h * h);
    p = (float2)(fabs(p.x), p.y + R);
    float s = fmax((h - R) * p.x * p.x + w * w * (h + R - 2.0f * p.y), h * p.x - w * p.y);
    if (s < 0.0f) return length(p) - R;
    if (p.x < w) return h - p.y;
    return length(p - (float2)(w, h));
}

float repLim(float q, float g, float lo, float hi) { return q - g * clamp(round(q / g), lo, hi); }

float smoothEdge(float e0, float e1, float x) {
    float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float coverage(int cells, int shape, int edge, float2 P, float2 size, float N, float k, float S, float v, float par,
               float width, float height, float roundness, float density, float Te, float Tr, float Ta, float Ti,
               float sigma) {
    int freq = cells <= CELLS_FREQ_BARS;
    float2 z = P / size.y;
    if (!freq) z.y += 0.5f;
    // thickness
    float A = size.x / size.y;
    float offsetX = 2.0f * 0.25f * A;
    float xOffset = offsetX * k + offsetX * (k + 1.0f);
    float yOffset = freq ? 0.5f : 0.0f;
    float yp = freq ? 1.0f - z.y : fabs(1.0f - z.y);
    float qA = (yp * (1.0f - Ti) + (1.0f - yp) * Ti) * N - yOffset;
    float qR = yp * N - yOffset;
    float idA = round(qA) / N;
    float idR = round(qR) / N;
    float t = idR / (S / N + FLT_MIN);
    float tR = (t * (1.0f - Ti) + (1.0f - t) * Ti) * Tr;
    float tA = idA * (1.0f - Tr);
    float taperY = 1.0f - (tR + tA) * Te;
    float taperX = 1.0f - (tR + tA) * Te * Ta;
    float m = FLT_MIN * (1.0f - Te) + 0.05f * Te;
    float bw = clamp(width * offsetX * taperX, m, 1.0f);
    float bh = clamp(height * taperY, m, 0.5f);
    // cell
    z.y = 1.0f - z.y;
    if (cells == CELLS_TIME_BARS) z.y += (v >= 0.0f ? -1.0f : 1.0f) * S * 0.5f / N;
    float2 q = z * N - (float2)(xOffset, yOffset);
    float g = 1.0f - density;
    float2 p = q;
    float2 b = (float2)(bw, bh);
    switch (cells) {
    case CELLS_FREQ: p.y = repLim(q.y, g, (S - 1.0f) * sigma, S - 1.0f); break;
    case CELLS_FREQ_BARS: b.y = S - 0.5f; break;
    case CELLS_TIME:
        p.y = v >= 0.0f ? repLim(q.y, g, S * sigma, S) : repLim(q.y, g, -S, -S * sigma);
        break;
    case CELLS_TIME_BARS: b.y = S * 0.5f + 0.5f; break;
    case CELLS_TIME_ABS: p.y = repLim(q.y, g, -S, S); break;
    case CELLS_TIME_BARS_ABS: b.y = S + 0.5f; break;
    default: p.y = repLim(fabs(q.y), g, S, S); break;
    }
    float d;
    switch (shape) {
    case SHAPE_BOX: d = sdRoundBox(p, b, roundness); break;
    case SHAPE_ELLIPSE: d = sdEllipse(p, b); break;
    case SHAPE_CIRCLE: d = length((float2)(p.x * par, p.y)) - b.y; break;
    default: d = sdHalfCircle(p, b.y); break;
    }
    float E = edge == EDGE_HARD ? (d > 0.0f ? 1.0f : 0.0f)
              : edge == EDGE_SOFT ? smoothEdge(-0.005f, 0.005f, d) : smoothEdge(0.0f, 0.1f, d);
    return 1.0f - E;
}

float4 shade(int cells, int shape, int edge, float step, int solid, float2 P, __global const float* audioPtr,
             float2 imageSize, float par, float N, float width, float height, float roundness, float density,
             float scale, float Te, float Tr, float Ta, float Ti, float sigma, float4 color) {
    float2 u = P / imageSize;
    float k = floor(u.x * N);
    int a = clamp((int)k - 1, 0, (int)N - 1);
    float v = audioPtr[a] * scale;
    float S;
    if (cells <= CELLS_FREQ_BARS) {
        float yU = round((1.0f - u.y) * N);
        float fU = round(v * N);
        if (fU == 0.0f) return (float4)(0.0f);
        if (!solid && yU > fU) return (float4)(0.0f);
        S = fU;
    } else {
        S = round(N * fabs(v));
    }
    float4 bg = (float4)(color.xyz, 0.0f);
    float4 fg = (float4)(color.xyz, 1.0f);
    if (step == 0.0f) {
        float c = coverage(cells, shape, edge, P, imageSize, N, k, S, v, par, width, height, roundness, density, Te, Tr,
                           Ta, Ti, sigma);
        float4 r = mix(bg, fg, c);
        return edge == EDGE_SOLID ? r : fmin(r, (float4)(1.0f));
    }
    const float weights[9] = {1.0f, 2.0f, 1.0f, 2.0f, 4.0f, 2.0f, 1.0f, 2.0f, 1.0f};
    float4 sum = (float4)(0.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float2 o = (float2)((float)(i - 1) * step, (float)(j - 1) * step);
            float c = coverage(cells, shape, edge, P + o, imageSize, N, k, S, v, par, width, height, roundness,
                               density, Te, Tr, Ta, Ti, sigma);
            sum += weights[i * 3 + j] * fmin(mix(bg, fg, c), (float4)(1.0f));
        }
    return sum / 16.0f;
}

#define AUDIO_KERNEL(NAME, CELLS, SHAPE, EDGE, STEP, SOLID)                                                          \
    __kernel void NAME(int4 roi, write_only image2d_t dst, int4 dst_dod, __global const float* audioPtr,              \
                       float2 imageSize, float par, float samples, float width, float height, float roundness,        \
                       float density, float scale, float taperEnabled, float taperRelative, float taperAxis,          \
                       float taperInvert, float showPeak, float4 color) {                                             \
        int2 p = regionPixel(roi);                                                                                    \
        if (!inRegion(roi, p)) return;                                                                                \
        float4 c = shade(CELLS, SHAPE, EDGE, STEP, SOLID, convert_float2(p), audioPtr, imageSize, par, samples,       \
                         width, height, roundness, density, scale, taperEnabled, taperRelative, taperAxis,            \
                         taperInvert, showPeak, color);                                                               \
        writePixel(dst, dst_dod, p, c);                                                                               \
    }

AUDIO_KERNEL(freq_rect, CELLS_FREQ, SHAPE_BOX, EDGE_HARD, 0.25f, 0)
AUDIO_KERNEL(freq_ellipse, CELLS_FREQ, SHAPE_ELLIPSE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(freq_circle, CELLS_FREQ, SHAPE_CIRCLE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(freq_half_circle, CELLS_FREQ, SHAPE_HALF_CIRCLE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(freq_bars_rect, CELLS_FREQ_BARS, SHAPE_BOX, EDGE_HARD, 0.25f, 0)
AUDIO_KERNEL(freq_solid, CELLS_FREQ, SHAPE_BOX, EDGE_SOLID, 0.0f, 1)
AUDIO_KERNEL(time_rect, CELLS_TIME, SHAPE_BOX, EDGE_HARD, 0.25f, 0)
AUDIO_KERNEL(time_ellipse, CELLS_TIME, SHAPE_ELLIPSE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(time_circle, CELLS_TIME, SHAPE_CIRCLE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(time_half_circle, CELLS_TIME, SHAPE_HALF_CIRCLE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(time_bars_rect, CELLS_TIME_BARS, SHAPE_BOX, EDGE_HARD, 0.25f, 0)
AUDIO_KERNEL(time_solid, CELLS_TIME, SHAPE_BOX, EDGE_HARD, 0.0f, 1)
AUDIO_KERNEL(time_abs_rect, CELLS_TIME_ABS, SHAPE_BOX, EDGE_HARD, 0.25f, 0)
AUDIO_KERNEL(time_abs_ellipse, CELLS_TIME_ABS, SHAPE_ELLIPSE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(time_abs_circle, CELLS_TIME_ABS, SHAPE_CIRCLE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(time_abs_half_circle, CELLS_TIME_ABS, SHAPE_HALF_CIRCLE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(time_abs_single_rect, CELLS_TIME_ABS_SINGLE, SHAPE_BOX, EDGE_HARD, 0.25f, 0)
AUDIO_KERNEL(time_abs_single_ellipse, CELLS_TIME_ABS_SINGLE, SHAPE_ELLIPSE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(time_abs_single_circle, CELLS_TIME_ABS_SINGLE, SHAPE_CIRCLE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(time_abs_single_half_circle, CELLS_TIME_ABS_SINGLE, SHAPE_HALF_CIRCLE, EDGE_SOFT, 0.5f, 0)
AUDIO_KERNEL(time_abs_bars_rect, CELLS_TIME_BARS_ABS, SHAPE_BOX, EDGE_HARD, 0.25f, 0)
AUDIO_KERNEL(time_abs_solid, CELLS_TIME_ABS, SHAPE_BOX, EDGE_HARD, 0.0f, 1)
