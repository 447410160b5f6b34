// Program "depth": the passes of Depth Map ML (ml/ops/DepthPasses.h holds the contract and the
// host twins, which compute the same formulas in the same order). Reads are nearest, unnormalised,
// zero outside an image's data box (kBorder).

// ColorBrewer's Spectral scheme, 11 classes, #9e0142 to #5e4fa2; byte / 255 to four decimals.
__constant float4 kSpectral[11] = {
    (float4)(0.6196f, 0.0039f, 0.2588f, 1.0f), (float4)(0.8353f, 0.2431f, 0.3098f, 1.0f),
    (float4)(0.9569f, 0.4275f, 0.2627f, 1.0f), (float4)(0.9922f, 0.6824f, 0.3804f, 1.0f),
    (float4)(0.9961f, 0.8784f, 0.5451f, 1.0f), (float4)(1.0f, 1.0f, 0.749f, 1.0f),
    (float4)(0.902f, 0.9608f, 0.5961f, 1.0f),  (float4)(0.6706f, 0.8667f, 0.6431f, 1.0f),
    (float4)(0.4f, 0.7608f, 0.6471f, 1.0f),    (float4)(0.1961f, 0.5333f, 0.7412f, 1.0f),
    (float4)(0.3686f, 0.3098f, 0.6353f, 1.0f)};

// Raw depth d to the grey map (v, v, v, 1): d x scaleAbsolute with useAbsolute, else d clamped
// between scaleStart and scaleEnd and mapped from scaleStart (0) to scaleEnd (1); 0 for an empty
// range. invert gives 1 - v.
__kernel void normalizeDepth(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod,
                             float scaleStart, float scaleEnd, float scaleAbsolute, int useAbsolute, int invert) {
    int2 const p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    float const d = readPixel(src, srcDod, p).x;
    float v;
    if (useAbsolute) {
        v = d * scaleAbsolute;
    } else {
        float const lo = fmin(scaleStart, scaleEnd), hi = fmax(scaleStart, scaleEnd);
        float const k = fmin(fmax(d, lo), hi);
        float const span = scaleEnd - scaleStart;
        v = span == 0.0f ? 0.0f : (k - scaleStart) / span;
    }
    if (invert) v = 1.0f - v;
    writePixel(dst, dstDod, p, (float4)(v, v, v, 1.0f));
}

// The map's value coloured by the table, interpolated between neighbouring entries.
__kernel void heatMap(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 const p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    // A NaN depth reads as 0, as on the CPU: its table index would be anything.
    float const d = readPixel(src, srcDod, p).x;
    float const t = d > 0.0f ? fmin(d, 1.0f) : 0.0f;
    float const s = t * 10.0f;
    int const i = (int)s;
    int const j = min(i + 1, 10);
    float const f = s - (float)i;
    float4 const c = kSpectral[i] * (1.0f - f) + kSpectral[j] * f;
    writePixel(dst, dstDod, p, (float4)(c.xyz, 1.0f));
}

// The map's first channel into a one-channel matte.
__kernel void extract(int4 roi, read_only image2d_t src, int4 srcDod, write_only image2d_t dst, int4 dstDod) {
    int2 const p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, (float4)(readPixel(src, srcDod, p).x, 0.0f, 0.0f, 1.0f));
}

// Transparent black: what a composition of no known mode writes.
__kernel void clear(int4 roi, write_only image2d_t dst, int4 dstDod) {
    int2 const p = regionPixel(roi);
    if (!inRegion(roi, p)) return;
    writePixel(dst, dstDod, p, (float4)(0.0f));
}
