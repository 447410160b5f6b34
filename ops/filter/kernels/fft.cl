// Program "fft": the pixel work around the device transforms of "fft" (ops/filter/fft.cpp). A tile
// is one buffer of N x N complex values per channel (real, imaginary), row y at y N.
//
// get: the source over the margin box (one work item per tile cell, the source's edge pixels
// repeated beyond its data box) into the real parts, imaginary parts 0.
// put: the real parts of the inner box (read at the source offset) times the scale into the
// destination: one channel into all four components, two as (a, b, 0, 1), three beside the
// input's alpha, four as they are.

float4 edgePixel(read_only image2d_t src, int4 dod, int4 box) {
    int2 p = box.xy + (int2)((int)get_global_id(0), (int)get_global_id(1));
    return finiteSample(readPixelWith(src, dod, p, kEdge));  // as the CPU's tiles read
}

int cell(int block) { return (int)get_global_id(1) * block + (int)get_global_id(0); }

__kernel void getRGB1(int4 box, read_only image2d_t src, int4 src_dod, __global float2* c0, int block) {
    float4 v = edgePixel(src, src_dod, box);
    c0[cell(block)] = (float2)(v.x, 0.0f);
}

__kernel void getRGB2(int4 box, read_only image2d_t src, int4 src_dod, __global float2* c0, __global float2* c1,
                      int block) {
    float4 v = edgePixel(src, src_dod, box);
    int i = cell(block);
    c0[i] = (float2)(v.x, 0.0f);
    c1[i] = (float2)(v.y, 0.0f);
}

__kernel void getRGB3(int4 box, read_only image2d_t src, int4 src_dod, __global float2* c0, __global float2* c1,
                      __global float2* c2, int block) {
    float4 v = edgePixel(src, src_dod, box);
    int i = cell(block);
    c0[i] = (float2)(v.x, 0.0f);
    c1[i] = (float2)(v.y, 0.0f);
    c2[i] = (float2)(v.z, 0.0f);
}

__kernel void getRGB4(int4 box, read_only image2d_t src, int4 src_dod, __global float2* c0, __global float2* c1,
                      __global float2* c2, __global float2* c3, int block) {
    float4 v = edgePixel(src, src_dod, box);
    int i = cell(block);
    c0[i] = (float2)(v.x, 0.0f);
    c1[i] = (float2)(v.y, 0.0f);
    c2[i] = (float2)(v.z, 0.0f);
    c3[i] = (float2)(v.w, 0.0f);
}

// The cell of this work item in the tile, and the pixel it writes.
int sourceCell(int block, int2 offset) {
    return ((int)get_global_id(1) + offset.y) * block + (int)get_global_id(0) + offset.x;
}
int2 boxPixel(int4 box) { return box.xy + (int2)((int)get_global_id(0), (int)get_global_id(1)); }

__kernel void putRGB1(int4 box, __global const float2* c0, write_only image2d_t dst, int4 dst_dod, int block,
                      float scale, int2 offset) {
    float v = c0[sourceCell(block, offset)].x * scale;
    writePixel(dst, dst_dod, boxPixel(box), (float4)(v));
}

__kernel void putRGB2(int4 box, __global const float2* c0, __global const float2* c1, write_only image2d_t dst,
                      int4 dst_dod, int block, float scale, int2 offset) {
    int i = sourceCell(block, offset);
    writePixel(dst, dst_dod, boxPixel(box), (float4)(c0[i].x * scale, c1[i].x * scale, 0.0f, 1.0f));
}

__kernel void putRGB3(int4 box, __global const float2* c0, __global const float2* c1, __global const float2* c2,
                      read_only image2d_t input, int4 input_dod, write_only image2d_t dst, int4 dst_dod, int block,
                      float scale, int2 offset) {
    int i = sourceCell(block, offset);
    int2 p = boxPixel(box);
    float4 v = readPixel(input, input_dod, p);
    writePixel(dst, dst_dod, p, (float4)(c0[i].x * scale, c1[i].x * scale, c2[i].x * scale, v.w));
}

__kernel void putRGB4(int4 box, __global const float2* c0, __global const float2* c1, __global const float2* c2,
                      __global const float2* c3, write_only image2d_t dst, int4 dst_dod, int block, float scale,
                      int2 offset) {
    int i = sourceCell(block, offset);
    writePixel(dst, dst_dod, boxPixel(box),
               (float4)(c0[i].x * scale, c1[i].x * scale, c2[i].x * scale, c3[i].x * scale));
}

// Real values to complex ones (one work item per value).
__kernel void f2c(int4 box, __global const float* src, __global float2* dst) {
    int i = (int)get_global_id(0);
    dst[i] = (float2)(src[i], 0.0f);
}

// The tile's spectrum times the kernel's, value by value.
__kernel void convolve(int4 box, __global const float2* kernelSpectrum, __global float2* data) {
    int i = (int)get_global_id(0);
    float2 a = kernelSpectrum[i], b = data[i];
    data[i] = (float2)(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}

__kernel void clear1(int4 box, __global float* buffer) { buffer[get_global_id(0)] = 0.0f; }
