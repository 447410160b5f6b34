// Program "glow": what the glow family runs besides the glow blend ("diffusion.glow", the program
// the colour blend shares). Every picture reads as transparent black outside its data box.

// The glow source of "glow": s = i m (1 - mix) + i.a mix in all four channels, m the matte's
// luminance (a one-channel matte's value, as every layout reads).
__kernel void source(int4 roi, read_only image2d_t input, int4 inputDod, read_only image2d_t matte, int4 matteDod,
                     write_only image2d_t dest, int4 destDod, float mix) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 i = readPixel(input, inputDod, p);
    float m = luminance(readPixel(matte, matteDod, p));
    writePixel(dest, destDod, p, i * m * (1.0f - mix) + i.w * mix);
}

// The "Normal" blend of "diffusion": the colour of f weighted by w over the source's, the source's
// alpha kept.
__kernel void normalMix(int4 roi, read_only image2d_t src, int4 srcDod, read_only image2d_t fg, int4 fgDod,
                  write_only image2d_t dest, int4 destDod, float w) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 s = readPixel(src, srcDod, p);
    float4 f = readPixel(fg, fgDod, p);
    float4 o = f * w + s * (1.0f - w);
    o.w = s.w;
    writePixel(dest, destDod, p, o);
}
