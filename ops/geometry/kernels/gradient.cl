// Program "gradient": the ramp of the gradient building block.
//
// generate: pixel p of the region takes g = (m1 x + m5 y + m13) / (m3 x + m7 y + m15) of the
// matrix (storage order, column by column); a strip folds g above 1 to 2 - g and takes 1 - g; the
// value written is clamped to [0, 1].
__kernel void generate(int4 region, write_only image2d_t dst, int4 dstDod, float16 m, int strip) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float x = (float)p.x, y = (float)p.y;
    float g = (m.s1 * x + m.s5 * y + m.sd) / (m.s3 * x + m.s7 * y + m.sf);
    if (strip) {
        if (g > 1.0f) g = 2.0f - g;
        g = 1.0f - g;
    }
    writePixel(dst, dstDod, p, (float4)(clamp(g, 0.0f, 1.0f)));
}

// spot: the radial matte of "spotGrad". The offset from the centre, in spot units per axis (the
// horizontal unit divided by the aspect factor), has length d: 1 inside the inner radius, 0 from
// the outer one on (and where d is not a number), between them 1 - B(t) of the eased cubic
// B(t) = t^3 - 3f t^2 + 3f t over t = (d - inner) / (outer - inner); inverted on request.
__kernel void spot(int4 region, write_only image2d_t dst, int4 dstDod, float2 centre, float2 length, float inner,
                   float outer, float falloff, float aspect, int invert) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float ox = (centre.x - (float)p.x) / (length.x / aspect);
    float oy = (centre.y - (float)p.y) / length.y;
    float d = sqrt(ox * ox + oy * oy);
    float v;
    if (d < inner) {
        v = 1.0f;
    } else if (!(d < outer)) {
        v = 0.0f;
    } else {
        float t = (d - inner) / (outer - inner);
        float b = t * t * t - 3.0f * falloff * t * t + 3.0f * falloff * t;
        v = clamp(1.0f - b, 0.0f, 1.0f);
    }
    if (invert) v = 1.0f - v;
    writePixel(dst, dstDod, p, (float4)(v));
}
