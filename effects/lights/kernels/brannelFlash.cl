// Shared source "brannelFlash" (named by program "brannel"'s "// uses: brannelFlash.cl" line): the
// flash of "overexpose" (effects/lights/overexpose.cpp).

// cameraFlash ("overexpose"): the bloom b times intensity added to the background s, then lifted
// towards white by `white`; alpha kept. Both pictures read (0, 0, 0, 0) outside their data boxes.
__kernel void cameraFlash(int4 roi, read_only image2d_t background, int4 bg_dod, read_only image2d_t blurred,
                          int4 blurred_dod, write_only image2d_t output, int4 output_dod, float intensity, float white) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 s = readPixel(background, bg_dod, pos), b = readPixel(blurred, blurred_dod, pos);
    float3 c = (s.xyz + intensity * b.xyz) * (1.0f - white) + white;
    writePixel(output, output_dod, pos, (float4)(c, s.w));
}
