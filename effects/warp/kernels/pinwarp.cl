// Program "pinwarp": the Pin Warp's per-pixel push and bilinear resample (effects/warp/pinWarp.cpp
// holds the formulas and the host twin). The sampler filters linearly with a transparent border,
// reading at q - the data box origin + 0.5, which is the host's bilinear rule with transparent
// black outside the input.

typedef struct {
    float2 p0;     // source in pixels
    float2 p1;     // effective target in pixels
    float radius;  // in units of D
    float dummy;
} PinRecord;

__constant sampler_t kPinSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_LINEAR;

float pinEase(float u) {
    float v = 2.0f * u;
    if (v < 1.0f) return 0.5f * v * v * v;
    float t = v - 2.0f;
    return 0.5f * (t * t * t + 2.0f);
}

float pinEdgeGain(float a, float s) {
    float c = clamp(a / s, 0.0f, 1.0f);
    return 1.0f - (1.0f - c) * (1.0f - c);
}

__kernel void pinwarp(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, float2 frame,
                      __global const PinRecord* pins, int count, int pinEdges, float edgeStrength) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float2 x = convert_float2(pos);
    float D = sqrt(frame.x * frame.y);
    float2 w = (float2)(0.0f, 0.0f);
    for (int k = 0; k < count; ++k) {
        float2 d = x - pins[k].p0;
        float t = 1.0f - sqrt(d.x * d.x + d.y * d.y) / D;
        if (t > 1e-8f) w += (pins[k].p1 - pins[k].p0) * pow(t, 1.0f / pins[k].radius);
    }
    w /= (float)count;
    for (int k = 0; k < count; ++k) {
        if (pins[k].p1.x != pins[k].p0.x || pins[k].p1.y != pins[k].p0.y) continue;
        float2 d = x - pins[k].p0;
        float t = sqrt(d.x * d.x + d.y * d.y) / D;
        if (t < pins[k].radius) w *= pinEase(t / pins[k].radius);
    }
    float2 q;
    if (pinEdges) {
        float s = edgeStrength + 0.01f;
        w.x *= pinEdgeGain((x.x - (float)srcDod.x) / frame.x, s) * pinEdgeGain(((float)srcDod.z - x.x) / frame.x, s);
        w.y *= pinEdgeGain((x.y - (float)srcDod.y) / frame.y, s) * pinEdgeGain(((float)srcDod.w - x.y) / frame.y, s);
        q = x - w;
        q.x = clamp(q.x, 0.0f, frame.x - 1.0f);
        q.y = clamp(q.y, 0.0f, frame.y - 1.0f);
    } else {
        q = x - w;
    }
    float4 v = read_imagef(src, kPinSampler, q - convert_float2(srcDod.xy) + 0.5f);
    if (get_image_channel_order(src) == CLK_R) v = v.xxxx;
    writePixel(dst, dstDod, pos, v);
}
