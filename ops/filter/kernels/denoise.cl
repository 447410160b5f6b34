// Program "denoise": the wavelet shrinkage of "denoise" (ops/filter/denoise.cpp), step by step on
// one-channel float planes whose data box is the region R, exactly as the CPU rows run them.

// The four channels of the source into four planes.
__kernel void split(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t r, int4 rDod,
                    write_only image2d_t g, int4 gDod, write_only image2d_t b, int4 bDod, write_only image2d_t a,
                    int4 aDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = readPixel(src, srcDod, p);
    writePixel(r, rDod, p, (float4)(v.x));
    writePixel(g, gDod, p, (float4)(v.y));
    writePixel(b, bDod, p, (float4)(v.z));
    writePixel(a, aDod, p, (float4)(v.w));
}

// Four planes into the output's pixels.
__kernel void merge(int4 region, read_only image2d_t r, int4 rDod, read_only image2d_t g, int4 gDod,
                    read_only image2d_t b, int4 bDod, read_only image2d_t a, int4 aDod, write_only image2d_t dst,
                    int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p,
               (float4)(readPixel(r, rDod, p).x, readPixel(g, gDod, p).x, readPixel(b, bDod, p).x,
                        readPixel(a, aDod, p).x));
}

// One level: (4 p + the four neighbours at spacing s) / 8; pixels within s of the region's edge
// are copied.
__kernel void filter(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, int s) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float c = readPixel(src, srcDod, p).x;
    if (p.x - region.x < s || p.x >= region.z - s || p.y - region.y < s || p.y >= region.w - s) {
        writePixel(dst, dstDod, p, (float4)(c));
        return;
    }
    float l = readPixel(src, srcDod, p + (int2)(-s, 0)).x;
    float rr = readPixel(src, srcDod, p + (int2)(s, 0)).x;
    float u = readPixel(src, srcDod, p + (int2)(0, -s)).x;
    float d = readPixel(src, srcDod, p + (int2)(0, s)).x;
    writePixel(dst, dstDod, p, (float4)(c + (((l - c) + (rr - c)) + ((u - c) + (d - c))) / 8.0f));
}

__kernel void subtract(int4 region, read_only image2d_t a, int4 aDod, read_only image2d_t b, int4 bDod,
                       write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, (float4)(readPixel(a, aDod, p).x - readPixel(b, bDod, p).x));
}

int binOf(float p) {
    float q = p * 8.0f;
    return q >= 7.0f ? 7 : q >= 0.0f ? (int)q : 0;
}

// One work item per row of the region: the row's sums of squares and counts of the detail values
// within the window, by the bin of cur, as eight (sum, count) pairs at record y.
__kernel void histogramRows(int4 region, read_only image2d_t cur, int4 curDod, read_only image2d_t detail,
                            int4 detailDod, __global float* hist, float window) {
    int y = (int)get_global_id(0);
    if (y >= region.w - region.y) return;
    float bins[16];
    for (int k = 0; k < 16; ++k) bins[k] = 0.0f;
    int2 p = (int2)(region.x, region.y + y);
    for (; p.x < region.z; ++p.x) {
        float v = readPixel(detail, detailDod, p).x;
        if (-window < v && v < window) {
            int k = binOf(readPixel(cur, curDod, p).x);
            bins[2 * k] += v * v;
            bins[2 * k + 1] += 1.0f;
        }
    }
    __global float* record = hist + 16 * y;
    for (int k = 0; k < 16; ++k) record[k] = bins[k];
}

// One work item: the rows summed in order into record 0, each bin's first float then its
// threshold sqrt(sum / count) x amount (0 for an empty bin).
__kernel void histogramSum(int4 region, __global float* hist, int rows, float amount) {
    if (get_global_id(0) != 0) return;
    for (int y = 1; y < rows; ++y)
        for (int k = 0; k < 16; ++k) hist[k] += hist[16 * y + k];
    for (int k = 0; k < 8; ++k) hist[2 * k] = hist[2 * k + 1] > 0.0f ? sqrt(hist[2 * k] / hist[2 * k + 1]) * amount : 0.0f;
}

// cur + the detail shrunk by its bin's threshold (softness 0.35).
__kernel void shrink(int4 region, read_only image2d_t cur, int4 curDod, read_only image2d_t detail, int4 detailDod,
                     __global const float* hist, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float c = readPixel(cur, curDod, p).x;
    float v = readPixel(detail, detailDod, p).x;
    float t = hist[2 * binOf(c)];
    float s = v < -t ? v + 0.65f * t : v > t ? v - 0.65f * t : 0.35f * v;
    writePixel(dst, dstDod, p, (float4)(c + s));
}
