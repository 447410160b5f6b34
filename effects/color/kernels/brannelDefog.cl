// Shared source "brannelDefog" (named by program "brannel"'s "// uses: brannelDefog.cl" line): the
// haze removal of "defog" (ops/colour/defog.cpp).

// defog (ops/colour/defog.cpp holds the definition): the haze colour (haze.xyz, density in
// haze.w) taken off by its opacity along a depth ramp from the vanishing point `point`; invReach is
// 1 / the distance to the farthest frame corner, lo and span the depth range. Alpha is kept.
__kernel void defog(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                    float2 point, float invReach, float lo, float span, float4 haze) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 s = readPixel(src, srcDod, p);
    float2 d2 = (float2)((float)p.x, (float)p.y) - point;
    float2 q = d2 * invReach;  // in units of R, so that no square overflows for a far point
    float d = 1.0f - sqrt(q.x * q.x + q.y * q.y);
    float e = exp(haze.w * (d * span + lo) / 20.0f);
    float a = 1.0f - 1.0f / e;
    writePixel(dst, dstDod, p, (float4)((s.xyz - haze.xyz * a) * e, s.w));
}
