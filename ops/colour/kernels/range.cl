// Program "range": the luminance band matte of ops/colour/range.cpp.
__kernel void range(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                    float low, float high, float soft) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    // A one-channel input is measured by its own value, as on the host.
    float4 p = readPixel(src, srcDod, pos);
    int order = get_image_channel_order(src);
    float l = order == CLK_R || order == CLK_INTENSITY ? p.x : luminance(p);
    float lowInner = low + soft, highInner = high - soft;
    float lowRange = clamp(lowInner - low, 0.0f, 1.0f), highRange = clamp(high - highInner, 0.0f, 1.0f);
    float v = 0.0f;
    if (l <= low || l >= high) v = 0.0f;
    else if (l >= lowInner && l <= highInner) v = 1.0f;
    else if (l > low && l < lowInner) v = (l - low) / lowRange;
    else if (l > highInner && l < high) v = (high - l) / highRange;
    writePixel(dst, dstDod, pos, (float4)(v, v, v, 1.0f));
}
