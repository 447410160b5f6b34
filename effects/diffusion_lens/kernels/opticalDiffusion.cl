// Program "opticalDiffusion": the pixel work of the optical diffusion effects that compute pixels
// themselves, "splitField" (splitField.cpp) and "doubleFog" (doubleFog.cpp). Each kernel takes the
// same steps in the same order as its CPU rows there.

// The split matte: smoothstep(-b, b, d) of the signed distance d from the line through o at angle
// theta, x scaled by the pixel aspect; on the line of a hard split (b 0) one half.
__kernel void splitField(int4 region, write_only image2d_t dst, int4 dstDod, float2 o, float theta, float b,
                         float2 aspect) {
    int2 xy = regionPixel(region);
    if (!inRegion(region, xy)) return;
    float px = ((float)xy.x - o.x) * aspect.x, py = ((float)xy.y - o.y) * aspect.y;
    float d = sin(theta) * px - cos(theta) * py;
    float m;
    if (b > 0.0f) {
        float t = clamp((d + b) / (2.0f * b), 0.0f, 1.0f);
        m = t * t * (3.0f - 2.0f * t);
    } else {
        m = d > 0.0f ? 1.0f : (d < 0.0f ? 0.0f : 0.5f);
    }
    writePixel(dst, dstDod, xy, (float4)(m));
}

// The fog: the straight source towards the fog colour by 1 - T, T = exp(-rho depth / 20), depth
// running from hi at the vanishing point p to lo at distance r from it; alpha kept.
__kernel void doubleFog(int4 region, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                        float2 p, float r, float lo, float hi, float4 fog) {
    int2 xy = regionPixel(region);
    if (!inRegion(region, xy)) return;
    float4 s = readPixel(src, srcDod, xy);
    float d = r > 0.0f ? 1.0f - hypot((float)xy.x - p.x, (float)xy.y - p.y) / r : 1.0f;
    float depth = lo + (hi - lo) * d;
    float t = exp(-fog.w * depth / 20.0f);
    writePixel(dst, dstDod, xy, (float4)(s.x * t + fog.x * (1.0f - t), s.y * t + fog.y * (1.0f - t),
                                         s.z * t + fog.z * (1.0f - t), s.w));
}
