// Program "lorrik": film-process looks of the colour building blocks. Argument conventions of the
// prelude: argument 0 the region written, each image followed by its data box. The film style
// effects' own kernels of the program (the bleach bypass, the flashing, the strips) live beside them
// (effects/filmstyle/kernels/lorrikFilm.cl); the overlay both use is overlay.cl.
// uses: overlay.cl
// uses: lorrikFilm.cl
//
// crossProcessing (ops/colour/crossProcessing.cpp holds the host version and the definition): the
// tone curve of strength gamma, the colour matrix, an overlay over the pixel, mixed by amount.

__kernel void crossProcessing(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst,
                              int4 dstDod, float16 matrix, float gamma, float amount) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float4 f = xformMatrix(matrix, computeGamma(p, gamma));
    float w = 1.0f - amount;
    float4 o = (float4)(amount * overlayOver(f.x, p.x) + w * p.x, amount * overlayOver(f.y, p.y) + w * p.y,
                        amount * overlayOver(f.z, p.z) + w * p.z, p.w);
    writePixel(dst, dstDod, pos, o);
}
