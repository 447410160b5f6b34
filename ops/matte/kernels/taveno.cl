// Program "taveno": spill suppression for "colorSuppress" (ops/matte/colorSuppress.cpp) and the
// screen key of "keyer" (ops/matte/keyer.cpp).

// The spill s of blue over green (mode 0) or green over red (1), plus the range, clamped to [0, 1];
// the colour less s times the suppress colour, lifted by its alpha times (1 - alpha); alpha kept.
__kernel void suppress(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                       float4 color, float range, int mode) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float s = clamp(mode == 0 ? p.z + range - p.y : p.y + range - p.x, 0.0f, 1.0f);
    float lift = color.w * (1.0f - p.w);
    writePixel(dst, dstDod, pos, (float4)(p.xyz - s * color.xyz + lift, p.w));
}

// The screen key of "keyer" (ops/matte/keyer.cpp): the screen's excess d = blue - green (mode 0) or
// green - red (1) gives alpha 1 where d <= fg, 0 where d > bg, else 1 - (fg + (d - fg) / (bg - fg))
// clamped to [0, 1], written to the one-channel result.
__kernel void key(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod, float fg,
                  float bg, int mode) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixel(src, srcDod, pos);
    float d = mode == 0 ? p.z - p.y : p.y - p.x;
    float a = d <= fg ? 1.0f : (d > bg ? 0.0f : clamp(1.0f - (fg + (d - fg) / (bg - fg)), 0.0f, 1.0f));
    writePixel(dst, dstDod, pos, (float4)(a));
}

// The holdout of "holdoutComposite" (effects/compositing/holdoutComposite.cpp holds the
// definition): the foreground f black-clipped by k; view 1 gives it, view 4 the matte a of its luma
// between the clips cb and cw (black tested first); otherwise the background held out by a times
// the holdout colour's alpha towards that colour, h, with the foreground times level added (t 0),
// screened (1: max(h, g, g + h - g h)) or lightened (2) over it. The alpha is always f's as read.
__kernel void holdoutComposite(int4 roi, read_only image2d_t fg, int4 fg_dod, read_only image2d_t bg, int4 bg_dod,
                               write_only image2d_t dst, int4 dst_dod, float level, float k, float cb, float cw,
                               float4 color, int t, int view) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 f = readPixel(fg, fg_dod, pos);
    float const alpha = f.w;
    if (k != 0.0f) f.xyz = select((f.xyz - k) / (1.0f - k), (float3)(0.0f), f.xyz <= k);
    float4 r = f;
    if (view != 1) {
        float a = luminance(f);
        a = a <= cb ? 0.0f : (a >= cw ? 1.0f : (a - cb) / (cw - cb));
        if (view == 4) {
            r = (float4)(a, a, a, 1.0f);
        } else {
            float4 b = readPixel(bg, bg_dod, pos);
            float const m = a * color.w;
            float4 h = b * (1.0f - m) + color * m, g = f * level;
            // Screen never darker than either layer, also beyond [0, 1] (a level above 100).
            r = t == 1 ? fmax(fmax(h, g), g + h - g * h) : (t == 2 ? fmax(h, g) : h + g);
        }
    }
    writePixel(dst, dst_dod, pos, (float4)(r.xyz, alpha));
}
