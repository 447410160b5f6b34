// border: the frames of Borders (effects/gradient_tint/borders.cpp), each kernel the same
// single-precision steps as the effect's CPU rows. (The stored frame is stretched on the host on
// both engines: its samples are rounded to bytes, many lie exactly half-way between two, and the
// programs' relaxed arithmetic would round some of those ties the other way.)

// border: the custom band, 0 inside the crop box (x0 <= x < x1, y0 <= y < y1), 1 outside.
__kernel void border(int4 roi, write_only image2d_t dst, int4 dstDod, int4 crop) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    bool inside = p.x >= crop.x && p.x < crop.z && p.y >= crop.y && p.y < crop.w;
    writePixel(dst, dstDod, p, (float4)(inside ? 0.0f : 1.0f));
}

// edge: the matte k roughened by the noise n where the blurred matte b is low:
// 0 where k is 0, else clamp(k - clamp(clamp(n, 0, 1) (1 - b) 5, 0, 1), 0, 1).
__kernel void edge(int4 roi, read_only image2d_t matte, int4 matteDod, read_only image2d_t blurred, int4 blurredDod,
                   read_only image2d_t noise, int4 noiseDod, write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float k = readPixel(matte, matteDod, p).x;
    float b = readPixel(blurred, blurredDod, p).x;
    float n = readPixel(noise, noiseDod, p).x;
    float v = k == 0.0f ? 0.0f : clamp(k - clamp(clamp(n, 0.0f, 1.0f) * (1.0f - b) * 5.0f, 0.0f, 1.0f), 0.0f, 1.0f);
    writePixel(dst, dstDod, p, (float4)(v));
}

// apply: the stored frame over the transformed picture s: t = clamp((k - 0.5) 2, 0, 1) v with k the
// matte and v the coverage; rgb = g t + s (1 - t) with g the brightness, alpha t + (1 - t) s.a.
__kernel void apply(int4 roi, read_only image2d_t src, int4 srcDod, read_only image2d_t brightness, int4 brightnessDod,
                    read_only image2d_t matte, int4 matteDod, read_only image2d_t coverage, int4 coverageDod,
                    write_only image2d_t dst, int4 dstDod) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float4 s = readPixel(src, srcDod, p);
    float g = readPixel(brightness, brightnessDod, p).x;
    float k = readPixel(matte, matteDod, p).x;
    float v = readPixel(coverage, coverageDod, p).x;
    float t = clamp((k - 0.5f) * 2.0f, 0.0f, 1.0f) * v;
    writePixel(dst, dstDod, p, (float4)(s.xyz * (1.0f - t) + g * t, t + (1.0f - t) * s.w));
}
