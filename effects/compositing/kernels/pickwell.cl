// Program "pickwell": the output modes of "pickwellFilter" (effects/compositing/pickwellFilter.cpp).
// The input is straight colour, the matte's value is its first channel; both are read at the pixel
// clamped to their data boxes (the nearest edge pixel outside). The host rows of the operator
// compute the same formulas; nothing is clamped.

float4 pickInput(read_only image2d_t input, int4 inputDod, int2 p) {
    return read_imagef(input, kEdge, clamp(p, inputDod.xy, inputDod.zw - 1) - inputDod.xy);
}
float pickMatte(read_only image2d_t matte, int4 matteDod, int2 p) {
    return read_imagef(matte, kEdge, clamp(p, matteDod.xy, matteDod.zw - 1) - matteDod.xy).x;
}

#define PICKWELL_MODE(name, rule)                                                                            \
    __kernel void name(int4 box, write_only image2d_t out, int4 outDod, read_only image2d_t input,          \
                       int4 inputDod, read_only image2d_t matte, int4 matteDod) {                            \
        int2 const p = regionPixel(box);                                                                     \
        if (!inRegion(box, p)) return;                                                                       \
        float const m = pickMatte(matte, matteDod, p);                                                       \
        float4 const s = pickInput(input, inputDod, p);                                                      \
        writePixel(out, outDod, p, rule);                                                                    \
    }

// (m, m, m, 1): the input is not used.
PICKWELL_MODE(BW, ((float4)(m, m, m, 1.0f)))
PICKWELL_MODE(Alpha, ((float4)(s.xyz, m)))
PICKWELL_MODE(Multiply, ((float4)(s.xyz, s.w * m)))
PICKWELL_MODE(Screen, ((float4)(s.xyz, 1.0f - (1.0f - s.w) * (1.0f - m))))
PICKWELL_MODE(Stencil, ((float4)(s.xyz, s.w * (1.0f - m))))
