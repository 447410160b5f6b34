// "denoise": wavelet noise reduction of the red, green and blue channels; "toneAdjust" and the
// beauty effects create it as a child and set "threshold" ("Amount", 0 to 75). Alpha passes.
//
// Each colour channel c of the region is split into four detail bands and a coarse residual by the
// filter at spacings s = 1, 2, 4, 8:
//
//   A = (4 p(x, y) + p(x - s, y) + p(x + s, y) + p(x, y - s) + p(x, y + s)) / 8,  D_i = cur - A,
//   (summed as p plus the neighbours' mean difference, so a flat channel has no detail at all)
//   cur = A
//
// (pixels within s of the region's edge are copied, not filtered). Then, from the coarsest band
// to the finest (n = 3 ... 0), the noise of band n is estimated per brightness bin
// k = clamp(trunc(8 cur), 0, 7) as t_k = sqrt(mean of v^2 over |v| < f(n)) x T, with
// f(n) = exp(-2.6 sqrt(n + 1)) x 0.078125 x 0.8002 / 0.074273586 and T = threshold / 10 x the
// vertical render scale; each detail value v is shrunk softly (v -/+ 0.65 t beyond t, 0.35 v
// within), and cur += the shrunk band. A bin that holds no value has threshold 0.
//
// Regions: the output covers the request within the input's data box (R), and only R is read: the
// noise estimates are those of R, so a tile's result is its own, not a cut of the whole frame's.
// prepare asks the input for max(16, amount x scale) more on each side, which parents rely on.
//
// Engines: the CPU rows and program "denoise" run the same steps on float planes over R, the noise
// sums row by row in single precision and then over the rows in order, so the thresholds agree;
// the results agree within 2e-5 of full scale. An amount of 0 hands on the input itself.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/Buffer.h"
#include "image/OclKernel.h"
#include "ops/filter/denoise.h"

namespace fxx::op_denoise {
namespace {

using kit::ImagePtr;

using Params = ops::Denoise::Params;

constexpr int kLevels = 4;
constexpr int kBins = 8;
constexpr float kSoftness = 0.35f;

// The window of band n's noise estimate, in single precision in this order.
float window(int n) { return std::exp(-2.6f * std::sqrt(float(n + 1))) * 0.078125f * 0.8002f / 0.074273586f; }

// The brightness bin of a value (values below 0, and NaN, in bin 0; 1 and above in bin 7).
inline int binOf(float p) {
    float const q = p * float(kBins);
    return q >= float(kBins - 1) ? kBins - 1 : q >= 0.0f ? int(q) : 0;
}

inline float shrink(float v, float t) {
    if (v < -t) return v + (1.0f - kSoftness) * t;
    if (v > t) return v - (1.0f - kSoftness) * t;
    return kSoftness * v;
}

// One level's filter, (4 c + l + r + u + d) / 8, as c plus the neighbours' mean difference, so that
// a flat neighbourhood gives c itself.
inline float smoothed(float c, float l, float r, float u, float d) {
    return c + (((l - c) + (r - c)) + ((u - c) + (d - c))) / 8.0f;
}

// Sums of squares and counts of one row (or of all rows), bin by bin: the layout the kernels
// share (eight pairs of floats).
struct Histogram {
    float bins[kBins][2] = {};
};

// ---- the CPU planes: W x H floats over R ----

class Planes {
public:
    Planes(int w, int h) : w_(w), h_(h) {}
    std::vector<float> make() const { return std::vector<float>(std::size_t(w_) * std::size_t(h_)); }
    int w() const { return w_; }
    int h() const { return h_; }

    template <class Body>
    void rows(Body&& body) const {
        Parallel::forEachRow(0, h_, [&](int y) { body(y, std::size_t(y) * std::size_t(w_)); });
    }

    void filter(std::vector<float> const& in, std::vector<float>& out, int s) const {
        rows([&](int y, std::size_t o) {
            float const* p = in.data() + o;
            float* q = out.data() + o;
            if (y < s || y >= h_ - s) {
                std::memcpy(q, p, sizeof(float) * std::size_t(w_));
                return;
            }
            float const* up = p - std::size_t(s) * std::size_t(w_);
            float const* down = p + std::size_t(s) * std::size_t(w_);
            for (int x = 0; x < w_; ++x)
                q[x] = x < s || x >= w_ - s ? p[x] : smoothed(p[x], p[x - s], p[x + s], up[x], down[x]);
        });
    }

    // t_k for band v binned by cur: per-row sums, then the rows in order.
    std::vector<float> thresholds(std::vector<float> const& cur, std::vector<float> const& v, float f, float T) const {
        std::vector<Histogram> perRow(static_cast<std::size_t>(h_));
        rows([&](int y, std::size_t o) {
            Histogram& h = perRow[std::size_t(y)];
            for (int x = 0; x < w_; ++x) {
                float const d = v[o + x];
                if (-f < d && d < f) {
                    float(&bin)[2] = h.bins[binOf(cur[o + x])];
                    bin[0] += d * d;
                    bin[1] += 1.0f;
                }
            }
        });
        std::vector<float> t(kBins, 0.0f);
        if (perRow.empty()) return t;
        Histogram total = perRow[0];
        for (std::size_t y = 1; y < perRow.size(); ++y)
            for (int k = 0; k < kBins; ++k) {
                total.bins[k][0] += perRow[y].bins[k][0];
                total.bins[k][1] += perRow[y].bins[k][1];
            }
        for (int k = 0; k < kBins; ++k)
            t[std::size_t(k)] = total.bins[k][1] > 0.0f ? std::sqrt(total.bins[k][0] / total.bins[k][1]) * T : 0.0f;
        return t;
    }

private:
    int w_, h_;
};

void denoiseChannel(Planes const& planes, std::vector<float>& channel, float T) {
    std::vector<float> detail[kLevels];
    std::vector<float> cur = channel, next = planes.make();
    for (int i = 0; i < kLevels; ++i) {
        planes.filter(cur, next, 1 << i);
        detail[i] = planes.make();
        std::vector<float>& d = detail[i];
        planes.rows([&](int, std::size_t o) {
            for (int x = 0; x < planes.w(); ++x) d[o + x] = cur[o + x] - next[o + x];
        });
        std::swap(cur, next);
    }
    for (int n = kLevels - 1; n >= 0; --n) {
        std::vector<float> const& d = detail[n];
        std::vector<float> const t = planes.thresholds(cur, d, window(n), T);
        std::vector<float>& out = n > 0 ? cur : channel;
        planes.rows([&](int, std::size_t o) {
            for (int x = 0; x < planes.w(); ++x)
                out[o + x] = cur[o + x] + shrink(d[o + x], t[std::size_t(binOf(cur[o + x]))]);
        });
    }
}

class DenoiseOperator : public kit::Filter<DenoiseOperator, Params> {
public:
    static constexpr auto& kName = ops::Denoise::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("threshold", ParamDef(10.0, 0.0, 75.0).setLabel("Amount"), &Params::threshold),
    };

    // What parents rely on being asked of the input (the render reads only the region itself).
    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        if (p.threshold == 0.0f || roi.isEmpty() || roi.isInfinite()) return roi;
        auto grow = [&](float scale) { return std::max(16, int(p.threshold * scale + 0.5f)); };
        return roi.grown(grow(out.downsample.x), grow(out.downsample.y));
    }
    bool identity(Params const& p, OutputContext const&) const { return p.threshold / 10.0f == 0.0f; }

    void cpu(kit::Frame<Params> const& f) const {
        Box const& r = f.box;
        Planes const planes(r.width(), r.height());
        int const cs = kit::pixels::channelsOf(kName, *f.src, r);
        int const cd = kit::pixels::channelsOf(kName, *f.out, r);
        std::vector<float> ch[4] = {planes.make(), planes.make(), planes.make(), planes.make()};
        kit::pixels::withChannels(cs, [&](auto s) {
            constexpr int S = decltype(s)::value;
            planes.rows([&](int y, std::size_t o) {
                float const* in = kit::pixels::at(*f.src, S, r.x0, r.y0 + y);
                for (int x = 0; x < planes.w(); ++x, in += S) {
                    Pixel const p = kit::pixels::load<S>(in);
                    ch[0][o + x] = p.r, ch[1][o + x] = p.g, ch[2][o + x] = p.b, ch[3][o + x] = p.a;
                }
            });
        });
        float const T = amountOf(f);
        for (int c = 0; c < 3; ++c) denoiseChannel(planes, ch[c], T);
        kit::pixels::withChannels(cd, [&](auto d) {
            constexpr int D = decltype(d)::value;
            planes.rows([&](int y, std::size_t o) {
                float* out = kit::pixels::at(*f.out, D, r.x0, r.y0 + y);
                for (int x = 0; x < planes.w(); ++x, out += D)
                    kit::pixels::store<D>(out, Pixel{ch[0][o + x], ch[1][o + x], ch[2][o + x], ch[3][o + x]});
            });
        });
    }

    void ocl(kit::Frame<Params> const& f) const {
        Engine& e = f.engine;
        Box const& r = f.box;
        Image::Descriptor const planeDesc{f.src->size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE,
                                          r};
        auto plane = [&] { return e.create(planeDesc, Image::kType_Engine); };
        ImagePtr ch[4] = {plane(), plane(), plane(), plane()};
        ImagePtr detail[kLevels] = {plane(), plane(), plane(), plane()};
        ImagePtr work[2] = {plane(), plane()};
        auto const hist = e.createBuffer(std::uint64_t(r.height()) * sizeof(Histogram), 0);
        auto k = [&](char const* name) { return kit::kernel(kName, e, name); };
        auto const split = k("denoise.split"), merge = k("denoise.merge"), filter = k("denoise.filter"),
                   subtract = k("denoise.subtract"), rows = k("denoise.histogramRows"), sum = k("denoise.histogramSum"),
                   shrink = k("denoise.shrink");
        float const T = amountOf(f);

        ocl::Kernel::Runner(split).args(f.src, ch[0], ch[1], ch[2], ch[3]).execute(r);
        for (int c = 0; c < 3; ++c) {
            ImagePtr cur = ch[c];
            for (int i = 0; i < kLevels; ++i) {
                ImagePtr const next = work[i % 2];
                ocl::Kernel::Runner(filter).args(cur, next, 1 << i).execute(r);
                ocl::Kernel::Runner(subtract).args(cur, next, detail[i]).execute(r);
                cur = next;
            }
            for (int n = kLevels - 1; n >= 0; --n) {
                ocl::Kernel::Runner(rows).args(cur, detail[n], hist, window(n)).executeLines(r, r.height());
                ocl::Kernel::Runner(sum).args(hist, r.height(), T).execute(Box(0, 0, 1, 1));
                // cur + the shrunk band into the free work plane, or into the channel at the finest.
                ImagePtr const sumInto = n > 0 ? (cur == work[0] ? work[1] : work[0]) : ch[c];
                ocl::Kernel::Runner(shrink).args(cur, detail[n], hist, sumInto).execute(r);
                cur = sumInto;
            }
        }
        ocl::Kernel::Runner(merge).args(ch[0], ch[1], ch[2], ch[3], f.out).execute(r);
    }

private:
    static float amountOf(kit::Frame<Params> const& f) { return f.p.threshold / 10.0f * f.output().downsample.y; }
};

kit::Registration<DenoiseOperator> const registration("Denoise", caps::kEngines);

}  // namespace
}  // namespace fxx::op_denoise
