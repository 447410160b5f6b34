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
