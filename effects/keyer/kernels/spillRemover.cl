// Program "spillRemover": the two methods of the spill remover (effects/keyer/spillRemover.cpp,
// which holds their definitions and the host rows). The output comes first, then the source.

float mixOf(float a, float b, float t) { return a + (b - a) * t; }

float channelOf(float4 p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; }

float4 withChannel(float4 p, int c, float v) {
    if (c == 0) p.x = v;
    else if (c == 1) p.y = v;
    else p.z = v;
    return p;
}

// The spill channel capped by a mix of the other two, the larger first unless the bias is fixed.
__kernel void channelLimit(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                           int screen, float bias, int biasFixed, float amount) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixelWith(src, srcDod, pos, kEdge);
    int s = screen == 1 ? 2 : screen == 2 ? 0 : 1;
    int d = screen == 0 ? 0 : 1;
    int e = screen == 1 ? 0 : 2;
    float P = channelOf(p, s), D = channelOf(p, d), E = channelOf(p, e);
    if (!biasFixed && D < E) {
        float t = D;
        D = E;
        E = t;
    }
    float limit = mixOf(E, D, bias);
    writePixel(dst, dstDod, pos, withChannel(p, s, mixOf(P, fmin(P, limit), amount)));
}

// The screen colour unmixed out of semi-transparent pixels, then the dominant channel capped by a
// tone-dependent mix of the other two.
__kernel void classic(int4 region, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                      float4 screen, float ratio, float toneMix, float toneRange, float amount) {
    int2 pos = regionPixel(region);
    if (!inRegion(region, pos)) return;
    float4 p = readPixelWith(src, srcDod, pos, kEdge);
    float a = p.w;
    if (a <= 0.0001f) {
        writePixel(dst, dstDod, pos, (float4)(p.xyz, 0.0f));
        return;
    }
    float4 u = clamp((p - (1.0f - a) * screen) / a, 0.0f, 1.0f);
    if (a > 25.0f / 255.0f) {
        int k0 = screen.x >= screen.y && screen.x >= screen.z ? 0 : screen.y >= screen.z ? 1 : 2;
        int k1 = k0 == 0 ? 1 : 0;
        int k2 = k0 == 2 ? 1 : 2;
        float top = channelOf(u, k0), c2 = channelOf(u, k1), c1 = channelOf(u, k2);
        float v = (1.0f - toneMix) * fmin(c1, c2) + ratio * c1 + toneMix * fmax(c1 - c2, 0.0f) +
                  toneRange * fmax(c2 - c1, 0.0f);
        u = withChannel(u, k0, fmin(top, v));
    }
    float4 o = (float4)(mixOf(p.x, u.x, amount), mixOf(p.y, u.y, amount), mixOf(p.z, u.z, amount), fmin(a, 1.0f));
    writePixel(dst, dstDod, pos, o);
}
