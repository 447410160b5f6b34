// border: the frames of Borders (effects/gradient_tint/borders.cpp), each kernel the same
// single-precision steps as the effect's CPU rows.

// One byte channel (0 to 255) of an 8-bit picture read through a float read.
float borderByte(float v) { return floor(v * 255.0f + 0.5f); }

// stretch: the stored frame (8-bit, its bytes B, G, R, A) through the matrix m onto the output:
// q = (m0 x + m4 y + m12, m1 x + m5 y + m13) / (m3 x + m7 y + m15), less half a pixel, sampled
// bilinearly with the taps clamped into the frame's data box and each channel rounded to a byte
// (as fxx::sampleBilinearClamped); brightness = red (1 - red inverted), coverage = alpha.
__kernel void stretch(int4 roi, read_only image2d_t frame, int4 frameDod, write_only image2d_t brightness,
                      int4 brightnessDod, write_only image2d_t coverage, int4 coverageDod, float16 m, int invert) {
    int2 p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float x = (float)p.x, y = (float)p.y;
    float w = m.s3 * x + m.s7 * y + m.sb + m.sf;
    float qx = (m.s0 * x + m.s4 * y + m.s8 + m.sc) / w - 0.5f;
    float qy = (m.s1 * x + m.s5 * y + m.s9 + m.sd) / w - 0.5f;
    float fx = floor(qx), fy = floor(qy);
    int ix = (int)fx, iy = (int)fy;
    float dx = qx - (float)ix, dy = qy - (float)iy;
    int xa = clamp(ix, frameDod.x, frameDod.z - 1), xb = clamp(ix + 1, frameDod.x, frameDod.z - 1);
    int ya = clamp(iy, frameDod.y, frameDod.w - 1), yb = clamp(iy + 1, frameDod.y, frameDod.w - 1);
    float4 a = readPixelWith(frame, frameDod, (int2)(xa, ya), kEdge);
    float4 b = readPixelWith(frame, frameDod, (int2)(xb, ya), kEdge);
    float4 c = readPixelWith(frame, frameDod, (int2)(xa, yb), kEdge);
    float4 d = readPixelWith(frame, frameDod, (int2)(xb, yb), kEdge);
    float w00 = (1.0f - dx) * (1.0f - dy), w10 = dx * (1.0f - dy), w01 = (1.0f - dx) * dy, w11 = dx * dy;
    float r = (borderByte(a.x) / 255.0f) * w00 + (borderByte(b.x) / 255.0f) * w10 + (borderByte(c.x) / 255.0f) * w01 +
              (borderByte(d.x) / 255.0f) * w11;
    float al = (borderByte(a.w) / 255.0f) * w00 + (borderByte(b.w) / 255.0f) * w10 + (borderByte(c.w) / 255.0f) * w01 +
               (borderByte(d.w) / 255.0f) * w11;
    r = r < 0.0f ? 0.0f : (r > 1.0f ? 255.0f : trunc(r * 255.0f + 0.5f));
    al = al < 0.0f ? 0.0f : (al > 1.0f ? 255.0f : trunc(al * 255.0f + 0.5f));
    float l = r / 255.0f;
    if (invert) l = 1.0f - l;
    writePixel(brightness, brightnessDod, p, (float4)(l));
    writePixel(coverage, coverageDod, p, (float4)(al / 255.0f));
}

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
