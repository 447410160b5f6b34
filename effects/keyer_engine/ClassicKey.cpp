// The classic per-pixel key: a colour's place between the inner, middle and outer shapes gives
// its matte, and the colour pushed out along its ray from the centre onto the outer shape (mixed
// towards the replacement) its spill-suppressed colour. Runs of pixels of each type below.
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// Either flag hands the pixel to the object in k->algo, and the classic code below is then
// bypassed.
bool usesAlgorithm(fixcoef const* k) { return (k->flags & (CF_RTPLUS | CF_RT)) != 0; }

// |c.k - trunc(centre.k)| < tolerance for R, G and B.
bool classicCentre(int r, int g, int b, fixcoef const* k) {
    // The comparison is strict, so a tolerance of 1 accepts only a colour equal to the truncated
    // centre and 0 accepts none.
    int tol = k->center_tol_i;
    return std::abs(r - corvTrunc(k->center[0])) < tol && std::abs(g - corvTrunc(k->center[1])) < tol &&
           std::abs(b - corvTrunc(k->center[2])) < tol;
}

// How callers read these: in of one or more is transparent, out of one or less is opaque, and
// anything between is a soft edge. A zero inMid forces full alpha in the keys that test it.
struct ClassicRatios {
    float in, out, mid;
    int inMid;
};

// If no valid segment is found, the ratios stay zero and inMid stays 1. Callers then see out <= 1
// and keep the colour opaque.
ClassicRatios classicRatios(pixeli const& c, fixcoef const* k) {
    float ratio[3] = {0, 0, 0};
    int inMid = 1;
    int t = (k->flags & CF_LIB4) ? getsegment_libcorv4(&c, k) : corvSegmentInt(k, c.r, c.g, c.b);
    if (t >= 0 && t < kSegmentCount) corvRatios(k, t, float(c.r), float(c.g), float(c.b), ratio, &inMid);
    return {ratio[0], ratio[1], ratio[2], inMid};
}


pixelf toPixelf(pixeli const& p) { return {float(p.r), float(p.g), float(p.b), float(p.a)}; }

// Float channel to 16 bits rounded to nearest, for the decisions of the float key.
uint16_t roundTo16(float v) { return corvClamp16(v + 0.5f); }

// Undoes the widening by 257 used in corvproc_8: 200 * 257 = 51400, and 51400 >> 8 is 200 again.
uint16_t narrow8(uint16_t v) { return static_cast<uint16_t>(v >> 8); }

// Whether a run of the classic key has what it reads.
bool classicArraysGiven(void const* key, void const* repl, fixcoef const* k) {
    // The algorithm gets whatever arrays there are, null ones included. Only the classic path
    // insists on a key, and on a replacement unless the background is switched off.
    if (usesAlgorithm(k)) return true;
    return key && (repl || (k->flags & CF_NOBG));
}

}  // namespace

// Tests run from cheapest to dearest: centre box, key ratios, then the foreground's own ratios.
// Each transparent or opaque verdict returns before the mixing arithmetic, whose divisors rely on
// in < 1 < out.
void key_npm_pixel(pixeli const* fg, pixeli const* key, pixeli const* repl, pixeli* out, fixcoef const* k) {
    if (!fg || !out || !k) return;
    if (usesAlgorithm(k)) {
        // The cast is there because the algorithm's interface takes a mutable record, while this
        // function promises a const one.
        if (k->algo) k->algo->pixelproc(fg, key ? key : fg, repl, out, const_cast<fixcoef*>(k));
        return;
    }
    if (!key) key = fg;
    if (classicCentre(key->r, key->g, key->b, k)) {
        *out = {0, 0, 0, 0};
        return;
    }
    ClassicRatios q = classicRatios(*key, k);
    if (q.in >= 1.0f) {
        *out = {0, 0, 0, 0};
        return;
    }
    // Pointer identity decides, not equal colours. A caller with a single source should pass the
    // same pointer twice, otherwise the pixel is classified a second time.
    if (fg != key) {
        // The foreground must equal the truncated centre exactly; the tolerance box applies to the
        // key pixel only.
        if (fg->r == corvTrunc(k->center[0]) && fg->g == corvTrunc(k->center[1]) && fg->b == corvTrunc(k->center[2])) {
            *out = {0, 0, 0, 0};
            return;
        }
        q = classicRatios(*fg, k);
        if (q.in >= 1.0f) {
            *out = {0, 0, 0, 0};
            return;
        }
    }
    if (q.out <= 1.0f) {
        *out = {fg->r, fg->g, fg->b, 65535};
        return;
    }
    // Past the returns above, in is below one and out above it, so the divisor is positive and s
    // lies between 0 and 1.
    float s = (1.0f - q.in) / (q.out - q.in);
    float m = q.mid > 1.0f ? (1.0f - q.in) / (q.mid - q.in) : 1.0f;
    int P[3];
    uint16_t const f[3] = {fg->r, fg->g, fg->b};
    // The result is kept as a signed int because the push can leave the 16-bit range: colour 500,
    // centre 2000 and ratio 1.5 give -250.
    for (int i = 0; i < 3; ++i) P[i] = corvTrunc((float(f[i]) - k->center[i]) * q.out + k->center[i]);
    uint16_t a = q.inMid ? corvClamp16(float(corvTrunc(m * 65535.0f))) : uint16_t(65535);
    if (k->flags & CF_NOBG) {
        *out = {corvClamp16(P[0]), corvClamp16(P[1]), corvClamp16(P[2]), a};
        return;
    }
    // Only soft pixels need the replacement. Without one *out is left unwritten, while transparent
    // and opaque pixels have already been stored.
    if (!repl) return;
    uint16_t const rp[3] = {repl->r, repl->g, repl->b};
    uint16_t q16[3];
    for (int i = 0; i < 3; ++i) {
        int p = P[i] > 0 ? P[i] : 0;
        // With p = 4000, replacement 1000 and s = 0.5 the channel becomes 3000 * 0.5 + 1000 =
        // 2500. The difference is taken in int, so it may be negative.
        q16[i] = corvClamp16(corvTrunc(float(p - int(rp[i])) * s + float(rp[i])));
    }
    *out = {q16[0], q16[1], q16[2], a};
}

// Keys a pixel against itself: the same pointer serves as foreground and key, which skips the
// second classification. The replacement is the background colour held in the record.
void key_npm_procd(pixeli const* p, pixeli* out, fixcoef const* k) {
    if (!p || !out || !k) return;
    if (k->flags & CF_NOBG) {
        // The classic path returns before it reads the replacement in this mode, so passing p
        // there is only a non-null filler for it.
        key_npm_pixel(p, p, p, out, k);
        return;
    }
    pixeli repl = {k->bg_color[0], k->bg_color[1], k->bg_color[2], k->bg_color[3]};
    key_npm_pixel(p, p, &repl, out, k);
}

void key_npm_procd_nm(pixeli const* p, pixeli* out, fixcoef const* k) { key_npm_procd(p, out, k); }

void key_npm3(pixeli const* x, pixeli* out, pixeli* status, fixcoef const* k) {
    if (!x || !out || !status || !k) return;
    if (usesAlgorithm(k)) {
        if (!k->algo) return;
        // Goes through the float form of the algorithm with no replacement, then adds 0.5 so that
        // the results are rounded to nearest rather than cut.
        pixelf xf = toPixelf(*x), result{};
        k->algo->pixelproc(&xf, &xf, nullptr, &result, const_cast<fixcoef*>(k));
        *out = {corvClamp16(result.r + 0.5f), corvClamp16(result.g + 0.5f), corvClamp16(result.b + 0.5f),
                corvClamp16(result.a + 0.5f)};
        status->r = status->g = 0;
        status->b = status->a = out->a;
        return;
    }
    status->r = 0;
    status->b = 0;
    // Starts at zero because the ratios are not computed for a colour at the centre. The test
    // below repeats the centre check first, so the zeros never decide anything.
    ClassicRatios q{};
    if (!classicCentre(x->r, x->g, x->b, k)) q = classicRatios(*x, k);
    if (classicCentre(x->r, x->g, x->b, k) || q.in >= 1.0f) {
        *out = {0, 0, 0, 0};
        status->b = status->a = 0;
        return;
    }
    if (q.out <= 1.0f) {
        *out = {x->r, x->g, x->b, 65535};
        status->b = status->a = 65535;
        return;
    }
    uint16_t const c[3] = {x->r, x->g, x->b};
    uint16_t o[3];
    // The colour is pushed onto the outer shape but not mixed with any background; the caller gets
    // the two ramps in status instead.
    for (int i = 0; i < 3; ++i) o[i] = corvClamp16(float(corvTrunc((float(c[i]) - k->center[i]) * q.out + k->center[i])));
    // Takes the place of the mid > 1 test in key_npm_pixel: in = 0.2 and mid = 0.6 give 0.8 / 0.4
    // = 2, which is cut to 1 and so means full alpha.
    auto unit = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    uint16_t sOut = uint16_t(corvTrunc(unit((1.0f - q.in) / (q.out - q.in)) * 65535.0f));
    uint16_t sMid = uint16_t(corvTrunc(unit((1.0f - q.in) / (q.mid - q.in)) * 65535.0f));
    *out = {o[0], o[1], o[2], sMid};
    // Blue carries the ramp to the outer shape, the one used for colour mixing; alpha carries the
    // ramp to the middle shape, the matte.
    status->b = sOut;
    status->a = sMid;
}

// Classifies without producing a colour. On the classic path green is 65535 only for opaque
// pixels, which tells them from soft pixels whose alpha also reaches 65535.
void key_npm_status(pixeli const* x, pixeli* status, fixcoef const* k) {
    if (!x || !status || !k) return;
    if (usesAlgorithm(k)) {
        if (!k->algo) return;
        pixelf xf = toPixelf(*x), result{};
        k->algo->status_pixelproc(&xf, &xf, nullptr, &result, const_cast<fixcoef*>(k));
        *status = {corvClamp16(result.r + 0.5f), corvClamp16(result.g + 0.5f), corvClamp16(result.b + 0.5f),
                   corvClamp16(result.a + 0.5f)};
        return;
    }
    if (classicCentre(x->r, x->g, x->b, k)) {
        *status = {0, 0, 0, 0};
        return;
    }
    ClassicRatios q = classicRatios(*x, k);
    if (q.in >= 1.0f) {
        *status = {0, 0, 0, 0};
        return;
    }
    if (q.out <= 1.0f) {
        *status = {0, 65535, 65535, 65535};
        return;
    }
    uint16_t b = corvClamp16(float(corvTrunc((1.0f - q.in) / (q.out - q.in) * 65535.0f)));
    uint16_t a = q.mid > 1.0f ? corvClamp16(float(corvTrunc((1.0f - q.in) / (q.mid - q.in) * 65535.0f))) : uint16_t(65535);
    *status = {0, 0, b, a};
}

// Float version of key_npm_pixel. Which case applies is decided on colours rounded to 16 bits,
// while the arithmetic uses the unrounded floats, so detail below one step survives in the output.
void super_key_npm(pixelf const* fg, pixelf const* key, pixelf const* repl, pixelf* out, fixcoef const* k) {
    if (!fg || !out || !k) return;
    if (usesAlgorithm(k)) {
        if (k->algo) k->algo->super_pixelproc(fg, key ? key : fg, repl, out, const_cast<fixcoef*>(k));
        return;
    }
    if (!key) key = fg;
    pixeli key16 = {roundTo16(key->r), roundTo16(key->g), roundTo16(key->b), 0};
    if (classicCentre(key16.r, key16.g, key16.b, k)) {
        *out = {0, 0, 0, 0};
        return;
    }
    ClassicRatios q = classicRatios(key16, k);
    if (q.in >= 1.0f) {
        *out = {0, 0, 0, 0};
        return;
    }
    if (fg != key) {
        pixeli fg16 = {roundTo16(fg->r), roundTo16(fg->g), roundTo16(fg->b), 0};
        if (classicCentre(fg16.r, fg16.g, fg16.b, k)) {
            *out = {0, 0, 0, 0};
            return;
        }
        q = classicRatios(fg16, k);
        if (q.in >= 1.0f) {
            *out = {0, 0, 0, 0};
            return;
        }
    }
    if (q.out <= 1.0f) {
        *out = {fg->r, fg->g, fg->b, 65535.0f};
        return;
    }
    float s = (1.0f - q.in) / (q.out - q.in);
    float const f[3] = {fg->r, fg->g, fg->b};
    float P[3];
    // This push starts from center_used, not from the center that the 16-bit key uses. Nothing is
    // clamped afterwards, so channels below 0 or above 65535 can reach the output.
    for (int i = 0; i < 3; ++i) P[i] = (f[i] - k->center_used[i]) * q.out + k->center_used[i];
    float a = (q.inMid && q.mid > 1.0f) ? (1.0f - q.in) / (q.mid - q.in) * 65535.0f : 65535.0f;
    if (k->flags & CF_NOBG) {
        *out = {P[0], P[1], P[2], a};
        return;
    }
    if (!repl) return;
    float const rp[3] = {repl->r, repl->g, repl->b};
    *out = {rp[0] + s * (P[0] - rp[0]), rp[1] + s * (P[1] - rp[1]), rp[2] + s * (P[2] - rp[2]), a};
}

// ---- Runs --------------------------------------------------------------------------------------

int corvproc(pixeli* fg, pixeli*, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k) {
    // Null arrays pass this test when the count is zero. The record itself is needed in any case.
    if (!k || count < 0 || (count > 0 && (!fg || !out))) return -1;
    if ((k->flags & CF_EXTMASK) && count > 0 && !mask && !k->proc16) return -1;
    // An installed 16-bit routine takes over the whole run, mask included. That is why the mask
    // test above lets a null mask through when one is set.
    if (k->proc16) {
        k->proc16(fg, key, repl, mask, out, count, k);
        return 1;
    }
    if (!classicArraysGiven(key, repl, k)) return -1;
    bool masked = (k->flags & CF_EXTMASK) != 0;
    for (int i = 0; i < count; ++i) {
        // The fallback yields the very pointer passed as foreground, so key_npm_pixel sees one
        // source and classifies it once.
        pixeli const* kp = key ? key + i : fg + i;
        pixeli const* rp = repl ? repl + i : nullptr;
        if (masked) {
            uint16_t w = mask[i].g;
            if (w == 65535) {
                out[i] = {0, 0, 0, 0};
                continue;
            }
            key_npm_pixel(fg + i, kp, rp, out + i, k);
            // The mask scales alpha after keying and leaves the colour alone: a mask of 52428
            // keeps one fifth, so 60000 becomes about 12000.
            out[i].a = uint16_t(corvTrunc(float(out[i].a) * (float(65535 - w) * (1.0f / 65535.0f))));
        } else {
            key_npm_pixel(fg + i, kp, rp, out + i, k);
        }
    }
    return 1;
}

int corvproc_8(pixel_bgr8* fg, pixel_bgr8*, pixel_bgr8* key, pixel_bgr8* repl, pixel_bgr8* mask, pixel_bgr8* out,
               uint8_t* alpha, int count, fixcoef* k) {
    if (!k || count < 0 || (count > 0 && (!fg || !out || !alpha))) return -1;
    // Unlike the 16-bit run, this one demands the mask even when an installed routine will do the
    // work.
    if ((k->flags & CF_EXTMASK) && count > 0 && !mask) return -1;
    if (k->proc8) {
        k->proc8(fg, key, repl, mask, out, alpha, count, k);
        return 1;
    }
    if (!classicArraysGiven(key, repl, k)) return -1;
    auto widen = [](pixel_bgr8 const& p) {
        // Multiplying by 257 maps 0 to 0 and 255 to 65535 exactly. A shift by eight would leave
        // full white at 65280.
        return pixeli{uint16_t(p.r * 257), uint16_t(p.g * 257), uint16_t(p.b * 257), 65535};
    };
    for (int i = 0; i < count; ++i) {
        pixeli f = widen(fg[i]);
        pixeli kk = key ? widen(key[i]) : f;
        pixeli r = repl ? widen(repl[i]) : pixeli{0, 0, 0, 0};
        pixeli o = {0, 0, 0, 0};
        // The same pixel stands for foreground and key when no key array is given.
        key_npm_pixel(&f, key ? &kk : &f, repl ? &r : nullptr, &o, k);
        // The initialiser follows the blue, green, red order of the 8-bit pixel, the reverse of
        // the 16-bit one.
        out[i] = {uint8_t(narrow8(o.b)), uint8_t(narrow8(o.g)), uint8_t(narrow8(o.r))};
        alpha[i] = uint8_t(narrow8(o.a));
        if (k->flags & CF_EXTMASK) {
            uint8_t w = mask[i].g;
            // The mask is applied to the alpha already narrowed to 8 bits. A fully masked pixel
            // ends with alpha 0 but keeps its keyed colour, where corvproc zeroes the colour too.
            alpha[i] = uint8_t(corvTrunc(float(alpha[i]) * (float(255 - w) * (1.0f / 255.0f))));
        }
    }
    return 1;
}

int super_corvproc(pixelf* fg, pixelf*, pixelf* key, pixelf* repl, pixelf* mask, pixelf* out, int count,
                   fixcoef* k) {
    if (!k || count < 0 || (count > 0 && (!fg || !out))) return -1;
    if ((k->flags & CF_EXTMASK) && count > 0 && !mask) return -1;
    if (!classicArraysGiven(key, repl, k)) return -1;
    for (int i = 0; i < count; ++i) {
        super_key_npm(fg + i, key ? key + i : fg + i, repl ? repl + i : nullptr, out + i, k);
        // Alpha stays a float, with no truncation. Fully masked pixels are keyed like the others
        // and keep their colour with alpha 0.
        if (k->flags & CF_EXTMASK) out[i].a = (65535.0f - mask[i].g) * out[i].a * (1.0f / 65535.0f);
    }
    return 1;
}

int corvproc_procd(pixeli* pixels, pixeli* out, int count, fixcoef* k) {
    if (!k || count < 0 || (count > 0 && (!pixels || !out))) return -1;
    for (int i = 0; i < count; ++i) key_npm_procd(pixels + i, out + i, k);
    // Success is 0 here, while the other runs that return a status give 1.
    return 0;
}

int corvproc_procd_nm(pixeli* pixels, pixeli* out, int count, fixcoef* k) {
    if (!k || count < 0 || (count > 0 && (!pixels || !out))) return -1;
    uint32_t flags = k->flags;
    // Replaces all flags, not just the background one, so the mask, algorithm and LIB4 choices are
    // off for this run. The record must not be used by another thread meanwhile, and any return
    // added before the restore would leave it changed.
    k->flags = CF_NOBG;
    if (k->proc16) {
        k->proc16(pixels, pixels, pixels, nullptr, out, count, k);
    } else {
        for (int i = 0; i < count; ++i) key_npm_pixel(pixels + i, pixels + i, pixels + i, out + i, k);
    }
    k->flags = flags;
    return 1;
}

void corvstatproc(pixeli* first, pixeli*, pixeli*, pixeli*, pixeli* status, int count, fixcoef* k) {
    if (!k || !first || !status) return;
    for (int i = 0; i < count; ++i) key_npm_status(first + i, status + i, k);
}

// ---- Composite ---------------------------------------------------------------------------------

namespace {
// Blends in place and leaves alpha as it was. The weights a + 1 and 65536 - a make both ends
// exact: alpha 65535 returns the foreground, alpha 0 the background. They sum to 65537, and 65537
// * 65535 is 4294967295, the largest value that fits the 32-bit sum.
void compositeRun(pixeli* fg, pixeli const* bg, int count) {
    for (int i = 0; i < count; ++i) {
        uint32_t a = fg[i].a;
        fg[i].r = uint16_t(((a + 1) * fg[i].r + (65536u - a) * bg[i].r) >> 16);
        fg[i].g = uint16_t(((a + 1) * fg[i].g + (65536u - a) * bg[i].g) >> 16);
        fg[i].b = uint16_t(((a + 1) * fg[i].b + (65536u - a) * bg[i].b) >> 16);
    }
}
}  // namespace

void corvcompositeLoop_CorvThread::run() { compositeRun(fg, bg, count); }

int corvcomposite(pixeli* fg, pixeli const* bg, int count) {
    if (count < 0 || (count > 0 && (!fg || !bg))) return -1;
    int workers = g_corvRenderThreads < CorvThread::kMaxWorkers ? g_corvRenderThreads : CorvThread::kMaxWorkers;
    // Runs shorter than 100 pixels stay on the calling thread.
    if (count >= 100 && workers > 1) {
        try {
            // This array owns the shares while run holds plain pointers to them, so it has to
            // outlive runShares.
            std::unique_ptr<corvcompositeLoop_CorvThread> shares[CorvThread::kMaxWorkers];
            CorvThread* run[CorvThread::kMaxWorkers];
            for (int i = 0; i < workers; ++i) {
                // All shares are built before any is started. If an allocation throws, fg is still
                // untouched and the fallback blends the whole run once; blending a pixel twice
                // would be wrong, as the result overwrites the foreground.
                shares[i] = std::make_unique<corvcompositeLoop_CorvThread>(i, workers, count);
                shares[i]->fg = shares[i]->getRasterOffset(fg);
                shares[i]->bg = shares[i]->getRasterOffset(const_cast<pixeli*>(bg));
                run[i] = shares[i].get();
            }
            CorvThread::runShares(run, workers);
            return 1;
        } catch (std::exception const&) {
            // No memory for the shares: the calling thread does the whole run.
        }
    }
    compositeRun(fg, bg, count);
    return 1;
}

}  // namespace fxx::corvale
