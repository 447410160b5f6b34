// Program "rays": the pixel passes of the Rays effect (effects/lights/RaysPasses.cpp holds their
// CPU twins, which compute the same steps). Every picture reads (0, 0, 0, 0) outside its data box,
// a matte's value is the fourth component of its read.

float4 raysScreen(float4 b, float4 f) { return fmax(fmax(f, b), f + b - f * b); }

// The light matte times amount screened over the picture; alpha clamped to [0, 1].
__kernel void blend_light(int4 roi, read_only image2d_t src, int4 src_dod, read_only image2d_t matte, int4 matte_dod,
                          write_only image2d_t dst, int4 dst_dod, float amount) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 s = readPixel(src, src_dod, pos);
    float m = readPixel(matte, matte_dod, pos).w * amount;
    float4 r = raysScreen(s, (float4)(m));
    r.w = clamp(r.w, 0.0f, 1.0f);
    writePixel(dst, dst_dod, pos, r);
}

// The picture darkened by the texture matte (clamped to [0, 1]) times amount.
__kernel void blend_texture(int4 roi, read_only image2d_t src, int4 src_dod, read_only image2d_t matte, int4 matte_dod,
                            write_only image2d_t dst, int4 dst_dod, float amount) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float a = clamp(readPixel(matte, matte_dod, pos).w, 0.0f, 1.0f);
    writePixel(dst, dst_dod, pos, readPixel(src, src_dod, pos) * (1.0f - a * amount));
}

// The coloured rays added (mode 0) or screened over the source scaled by srcOpacity, hidden under
// the source's alpha by underSource, mixed by opacity; channelMask 14 keeps the source's alpha.
__kernel void comp_rays(int4 roi, read_only image2d_t background, int4 bg_dod, read_only image2d_t foreground,
                        int4 fg_dod, write_only image2d_t output, int4 output_dod, float4 color, float opacity,
                        float srcOpacity, int mode, float affectAlpha, float underSource, int channelMask) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 bg = readPixel(background, bg_dod, pos);
    float4 bgp = bg * srcOpacity;
    float4 fgp = readPixel(foreground, fg_dod, pos) * color * (1.0f - underSource * bgp.w);
    float4 r = mode == 0 ? bgp + fgp : raysScreen(bgp, fgp);
    r.w = clamp(r.w, 0.0f, 1.0f);
    r = r * opacity + (1.0f - opacity) * bgp;
    if (channelMask == 14) r.w = bg.w;
    writePixel(output, output_dod, pos, r);
}
