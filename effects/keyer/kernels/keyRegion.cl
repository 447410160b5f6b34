// Shared source "keyRegion" (named by a program's "// uses: keyRegion.cl" line, not a program of
// its own): the region of the linear keys (effects/keyer/LinearKey.h, KeyRegion), in absolute
// pixels. Whether pos lies in the rectangle, or in the oval's chord (int)(cx -+ w) of its row.
bool inKeyRegion(int2 pos, int oval, float2 centre, int2 leftTop, int2 rightBottom, float halfHeight2,
                 float halfWidth) {
    if (pos.y < leftTop.y || pos.y >= rightBottom.y) return false;
    int l = leftTop.x, r = rightBottom.x;
    if (oval) {
        float dy = (float)pos.y - centre.y;
        float t = 1.0f - dy * dy / halfHeight2;
        float hw = t > 0.0f ? halfWidth * sqrt(t) : 0.0f;
        l = (int)(centre.x - hw);
        r = (int)(centre.x + hw);
    }
    return l <= pos.x && pos.x < r;
}
