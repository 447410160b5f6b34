// Program "twoWayKey": the key pass of the two-way key (effects/keyer/twoWayKey.cpp: the same steps
// in the same order). The later stages are program "linearLumaKey"'s.
// uses: keyRegion.cl

// The mean absolute difference of the colour channels, limited to 0 to 1.
float getRGBDiff(float4 p, float4 c) {
    float4 d = fabs(p - c);
    return clamp((d.x + d.y + d.z) / 3.0f, 0.0f, 1.0f);
}

// 0 below tolerance - softness, a ramp to tolerance, 1 from there on.
float getKeyValue(float diff, float tolerance, float softness) {
    float lower = tolerance - softness;
    if (diff < lower) return 0.0f;
    if (diff < tolerance) return clamp((diff - lower) / softness, 0.0f, 1.0f);
    return 1.0f;
}

// A pixel near the keep colour has its distance to the key colour raised by how near it is.
float4 getTwoWayKey(float4 p, float4 keyColor, float4 keepColor, float tolerance, float softness, float keepTolerance) {
    float keyDiff = getRGBDiff(p, keyColor);
    float keepDiff = getRGBDiff(p, keepColor);
    if (keepDiff < keepTolerance) keyDiff = keyDiff + keepTolerance - keepDiff;
    p.w *= getKeyValue(keyDiff, tolerance, softness);
    return p;
}

__kernel void twoWayKey(int4 roi, read_only image2d_t src, int4 src_dod, write_only image2d_t dst, int4 dst_dod,
                        int doingInside, int doingOval, float2 center, int2 rectTL, int2 rectBR, float ovalHalfHeightSQ,
                        float ovalHalfWidth, int makeTransparent, float softness, float tolerance, float keepTolerance,
                        float4 keyColor, float4 keepColor) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 p = readPixel(src, src_dod, pos);
    if (inKeyRegion(pos, doingOval, center, rectTL, rectBR, ovalHalfHeightSQ, ovalHalfWidth) == (doingInside != 0))
        p = getTwoWayKey(p, keyColor, keepColor, tolerance, softness, keepTolerance);
    else if (makeTransparent)
        p.w = 0.0f;
    writePixel(dst, dst_dod, pos, p);
}
