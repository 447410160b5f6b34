// "spotLight": one spot light over a flat surface, with the same steps as the CPU rows of
// ops/generator/spotLight.cpp.

__kernel void spotlightOp(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                          float4 lightPos, float4 lightDir, float4 color, float coneAngle, float coneFeather,
                          float ambient) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 s = readPixel(src, srcDod, p);
    float3 t = (float3)((float)p.x, (float)p.y, 0.0f) - lightPos.xyz;
    float l = sqrt(dot(t, t));
    if (l > 0.0f) t = t / l;
    float nl = -t.z;
    float4 o = (float4)(s.xyz * ambient, s.w);
    if (nl > 0.0f) {
        float k = smoothRamp(coneAngle, coneFeather, dot(lightDir.xyz, t)) * nl;
        o.xyz += s.xyz * color.xyz * k;
    }
    writePixel(dst, dstDod, p, o);
}
