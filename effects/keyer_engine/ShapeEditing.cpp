// Editing of the three key shapes from sampled colours: grow or dent a shape over a block of
// samples, nudge it around one colour, restore the shape order, start a key from a backing colour
// and the fine-tune sliders. Every edit is mirrored to the RT Plus and RT models the record uses.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// The fine-tune registration shared by every record: the triangle's axes and weights of the
// registered colour and the three shapes' radii there when it was registered.
struct TuneSlot {
    // Set by the first successful `corvale_registtuneaxis` and not cleared afterwards; until then
    // `slide` leaves the radii alone.
    bool registered = false;
    int axes[3] = {0, 0, 0};
    float weights[3] = {0, 0, 0};
    float saved[3][3] = {};  // [shape: inner, middle, outer][axis k]
};
TuneSlot g_tune;

// Returns a pointer into the record, so writes through it change the key directly. Any value other
// than inner or middle selects the outer shape.
float* shapeOf(fixcoef* k, int shape) {
    return shape == kShapeIn ? k->shape_in : (shape == kShapeMid ? k->shape_mid : k->shape_out);
}

using ModelEdit = int (CorvaleBase::*)(pixeli*, int, fixcoef*);

// With both flag bits set both models get the edit, with neither set none does. The models' return
// values are dropped.
void mirror(fixcoef* k, ModelEdit edit, pixeli* s, int n) {
    if (k->flags & CF_RTPLUS) (g_corvRtPlus()->*edit)(s, n, k);
    if (k->flags & CF_RT) (g_corvRt()->*edit)(s, n, k);
}

// The samples a block edit works on: the 3 x 3 luma medians of the block's interior when the
// record asks for them and the block allows, else the block itself.
struct Samples {
    pixeli* p = nullptr;
    int n = 0;
    // Set only when medians were computed; otherwise `p` points at the caller's block, which must
    // not be released here. Copying a `Samples` that owns memory would release it twice, so it is
    // passed by reference.
    pixeli* owned = nullptr;
    ~Samples() { corvRelease(owned); }
};

bool prepareSamples(pixeli* s, int width, int height, fixcoef* k, Samples& out) {
    if (!s || !k || width < 1 || height < 1 || long(width) * height > 0x7fffffffL) return false;
    // The medians lose a one-pixel border: a 5 x 4 block gives 3 x 2 = 6 samples. A block under 3
    // pixels in either direction is used as it is, which is why the n x 1 lists from the backing
    // colour functions are not filtered.
    if ((k->flags & CF_MEDIAN) && width >= 3 && height >= 3) {
        int const w = width - 2, h = height - 2;
        out.owned = static_cast<pixeli*>(corvAlloc(sizeof(pixeli) * size_t(w) * h));
        if (!out.owned) return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A copy is needed because `eval_median_pixel` reorders its input and overwrites
                // `a`, while neighbouring windows still need the original pixels.
                pixeli nine[9];
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 0; dx < 3; ++dx) nine[dy * 3 + dx] = s[size_t(y + dy) * width + x + dx];
                out.owned[size_t(y) * w + x] = eval_median_pixel(nine);
            }
        out.p = out.owned;
        out.n = w * h;
    } else {
        out.p = s;
        out.n = width * height;
    }
    return true;
}

// Grow (grow true) or dent one shape by each sample in turn.
void editShape(pixeli* s, int n, fixcoef* k, int shape, bool grow, bool push) {
    if (!corvEnsureTables()) return;
    float* radii = shapeOf(k, shape);
    for (int i = 0; i < n; ++i) {
        pixeli& p = s[i];
        if (push) {
            double const o[3] = {k->center[0], k->center[1], k->center[2]};
            double const c[3] = {double(p.r), double(p.g), double(p.b)};
            uint16_t v[3];
            // Moves the sample 10 % further from the key centre, so the shape grows a little past
            // the colour itself. With the centre at 10000, 20000 becomes 21000, and 65000 would
            // become 70500 and is held at 65535. The new colour is written back into the sample
            // array, which is the caller's block when no medians were taken.
            for (int j = 0; j < 3; ++j) v[j] = uint16_t(int(std::clamp(o[j] + 1.1 * (c[j] - o[j]), 0.0, 65535.0)));
            p.r = v[0];
            p.g = v[1];
            p.b = v[2];
        }
        int const t = getsegment(&p, k);
        if (t < 0 || t >= kSegmentCount) continue;
        int axes[3] = {g_segtable[t][0], g_segtable[t][1], g_segtable[t][2]};
        float r[3] = {radii[axes[0]], radii[axes[1]], radii[axes[2]]};
        int const side = planeside(r, axes, &p, k);
        // A sample on the plane (side 0) counts for growing and not for denting. Samples on the
        // other side need no change and are skipped.
        if (grow ? side < 0 : side >= 0) continue;
        int cAxes[3];
        float w[3];
        if (getcontrib(&p, cAxes, w, k) < 0) continue;
        if ((grow ? swell_plane(&p, axes, w, r, k) : push_plane(&p, axes, w, r, k)) < 0) continue;
        // `r` is a working copy, and the max or min keeps the edit one-way: if growing turns a
        // radius of 500 into 480, it stays 500. Radii are stored after each sample, so later
        // samples are tested against the shape already changed and their order can affect the
        // result.
        for (int j = 0; j < 3; ++j)
            radii[axes[j]] = grow ? std::max(radii[axes[j]], r[j]) : std::min(radii[axes[j]], r[j]);
    }
}

void blockEdit(pixeli* s, int width, int height, fixcoef* k, int shape, bool grow, ModelEdit edit) {
    Samples samples;
    if (!prepareSamples(s, width, height, k, samples)) return;
    // The models come first because `editShape` may move the samples outward in place; they have
    // to see the colours as sampled.
    mirror(k, edit, samples.p, samples.n);
    editShape(samples.p, samples.n, k, shape, grow, grow && shape == kShapeOut);
}

using ModelStep = int (CorvaleBase::*)(pixeli*, int, fixcoef*);

void smallStep(pixeli colour, fixcoef* k, float amount, int shape, double factor, ModelStep step) {
    if (!k || !std::isfinite(amount)) return;
    // The models take the step before `getcontrib` is tried, so they change even if the colour
    // yields no weights. They are not given `amount`.
    mirror(k, step, &colour, 1);
    int axes[3];
    float w[3];
    if (getcontrib(&colour, axes, w, k) < 0) return;
    float* radii = shapeOf(k, shape);
    float const s = amount * float(factor);
    // Each radius is scaled by its axis's share in the colour: amount 1, factor 0.07 and weight
    // 0.5 turn 1000 into 1035. The order of the three shapes is not restored here; that is left to
    // `remove_inconsistence`.
    for (int j = 0; j < 3; ++j) radii[axes[j]] *= 1.0f + w[j] * s;
}

void fill(float* radii, float v) { std::fill(radii, radii + kAxisCount, v); }

// Starts with a minimal inner shape and very large middle and outer ones, so that the callers can
// dent the outer shape inwards and then pull the middle one down to it.
void startKey(pixeli* backing, fixcoef* k) {
    k->center[0] = backing->r;
    k->center[1] = backing->g;
    k->center[2] = backing->b;
    fill(k->shape_in, 1.0f);
    fill(k->shape_mid, 130560.0f);
    fill(k->shape_out, 130560.0f);
}

void slide(fixcoef* k, int apply, float value, int shape, void (CorvaleBase::*modify)(float, fixcoef*)) {
    if (!k) return;
    // The models receive the value even when `apply` is not 1 or no colour is registered; those
    // checks guard only the shape radii.
    if (k->flags & CF_RTPLUS) (g_corvRtPlus()->*modify)(value, k);
    if (k->flags & CF_RT) (g_corvRt()->*modify)(value, k);
    // Nothing registered yet: the sliders have no axes to move.
    if (apply != 1 || !g_tune.registered || !std::isfinite(value)) return;
    // The neutral position is 0.5. With weight 0.4 and a saved radius of 20000, 0.75 gives 20000 +
    // 13107 = 33107, while 0 gives a negative result that is raised to 1. Working from the saved
    // radius instead of the current one keeps repeated slider moves from adding up.
    float const delta = (value - 0.5f) * 2.0f * 65535.0f;
    float* radii = shapeOf(k, shape);
    for (int j = 0; j < 3; ++j)
        radii[g_tune.axes[j]] = std::max(g_tune.weights[j] * delta + g_tune.saved[shape][j], 1.0f);
    // Moving the inner shape pushes the other two outwards if needed. For the other sliders the
    // middle shape decides, so the outer radius cannot end below it.
    remove_inconsistence(shape == kShapeIn ? 0 : 1, k);
}

}  // namespace

// Needs nine pixels and changes them: `a` receives the luma and the array is reordered. The result
// is one of the input pixels, not an average, with luma in its `a`.
pixeli eval_median_pixel(pixeli* p) {
    static constexpr int kNet[20][2] = {{0, 3}, {1, 4}, {2, 5}, {0, 1}, {0, 2}, {4, 5}, {3, 5}, {6, 1}, {2, 3}, {6, 2},
                                        {6, 4}, {3, 4}, {1, 4}, {7, 1}, {2, 3}, {7, 2}, {1, 3}, {1, 2}, {8, 2}, {8, 1}};
    if (!p) return {0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        double const y = 0.299 * p[i].r + 0.5864 * p[i].g + 0.1146 * p[i].b;
        p[i].a = uint16_t(std::clamp(int(y), 0, 65535));
    }
    // The exchanges repeatedly push the smallest and largest of the remaining values aside while
    // bringing in pixels 6, 7 and 8. That leaves the median at index 1 without sorting the rest.
    for (auto const& e : kNet)
        if (p[e[0]].a > p[e[1]].a) std::swap(p[e[0]], p[e[1]]);
    return p[1];
}

pixelf eval_median_pixelf(pixelf* p) {
    static constexpr int kNet[20][2] = {{0, 3}, {1, 4}, {2, 5}, {0, 1}, {0, 2}, {4, 5}, {3, 5}, {6, 1}, {2, 3}, {6, 2},
                                        {6, 4}, {3, 4}, {1, 4}, {7, 1}, {2, 3}, {7, 2}, {1, 3}, {1, 2}, {8, 2}, {8, 1}};
    if (!p) return {0, 0, 0, 0};
    // The luma is neither truncated nor clamped here, so values outside the nominal range still
    // compare correctly.
    for (int i = 0; i < 9; ++i) p[i].a = 0.299f * p[i].r + 0.5864f * p[i].g + 0.1146f * p[i].b;
    for (auto const& e : kNet)
        if (p[e[0]].a > p[e[1]].a) std::swap(p[e[0]], p[e[1]]);
    return p[1];
}

// These six pair a shape and a direction with the matching model edit. The samples are read as `w`
// x `h` rows without padding between them.
void jut_in(pixeli* s, int w, int h, fixcoef* k) { blockEdit(s, w, h, k, kShapeIn, true, &CorvaleBase::cleanBGColor); }
void jut_mid(pixeli* s, int w, int h, fixcoef* k) { blockEdit(s, w, h, k, kShapeMid, true, &CorvaleBase::makeFGTrans); }
void jut_out(pixeli* s, int w, int h, fixcoef* k) { blockEdit(s, w, h, k, kShapeOut, true, &CorvaleBase::spillSponge); }
void dnt_in(pixeli* s, int w, int h, fixcoef* k) { blockEdit(s, w, h, k, kShapeIn, false, &CorvaleBase::restoreDetail); }
void dnt_mid(pixeli* s, int w, int h, fixcoef* k) { blockEdit(s, w, h, k, kShapeMid, false, &CorvaleBase::matteSponge); }
void dnt_out(pixeli* s, int w, int h, fixcoef* k) { blockEdit(s, w, h, k, kShapeOut, false, &CorvaleBase::cleanFGColor); }

void ljut_in(pixeli c, fixcoef* k, float amount) { smallStep(c, k, amount, kShapeIn, 0.07, &CorvaleBase::detailMinus); }
void ljut_mid(pixeli c, fixcoef* k, float amount) { smallStep(c, k, amount, kShapeMid, 0.07, &CorvaleBase::matteMinus); }
void ljut_out(pixeli c, fixcoef* k, float amount) { smallStep(c, k, amount, kShapeOut, 0.07, &CorvaleBase::spillMinus); }
// The shrink factor nearly undoes one growth step: at amount 1 and weight 1, 1.07 x 0.9346 is
// about 1.00002.
void ldnt_in(pixeli c, fixcoef* k, float amount) { smallStep(c, k, amount, kShapeIn, -0.0654, &CorvaleBase::detailPlus); }
void ldnt_mid(pixeli c, fixcoef* k, float amount) { smallStep(c, k, amount, kShapeMid, -0.0654, &CorvaleBase::mattePlus); }
void ldnt_out(pixeli c, fixcoef* k, float amount) { smallStep(c, k, amount, kShapeOut, -0.0654, &CorvaleBase::spillPlus); }

// Enforces inner <= middle <= outer on each axis; `rule` names the shape that is kept: 0 inner, 1
// middle, 2 outer. Radii of 50, 30 and 20 become all 50, all 30 or all 20 respectively. In rules 0
// and 2 the second line relies on the middle value just updated, so the two cannot be swapped.
void remove_inconsistence(int rule, fixcoef* k) {
    if (!k) return;
    for (int i = 0; i < kAxisCount; ++i) {
        float& in = k->shape_in[i];
        float& mid = k->shape_mid[i];
        float& out = k->shape_out[i];
        switch (rule) {
            case 0:
                mid = std::max(mid, in);
                out = std::max(out, mid);
                break;
            case 1:
                in = std::min(in, mid);
                out = std::max(out, mid);
                break;
            case 2:
                mid = std::min(mid, out);
                in = std::min(in, mid);
                break;
            default: return;
        }
    }
}

void corvale_select_bg(pixeli* backing, fixcoef* k) {
    if (!backing || !k) return;
    pixeli colour = *backing;
    startKey(&colour, k);
    pixeli* list = nullptr;
    int const n = generate_fakefg(&list, k);
    if (n > 0) {
        dnt_out(list, n, 1, k);
    } else {
        fill(k->shape_mid, 32640.0f);
        fill(k->shape_out, 32640.0f);
    }
    corvRelease(list);
    // Only the outer shape was dented, so the middle one is still at its starting size; rule 2
    // brings it down to the outer radii.
    remove_inconsistence(2, k);
    mirror(k, &CorvaleBase::selectBGColor, &colour, 1);
}

void corvale_select_bg_chromascreen(pixeli* backing, fixcoef* k) {
    if (!backing || !k) return;
    startKey(backing, k);
    pixeli* list = nullptr;
    // Unlike `corvale_select_bg`, there is no fallback size: with an empty list the middle and
    // outer shapes keep the radii from `startKey`.
    int const n = generate_fakefg2(&list, k, 0.1f);
    if (n > 0) dnt_out(list, n, 1, k);
    corvRelease(list);
    remove_inconsistence(2, k);
}

// Moves the centre but leaves the radii, so the shapes shift with it. The planes follow at the
// next `corvcoef_begin`, which copies `center` into `center_used`.
void setcentercolor(pixeli* colour, fixcoef* k) {
    if (!colour || !k) return;
    k->center[0] = colour->r;
    k->center[1] = colour->g;
    k->center[2] = colour->b;
}

void makesmallestshape(fixcoef* k) {
    if (!k) return;
    fill(k->shape_in, 1.0f);
    fill(k->shape_mid, 1.0f);
    fill(k->shape_out, 1.0f);
}

void makesphereshape(long radius, int shape, fixcoef* k) {
    if (!k) return;
    fill(shape == 0 ? k->shape_in : (shape == 1 ? k->shape_mid : k->shape_out), float(radius));
}

int corvale_registtuneaxis(pixeli colour, fixcoef* k) {
    if (!k) return -1;
    if (k->flags & CF_RTPLUS) g_corvRtPlus()->registerTuneColor(colour, k);
    if (k->flags & CF_RT) g_corvRt()->registerTuneColor(colour, k);
    int axes[3];
    float w[3];
    // On failure the models have already registered the colour, but `g_tune` keeps its previous
    // registration because the new slot is stored only once complete.
    if (getcontrib(&colour, axes, w, k) < 0) return -1;
    TuneSlot slot;
    slot.registered = true;
    for (int j = 0; j < 3; ++j) {
        slot.axes[j] = axes[j];
        slot.weights[j] = w[j];
        slot.saved[kShapeIn][j] = k->shape_in[axes[j]];
        slot.saved[kShapeMid][j] = k->shape_mid[axes[j]];
        slot.saved[kShapeOut][j] = k->shape_out[axes[j]];
    }
    g_tune = slot;
    return 1;
}

// The three sliders differ only in the shape they move and the model function they call: outer
// here, then middle, then inner.
void corvale_modify_color(fixcoef* k, int apply, float value) { slide(k, apply, value, kShapeOut, &CorvaleBase::modify_col); }
void corvale_modify_high(fixcoef* k, int apply, float value) { slide(k, apply, value, kShapeMid, &CorvaleBase::modify_key); }
void corvale_modify_low(fixcoef* k, int apply, float value) { slide(k, apply, value, kShapeIn, &CorvaleBase::modify_base); }

}  // namespace fxx::corvale
