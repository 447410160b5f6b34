// "bumpMap": the luma map and the lit relief, with the same steps as the CPU rows of
// ops/generator/bumpMap.cpp (the light types: 0 point, 1 distance, 2 spot).

// Pixel p of roi: the Rec. 601 luma of the source in all four channels.
__kernel void makeLumaMap(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float l = luminance(readPixel(src, srcDod, p));
    writePixel(dst, dstDod, p, (float4)(l));
}

float3 unit3(float3 v) {
    float l = sqrt(dot(v, v));
    return l > 0.0f ? v / l : v;
}

// Slopes from forward differences of the map's alpha inside roi (backward in its last column and
// row, none across a region one pixel wide or high); the normal (-dx, -dy, 1) normalised.
__kernel void renderBumpMap(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                            read_only image2d_t luma, int4 lumaDod, float bm_height, int lightType,
                            float4 specularColor, float4 diffuseColor, float ambient, float coneAngle,
                            float coneFeather, float shininess, float4 lightDir, float4 lightPos, float4 txtOffset,
                            int useTexColor, float4 incolor) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float here = readPixel(luma, lumaDod, p).w;
    float dx = 0.0f, dy = 0.0f;
    if (roi.z - roi.x > 1)
        dx = p.x + 1 < roi.z ? readPixel(luma, lumaDod, p + (int2)(1, 0)).w - here
                             : here - readPixel(luma, lumaDod, p - (int2)(1, 0)).w;
    if (roi.w - roi.y > 1)
        dy = p.y + 1 < roi.w ? readPixel(luma, lumaDod, p + (int2)(0, 1)).w - here
                             : here - readPixel(luma, lumaDod, p - (int2)(0, 1)).w;
    float3 n = unit3((float3)(-dx * bm_height, -dy * bm_height, 1.0f));
    float4 s = useTexColor ? readPixel(src, srcDod, p) : incolor;
    float3 amb = s.xyz * ambient, diff = s.xyz * diffuseColor.xyz, highlight = s.xyz * specularColor.xyz;
    float3 pos = (float3)((float)p.x, (float)p.y, 0.0f) + txtOffset.xyz;
    float nl, nh, e = 1.0f;
    if (lightType == 1) {
        nl = dot(n, lightPos.xyz);
        nh = dot(n, unit3(lightPos.xyz + (float3)(0.0f, 0.0f, 1.0f)));
    } else {
        float3 t = unit3(pos - lightPos.xyz);
        nl = dot(n, -t);
        nh = dot(n, unit3(-t + (float3)(0.0f, 0.0f, 1.0f)));
        if (lightType != 0) e = smoothRamp(coneAngle, coneFeather, dot(lightDir.xyz, t));
    }
    float3 rgb = amb;
    if (nl > 0.0f) {
        float sp = pow(fmax(nh, 0.0f), shininess);
        rgb = lightType != 0 && lightType != 1 ? amb + diff * (e * nl) + highlight * (sp * e) : diff * nl + amb + highlight * sp;
    }
    writePixel(dst, dstDod, p, (float4)(rgb, s.w));
}
