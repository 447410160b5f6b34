// Program "filmGlow": the passes of the film glow (effects/filmlook/filmGlow.cpp).
#pragma OPENCL FP_CONTRACT OFF

// threshold: the part of each colour channel above the threshold t, its alpha the largest of the
// three, so a premultiplied source gives a premultiplied glow source (colour never above alpha).
__kernel void threshold(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                        float t) {
    int2 const xy = regionPixel(roi);
    if (!inRegion(roi, xy)) return;
    float4 const s = readPixel(src, srcDod, xy);
    float const r = fmax(s.x - t, 0.0f), g = fmax(s.y - t, 0.0f), b = fmax(s.z - t, 0.0f);
    writePixel(dst, dstDod, xy, (float4)(r, g, b, fmax(fmax(r, g), b)));
}
