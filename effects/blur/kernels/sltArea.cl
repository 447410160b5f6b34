// Program "sltArea": SLT Blur's blur under a matte (effects/blur/SltArea.h holds the rule and the
// host's twin): at each pixel the box of its own radii on both axes at once, from a summed area
// table of the source in double. The windows weigh the table's values as the host's do; the table
// is summed in another order (rows, then columns, here; bands of rows there), so the two differ in
// the double sums' last bits.
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#pragma OPENCL FP_CONTRACT OFF

// Each row's running sums of the box (one work item per row), a bad sample as 0: row j of the
// box's nx pixels at sums[j nx].
__kernel void rowSums(int4 box, read_only image2d_t source, int4 sourceDod, __global double4* sums) {
    int const item = (int)get_global_id(0);
    int const y = box.y + item;
    if (y >= box.w) return;
    int const nx = box.z - box.x;
    __global double4* s = sums + (size_t)item * (size_t)nx;
    double4 acc = (double4)(0.0);
    for (int i = 0; i < nx; ++i) {
        acc += convert_double4(finiteSample(readPixel(source, sourceDod, (int2)(box.x + i, y))));
        s[i] = acc;
    }
}

// The row sums added down each column (one work item per column of the box): the summed area table.
__kernel void columnSums(int4 columns, int4 box, __global double4* sums) {
    int const i = (int)get_global_id(0);
    int const nx = box.z - box.x, ny = box.w - box.y;
    if (i >= nx) return;
    for (int j = 1; j < ny; ++j) sums[(size_t)j * nx + i] += sums[(size_t)(j - 1) * nx + i];
}

double4 stored(__global double4 const* sums, int nx, int i, int j) {
    if (i < 0 || j < 0) return (double4)(0.0);
    return sums[(size_t)j * nx + i];
}

// S(i, j) for any i, j: the table within the box, beyond it zeros (transparent) or the nearest edge
// pixel's continuation (repeat).
double4 tableAt(__global double4 const* sums, int nx, int ny, int repeat, int i, int j) {
    if (i >= -1 && i < nx && j >= -1 && j < ny) return stored(sums, nx, i, j);
    int const ic = clamp(i, -1, nx - 1), jc = clamp(j, -1, ny - 1);
    double4 s = stored(sums, nx, ic, jc);
    if (!repeat) return s;
    int const di = i - ic, dj = j - jc;
    int const ei = i < 0 ? 0 : nx - 1, ej = j < 0 ? 0 : ny - 1;
    if (di != 0) s = s + (stored(sums, nx, ei, jc) - stored(sums, nx, ei - 1, jc)) * (double)di;
    if (dj != 0) s = s + (stored(sums, nx, ic, ej) - stored(sums, nx, ic, ej - 1)) * (double)dj;
    if (di != 0 && dj != 0) {
        double4 const corner = stored(sums, nx, ei, ej) - stored(sums, nx, ei - 1, ej) - stored(sums, nx, ei, ej - 1) +
                               stored(sums, nx, ei - 1, ej - 1);
        s = s + corner * ((double)di * (double)dj);
    }
    return s;
}

// The four sums of a box of (2 a + 1) x (2 b + 1) pixels about (i, j), anywhere.
double4 boxSum(__global double4 const* sums, int nx, int ny, int repeat, int i, int j, int a, int b) {
    return tableAt(sums, nx, ny, repeat, i + a, j + b) - tableAt(sums, nx, ny, repeat, i - a - 1, j + b) -
           tableAt(sums, nx, ny, repeat, i + a, j - b - 1) + tableAt(sums, nx, ny, repeat, i - a - 1, j - b - 1);
}

// One pixel of the region: the radii r x the matte at the pixel (its first channel clamped to
// [0, 1], 0 outside it), below 0.05 an axis stays; the blend of the box means of the widths about
// each axis's radius. Along an axis of whole pixels K and blend f the sums at K + 1 and -K - 2 weigh
// +-f / (2K + 3), those at K and -K - 1 +-(1 - f) / (2K + 1) (an axis that stays: 0 and 1), and the
// window weighs its sixteen values of the table by the products; within the table's box they are
// read straight, along each of the four rows the sum of its columns, then those of the rows, as
// the host's twin does.
__kernel void areaBlur(int4 region, write_only image2d_t target, int4 targetDod, read_only image2d_t source,
                       int4 sourceDod, read_only image2d_t matte, int4 matteDod, __global double4 const* sums, int4 box,
                       float rx, float ry, int blurAlpha, int edgeMode) {
    int2 const pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 const p = readPixel(source, sourceDod, pos);
    float const m = clamp(readPixel(matte, matteDod, pos).x, 0.0f, 1.0f);
    float const Rx = rx * m, Ry = ry * m;
    int Kx = 0, Ky = 0;
    double fx = 0.0, fy = 0.0;
    if (Rx >= 0.05f) Kx = (int)floor(Rx), fx = (double)(Rx - (float)Kx);
    if (Ry >= 0.05f) Ky = (int)floor(Ry), fy = (double)(Ry - (float)Ky);
    if (Kx == 0 && fx == 0.0 && Ky == 0 && fy == 0.0) {
        writePixel(target, targetDod, pos, p);
        return;
    }
    double const xo = fx * (1.0 / (double)(2 * Kx + 3)), xi = (1.0 - fx) * (1.0 / (double)(2 * Kx + 1));
    double const yo = fy * (1.0 / (double)(2 * Ky + 3)), yi = (1.0 - fy) * (1.0 / (double)(2 * Ky + 1));
    int const nx = box.z - box.x, ny = box.w - box.y, repeat = edgeMode != 0;
    int const i = pos.x - box.x, j = pos.y - box.y;
    double4 out;
    if (i - Kx - 2 >= -1 && i + Kx + 1 < nx && j - Ky - 2 >= -1 && j + Ky + 1 < ny) {
        int const rows[4] = {j - Ky - 2, j - Ky - 1, j + Ky, j + Ky + 1};
        double const wy[4] = {-yo, -yi, yi, yo};
        out = (double4)(0.0);
        for (int r = 0; r < 4; ++r) {
            double4 const a = (stored(sums, nx, i + Kx + 1, rows[r]) - stored(sums, nx, i - Kx - 2, rows[r])) * xo;
            double4 const b = (stored(sums, nx, i + Kx, rows[r]) - stored(sums, nx, i - Kx - 1, rows[r])) * xi;
            out = out + (a + b) * wy[r];
        }
    } else {
        out = boxSum(sums, nx, ny, repeat, i, j, Kx, Ky) * (xi * yi);
        if (fx != 0.0) out = out + boxSum(sums, nx, ny, repeat, i, j, Kx + 1, Ky) * (xo * yi);
        if (fy != 0.0) out = out + boxSum(sums, nx, ny, repeat, i, j, Kx, Ky + 1) * (xi * yo);
        if (fx != 0.0 && fy != 0.0) out = out + boxSum(sums, nx, ny, repeat, i, j, Kx + 1, Ky + 1) * (xo * yo);
    }
    float4 o = convert_float4(out);
    if (!blurAlpha) o.w = p.w;
    writePixel(target, targetDod, pos, o);
}
