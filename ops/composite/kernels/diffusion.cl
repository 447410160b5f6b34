// Program "diffusion": the glow blend, shared by "colorBlend" (ops/composite/colorBlend.cpp) and
// the glow building block. The foreground reads as transparent black outside its data box.

enum { kGlow_Add, kGlow_Screen };
#define kChannelMask_RGB 14u

float4 screen(float4 bg, float4 fg) { return fmax(fmax(fg, bg), screenTerm(fg, bg)); }

// p = f tint (1 - b.a u) added to or screened onto the background; alpha the background's for
// channel mask 14, else their union clamped to [0, 1].
__kernel void glow(int4 roi, read_only image2d_t bg_image, int4 bg_dod, read_only image2d_t fg_image, int4 fg_dod,
                   write_only image2d_t dest, int4 dest_dod, int mode, float4 color, uint channelMask,
                   float underSource) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 b = readPixel(bg_image, bg_dod, pos);
    float4 p = readPixel(fg_image, fg_dod, pos) * color * (1.0f - b.w * underSource);
    float4 result = mode == kGlow_Screen ? screen(b, p) : b + p;
    result.w = channelMask == kChannelMask_RGB ? b.w : clamp(p.w + (1.0f - p.w) * b.w, 0.0f, 1.0f);
    writePixel(dest, dest_dod, pos, result);
}
