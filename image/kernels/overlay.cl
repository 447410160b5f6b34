// Shared source "overlay" (named by program "lorrik"'s "// uses: overlay.cl" line): the overlay of
// a value f over a pixel value b that the cross processing and the bleach bypass take, its white the
// largest of 1, f and b.
float overlayOver(float f, float b) {
    if (b < 0.5f) return 2.0f * b * f;
    float t = fmax(fmax(f, b), 1.0f);
    return t - 2.0f * (t - f) * (t - b);
}
