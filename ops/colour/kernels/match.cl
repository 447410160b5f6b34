// Program "match": the statistics and the colour transfer of ops/colour/match.cpp, which holds the
// definition. The row kernels run one work item per row of the region (a line launch) and write
// each row's sums of channels 0 to 2 as float pairs: rows[8 r .. 8 r + 3] the high parts,
// rows[8 r + 4 .. 8 r + 7] what the high parts leave; the host adds the rows in double precision.
// Rows are summed in double where the device has it.

#if defined(cl_khr_fp64)
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
typedef double4 Sum4;
#define toSum4(v) convert_double4(v)
#else
typedef float4 Sum4;
#define toSum4(v) (v)
#endif

void storeRow(__global float* rows, int r, Sum4 s) {
    float4 high = convert_float4(s);
    float4 low = convert_float4(s - toSum4(high));
    vstore4(high, 2 * r, rows);
    vstore4(low, 2 * r + 1, rows);
}

__kernel void average_rows(int4 region, read_only image2d_t image, int4 imageDod, __global float* rows) {
    int r = (int)get_global_id(0);
    if (r >= region.w - region.y) return;
    int y = region.y + r;
    Sum4 s = (Sum4)(0);
    for (int x = region.x; x < region.z; ++x) s += toSum4(readPixel(image, imageDod, (int2)(x, y)));
    storeRow(rows, r, s);
}

__kernel void std_dev_rows(int4 region, read_only image2d_t image, int4 imageDod, __global float* rows, float4 mean) {
    int r = (int)get_global_id(0);
    if (r >= region.w - region.y) return;
    int y = region.y + r;
    Sum4 s = (Sum4)(0);
    for (int x = region.x; x < region.z; ++x) {
        float4 d = readPixel(image, imageDod, (int2)(x, y)) - mean;
        s += toSum4(d * d);
    }
    storeRow(rows, r, s);
}

// Channels 0 to 2 towards the reference: (1 - k) p + (sMean + ratio (p - tMean)) k; alpha kept.
__kernel void match(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                    float4 tMean, float4 sMean, float4 ratio, float4 amount) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float4 o = (1.0f - amount) * p + (sMean + ratio * (p - tMean)) * amount;
    o.w = p.w;
    writePixel(dst, dstDod, pos, o);
}
