// Program "detail": the domain-transform filter (transforms, box filter in the transformed domain)
// and the detail recombination of fxx::DomainTransfer.
//
// Transform and filter kernels are line launches over the box: item k walks row roi.y + k (H
// kernels) or column roi.x + k (V kernels) of the box of `size` pixels, and returns when there is
// no such line. Finalize kernels are launched exactly over the box, work item (i, j) on pixel
// roi.xy + (i, j). Pixels are read and written through the prelude.

// Every read lies inside the image's data box.
float4 fetch(read_only image2d_t image, int4 dod, int2 p) { return readPixelWith(image, dod, p, kEdge); }

void store(write_only image2d_t image, int4 dod, int2 p, float4 v) { writePixel(image, dod, p, v); }

// The colour step between two guide pixels: one channel, or the summed red, green and blue steps.
float colourStep(float4 a, float4 b, int four) {
    return four ? fabs(a.x - b.x) + fabs(a.y - b.y) + fabs(a.z - b.z) : fabs(a.w - b.w);
}

// d(0) = 0, d(i) = (d(i - 1) + 1) + ratio * step, along n pixels from `start` in direction `dir`.
void transformLine(read_only image2d_t guide, int4 guideDod, write_only image2d_t out, int4 outDod, float ratio,
                   int2 start, int2 dir, int n, int four) {
    float4 previous = fetch(guide, guideDod, start);
    float d = 0.0f;
    store(out, outDod, start, (float4)(d));
    for (int i = 1; i < n; ++i) {
        int2 p = start + dir * i;
        float4 current = fetch(guide, guideDod, p);
        float s = ratio * colourStep(current, previous, four);
        d = (d + 1.0f) + s;
        store(out, outDod, p, (float4)(d));
        previous = current;
    }
}

float4 sampleOf(read_only image2d_t data, int4 dod, int2 p, int four) {
    float4 v = fetch(data, dod, p);
    return four ? v : (float4)(v.w);
}

// The mean of the pixels j with d(i) - r <= d(j) < d(i) + r, kept as a running sum whose two ends
// only move forward.
void filterLine(read_only image2d_t data, int4 dataDod, read_only image2d_t dist, int4 distDod,
                write_only image2d_t out, int4 outDod, float r, int2 start, int2 dir, int n, int four) {
    float4 sum = (float4)(0.0f);
    int count = 0, left = 0, right = -1;
    for (int i = 0; i < n; ++i) {
        float here = fetch(dist, distDod, start + dir * i).w;
        while (left < i && here - fetch(dist, distDod, start + dir * left).w > r) {
            sum -= sampleOf(data, dataDod, start + dir * left, four);
            --count;
            ++left;
        }
        while (right + 1 < n && fetch(dist, distDod, start + dir * (right + 1)).w - here < r) {
            ++right;
            sum += sampleOf(data, dataDod, start + dir * right, four);
            ++count;
        }
        float4 v = sum / (float)count;
        store(out, outDod, start + dir * i, four ? v : (float4)(v.w));
    }
}

int line(void) { return (int)get_global_id(0); }

__kernel void calcH1(int4 roi, read_only image2d_t input, int4 input_dod, write_only image2d_t output, int4 output_dod,
                     float ratio, int2 size) {
    int k = line();
    if (k >= size.y) return;
    transformLine(input, input_dod, output, output_dod, ratio, roi.xy + (int2)(0, k), (int2)(1, 0), size.x, 0);
}

__kernel void calcH4(int4 roi, read_only image2d_t input, int4 input_dod, write_only image2d_t output, int4 output_dod,
                     float ratio, int2 size) {
    int k = line();
    if (k >= size.y) return;
    transformLine(input, input_dod, output, output_dod, ratio, roi.xy + (int2)(0, k), (int2)(1, 0), size.x, 1);
}

__kernel void calcV1(int4 roi, read_only image2d_t input, int4 input_dod, write_only image2d_t output, int4 output_dod,
                     float ratio, int2 size) {
    int k = line();
    if (k >= size.x) return;
    transformLine(input, input_dod, output, output_dod, ratio, roi.xy + (int2)(k, 0), (int2)(0, 1), size.y, 0);
}

__kernel void calcV4(int4 roi, read_only image2d_t input, int4 input_dod, write_only image2d_t output, int4 output_dod,
                     float ratio, int2 size) {
    int k = line();
    if (k >= size.x) return;
    transformLine(input, input_dod, output, output_dod, ratio, roi.xy + (int2)(k, 0), (int2)(0, 1), size.y, 1);
}

__kernel void filterH1(int4 roi, read_only image2d_t data, int4 data_dod, read_only image2d_t dist, int4 dist_dod,
                       write_only image2d_t out, int4 out_dod, float thres, int2 size) {
    int k = line();
    if (k >= size.y) return;
    filterLine(data, data_dod, dist, dist_dod, out, out_dod, thres, roi.xy + (int2)(0, k), (int2)(1, 0), size.x, 0);
}

__kernel void filterH(int4 roi, read_only image2d_t data, int4 data_dod, read_only image2d_t dist, int4 dist_dod,
                      write_only image2d_t out, int4 out_dod, float thres, int2 size) {
    int k = line();
    if (k >= size.y) return;
    filterLine(data, data_dod, dist, dist_dod, out, out_dod, thres, roi.xy + (int2)(0, k), (int2)(1, 0), size.x, 1);
}

__kernel void filterV1(int4 roi, read_only image2d_t data, int4 data_dod, read_only image2d_t dist, int4 dist_dod,
                       write_only image2d_t out, int4 out_dod, float thres, int2 size) {
    int k = line();
    if (k >= size.x) return;
    filterLine(data, data_dod, dist, dist_dod, out, out_dod, thres, roi.xy + (int2)(k, 0), (int2)(0, 1), size.y, 0);
}

__kernel void filterV(int4 roi, read_only image2d_t data, int4 data_dod, read_only image2d_t dist, int4 dist_dod,
                      write_only image2d_t out, int4 out_dod, float thres, int2 size) {
    int k = line();
    if (k >= size.x) return;
    filterLine(data, data_dod, dist, dist_dod, out, out_dod, thres, roi.xy + (int2)(k, 0), (int2)(0, 1), size.y, 1);
}

// lp + fine (pixel - lp), on the one value of each pixel.
__kernel void finalize1(int4 roi, read_only image2d_t input, int4 input_dod, read_only image2d_t layer, int4 layer_dod,
                        write_only image2d_t output, int4 output_dod, float fine) {
    int2 p = roi.xy + (int2)((int)get_global_id(0), (int)get_global_id(1));
    float pixel = fetch(input, input_dod, p).w;
    float lp = fetch(layer, layer_dod, p).w;
    store(output, output_dod, p, (float4)((pixel - lp) * fine + lp));
}

// l0 + course (l1 - l0) + medium (l2 - l1) + fine (pixel - l2), on all four components.
__kernel void finalize(int4 roi, read_only image2d_t input, int4 input_dod, read_only image2d_t layer0, int4 l0_dod,
                       read_only image2d_t layer1, int4 l1_dod, read_only image2d_t layer2, int4 l2_dod,
                       write_only image2d_t output, int4 output_dod, float course, float medium, float fine) {
    int2 p = roi.xy + (int2)((int)get_global_id(0), (int)get_global_id(1));
    float4 pixel = fetch(input, input_dod, p);
    float4 l0 = fetch(layer0, l0_dod, p), l1 = fetch(layer1, l1_dod, p), l2 = fetch(layer2, l2_dod, p);
    store(output, output_dod, p, (pixel - l2) * fine + ((l2 - l1) * medium + ((l1 - l0) * course + l0)));
}

// "detail" (ops/filter/detail.cpp): the filtered luminance Y put back into the picture in YIQ, I and
// Q kept, mixed in by the matte where mask is 1. The matte reads 0 outside its data box, so there
// the picture passes unchanged.
float3 rgb2yiq(float3 c) {
    return (float3)(0.299f * c.x + 0.587f * c.y + 0.114f * c.z, 0.595716f * c.x - 0.274453f * c.y - 0.321263f * c.z,
                    0.211456f * c.x - 0.522591f * c.y + 0.311135f * c.z);
}
float3 yiq2rgb(float3 c) {
    return (float3)(c.x + 0.9563f * c.y + 0.6210f * c.z, c.x - 0.2721f * c.y - 0.6473f * c.z,
                    c.x - 1.1070f * c.y + 1.7046f * c.z);
}

__kernel void setLuminance(int4 roi, read_only image2d_t src, int4 src_dod, read_only image2d_t lum, int4 lum_dod,
                           read_only image2d_t mask, int4 mask_dod, write_only image2d_t dst, int4 dst_dod,
                           int useMask) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 s = readPixel(src, src_dod, p);
    float3 yiq = rgb2yiq(s.xyz);
    yiq.x = readPixel(lum, lum_dod, p).w;
    float3 c = yiq2rgb(yiq);
    if (useMask) {
        float k = readPixel(mask, mask_dod, p).w;
        c = k * c + (1.0f - k) * s.xyz;
    }
    writePixel(dst, dst_dod, p, (float4)(c, s.w));
}
