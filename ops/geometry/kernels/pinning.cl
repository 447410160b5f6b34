// Shared source "pinning" (named by a program's "// uses: pinning.cl" line, not a program of its
// own): the pin weighting of effects/warp/Pinning.h, for the displacement family's fields
// (program "displace") and Ripple's waves (program "ripple"). pin0, pin1: (radius, strength,
// centre fraction, 0); region: the whole frame's work region, fades measured from its own edges.

float smoothUnit(float v) {
    float u = clamp(v, 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

// The pin points' scale of a displacement at p: (radius, strength, centre fraction) and position.
float pinScaleOf(float s, float2 p, float4 pin, float2 pos) {
    float dist = length(p - pos);
    float inner = pin.x * pin.z;
    if (dist < inner) return s - pin.y;
    if (dist < pin.x && pin.x > inner) {
        float u = clamp((dist - inner) / (pin.x - inner), 0.0f, 1.0f);
        return s - pin.y * (1.0f - u * u * (3.0f - 2.0f * u));
    }
    return s;
}

// The pin points' scale (x) and the axis fades (y, z) at p.
float3 pinWeights(int mode, int4 region, float2 p, float pinWidth, float4 pin0, float2 pos0, float4 pin1, float2 pos1) {
    float w = (float)(region.z - region.x), h = (float)(region.w - region.y);
    float ew = w * pinWidth * 0.5f, eh = h * pinWidth * 0.5f;
    float s = pinScaleOf(pinScaleOf(1.0f, p, pin0, pos0), p, pin1, pos1);
    float lx = p.x - (float)region.x, ty = p.y - (float)region.y;
    float kx = 1.0f, ky = 1.0f;
    switch (mode) {
    case 1: {
        float k = 1.0f;
        if (lx < ew) k = lx / ew;
        else if (lx >= w - ew) k = (w - lx) / ew;
        if (ty < eh) k *= ty / eh;
        else if (ty >= h - eh) k *= (h - ty) / eh;
        kx = ky = k;
        break;
    }
    case 2: {
        float2 c = (float2)(((float)region.x + (float)region.z) * 0.5f, ((float)region.y + (float)region.w) * 0.5f);
        kx = ky = smoothUnit(length(p - c) / sqrt(ew * ew + eh * eh));
        break;
    }
    case 3: kx = smoothUnit(lx / ew); break;
    case 4: ky = smoothUnit(ty / eh); break;
    case 5: kx = smoothUnit((w - lx) / ew); break;
    case 6: ky = smoothUnit((h - ty) / eh); break;
    case 7: kx = lx < w * 0.5f ? smoothUnit(lx / ew) : smoothUnit((w - lx) / ew); break;
    case 8: ky = ty < h * 0.5f ? smoothUnit(ty / eh) : smoothUnit((h - ty) / eh); break;
    default: break;
    }
    return (float3)(s, kx, ky);
}

// The pinned sample position of a pixel centred at p displaced by d.
float2 pinningEdges(int mode, int4 region, float2 d, float2 p, float pinWidth, float4 pin0, float2 pos0, float4 pin1, float2 pos1) {
    float3 k = pinWeights(mode, region, p, pinWidth, pin0, pos0, pin1, pos1);
    d *= k.x;
    return (float2)(p.x + d.x * k.y, p.y + d.y * k.z);
}

// The factors of each axis of a displacement at p, exactly (1, 1) where nothing pins.
float2 pinFactors(int mode, int4 region, float2 p, float pinWidth, float4 pin0, float2 pos0, float4 pin1, float2 pos1) {
    float3 k = pinWeights(mode, region, p, pinWidth, pin0, pos0, pin1, pos1);
    return (float2)(k.x * k.y, k.x * k.z);
}

