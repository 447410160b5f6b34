// Shared source "halfPrecision" (named by the "// uses: halfPrecision.cl" lines of programs
// "alphaComposite" and "brannel"): a value rounded to half precision (to nearest, ties to even:
// stored as half and read back), a colour so rounded and its luma. The composites that choose
// between their layers by comparing lumas, or take a hue from a layer, take them so on both
// engines; the host's twin and the reason are in ops/composite/HalfPrecision.h.
float halfPrecision(float v) {
    ushort h;
    vstore_half_rte(v, 0, (__private half*)&h);
    return vload_half(0, (__private half*)&h);
}

float4 halfColour(float4 p) { return (float4)(halfPrecision(p.x), halfPrecision(p.y), halfPrecision(p.z), 0.0f); }

float halfLuma(float4 p) { return luminance(halfColour(p)); }
