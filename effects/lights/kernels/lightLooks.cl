// Shared source "lightLooks" (named by program "light"'s "// uses: lightLooks.cl" line): the pixel
// passes of the lights effects "ambientLight" and "reflector" (effects/lights/), whose CPU rows
// compute the same steps.

// ambientLight: every component grows by itself times the light colour (its alpha zeroed by the
// host, so alpha is kept).
__kernel void ambientLight(int4 roi, read_only image2d_t input, int4 input_dod, write_only image2d_t output,
                           int4 output_dod, float4 color) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 p = readPixel(input, input_dod, pos);
    writePixel(output, output_dod, pos, p + p * color);
}

// reflector: the light colour added in proportion to the pixel's weight in the luminance band
// around `position` of width control `range` (smhCurve); alpha kept.
__kernel void reflector(int4 roi, read_only image2d_t input, int4 input_dod, write_only image2d_t output,
                        int4 output_dod, float4 color, float position, float range) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 p = readPixel(input, input_dod, pos);
    float weight = smhCurve(position, range, luminance(p));
    float4 r = p + (p * weight) * color;
    r.w = p.w;
    writePixel(output, output_dod, pos, r);
}
