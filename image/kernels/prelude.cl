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
