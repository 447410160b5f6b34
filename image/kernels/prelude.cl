// The prelude: placed before every program's source when the program is built, so that every
// kernel reads and writes pixels the same way. Not a program of its own.
//
// Conventions of every image kernel: argument 0 is the region written, an int4 (x0, y0, x1, y1) in
// absolute pixels; each image is followed by its data box (int4), and pixel (x, y) of an image
// lies at (x - dod.x, y - dod.y) of the OpenCL image. A 2-D launch over a region gives work item
// (i, j) the pixel (x0 + i, y0 + j); the launch may be padded, so kernels return for pixels outside
// the region. A line launch gives one work item per row or column and the kernel returns for
// items past the last line.
//
// Reads give four floats, normalised for the 8- and 16-bit formats; a one-channel image gives its
// value in all four components whether the device stores it as an intensity or a red-only image.
// Outside the data box a read gives zero (kBorder), or the nearest edge pixel (kEdge).

__constant sampler_t kBorder = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;
__constant sampler_t kEdge = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

float4 readPixelWith(read_only image2d_t image, int4 dod, int2 p, sampler_t sampler) {
    float4 v = read_imagef(image, sampler, p - dod.xy);
    if (get_image_channel_order(image) == CLK_R) v = v.xxxx;
    return v;
}

float4 readPixel(read_only image2d_t image, int4 dod, int2 p) { return readPixelWith(image, dod, p, kBorder); }

// A sample as the blurs read it (their running sums and recursions): an infinity or a NaN reads
// as 0, as reads outside the data box do; in a sum or a recursion's state it would spoil the rest
// of the line. Tested on the bits, since relaxed maths may take isfinite as always true.
float4 finiteSample(float4 x) {
    int4 const bits = as_int4(x);
    return as_float4(select(bits, (int4)(0), (bits & (int4)(0x7f800000)) == (int4)(0x7f800000)));
}

void writePixel(write_only image2d_t image, int4 dod, int2 p, float4 v) { write_imagef(image, p - dod.xy, v); }

// The absolute pixel of this work item in a 2-D launch over the region, and whether it lies in it.
int2 regionPixel(int4 region) { return region.xy + (int2)((int)get_global_id(0), (int)get_global_id(1)); }
bool inRegion(int4 region, int2 p) { return p.x < region.z && p.y < region.w; }

// Colour measures every colour and matte kernel shares, computed exactly as the host paths compute
// them (framework/PixelRows.h, ops/colour/colorEngine.h).
//
// Luminance with the Rec. 601 weights.
float luminance(float4 p) { return (0.299f * p.x + 0.587f * p.y) + 0.114f * p.z; }
// t^2 (3 - 2t) with t = (x - e0) / (e1 - e0) clamped to [0, 1]; an edge of no width is a step
// that is still 0 at the edge itself.
float smoothRamp(float e0, float e1, float x) {
    float d = e1 - e0;
    float t = d != 0.0f ? clamp((x - e0) * (1.0f / d), 0.0f, 1.0f) : (x > e0 ? 1.0f : 0.0f);
    return t * t * (3.0f - 2.0f * t);
}
// The weight of a tonal band centred on `position` with the width control `range`, at the
// luminance l (clamped to [0, 1]): 1 at the position, falling smoothly to 0 at
// position -/+ 0.6666 range.
float smhCurve(float position, float range, float l) {
    l = clamp(l, 0.0f, 1.0f);
    if (l < position) return smoothRamp(position - range * 0.6666f, position, l);
    return 1.0f - smoothRamp(position, position + range * 0.6666f, l);
}

// The colour transforms of the colour engine and the colour corrections (ops/colour/colorEngine.h
// holds the host versions with the same constants and order of operations).
//
// A tone curve's power x^e (given as `power`) of x >= 0 beyond white: along its tangent at 1 where
// it steepens (kit::beyondWhite, framework/PixelRows.h).
float3 beyondWhite(float3 x, float3 e, float3 power) {
    return select(power, 1.0f + e * (x - 1.0f), (x > 1.0f) & (e > 1.0f));
}

// The term of the screen of x and y beside their larger one (kit::screenTerm): x + y - x y, or x
// where either is below 0.
float4 screenTerm(float4 x, float4 y) { return select(x + y - x * y, x, (x < 0.0f) | (y < 0.0f)); }

// The colour curve of strength g: quadratic up to luminance 1, a power above (its channels above 1
// along the tangent where the power steepens).
float4 computeGamma(float4 p, float g) {
    if (g == 0.0f) return p;
    if (luminance(p) > 1.0f) {
        float e = 1.0f / (0.25f + (g + 1.0f) * 1.75f);
        float3 x = fmax(p.xyz, 0.0f);
        return (float4)(beyondWhite(x, (float3)(e), pow(x, (float3)(e))), p.w);
    }
    float omg = 1.0f - g;
    float3 x = p.xyz;
    float3 d = omg * omg + 4.0f * g * x;
    float3 s = select((float3)(0.0f), sqrt(d), d > 0.0f);
    float3 c = (omg + g * x - s) * -(1.0f / g);
    return (float4)(select(c, x, x < 0.0f), p.w);
}

float4 xformMatrix(float16 m, float4 p) {
    return (float4)(p.x * m.s0 + p.y * m.s4 + p.z * m.s8 + m.sc, p.x * m.s1 + p.y * m.s5 + p.z * m.s9 + m.sd,
                    p.x * m.s2 + p.y * m.s6 + p.z * m.sa + m.se, p.w);
}

// The transform blended in with weight v.
float4 colorTransform(float4 p, float16 m, float g, float v) { return xformMatrix(m, computeGamma(p, g)) * v + p * (1.0f - v); }
