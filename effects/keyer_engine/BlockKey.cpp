// The two-by-two block key: a 16-bit image keyed with four corner records, every value the key
// reads interpolated bilinearly between the corners by the pixel's position.
#include <cmath>

#include "effects/keyer_engine/CorvaleInternal.h"
#include "effects/keyer_engine/CorvaleTools.h"

namespace fxx::corvale {

namespace {

// The four weights sum to one up to rounding, and their order must match the corner order of the
// record array q, since the blends pair w[r] with q[r].
struct BlockWeights {
    float w[4];  // top-left, top-right, bottom-left, bottom-right
};

// The plane data of one triangle, interpolated over the four corners.
struct BlockPlanes {
    float n[3][3];
    float c[3];
    float a[3];
};

// Blends the plane values of triangle t for all three shapes, so the ratios later divide blended
// planes by blended offsets. Averaging four finished ratios would give another result.
void blockPlanes(fixcoef* const* q, BlockWeights const& w, int t, BlockPlanes& p) {
    for (int s = 0; s < 3; ++s) {
        for (int j = 0; j < 3; ++j) {
            p.n[s][j] = 0.0f;
            for (int r = 0; r < 4; ++r) p.n[s][j] += q[r]->tri_plane[s][t][j] * w.w[r];
        }
        p.c[s] = p.a[s] = 0.0f;
        for (int r = 0; r < 4; ++r) {
            p.c[s] += q[r]->tri_ncen[s][t] * w.w[r];
            p.a[s] += q[r]->tri_span[s][t] * w.w[r];
        }
    }
}

// The ratio is the span divided by the colour's plane value less the constant. A zero denominator
// gives 0, which the caller reads as not inside the inner shape and not within the outer one, so
// the pixel stays opaque.
float blockRatio(BlockPlanes const& p, int s, float r, float g, float b) {
    float const den = p.n[s][0] * r + p.n[s][1] * g + p.n[s][2] * b - p.c[s];
    return den != 0.0f ? p.a[s] / den : 0.0f;
}

// The range is cut before the cast because converting an out-of-range float to uint16_t is
// undefined. Fractions are dropped, so 12.9 becomes 12.
uint16_t blockClamp(float v) {
    if (!(v > 0.0f)) return 0;  // a NaN too
    return v >= 65535.0f ? 65535 : uint16_t(v);
}

// The two ways of finding the triangle take different input: the first gets the absolute colour
// and only the top-left record, the second the colour's offset from the interpolated centre C.
int blockTriangle(fixcoef* const* q, bool lib4, float r, float g, float b, float const* C) {
    if (lib4) return getsegment_libcorv4(r, g, b, q[0]);
    return corvSegmentOfOffset<float>(r - C[0], g - C[1], b - C[2]);
}

// Replacement and mask may be null and are not tested here; blockKey and the mask passes deal with
// that themselves.
bool blockArgs(pixeli* fg, pixeli* key, pixeli* out, int width, int height, int stride, fixcoef** q) {
    if (!fg || !key || !out || !q || width < 1 || height < 1 || stride < width) return false;
    for (int r = 0; r < 4; ++r)
        if (!q[r]) return false;
    // The last row counts only its width, as padding after it need not exist: stride 2000, width
    // 1920 and height 1080 reach 2000 * 1079 + 1920 = 2159920 pixels.
    return long(stride) * long(height - 1) + long(width) <= 0x7fffffffL;
}

template <bool Background>
void blockKey(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int width, int height, int stride,
              fixcoef** q) {
    // The mode comes from the top-left record alone. The other three corners contribute numbers,
    // never flags.
    uint32_t const flags = q[0]->flags;
    bool const lib4 = flags & CF_LIB4;
    bool const noBg = flags & CF_NOBG;
    bool const solid = (flags & CF_SOLIDBG) && !noBg;
    // Without a solid background the mix reads the replacement: no replacement, no key.
    if (Background && !solid && !repl) return;
    if (lib4) gen_axtable_libcorv4();
    // Compares the array pointers, not their contents. When they match, the key pixel's ratios
    // already describe the foreground and the second classification is skipped.
    bool const sameArrays = fg == key;
    // A side of one pixel has no second corner along it: all its weight stays on the first.
    float const du = width > 1 ? 1.0f / float(width - 1) : 0.0f;
    float const dv = height > 1 ? 1.0f / float(height - 1) : 0.0f;
    for (int i = 0; i < height; ++i) {
        float const v = float(i) * dv;
        long const row = long(stride) * i;
        for (int j = 0; j < width; ++j) {
            long const at = row + j;
            // Fully masked pixels are not keyed and nothing is written for them here. The clearing
            // or filling pass run afterwards sets them, so it must follow the key.
            if (mask && mask[at].g == 65535) continue;
            float const u = float(j) * du;
            // In a row of five pixels, the second one of the top row has u = 0.25 and v = 0,
            // giving weights 0.75, 0.25, 0 and 0.
            BlockWeights const w = {{(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v}};
            float C[3], tol = 0.0f;
            for (int c = 0; c < 3; ++c) {
                C[c] = 0.0f;
                for (int r = 0; r < 4; ++r) C[c] += q[r]->center[c] * w.w[r];
            }
            for (int r = 0; r < 4; ++r) tol += q[r]->center_tol * w.w[r];
            float Bg[3] = {0, 0, 0};
            if (Background) {
                if (solid) {
                    for (int c = 0; c < 3; ++c) {
                        float s = 0.0f;
                        for (int r = 0; r < 4; ++r) s += float(q[r]->bg_color[c]) * w.w[r];
                        // The blended background is cut to whole numbers before the mix, so 100.7
                        // enters it as 100.
                        Bg[c] = std::trunc(s);
                    }
                } else {
                    // The replacement cannot be null here, because the early return above covers
                    // the only case that reaches this branch without one.
                    Bg[0] = repl[at].r, Bg[1] = repl[at].g, Bg[2] = repl[at].b;
                }
            }
            auto transparent = [&]() {
                if (!Background || noBg)
                    out[at] = {0, 0, 0, 0};
                else
                    out[at] = {blockClamp(Bg[0]), blockClamp(Bg[1]), blockClamp(Bg[2]), 0};
            };
            float const K[3] = {float(key[at].r), float(key[at].g), float(key[at].b)};
            // This is a box test around the interpolated centre, with strict comparisons: a
            // tolerance of zero matches nothing, not even the centre colour itself.
            if (std::fabs(K[0] - C[0]) < tol && std::fabs(K[1] - C[1]) < tol && std::fabs(K[2] - C[2]) < tol) {
                transparent();
                continue;
            }
            int t = blockTriangle(q, lib4, K[0], K[1], K[2], C);
            BlockPlanes P;
            blockPlanes(q, w, t, P);
            // A ratio of one or more means the colour lies within the inner shape, which is fully
            // transparent. The other two ratios are worked out only for pixels that get past this.
            float rin = blockRatio(P, kShapeIn, K[0], K[1], K[2]);
            if (rin >= 1.0f) {
                transparent();
                continue;
            }
            float rmid = blockRatio(P, kShapeMid, K[0], K[1], K[2]);
            float rout = blockRatio(P, kShapeOut, K[0], K[1], K[2]);
            float X[3] = {K[0], K[1], K[2]};
            // With separate arrays the key pixel can only force transparency. Past that point the
            // triangle, all three ratios and the colour are taken from the foreground pixel, so
            // the matte follows the foreground.
            if (!sameArrays) {
                float const F[3] = {float(fg[at].r), float(fg[at].g), float(fg[at].b)};
                if (std::fabs(F[0] - C[0]) < 1.0f && std::fabs(F[1] - C[1]) < 1.0f && std::fabs(F[2] - C[2]) < 1.0f) {
                    transparent();
                    continue;
                }
                int const t2 = blockTriangle(q, lib4, F[0], F[1], F[2], C);
                // The blended planes depend only on the pixel's position and the triangle, so they
                // are reused when both colours fall in the same triangle.
                if (t2 != t) {
                    t = t2;
                    blockPlanes(q, w, t, P);
                }
                rin = blockRatio(P, kShapeIn, F[0], F[1], F[2]);
                rmid = blockRatio(P, kShapeMid, F[0], F[1], F[2]);
                rout = blockRatio(P, kShapeOut, F[0], F[1], F[2]);
                if (rin >= 1.0f) {
                    transparent();
                    continue;
                }
                X[0] = F[0], X[1] = F[1], X[2] = F[2];
            }
            if (rout <= 1.0f) {
                out[at] = {blockClamp(X[0]), blockClamp(X[1]), blockClamp(X[2]), 65535};
                continue;
            }
            float Pc[3];
            // Since rout is above one here, the colour moves away from the centre along its ray:
            // centre 1000, colour 3000 and ratio 1.5 give 4000.
            for (int c = 0; c < 3; ++c) Pc[c] = C[c] + (X[c] - C[c]) * rout;
            // Alpha rises from zero at the inner shape to full at the middle one. With rin 0.5 and
            // rmid 1.5 it is 0.5 * 65535, stored as 32767. The divisor is positive because rin is
            // below one and rmid above it.
            float const A = rmid <= 1.0f ? 65535.0f : (1.0f - rin) / (rmid - rin) * 65535.0f;
            uint16_t const a16 = blockClamp(A);
            if (!Background) {
                out[at] = {blockClamp(Pc[0]), blockClamp(Pc[1]), blockClamp(Pc[2]), a16};
            } else {
                // The colour mix runs to the outer shape while alpha runs to the middle one, so s
                // and A generally differ for the same pixel.
                float const s = (1.0f - rin) / (rout - rin);
                uint16_t o[3];
                // Channels pushed below zero are raised to zero before the mix, so they cannot
                // darken the background share. Overshoot at the top is cut only after it.
                for (int c = 0; c < 3; ++c) o[c] = blockClamp(Bg[c] + (std::max(Pc[c], 0.0f) - Bg[c]) * s);
                out[at] = {o[0], o[1], o[2], a16};
            }
        }
    }
}

constexpr float kInv65535 = 1.0f / 65535.0f;

// A mask of 13107 leaves four fifths of the alpha: 50000 becomes about 40000.
uint16_t blockScaled(int g, uint16_t a) {
    float const v = float(65535 - g) * kInv65535 * float(a);
    return blockClamp(v);
}

// Partly masked pixels lose alpha but keep their colour. Fully masked ones are zeroed in every
// channel, since the key left them unwritten.
void clearingPass(pixeli const* mask, pixeli* out, int width, int height, int stride) {
    if (!mask) return;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            long const at = long(stride) * i + j;
            int const g = mask[at].g;
            if (g == 0) continue;
            if (g == 65535)
                out[at] = {0, 0, 0, 0};
            else
                out[at].a = blockScaled(g, out[at].a);
        }
}

void fillingPass(pixeli const* mask, pixeli* out, int width, int height, int stride, fixcoef const* tl) {
    if (!mask) return;
    bool const noBg = tl->flags & CF_NOBG;
    bool const solid = (tl->flags & CF_SOLIDBG) && !noBg;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            long const at = long(stride) * i + j;
            int const g = mask[at].g;
            if (g == 0) continue;
            out[at].a = g == 65535 ? 0 : blockScaled(g, out[at].a);
            // The fill covers every pixel under a non-zero mask whose alpha is now zero, including
            // those the key had already made transparent and those whose scaled alpha was cut down
            // to zero.
            if (out[at].a != 0) continue;
            if (solid) {
                // Takes the top-left corner's colour as it stands, whereas blockKey blends the
                // four corners.
                out[at].r = tl->bg_color[0], out[at].g = tl->bg_color[1], out[at].b = tl->bg_color[2];
            } else if (!noBg) {
                out[at].r = mask[at].r, out[at].g = mask[at].g, out[at].b = mask[at].b;
            }
        }
}

enum class BlockPass { None, Clearing, Filling };

// One routine: the key with or without background, then the external-mask pass it carries.
template <bool Background, BlockPass Pass>
void blockRoutine(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int width, int height, int stride,
                  fixcoef** q) {
    // Must come first: blockKey and the filling pass read q[0] without testing it.
    if (!blockArgs(fg, key, out, width, height, stride, q)) return;
    blockKey<Background>(fg, key, repl, mask, out, width, height, stride, q);
    if (Pass == BlockPass::Clearing) clearingPass(mask, out, width, height, stride);
    if (Pass == BlockPass::Filling) fillingPass(mask, out, width, height, stride, q[0]);
}

}  // namespace

// The unnamed int is accepted and ignored, which keeps one signature for all eight routines.
#define FXX_BLOCK_ROUTINE(name, background, pass)                                                                   \
    void name(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int width, int height, int stride,  \
              int, fixcoef** q) {                                                                                   \
        blockRoutine<background, BlockPass::pass>(fg, key, repl, mask, out, width, height, stride, q);              \
    }
// A second digit of 1 selects the key without background. The first digit changes nothing except
// in the last two routines, where 0_0_1 carries no mask pass and 1_0_1 fills.
FXX_BLOCK_ROUTINE(corvproc2x2_1_1_0, false, None)
FXX_BLOCK_ROUTINE(corvproc2x2_0_1_0, false, None)
FXX_BLOCK_ROUTINE(corvproc2x2_1_1_1, false, Clearing)
FXX_BLOCK_ROUTINE(corvproc2x2_0_1_1, false, Clearing)
FXX_BLOCK_ROUTINE(corvproc2x2_1_0_0, true, None)
FXX_BLOCK_ROUTINE(corvproc2x2_0_0_0, true, None)
FXX_BLOCK_ROUTINE(corvproc2x2_0_0_1, true, None)
FXX_BLOCK_ROUTINE(corvproc2x2_1_0_1, true, Filling)
#undef FXX_BLOCK_ROUTINE

}  // namespace fxx::corvale
