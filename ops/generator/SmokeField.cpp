#include "ops/generator/SmokeField.h"

#include <CL/cl.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "framework/Filter.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "image/ResourceManager.h"
#include "imaging/MersenneRandom.h"
#include "imaging/PerlinNoise.h"
#include "ops/composite/compositeRows.h"

namespace fxx::smoke {

// ---- the sprite library ----

std::vector<std::string> spriteFiles(std::vector<std::string> const& entries) {
    std::vector<std::string> files;
    for (std::string const& name : entries) {
        std::size_t const dot = name.rfind('.');
        if (dot != std::string::npos && name.compare(dot + 1, std::string::npos, "png") == 0) files.push_back(name);
    }
    std::sort(files.begin(), files.end());  // byte order
    return files;
}

std::string displayName(std::string const& file) {
    std::size_t i = 0;
    while (i < file.size() && file[i] >= '0' && file[i] <= '9') ++i;
    while (i < file.size() && file[i] == ' ') ++i;
    std::string const rest = file.substr(i);
    return rest.size() > 4 ? rest.substr(0, rest.size() - 4) : std::string();
}

std::vector<std::string> listSprites(ResourceManager const* resources) {
    if (!resources) return {};
    std::string const folder = resources->buildPath(String(kSpriteFolder)).c_str();
    std::vector<std::string> entries;
    try {
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            entries.push_back(entry.path().filename().string());
    } catch (std::filesystem::filesystem_error const&) {
        // What was read before the error stands.
    }
    return spriteFiles(entries);
}

StringList spriteNames(ResourceManager const* resources) {
    StringList names;
    for (std::string const& file : listSprites(resources)) names.push_back(String(displayName(file).c_str()));
    return names;
}

boost::intrusive_ptr<Image> loadSprite(ResourceManager const* resources, int index) {
    std::vector<std::string> const files = listSprites(resources);
    if (index < 0 || std::size_t(index) >= files.size()) return nullptr;
    String const path = resources->buildPath(String(kSpriteFolder) + String(files[std::size_t(index)].c_str()));
    return resources->loadImage(path, Size{512, 512}, Image::ChannelMask(0));
}

// ---- the particle field ----

std::vector<SpriteInfo> place(Field const& f) {
    std::vector<SpriteInfo> records;
    int const count = particleCount(f.density);
    float const W = float(f.frame.width), H = float(f.frame.height);
    float const w = float(f.sprite.width), h = float(f.sprite.height);
    if (count <= 0 || W <= 0.0f || H <= 0.0f || w <= 0.0f || h <= 0.0f) return records;

    MersenneRandom random(std::uint32_t(f.seed));
    PerlinNoise const perlin;
    auto uniform = [&] { return double(random.nextInt()) * 2.328306437080797e-10; };
    auto signedDraw = [&] { return float(2.0 * uniform() - 1.0); };

    Point2D const origin{W * 0.5f, H * 0.5f};
    float const m = std::min(f.view.x, f.view.y);
    Point2D const aspect{m / f.view.x, m / f.view.y};
    float const M = std::max(W / aspect.x, H / aspect.y);
    Point2D const reach{M * aspect.x, M * aspect.y};
    float const sc = 0.9f * f.scale + 0.1f;
    float const texel = 2.0f * w / (W * sc);
    Point2D const q{texel, texel * aspect.x / aspect.y};
    float const margin = 1.4142f * w * 0.5f / texel;

    float const k = 1.0f - (0.85f + 0.14999998f * f.coherence);
    float const t = 0.004f * f.travel;
    for (int i = 0; i < count; ++i) {
        float const r1 = signedDraw(), r2 = signedDraw(), r3 = signedDraw(), r4 = float(uniform());
        float const x0 = k * r1 * 40.0f, y0 = k * r2 * 40.0f, z0 = 2.0f * float(f.seed) + k * r3 * 40.0f;
        float const nx = perlin.noise(x0 + t, y0, z0), ny = perlin.noise(x0, y0 + t, z0);
        float const wz = (1.0f - (0.5f * f.coherence + 0.5f)) * t + r4;
        float const nr = perlin.noise(4.86f, 12.02f, wz);
        float const X = nx + r1, Y = ny + r2;
        float const s = perlin.noise(4.5f * X, 7.35f * Y, t);
        float const size = std::clamp((s + 1.0f) * 0.2f, 0.0f, 1.0f);
        float const angle = nr + r4;

        Point2D const P{X * reach.x + origin.x, Y * reach.y + origin.y};
        if (P.x - margin > W || P.y - margin > H || P.x + margin < 0.0f || P.y + margin < 0.0f) continue;
        Matrix to;
        to.translate(Point4D{w / 2.0f, h / 2.0f, 0.0f, 0.0f})
            .rotate(angle * 6.2831855f)
            .scale(Point4D{q.x, q.y, 1.0f, 1.0f})
            .translate(Point4D{-P.x, -P.y, 0.0f, 0.0f});
        records.push_back(SpriteInfo{{to[0], to[4], to[12], to[1], to[5], to[13], 0.0f, size * f.opacity}});
    }
    return records;
}

// ---- splatting ----

namespace {

constexpr int kPad = 2;  // zero texels round the sprite, so that no sample tests a bound
constexpr int kBandRows = 16;  // rows of the sums a thread takes at a time

// The sprite's first channel with kPad zero texels on every side.
struct Texels {
    int w = 0, h = 0, stride = 0;
    std::vector<float> v;

    explicit Texels(Image const& sprite) {
        w = sprite.dod.width(), h = sprite.dod.height();
        if (w <= 0 || h <= 0) return;
        int const channels = Image::channelCount(sprite.channelMask);
        stride = w + 2 * kPad;
        // A row and eight texels more: the eight-lane rows load eight texels from each of three
        // rows from the top left of their taps, which may lie one texel inside the padding.
        v.assign(std::size_t(stride) * std::size_t(h + 2 * kPad + 1) + 8, 0.0f);
        if (channels == 0) return;
        for (int j = 0; j < h; ++j) {
            float const* row = sprite.row<float>(sprite.dod.y0 + j);
            float* out = v.data() + std::size_t(j + kPad) * std::size_t(stride) + kPad;
            for (int i = 0; i < w; ++i) out[i] = row[std::size_t(i) * std::size_t(channels)];
        }
        findSupport();
    }

    // Where a sample can read a texel other than zero: within the polygon of kSides sides whose
    // side k bounds the sample's projection on (cos k pi / kSides, sin k pi / kSides) to
    // [lo[k], hi[k]]. Beyond it every tap is zero, so the sample adds an exact zero and a sum is the
    // same without it (a sum of such terms is never -0). The sprites are soft shapes on black,
    // which leaves about half of their square outside.
    static constexpr int kSides = 8;
    double dx[kSides] = {}, dy[kSides] = {}, lo[kSides] = {}, hi[kSides] = {};
    bool blank = true;  // every texel zero

private:
    void findSupport() {
        // A sample at q reads texel (i, j) when q lies in (i - 1, i + 1) x (j - 1, j + 1). A row's
        // extreme projections lie at its first and last texels other than zero.
        for (int k = 0; k < kSides; ++k) {
            dx[k] = std::cos(k * 3.141592653589793 / kSides), dy[k] = std::sin(k * 3.141592653589793 / kSides);
            lo[k] = 1e300, hi[k] = -1e300;
        }
        for (int j = 0; j < h; ++j) {
            float const* row = v.data() + std::size_t(j + kPad) * std::size_t(stride) + kPad;
            int first = 0, last = w - 1;
            while (first < w && row[first] == 0.0f) ++first;
            if (first == w) continue;
            while (row[last] == 0.0f) --last;
            blank = false;
            for (int k = 0; k < kSides; ++k)
                for (int i : {first, last}) {
                    double const d = dx[k] * i + dy[k] * j;
                    lo[k] = std::min(lo[k], d), hi[k] = std::max(hi[k], d);
                }
        }
        // The unit square's reach along each direction, and half a texel more for the rounding of
        // the samples' float positions against the double bounds of the rows.
        for (int k = 0; k < kSides; ++k) {
            double const reach = std::abs(dx[k]) + std::abs(dy[k]) + 0.5;
            lo[k] -= reach, hi[k] += reach;
        }
    }
};

// The rows and, per row, the columns where a copy's sample lies in [-1, w] x [-1, h]; outside
// them its density is 0.
struct Reach {
    int y0 = 1, y1 = 0;  // rows, inclusive
    bool empty() const { return y1 < y0; }
};

Reach rowsOf(SpriteInfo const& r, Texels const& t) {
    double const a = r.s[0], b = r.s[1], c = r.s[3], d = r.s[4];
    double const det = a * d - b * c;
    Reach reach;
    if (det == 0.0 || !std::isfinite(det)) return reach;
    double lo = 1e300, hi = -1e300;
    for (double qx : {-1.0, double(t.w)})
        for (double qy : {-1.0, double(t.h)}) {
            double const u = qx - r.s[2], v = qy - r.s[5];
            double const y = (a * v - c * u) / det;
            lo = std::min(lo, y), hi = std::max(hi, y);
        }
    lo = std::max(lo, -1e9), hi = std::min(hi, 1e9);
    reach.y0 = int(std::floor(lo)) - 1;
    reach.y1 = int(std::ceil(hi)) + 1;
    return reach;
}

// The columns [x0, x1] of a row where k x + base lies in [lo, hi].
void narrow(double k, double base, double lo, double hi, double& x0, double& x1) {
    if (k == 0.0) {
        if (base < lo || base > hi) x0 = 1, x1 = 0;
        return;
    }
    double a = (lo - base) / k, b = (hi - base) / k;
    if (a > b) std::swap(a, b);
    x0 = std::max(x0, a), x1 = std::min(x1, b);
}

// The same with the reciprocal of k, where the bounds need not be exact.
void narrowBy(double k, double inverse, double base, double lo, double hi, double& x0, double& x1) {
    if (k == 0.0) {
        if (base < lo || base > hi) x0 = 1, x1 = 0;
        return;
    }
    double a = (lo - base) * inverse, b = (hi - base) * inverse;
    if (a > b) std::swap(a, b);
    x0 = std::max(x0, a), x1 = std::min(x1, b);
}

// The taps move monotonically along a copy's row, so the first and last of eight lanes bound them.
// Where the eight lie within two texel rows and seven columns (a copy shown larger than about its
// size, the common case), one load of eight texels from each of three rows from `rows` on holds
// every tap, `left` and `high` the first column and row; elsewhere `rows` is null.
struct NearTaps {
    float const* rows = nullptr;
    int left = 0, high = 0;
};
__attribute__((target("avx2"))) inline NearTaps nearTaps(__m256i ix, __m256i iy, Texels const& t) {
    int const ixa = _mm256_cvtsi256_si32(ix), ixb = _mm256_extract_epi32(ix, 7);
    int const iya = _mm256_cvtsi256_si32(iy), iyb = _mm256_extract_epi32(iy, 7);
    NearTaps n;
    n.left = std::min(ixa, ixb), n.high = std::min(iya, iyb);
    if (std::max(ixa, ixb) - n.left <= 6 && std::max(iya, iyb) - n.high <= 1)
        n.rows = t.v.data() + std::ptrdiff_t(n.high + kPad) * t.stride + (n.left + kPad);
    return n;
}

// A copy's s0 x and s3 x over the columns its rows in a band take, made once for those rows: the
// first products of every sample's position (the same products, so the same bits). x[i] and
// y[i] are column i's.
struct Columns {
    float const* x;
    float const* y;
};

// Columns left .. left + n - 1 of a copy's s0 x and s3 x (Columns), eight at a time where the
// processor has AVX2: the same conversions and products as one column at a time, so the same bits.
__attribute__((target("avx2"))) void columnProductsEight(float s0, float s3, int left, std::size_t n, float* px,
                                                         float* py) {
    __m256 const a = _mm256_set1_ps(s0), b = _mm256_set1_ps(s3);
    __m256i const lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 const fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(left + int(i)), lanes));
        _mm256_storeu_ps(px + i, _mm256_mul_ps(a, fx));
        _mm256_storeu_ps(py + i, _mm256_mul_ps(b, fx));
    }
    for (; i < n; ++i) {
        float const fx = float(left + int(i));
        px[i] = s0 * fx, py[i] = s3 * fx;
    }
}

// The columns xa .. of a copy's row eight at a time where the processor has AVX2: each lane the
// same operations as the row's loop in splatCpu, in the same order (the taps gathered), so the sums
// are the same to the bit. Returns the first column left to that loop.
__attribute__((target("avx2"))) int splatEight(float* sum, int xa, int xb, float const* s, float fy, Texels const& t,
                                                Columns const& c) {
    __m256 const s1y = _mm256_set1_ps(s[1] * fy), s4y = _mm256_set1_ps(s[4] * fy);
    __m256 const s2 = _mm256_set1_ps(s[2]), s5 = _mm256_set1_ps(s[5]), intensity = _mm256_set1_ps(s[7]);
    __m256 const pad = _mm256_set1_ps(float(kPad));
    __m256i const ipad = _mm256_set1_epi32(kPad), stride = _mm256_set1_epi32(t.stride);
    float const* const v = t.v.data();
    float const* const below = v + t.stride;
    int x = xa;
    for (; x + 8 <= xb + 1; x += 8) {
        __m256 const qx = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(c.x + x), s1y), s2);
        __m256 const qy = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(c.y + x), s4y), s5);
        __m256i const ix = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(qx, pad)), ipad);
        __m256i const iy = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(qy, pad)), ipad);
        __m256 const ax = _mm256_sub_ps(qx, _mm256_cvtepi32_ps(ix)), ay = _mm256_sub_ps(qy, _mm256_cvtepi32_ps(iy));
        // Where the taps lie near (nearTaps), a permute of each row's eight texels picks each
        // tap: four gathers cost several times that on processors whose gathers fetch one element
        // at a time.
        NearTaps const near = nearTaps(ix, iy, t);
        __m256 p0, p1, p2, p3;
        if (float const* const r = near.rows) {
            __m256 const r0 = _mm256_loadu_ps(r), r1 = _mm256_loadu_ps(r + t.stride);
            __m256 const r2 = _mm256_loadu_ps(r + 2 * t.stride);
            __m256i const i0 = _mm256_sub_epi32(ix, _mm256_set1_epi32(near.left));
            __m256i const i1 = _mm256_add_epi32(i0, _mm256_set1_epi32(1));
            __m256 const lower = _mm256_castsi256_ps(_mm256_cmpgt_epi32(iy, _mm256_set1_epi32(near.high)));
            __m256 const r1i0 = _mm256_permutevar8x32_ps(r1, i0), r1i1 = _mm256_permutevar8x32_ps(r1, i1);
            p0 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(r0, i0), r1i0, lower);
            p1 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(r0, i1), r1i1, lower);
            p2 = _mm256_blendv_ps(r1i0, _mm256_permutevar8x32_ps(r2, i0), lower);
            p3 = _mm256_blendv_ps(r1i1, _mm256_permutevar8x32_ps(r2, i1), lower);
        } else {
            __m256i const at =
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(iy, ipad), stride), _mm256_add_epi32(ix, ipad));
            p0 = _mm256_i32gather_ps(v, at, 4), p1 = _mm256_i32gather_ps(v + 1, at, 4);
            p2 = _mm256_i32gather_ps(below, at, 4), p3 = _mm256_i32gather_ps(below + 1, at, 4);
        }
        __m256 const top = _mm256_add_ps(p0, _mm256_mul_ps(ax, _mm256_sub_ps(p1, p0)));
        __m256 const bottom = _mm256_add_ps(p2, _mm256_mul_ps(ax, _mm256_sub_ps(p3, p2)));
        __m256 const add = _mm256_mul_ps(intensity, _mm256_add_ps(top, _mm256_mul_ps(ay, _mm256_sub_ps(bottom, top))));
        _mm256_storeu_ps(sum + x, _mm256_add_ps(_mm256_loadu_ps(sum + x), add));
    }
    return x;
}

// The same where the processor has AVX-512, whose loads, permutes and 64-bit gathers fetch the same
// texels with far fewer gathers; the same operations on them, so the same bits.
__attribute__((target("avx2,avx512f,avx512vl"))) int splatEightPairs(float* sum, int xa, int xb, float const* s,
                                                                    float fy, Texels const& t, Columns const& c) {
    __m256 const s1y = _mm256_set1_ps(s[1] * fy), s4y = _mm256_set1_ps(s[4] * fy);
    __m256 const s2 = _mm256_set1_ps(s[2]), s5 = _mm256_set1_ps(s[5]), intensity = _mm256_set1_ps(s[7]);
    __m256 const pad = _mm256_set1_ps(float(kPad));
    __m256i const ipad = _mm256_set1_epi32(kPad), stride = _mm256_set1_epi32(t.stride);
    float const* const v = t.v.data();
    float const* const below = v + t.stride;
    __m512i const zero = _mm512_setzero_si512();
    __m256i const one = _mm256_set1_epi32(1);
    __mmask8 const all = 0xff;
    int x = xa;
    for (; x + 8 <= xb + 1; x += 8) {
        __m256 const qx = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(c.x + x), s1y), s2);
        __m256 const qy = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(c.y + x), s4y), s5);
        __m256i const ix = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(qx, pad)), ipad);
        __m256i const iy = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(qy, pad)), ipad);
        __m256 const ax = _mm256_sub_ps(qx, _mm256_cvtepi32_ps(ix)), ay = _mm256_sub_ps(qy, _mm256_cvtepi32_ps(iy));
        __m256i const at =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(iy, ipad), stride), _mm256_add_epi32(ix, ipad));
        // Where the taps lie near (nearTaps), two-register permutes of the three rows' texels
        // pick each tap; elsewhere one 64-bit gather takes each tap's left and right neighbours.
        // (The masked forms with a zero source: GCC 12 warns of the unmasked ones' undefined
        // source.)
        NearTaps const near = nearTaps(ix, iy, t);
        __m256 p0, p1, p2, p3;
        if (float const* const r = near.rows) {
            __m256 const r0 = _mm256_loadu_ps(r), r1 = _mm256_loadu_ps(r + t.stride);
            __m256 const r2 = _mm256_loadu_ps(r + 2 * t.stride);
            __m256i const i0 = _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(iy, _mm256_set1_epi32(near.high)), 3),
                                                _mm256_sub_epi32(ix, _mm256_set1_epi32(near.left)));
            __m256i const i1 = _mm256_add_epi32(i0, one);
            p0 = _mm256_permutex2var_ps(r0, i0, r1), p1 = _mm256_permutex2var_ps(r0, i1, r1);
            p2 = _mm256_permutex2var_ps(r1, i0, r2), p3 = _mm256_permutex2var_ps(r1, i1, r2);
        } else {
            __m512i const upper = _mm512_mask_i32gather_epi64(zero, all, at, v, 4);
            __m512i const lower = _mm512_mask_i32gather_epi64(zero, all, at, below, 4);
            p0 = _mm256_castsi256_ps(_mm512_maskz_cvtepi64_epi32(all, upper));
            p1 = _mm256_castsi256_ps(_mm512_maskz_cvtepi64_epi32(all, _mm512_maskz_srli_epi64(all, upper, 32)));
            p2 = _mm256_castsi256_ps(_mm512_maskz_cvtepi64_epi32(all, lower));
            p3 = _mm256_castsi256_ps(_mm512_maskz_cvtepi64_epi32(all, _mm512_maskz_srli_epi64(all, lower, 32)));
        }
        __m256 const top = _mm256_add_ps(p0, _mm256_mul_ps(ax, _mm256_sub_ps(p1, p0)));
        __m256 const bottom = _mm256_add_ps(p2, _mm256_mul_ps(ax, _mm256_sub_ps(p3, p2)));
        __m256 const add = _mm256_mul_ps(intensity, _mm256_add_ps(top, _mm256_mul_ps(ay, _mm256_sub_ps(bottom, top))));
        _mm256_storeu_ps(sum + x, _mm256_add_ps(_mm256_loadu_ps(sum + x), add));
    }
    return x;
}

// n pixels of the layer from their sums: (colour rgb, colour a x the contrast curve of the sum),
// eight at a time where the processor has AVX2, each lane the curve's operations in its order (the
// compares leave a sum that is not a number as it is, as the curve's do), so the same bits.
// Returns the first pixel left to contrastCurve.
__attribute__((target("avx2"))) int layerEight(float* out, float const* sum, int n, Pixel const& colour, float contrast) {
    float const k = 2.0f * contrast;
    __m256 const k2 = _mm256_set1_ps(k), half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
    __m256 const one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), three = _mm256_set1_ps(3.0f);
    __m256 const alpha = _mm256_set1_ps(colour.a);
    __m256 const rgb = _mm256_setr_ps(colour.r, colour.g, colour.b, 0.0f, colour.r, colour.g, colour.b, 0.0f);
    bool const smooth = k > 1.0f;
    int i = 0;
    for (; i + 8 <= n; i += 8, out += 32) {
        __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(sum + i), half), k2), half);
        v = _mm256_blendv_ps(v, zero, _mm256_cmp_ps(v, zero, _CMP_LT_OQ));
        v = _mm256_blendv_ps(v, one, _mm256_cmp_ps(v, one, _CMP_GT_OQ));
        if (smooth) v = _mm256_mul_ps(_mm256_mul_ps(v, v), _mm256_sub_ps(three, _mm256_mul_ps(two, v)));
        __m256 const a = _mm256_mul_ps(alpha, v);
        // Pixel pairs: each pair's two alphas into lanes 3 and 7 over the colour.
        for (int q = 0; q < 4; ++q) {
            __m256i const pick = _mm256_setr_epi32(2 * q, 2 * q, 2 * q, 2 * q, 2 * q + 1, 2 * q + 1, 2 * q + 1, 2 * q + 1);
            _mm256_storeu_ps(out + 8 * q, _mm256_blend_ps(rgb, _mm256_permutevar8x32_ps(a, pick), 0x88));
        }
    }
    return i;
}

}  // namespace

namespace {

// The fog splatFogOverCpu screens over the layer first: "alphaToColor"'s picture of the noise.
struct Fog {
    Image const& noise;
    Pixel colour;
    ops::NormalRow how;
};

// What splatOverCpu lays the layer onto, and the fog between where there is one.
struct Under {
    Image const& background;
    kit::BlendMode mode;
    ops::NormalRow how;
    Fog const* fog = nullptr;
};

// splatCpu, or with `under` splatOverCpu: each band's layer rows made in a scratch row and laid
// onto the background's rows there, while the sums are still in the cache.
void splat(Image& layer, Box const& box, Image const& sprite, std::vector<SpriteInfo> const& records, Pixel const& colour,
           float contrast, SplatLanes lanes, Under const* under) {
    Box const area = box.intersect(layer.dod);
    if (area.isEmpty()) return;
    Texels const t(sprite);
    std::vector<Reach> reaches;
    reaches.reserve(records.size());
    for (SpriteInfo const& r : records) reaches.push_back(t.v.empty() ? Reach{} : rowsOf(r, t));
    int const width = area.width();
    static bool const hasAvx2 = __builtin_cpu_supports("avx2");
    static bool const hasAvx512 = hasAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    bool const avx512 = hasAvx512 && lanes == SplatLanes::Widest;
    bool const avx2 = hasAvx2 && lanes != SplatLanes::One;
    // The background's rows over the area: in place, or a straightened view's straightened as
    // each is read (the engine's straightening arithmetic).
    std::optional<kit::detail::LayerRows> background;
    if (under) background.emplace("smoke", kit::pixelsOf(under->background), area);

    // Bands of a few rows, taken by the threads as they come free: the copies crowd some rows more
    // than others, and bands of an eighth of the frame each left the threads with the lightest
    // waiting on the heaviest; a band's sums also stay in the core's cache while every copy that
    // reaches it adds its rows. Each pixel still sums its copies in record order.
    Parallel::forEachBandOf(kBandRows, area.y0, area.y1, [&](int y0, int y1) {
        thread_local std::vector<float> sums, products;
        sums.assign(std::size_t(width) * std::size_t(y1 - y0), 0.0f);
        for (std::size_t n = 0; n < records.size(); ++n) {
            Reach const& reach = reaches[n];
            int const from = std::max(y0, reach.y0), to = std::min(y1 - 1, reach.y1);
            if (from > to) continue;
            float const* s = records[n].s;
            float const intensity = s[7];
            // Columns whose taps are all zero add exact zeros, unless the copy's intensity is not
            // finite (0 x infinity).
            bool const skipsZeros = std::isfinite(intensity);
            if (skipsZeros && t.blank) continue;
            // Each side's rate along the row and its reciprocal: the sides' bounds hold a margin,
            // so their columns need no exact quotient.
            double along[Texels::kSides], inverse[Texels::kSides];
            for (int k = 0; k < Texels::kSides; ++k) {
                along[k] = t.dx[k] * s[0] + t.dy[k] * s[3];
                inverse[k] = along[k] == 0.0 ? 0.0 : 1.0 / along[k];
            }
            // The rows' columns first, then their products over all of them, then the samples.
            int spans[2 * kBandRows];
            int left = area.x1, right = area.x0 - 1;
            for (int y = from; y <= to; ++y) {
                float const fy = float(y);
                double x0 = area.x0, x1 = area.x1 - 1;
                narrow(s[0], double(s[1]) * fy + s[2], -1.0, t.w, x0, x1);
                narrow(s[3], double(s[4]) * fy + s[5], -1.0, t.h, x0, x1);
                if (skipsZeros) {
                    // The sample at column 0 of the row.
                    double const qx0 = double(s[1]) * fy + s[2], qy0 = double(s[4]) * fy + s[5];
                    for (int k = 0; k < Texels::kSides; ++k)
                        narrowBy(along[k], inverse[k], t.dx[k] * qx0 + t.dy[k] * qy0, t.lo[k], t.hi[k], x0, x1);
                }
                int const xa = int(std::ceil(x0)), xb = int(std::floor(x1));
                spans[2 * (y - from)] = xa, spans[2 * (y - from) + 1] = xb;
                if (xa <= xb) left = std::min(left, xa), right = std::max(right, xb);
            }
            if (left > right) continue;
            Columns columns{};
            if (avx2) {
                // Eight columns more: the lanes load whole eights up to the last one they take.
                std::size_t const n = std::size_t(right - left + 1 + 8);
                if (products.size() < 2 * n) products.resize(2 * n);
                float* px = products.data();
                float* py = px + n;
                columnProductsEight(s[0], s[3], left, n, px, py);
                columns = Columns{px - left, py - left};
            }
            for (int y = from; y <= to; ++y) {
                float const fy = float(y);
                int const xa = spans[2 * (y - from)], xb = spans[2 * (y - from) + 1];
                if (xa > xb) continue;
                float* sum = sums.data() + std::size_t(y - y0) * std::size_t(width) - area.x0;
                int const from = avx512 ? splatEightPairs(sum, xa, xb, s, fy, t, columns)
                                 : avx2 ? splatEight(sum, xa, xb, s, fy, t, columns)
                                        : xa;
                for (int x = from; x <= xb; ++x) {
                    float const fx = float(x);
                    float const qx = s[0] * fx + s[1] * fy + s[2];
                    float const qy = s[3] * fx + s[4] * fy + s[5];
                    // qx, qy lie above -kPad here, so truncation after the shift is the floor.
                    int const ix = int(qx + float(kPad)) - kPad, iy = int(qy + float(kPad)) - kPad;
                    float const ax = qx - float(ix), ay = qy - float(iy);
                    float const* p = t.v.data() + std::ptrdiff_t(iy + kPad) * t.stride + (ix + kPad);
                    float const top = p[0] + ax * (p[1] - p[0]);
                    float const bottom = p[t.stride] + ax * (p[t.stride + 1] - p[t.stride]);
                    sum[x] += intensity * (top + ay * (bottom - top));
                }
            }
        }
        thread_local std::vector<float> scratch, fogRow, fogged, backdrop;
        if (under) scratch.resize(std::size_t(width) * 4), backdrop.resize(background->scratchSize());
        if (under && under->fog) fogRow.resize(std::size_t(width) * 4), fogged.resize(std::size_t(width) * 4);
        for (int y = y0; y < y1; ++y) {
            float* const row = layer.row<float>(y) + std::ptrdiff_t(area.x0 - layer.dod.x0) * 4;
            float* out = under ? scratch.data() : row;
            float const* sum = sums.data() + std::size_t(y - y0) * std::size_t(width);
            int const done = avx2 ? layerEight(out, sum, width, colour, contrast) : 0;
            out += std::ptrdiff_t(done) * 4;
            for (int i = done; i < width; ++i, out += 4) {
                float const v = contrastCurve(sum[i], contrast);
                out[0] = colour.r, out[1] = colour.g, out[2] = colour.b, out[3] = colour.a * v;
            }
            if (under) {
                float const* const bg = background->row(y, backdrop.data(), nullptr);
                float const* layerRow = scratch.data();
                if (Fog const* const fog = under->fog) {
                    // The fog's colour with the noise weighing its alpha, as "alphaToColor" makes
                    // it, screened over the layer's row.
                    float const* n = fog->noise.row<float>(y) + (area.x0 - fog->noise.dod.x0);
                    Pixel const& c = fog->colour;
                    for (int i = 0; i < width; ++i) {
                        float* f = fogRow.data() + std::size_t(i) * 4;
                        f[0] = c.r, f[1] = c.g, f[2] = c.b, f[3] = c.a * n[i];
                    }
                    ops::alphaCompositeRow(kit::BlendMode::Screen, fogRow.data(), scratch.data(), fogged.data(), width, fog->how);
                    layerRow = fogged.data();
                }
                ops::alphaCompositeRow(under->mode, layerRow, bg, row, width, under->how);
            }
        }
    });
}

}  // namespace

void splatCpu(Image& layer, Box const& box, Image const& sprite, std::vector<SpriteInfo> const& records,
              Pixel const& colour, float contrast, SplatLanes lanes) {
    splat(layer, box, sprite, records, colour, contrast, lanes, nullptr);
}

void splatOverCpu(Image& out, Box const& box, Image const& sprite, std::vector<SpriteInfo> const& records,
                  Pixel const& colour, float contrast, Image const& background, kit::BlendMode mode,
                  ops::NormalRow const& how, SplatLanes lanes) {
    Under const under{background, mode, how};
    splat(out, box.intersect(background.dod), sprite, records, colour, contrast, lanes, &under);
}

void splatFogOverCpu(Image& out, Box const& box, Image const& sprite, std::vector<SpriteInfo> const& records,
                     Pixel const& colour, float contrast, Image const& fogNoise, Pixel const& fogColour,
                     ops::NormalRow const& fogHow, Image const& background, kit::BlendMode mode, ops::NormalRow const& how,
                     SplatLanes lanes) {
    Fog const fog{fogNoise, fogColour, fogHow};
    Under const under{background, mode, how, &fog};
    splat(out, box.intersect(background.dod).intersect(fogNoise.dod), sprite, records, colour, contrast, lanes, &under);
}

void splatOcl(Engine& engine, Image& layer, Box const& box, Image const& sprite, std::vector<SpriteInfo> const& records,
              Pixel const& colour, float contrast) {
    auto kernel = kit::kernel("smoke", engine, "atmosphericGlow.smoke");
    Box const area = box.intersect(layer.dod);
    if (area.isEmpty()) return;
    auto& ocl = dynamic_cast<OclEngine&>(engine);
    std::size_t const bytes = std::max<std::size_t>(1, records.size()) * sizeof(SpriteInfo);
    boost::intrusive_ptr<Buffer> const buffer = ocl.createBuffer(bytes, CL_MEM_READ_ONLY);
    if (!records.empty()) {
        cl_int const status =
            clEnqueueWriteBuffer(ocl.queue(), buffer->clMem, CL_TRUE, 0, bytes, records.data(), 0, nullptr, nullptr);
        if (status != CL_SUCCESS) throw ocl::Exception(status, "smoke: clEnqueueWriteBuffer");
    }
    ocl::Kernel::Runner(kernel)
        .args(layer, sprite, buffer, int(records.size()), colour, contrast)
        .executePadded(area);
}

}  // namespace fxx::smoke
