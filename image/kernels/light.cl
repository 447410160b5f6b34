// Program "light": the spectral ring of "rainbow" (ops/generator/rainbow.cpp), whose CPU rows
// compute the same steps; the pixel passes of the lights effects "ambientLight" and "reflector" live
// beside them (effects/lights/kernels/lightLooks.cl).
// uses: lightLooks.cl

// The fully saturated colour of a hue in degrees, 0 red through 300 magenta.
float3 hueColour(float hue) {
    float h = hue * (1.0f / 60.0f);
    float s = clamp(floor(h), 0.0f, 5.0f);
    float f = h - s;
    switch ((int)s) {
    case 0: return (float3)(1.0f, f, 0.0f);
    case 1: return (float3)(1.0f - f, 1.0f, 0.0f);
    case 2: return (float3)(0.0f, 1.0f, f);
    case 3: return (float3)(0.0f, 1.0f - f, 1.0f);
    case 4: return (float3)(f, 0.0f, 1.0f);
    default: return (float3)(1.0f, 0.0f, 1.0f - f);
    }
}

// One premultiplied pixel of the ring: the position moved by the source's luminance (0 outside
// it) times disp; its distance from the centre (pixels) in units of the ellipse (inverse scale
// invScale); the hue from magenta at r.x to red at r.y (r.w = 1 / (r.y - r.x)), kept within r.z
// beyond either radius; faded by the crop line through c.zw at the angle of sine c.x and cosine
// c.y over the softness. Divisions and the angle's sine and cosine come from the host, so that
// both engines compute the same roundings.
__kernel void rainbow(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t ring, int4 ringDod,
                      float2 disp, float2 centre, float2 invScale, float4 r, float4 c, float soft) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float2 p = convert_float2(pos);
    if (disp.x != 0.0f || disp.y != 0.0f) p += (luminance(readPixel(src, srcDod, pos)) - 0.5f) * 2.0f * disp;
    float3 colour = (float3)(0.0f);
    float inside = 1.0f;
    if (r.x != r.y) {
        float2 q = (p - centre) * invScale;
        float dist = sqrt(q.x * q.x + q.y * q.y);
        float t = clamp((dist - r.x) * r.w, 0.0f, 1.0f);
        colour = hueColour(300.0f - 300.0f * t);
        inside = dist >= r.x - r.z && dist <= r.y + r.z ? 1.0f : 0.0f;
    }
    float ty = c.x * (p.x - c.z) - c.y * (p.y - c.w);
    float a = inside * smoothRamp(-soft, soft, ty);
    writePixel(ring, ringDod, pos, (float4)(colour * a, a));
}
