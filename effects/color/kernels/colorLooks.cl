// Shared source "colorLooks" (named by program "color"'s "// uses: colorLooks.cl" line, after
// hls.cl): the colour effects' "blackAndWhite" and "develop" (effects/color/).

// blackAndWhite: the monochrome film look (effects/color/blackAndWhite.cpp holds the definition):
// the tone curve of strength gamma, then the grey mix with its gain and contrast. Alpha is kept.
__kernel void blackAndWhite(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                            float16 matrix, float gamma) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    writePixel(dst, dstDod, p, xformMatrix(matrix, computeGamma(readPixel(src, srcDod, p), gamma)));
}

// develop: the photographic development (effects/color/develop.cpp holds the definition and the
// host rows, in the same steps): gains, blacks, contrast about half the white level, HLS vibrance
// and saturation, the white level, the power segment of BT.709 (the device's fast power), fill and
// highlight recovery. Alpha is kept. A `premultiplied` source is straightened first as the engines
// straighten (colour over alpha; a pixel whose alpha is below 0.0001 all 0).
__kernel void develop(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                      float4 scale, float blacks, float contrast, float vibrance, float saturation, float white,
                      float gamma, float fill, float recovery, int premultiplied) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 x = readPixel(src, srcDod, p);
    if (premultiplied) x = x.w >= 0.0001f ? (float4)(x.xyz / x.w, x.w) : (float4)(0.0f);
    float4 v = x * scale;
    if (blacks != 0.0f) {
        float l = luminance(v);
        if (l < white) v = v - v * (blacks * (1.0f - l / white));
    }
    if (contrast != 1.0f) v = (v - white / 2.0f) * contrast + white / 2.0f;
    v = fmax(v, 0.0f);
    if (vibrance != 0.0f || saturation != 0.0f) {
        float3 hls = rgb2hls(v.xyz);
        if (vibrance != 0.0f) hls.z *= vibrance * (1.0f - clamp(luminance(v), 0.0f, 1.0f)) + 1.0f;
        hls.z *= saturation + 1.0f;
        v.xyz = hls2rgb(hls.x, hls.y, hls.z);
    }
    v = v / white;
    if (gamma != 1.0f) {
        float3 const x = fmax(v.xyz, 0.0f);
        v.xyz = beyondWhite(x, (float3)(gamma), native_powr(x, gamma)) * 1.099f - 0.099f;
    }
    v = v + fill;
    if (recovery != 1.0f) {
        float u = clamp((clamp(luminance(v), 0.0f, 1.0f) - 0.5f) / 0.5f, 0.0f, 1.0f);
        float w = u * u * (3.0f - 2.0f * u);
        v.xyz = v.xyz * recovery * w + v.xyz * (1.0f - w);
    }
    writePixel(dst, dstDod, p, (float4)(v.xyz, x.w));
}
