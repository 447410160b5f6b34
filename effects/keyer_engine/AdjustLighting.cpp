// Adjust Lighting: a coarse grid of backing samples, filled across the foreground from its backing
// neighbours, gives the simulated background (how the backing is lit); the simulated foreground
// adds the difference between the ideal backing and that light to the pixels of the backing's hue.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// Pixels by which the outermost grid samples are moved in from the frame's edges. The setter keeps
// it within 0 to 10, and the value is shared by all renders.
int g_outerGridBoundary = 5;

// Both the capacity per axis and the row stride of the grid: cells are addressed as row * kGridMax
// + column even when fewer samples are in use.
constexpr int kGridMax = 100;

// Colours are 16-bit means of the picture around the sample. Alpha is 65535 for a sampled cell and
// 0 for one filled from its neighbours.
struct Cell {
    uint16_t r, g, b, a;
    int32_t state;       // 0 backing sample, 2 foreground still to fill, 1 filled
    int32_t neighbours;  // 8-neighbours in state 0
};

// What the row synthesis needs: the grid, its spacing and the backing.
struct Lighting {
    // Borrows the grid, which has to outlive the synthesis. sx and sy are the pixels between
    // samples; isx and isy are their reciprocals, infinite where a spacing is 0, so positions must
    // go through gridPos.
    Cell const* grid;
    int m;
    float sx, sy, isx, isy;
    int centre[3];
};

// ch is the colour's distance from grey, limited to 1; h is its hue in turns, about -0.5 to 0.5.
struct Chroma {
    float ch, h;
};

// Projects the colour onto the plane across the grey axis, then scales the angle from radians to
// turns. Pure green gives u = 0.707 and v = -0.707, so ch = 1 and h = 0.375; pure blue gives h =
// 0.125. A grey has u = v = 0 and yields 0 for both.
Chroma chromaOf(float r, float g, float b) {
    float const u = (g + b - 2.0f * r) * 0.70710677f;
    float const v = (b - g) * 0.70710677f;
    float const ch = float(std::min(1.0, std::sqrt(double(u * u + v * v))));
    return {ch, std::atan2(u, v) * 0.15915963f};
}

// Grid position of a pixel coordinate; 0 on an axis whose spacing is 0 (a frame one pixel wide
// or high), where the grid has no extent.
inline float gridPos(int x, float spacing, float inverse) { return spacing > 0.0f ? float(x) * inverse : 0.0f; }

// Blends the four surrounding grid samples bilinearly. With samples 10 pixels apart, x = 25 lies
// at 2.5 and takes half of column 2 and half of column 3. Border samples count as lying on the
// frame's edge, although they were taken slightly inside it.
void lightAt(Lighting const& L, int x, int y, int S[3]) {
    float const gx = gridPos(x, L.sx, L.isx), gy = gridPos(y, L.sy, L.isy);
    int ix = int(std::floor(gx)), iy = int(std::floor(gy));
    float const fx = gx - float(ix), fy = gy - float(iy);
    int const last = L.m - 1;
    auto clampI = [last](int i) { return std::clamp(i, 0, last); };
    // At the last column or row the next index would be m, one past the samples in use; clamping
    // makes both neighbours the last one.
    int const x0 = clampI(ix), x1 = clampI(ix + 1), y0 = clampI(iy), y1 = clampI(iy + 1);
    Cell const& c00 = L.grid[y0 * kGridMax + x0];
    Cell const& c10 = L.grid[y0 * kGridMax + x1];
    Cell const& c01 = L.grid[y1 * kGridMax + x0];
    Cell const& c11 = L.grid[y1 * kGridMax + x1];
    float const w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    S[0] = corvTrunc(w00 * c00.r + w10 * c10.r + w01 * c01.r + w11 * c11.r);
    S[1] = corvTrunc(w00 * c00.g + w10 * c10.g + w01 * c01.g + w11 * c11.g);
    S[2] = corvTrunc(w00 * c00.b + w10 * c10.b + w01 * c01.b + w11 * c11.b);
}

// The ideal backing in 16-bit units, its hue hb, and the scale s and offset o that turn a pixel's
// chroma into a difference from the backing's.
struct BackingTerms {
    int c[3];
    float hb, s, o;
};

BackingTerms backingTerms(int const centre[3]) {
    BackingTerms t;
    for (int i = 0; i < 3; ++i) t.c[i] = centre[i];
    Chroma const b = chromaOf(centre[0] / 65535.0f, centre[1] / 65535.0f, centre[2] / 65535.0f);
    t.hb = b.h;
    // A coloured backing compares chroma as a ratio: at 0.5, s = 2 and o = 1, so a pixel of chroma
    // 0.25 differs by -0.5. Near grey that ratio would blow up, so the plain difference is taken
    // instead.
    if (b.ch >= 0.05f) {
        t.s = 1.0f / b.ch;
        t.o = 1.0f;
    } else {
        t.s = 1.0f;
        t.o = b.ch;
    }
    return t;
}

float pixelWeight(BackingTerms const& t, pixeli const& p) {
    Chroma c = chromaOf(p.r / 65535.0f, p.g / 65535.0f, p.b / 65535.0f);
    float h = c.h;
    // Hue is circular, so the difference is taken the short way round. A pixel at 0.45 against a
    // backing at -0.45 becomes -0.55, a distance of 0.1 rather than 0.9.
    if (h - t.hb > 0.5f)
        h -= 1.0f;
    else if (t.hb - h > 0.5f)
        h += 1.0f;
    // A sixth of a turn counts as 1. The weight reaches 0 at a distance of 5/6, so a hue about 50
    // degrees away is left alone whatever its chroma.
    float const dh = 6.0f * h - 6.0f * t.hb, dc = std::min(1.0f, c.ch) * t.s - t.o;
    return adjustLightingWeight(std::sqrt(dh * dh + dc * dc));
}

// Adds the weighted gap between ideal backing and local light. With an ideal of 40000, light of
// 36000 and w = 0.5, a channel at 30000 becomes 32000. The limits come before the conversion
// because an out-of-range float has no defined 16-bit value.
void shift(pixeli const& p, int const S[3], BackingTerms const& t, float w, pixeli& o) {
    auto ch = [](float v) { return uint16_t(v <= 0.0f ? 0 : (v >= 65535.0f ? 65535 : int(v))); };
    o.r = ch(w * float(t.c[0] - S[0]) + float(p.r));
    o.g = ch(w * float(t.c[1] - S[1]) + float(p.g));
    o.b = ch(float(t.c[2] - S[2]) * w + float(p.b));
    o.a = 65535;
}

// Rows [y0, y1) of the frame.
void synthesiseRows(Lighting const& L, pixeli const* in, pixeli* out, int width, int y0, int y1, int mode) {
    BackingTerms const t = backingTerms(L.centre);
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t const i = size_t(y) * width + x;
            // Copied by value, and no other input pixel is read, so in and out may be the same
            // buffer.
            pixeli const p = in[i];
            int S[3];
            if (mode == 1) {
                lightAt(L, x, y, S);
                out[i] = {uint16_t(std::clamp(S[0], 0, 65535)), uint16_t(std::clamp(S[1], 0, 65535)),
                          uint16_t(std::clamp(S[2], 0, 65535)), 65535};
                continue;
            }
            float const w = pixelWeight(t, p);
            // The weight is clamped, so it is exactly 0 for distant hues. Shifting would return
            // the same colour; leaving early saves the interpolation.
            if (w == 0.0f) {
                out[i] = {p.r, p.g, p.b, 65535};
                continue;
            }
            lightAt(L, x, y, S);
            shift(p, S, t, w, out[i]);
        }
    }
}

// One share of the rows. It owns none of its pointers, and they must be set before the share is
// run.
class phase_calculateGenerateSimulatedForeground_CorvThread : public CorvThread {
public:
    using CorvThread::CorvThread;
    void run() override { synthesiseRows(*lighting, in, out, width, start, start + count, mode); }
    Lighting const* lighting = nullptr;
    pixeli const* in = nullptr;
    pixeli* out = nullptr;
    int mode = 0;
};

// Fills one foreground cell per pass, starting with those touching the most backing samples, so
// the light grows inward from the backing. The caller makes sure of at least one backing cell; the
// grid being connected, the chosen cell then always has a known neighbour.
void fillGrid(Cell* grid, int m) {
    auto at = [grid](int k, int l) -> Cell& { return grid[k * kGridMax + l]; };
    auto forNeighbours = [m](int k, int l, auto fn) {
        for (int dk = -1; dk <= 1; ++dk)
            for (int dl = -1; dl <= 1; ++dl) {
                if (!dk && !dl) continue;
                int const kk = k + dk, ll = l + dl;
                if (kk < 0 || ll < 0 || kk >= m || ll >= m) continue;
                fn(kk, ll, dk != 0 && dl != 0);
            }
    };
    // Counted once: filling turns state 2 into 1 and never makes or removes a 0, so the counts
    // stay valid through the passes.
    for (int k = 0; k < m; ++k)
        for (int l = 0; l < m; ++l) {
            int n = 0;
            forNeighbours(k, l, [&](int kk, int ll, bool) { n += at(kk, ll).state == 0; });
            at(k, l).neighbours = n;
        }
    for (;;) {
        int bestK = -1, bestL = -1, bestN = -1, bestKnown = -1;
        for (int k = 0; k < m; ++k)
            for (int l = 0; l < m; ++l) {
                Cell const& c = at(k, l);
                if (c.state != 2) continue;
                int known = c.neighbours;
                forNeighbours(k, l, [&](int kk, int ll, bool) { known += at(kk, ll).state == 1; });
                // Backing samples rank first and already filled neighbours only break ties. The
                // strict comparisons leave any remaining tie to the first cell in row order, which
                // keeps the result repeatable.
                if (c.neighbours > bestN || (c.neighbours == bestN && known > bestKnown)) {
                    bestK = k;
                    bestL = l;
                    bestN = c.neighbours;
                    bestKnown = known;
                }
            }
        if (bestK < 0) return;
        float sum[3] = {0, 0, 0}, weight = 0;
        forNeighbours(bestK, bestL, [&](int kk, int ll, bool diagonal) {
            Cell const& c = at(kk, ll);
            if (c.state == 2) return;
            // Weighs by inverse distance, 1 / sqrt(2) on the diagonal. A side neighbour of 100 and
            // a diagonal one of 200 give 241.4 / 1.707 = 141.
            float const w = diagonal ? 0.70710677f : 1.0f;
            sum[0] += w * c.r;
            sum[1] += w * c.g;
            sum[2] += w * c.b;
            weight += w;
        });
        Cell& c = at(bestK, bestL);
        if (weight > 0.0f) {
            c.r = uint16_t(std::clamp(corvTrunc(sum[0] / weight), 0, 65535));
            c.g = uint16_t(std::clamp(corvTrunc(sum[1] / weight), 0, 65535));
            c.b = uint16_t(std::clamp(corvTrunc(sum[2] / weight), 0, 65535));
        }
        c.a = 0;
        // From here on the cell serves as a source for its own neighbours in later passes.
        c.state = 1;
    }
}


void floatEntry(pixelf* in, pixelf* out, int width, int height, fixcoef* k, pixeli* grid, float maxval, int mode) {
    // Written as a negated comparison so that a NaN maxval is rejected too.
    if (!corvValidImage(in, width, height) || !out || !k || !(maxval > 0.0f) || !std::isfinite(maxval)) return;
    size_t const N = size_t(width) * height;
    pixeli* a = static_cast<pixeli*>(corvAlloc(sizeof(pixeli) * N));
    pixeli* b = static_cast<pixeli*>(corvAlloc(sizeof(pixeli) * N));
    if (a && b) {
        float const s = 65535.0f / maxval;
        auto to16 = [s](float v) {
            float const x = v * s;
            // Sends NaN and negatives to 0 and truncates the rest: with maxval 1, 0.5 becomes
            // 32767. Values above maxval are lost, so even untouched pixels come back limited and
            // in 16-bit steps.
            return uint16_t(!(x > 0.0f) ? 0 : (x >= 65535.0f ? 65535 : int(x)));
        };
        for (size_t i = 0; i < N; ++i) a[i] = {to16(in[i].r), to16(in[i].g), to16(in[i].b), to16(in[i].a)};
        generateAdjustLightingSimulated(a, b, width, height, k->adjust_grid, k->adjust_strength, k, grid, mode);
        float const back = maxval / 65535.0f;
        for (size_t i = 0; i < N; ++i)
            out[i] = {float(b[i].r) * back, float(b[i].g) * back, float(b[i].b) * back, float(b[i].a) * back};
    }
    corvRelease(a);
    corvRelease(b);
}

}  // namespace

// Full weight up to a distance of 1/6, none from 5/6 on, and a straight line between: 0.5 gives 1
// - (0.75 - 0.25) = 0.5.
float adjustLightingWeight(float d) {
    float const a = std::max(0.0f, 1.5f * std::min(1.0f, d) - 0.25f);
    return 1.0f - std::min(1.0f, a);
}

void setCorvaleAdjustLightingOuterGridBoundry(int v) { g_outerGridBoundary = std::max(0, std::min(v, 10)); }
int getCorvaleAdjustLightingOuterGridBoundry() { return g_outerGridBoundary; }

void generateAdjustLightingSimulated(pixeli* in, pixeli* out, int width, int height, int n, int strength, fixcoef* k,
                                     pixeli* gridOut, int mode) {
    if (!corvValidImage(in, width, height) || !k) return;
    size_t const N = size_t(width) * height;
    // Done before anything else can return, so a grid size of 0 or a picture without backing
    // leaves the input in out.
    if (out && out != in) std::memmove(static_cast<void*>(out), in, sizeof(pixeli) * N);
    if (n <= 0) return;
    // Samples per axis: 10 gives 11. As n is at least 1 here, m is at least 2 and the divisions by
    // m - 1 are sound; n = 99 gives 100, the most the grid can hold.
    int const m = n < 100 ? n + 1 : 99;
    float const sx = float(width - 1) / float(m - 1), sy = float(height - 1) / float(m - 1);

    // The lenient key that tells backing samples from foreground ones.
    std::unique_ptr<fixcoef> lk(new fixcoef());
    init_KEYp(lk.get());
    lk->flags |= CF_NOBG;
    for (int i = 0; i < 3; ++i) lk->center[i] = float(corvTrunc(k->center[i]));
    std::fill(lk->shape_in, lk->shape_in + kAxisCount, float(strength));
    std::fill(lk->shape_mid, lk->shape_mid + kAxisCount, 130560.0f);
    std::fill(lk->shape_out, lk->shape_out + kAxisCount, 130560.0f);
    pixeli* list = nullptr;
    int const count = generate_fakefg(&list, lk.get());
    if (count > 0) {
        dnt_out(list, count, 1, lk.get());
    } else {
        std::fill(lk->shape_mid, lk->shape_mid + kAxisCount, 32640.0f);
        std::fill(lk->shape_out, lk->shape_out + kAxisCount, 32640.0f);
    }
    corvRelease(list);
    // Restores in <= mid <= out on each axis. mid has to be limited first, since in is then
    // limited against the result: with mid and out at 32640, an inner value of 50000 drops to
    // 32640.
    for (int i = 0; i < kAxisCount; ++i) {
        lk->shape_mid[i] = std::min(lk->shape_mid[i], lk->shape_out[i]);
        lk->shape_in[i] = std::min(lk->shape_in[i], lk->shape_mid[i]);
    }
    pixeli backing = {corvClamp16(lk->center[0]), corvClamp16(lk->center[1]), corvClamp16(lk->center[2]), 0};
    histogram_proc(&backing, in, width, height, lk.get(), false, 0.0f, 0.0f, 1.0f, 1.0f, true, false, false, true);
    corvcoef_begin(lk.get());

    std::vector<Cell> grid(size_t(kGridMax) * kGridMax, Cell{0, 0, 0, 0, 0, 0});
    int const B = g_outerGridBoundary;
    bool anyBacking = false;
    for (int gk = 0; gk < m; ++gk) {
        // With a height of 101, 11 samples and a boundary of 5, the rows are 5, 10, 20 and so on
        // to 90, then 95.
        int y = corvTrunc(float(gk) * sy);
        if (gk == 0) y += B;
        if (gk == m - 1) y -= B;
        for (int gl = 0; gl < m; ++gl) {
            int x = corvTrunc(float(gl) * sx);
            if (gl == 0) x += B;
            if (gl == m - 1) x -= B;
            double sum[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // The clamp repeats edge pixels in the 3 x 3 mean. It also catches centres the
                    // boundary has pushed outside a small frame: at height 3, row 5 reads row 2.
                    pixeli const& p = in[size_t(std::clamp(y + dy, 0, height - 1)) * width + std::clamp(x + dx, 0, width - 1)];
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                }
            uint16_t c[3];
            for (int i = 0; i < 3; ++i) {
                double const mean = sum[i] / 9.0;
                c[i] = uint16_t(mean >= 65535.0 ? 65535 : (mean <= 0.0 ? 0 : int(mean)));
            }
            pixeli sample = {c[0], c[1], c[2], 65535}, keyed = {0, 0, 0, 0};
            if (lk->proc16)
                lk->proc16(&sample, &sample, nullptr, nullptr, &keyed, 1, lk.get());
            else
                corvproc(&sample, nullptr, &sample, nullptr, nullptr, &keyed, 1, lk.get());
            Cell& cell = grid[size_t(gk) * kGridMax + gl];
            // A keyed alpha under about 0.3 of full scale counts as backing; anything more opaque
            // is foreground and has its colour replaced by the fill.
            cell = {c[0], c[1], c[2], 65535, keyed.a < 19661 ? 0 : 2, 0};
            anyBacking |= cell.state == 0;
        }
    }
    // Comes before the returns below, so every corvcoef_begin is matched.
    corvcoef_finish(lk.get());
    if (!anyBacking) return;
    fillGrid(grid.data(), m);

    if (!out) {
        if (gridOut)
            for (int gl = 0; gl < m; ++gl)
                for (int gk = 0; gk < m; ++gk) {
                    Cell const& c = grid[size_t(gk) * kGridMax + gl];
                    // Packed with stride m and transposed against the internal grid: row 2, column
                    // 3 of 11 goes to index 3 * 11 + 2 = 35. The caller's buffer needs m * m
                    // pixels, and it is written only when out is null.
                    gridOut[gl * m + gk] = {c.r, c.g, c.b, c.a};
                }
        return;
    }
    Lighting L{grid.data(), m, sx, sy, 1.0f / sx, 1.0f / sy, {}};
    for (int i = 0; i < 3; ++i) L.centre[i] = corvClamp16(float(corvTrunc(k->center[i])));
    int const T = std::clamp(g_corvRenderThreads, 1, CorvThread::kMaxWorkers);
    if (width >= 10 && height >= 10 && T > 1) {
        std::vector<std::unique_ptr<phase_calculateGenerateSimulatedForeground_CorvThread>> shares;
        std::vector<CorvThread*> list2;
        // The shares hold pointers to L and to the picture, while list2 borrows the workers that
        // the other vector owns; all of them have to live until runShares is done.
        for (int i = 0; i < T; ++i) {
            auto w = std::make_unique<phase_calculateGenerateSimulatedForeground_CorvThread>(i, T, width, height, true);
            w->lighting = &L;
            w->in = in;
            w->out = out;
            w->mode = mode;
            list2.push_back(w.get());
            shares.push_back(std::move(w));
        }
        CorvThread::runShares(list2.data(), T);
    } else {
        synthesiseRows(L, in, out, width, 0, height, mode);
    }
}

void generateAdjustLightingSimulatedFG(pixeli* in, pixeli* out, int width, int height, fixcoef* k, pixeli* grid) {
    if (!k) return;
    generateAdjustLightingSimulated(in, out, width, height, k->adjust_grid, k->adjust_strength, k, grid, 0);
}

void generateAdjustLightingSimulatedBG(pixeli* in, pixeli* out, int width, int height, fixcoef* k, pixeli* grid) {
    if (!k) return;
    generateAdjustLightingSimulated(in, out, width, height, k->adjust_grid, k->adjust_strength, k, grid, 1);
}

void generateAdjustLightingSimulatedFG_Float(pixelf* in, pixelf* out, int width, int height, fixcoef* k, pixeli* grid,
                                             float maxval) {
    floatEntry(in, out, width, height, k, grid, maxval, 0);
}

void generateAdjustLightingSimulatedBG_Float(pixelf* in, pixelf* out, int width, int height, fixcoef* k, pixeli* grid,
                                             float maxval) {
    floatEntry(in, out, width, height, k, grid, maxval, 1);
}

// Takes the light from the plate's pixel at the same place instead of an interpolated grid, so no
// key or fill is needed. r, g and b are the ideal backing on the 16-bit scale.
void generateDiffKeyBasedAdjustLightingSimulatedFG(pixeli* in, pixeli* plate, pixeli* out, int width, int height,
                                                   float r, float g, float b) {
    if (!corvValidImage(in, width, height) || !plate || !out) return;
    int const centre[3] = {corvClamp16(float(corvTrunc(r))), corvClamp16(float(corvTrunc(g))),
                           corvClamp16(float(corvTrunc(b)))};
    BackingTerms const t = backingTerms(centre);
    size_t const N = size_t(width) * height;
    for (size_t i = 0; i < N; ++i) {
        pixeli const p = in[i];
        float const w = pixelWeight(t, p);
        if (w == 0.0f) {
            out[i] = {p.r, p.g, p.b, 65535};
            continue;
        }
        int const S[3] = {plate[i].r, plate[i].g, plate[i].b};
        shift(p, S, t, w, out[i]);
    }
}

}  // namespace fxx::corvale
