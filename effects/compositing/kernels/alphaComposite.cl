// Program "alphaComposite": the premultiplied "over" of the Normal mode, computed as the host does
// it (no fused multiply-add), so both engines give the same bits. Layers read zero outside their
// data boxes.
#pragma OPENCL FP_CONTRACT OFF

__kernel void over(int4 region, read_only image2d_t fg, int4 fgDod, read_only image2d_t bg, int4 bgDod,
                   write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 f = readPixel(fg, fgDod, p);
    float4 b = readPixel(bg, bgDod, p);
    writePixel(dst, dstDod, p, f + b * (1.0f - f.w));
}
