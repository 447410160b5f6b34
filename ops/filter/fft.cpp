// "fft": convolves "input" with the picture "kernel" in the frequency domain. The kernel is taken
// as one 8-bit channel whose values / 255 are the weights, centred on its middle pixel
// (floor(w / 2), floor(h / 2)); taps outside the kernel image or its data box weigh 0. With S the
// sum of the weights times "scale", each output pixel p of channel k is
//
//   out_k(p) = sum over taps (dx, dy) of in_k(p - (dx, dy)) w(dx, dy) / S,
//
// the input extended beyond its data box by its edge pixels, a sample that is not finite read as 0
// (through the transform it would reach every pixel of its tile). No kernel, or S below 1e-5, hands the
// input on; no input gives no output. Colour pictures (channels 14 or 15) convolve red, green and
// blue and keep the input's alpha, or all four when "channelMask" is the integer 15; other
// pictures convolve every channel they have.
//
// The frame is cut into square power-of-two tiles of side N (the region's larger side rounded up,
// at most 512, doubled while fewer than 128 pixels would be left between margins of the kernel's
// radius r, and then, while the margins are wider than what they leave, doubled as long as the
// tiles' whole area shrinks; up to 4096) that overlap by r on every side, so each tile's circular
// convolution is exact inside it. A tile's transforms cost N^2 log N whatever part of it is
// margin: a 4K frame under a star of radius 432 takes 8 tiles of 2048 rather than 336 of 1024,
// whose margins are 97 % of their area. A kernel too large to leave room in a 4096 tile is an
// error. On the CPU the same tiles are cut down to what they hold: each w x h, its inner box the
// region's even share (ceil(W / across) by ceil(H / down)) plus the margins, rounded up to sides
// whose prime factors are at most 7 (w even), which FFTW transforms at a power of two's pace a
// sample: 8 tiles of 1890 x 1944 under that star, 2 of 3456 x 3675 under one of radius 756.
// A region whose one tile (the region and its margins) holds at least 4 M samples is instead
// convolved as that one tile, with every thread on it, where that costs the threads fewer samples
// than the tiles would (sharesOneTile), its sides those of small factors that FFTW transforms
// the quickest at its pace measured side by side (quickestSides): 4800 x 3072 under the star of
// radius 432, 5760 x 3840 under that of radius 756.
//
// A CPU tile's channel goes through FFTW's 2-D plans; a tile whose transform takes more than 32
// MB is transformed as those plans do it (each row's real transform, then the columns'), in
// passes that keep their data in cache: each row transformed as soon as it is read in; the
// columns sixteen at a time, copied out, transformed, multiplied by the kernel's spectrum,
// transformed back and copied in while they are in cache; and back to real samples only the rows
// of the tile's inner box, each written out as soon as it is made. Its pixels equal those of the
// 2-D plans within float rounding (the tests hold both to the direct convolution).
//
// Working memory: each CPU thread holds one in-place transform (FFTW's padded layout, 8 bytes a
// complex value; under FFTW's 2-D plans, which transform out of place, also the tile's real
// samples), the kernel's spectrum two more (as transformed, and laid out as the column passes
// read it); as many threads work as 768 MB holds. The one tile's kernel spectrum is kept for the
// next convolution under the same kernel (one for the process). The buffers are kept for the next
// convolution (up to that cap idle), on large pages where the system has them: memory fresh from
// the system is cleared page by page on first touch, which at 4K cost more than the transforms.
//
// Regions: the output covers the requested region within the input's data box, in float. It reads
// the input around the request by the kernel's radius when the kernel's domain is known (the
// kernel's data box taken to start at its origin), else the whole input; tiles then equal the
// whole frame within float FFT error.
//
// Engines: the CPU runs FFTW (real transforms, tiles and channels spread over the threads); OpenCL
// runs complex N x N transforms through the clFFT_ layer with program "fft", its plans kept per
// operator, engine and N. They agree within float FFT error (1e-5 of full scale). FFTW's plans are
// made under the process's planner lock; one process-wide lock is held during the whole OpenCL
// path, so at most one FFT convolution uses the device at a time.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/Exception.h"
#include "core/Mutex.h"
#include "core/Parallel.h"
#include "core/ProgressManager.h"
#include "framework/Kit.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "imaging/FFTW.h"
#include "imaging/Threads.h"
#include "platform/clfft/OpenCLFFT.h"
#include "ops/filter/FftSides.h"
#include "ops/filter/FftwWorking.h"
#include "ops/filter/fft.h"

namespace fxx::op_fft {
namespace {

using kit::ImagePtr;

using Params = ops::Fft::Params;

ID const kKernelId("kernel", -1, true);

constexpr int kMaxStartSide = 512;
constexpr int kMaxSide = 4096;
constexpr int kMinStep = 128;
constexpr float kMinWeight = 1e-5f;

// The lock of every FFT convolution on OpenCL in the process: the device is used by one
// convolution at a time (clFFT's plans are made and destroyed under it).
Mutex& fftLock() {
    static Mutex* const lock = new Mutex;
    return *lock;
}

// The reach of a kernel whose data box starts at its origin.
int radiusOf(int w, int h) { return std::max(w, h) / 2; }

// The tiles of side n a w x h region takes under a kernel of radius r (n > 2r).
std::int64_t tileCount(int w, int h, int n, int r) {
    int const step = n - 2 * r;
    return std::int64_t((w + step - 1) / step) * ((h + step - 1) / step);
}

// The tile side for a w x h region and kernel radius r (0 when no tile leaves room).
int tileSide(int w, int h, int r) {
    int n = 1;
    while (n < std::max(w, h) && n < kMaxStartSide) n *= 2;
    while (n - 2 * r < kMinStep && n < kMaxSide) n *= 2;
    // Margins wider than the step: doubled while the tiles' whole area shrinks.
    while (n - 2 * r > 0 && n - 2 * r < 2 * r && n < kMaxSide && 4 * tileCount(w, h, 2 * n, r) < tileCount(w, h, n, r))
        n *= 2;
    return n - 2 * r > 0 ? n : 0;
}

// Calls f(dx, dy, weight) for every tap of the kernel that weighs anything, row by row: offsets
// from -floor(w / 2) to floor(w / 2) around its middle pixel, weights its bytes / 255. Taps past
// the kernel (the far row and column of an even side), outside its data box or of weight 0 are
// left out (every caller adds the weights, to which a 0 adds nothing); a star of 1513 x 1513
// pixels is mostly 0, passed over eight bytes at a time.
template <class F>
void forEachTap(Image const& k, F const& f) {
    int const w = k.size.width, h = k.size.height;
    int const hw = w / 2, hh = h / 2;
    int const x0 = std::max(k.dod.x0, 0), x1 = std::min({k.dod.x1, w, 2 * hw + 1});
    if (x1 <= x0) return;
    if (k.pixelBytes != 1) {
        for (int dy = -hh; dy <= hh; ++dy)
            for (int dx = -hw; dx <= hw; ++dx) {
                int const x = hw + dx, y = hh + dy;
                if (x < w && y < h && k.dod.contains(x, y) && *k.pixel(x, y) != 0) f(dx, dy, float(*k.pixel(x, y)) / 255.0f);
            }
        return;
    }
    int const y0 = std::max(k.dod.y0, 0), y1 = std::min({k.dod.y1, h, 2 * hh + 1});
    for (int y = y0; y < y1; ++y) {
        std::uint8_t const* const row = k.pixel(x0, y);  // row[i] is column x0 + i
        int i = 0;
        while (i < x1 - x0) {
            if (i + 8 <= x1 - x0) {
                std::uint64_t eight;
                std::memcpy(&eight, row + i, sizeof eight);
                if (eight == 0) {
                    i += 8;
                    continue;
                }
            }
            if (row[i] != 0) f(x0 + i - hw, y - hh, float(row[i]) / 255.0f);
            ++i;
        }
    }
}

float weightOf(Image const& k) {
    float sum = 0.0f;
    forEachTap(k, [&](int, int, float v) { sum += v; });
    return sum;
}

// The kernel laid out for circular convolution in an N x N tile: its centre at (0, 0), negative
// offsets wrapped to the far end.
std::vector<float> kernelTile(Image const& k, int n) {
    std::vector<float> tile(std::size_t(n) * std::size_t(n), 0.0f);
    forEachTap(k, [&](int dx, int dy, float v) {
        tile[std::size_t((dy + n) % n) * std::size_t(n) + std::size_t((dx + n) % n)] += v;
    });
    return tile;
}

// Tiles of w x h whose inner boxes step by stepX, stepY (w >= stepX + 2r, h >= stepY + 2r).
struct Tiling {
    Box region;
    int r = 0, w = 0, h = 0, stepX = 0, stepY = 0, across = 0, down = 0;

    int count() const { return across * down; }
    // The inner box of tile t (row-major) and its margin box.
    Box inner(int t) const {
        int const i = t / across, j = t % across;
        Box const tile(region.x0 + j * stepX, region.y0 + i * stepY, region.x0 + (j + 1) * stepX, region.y0 + (i + 1) * stepY);
        return tile.intersect(region);
    }
    Box margin(int t) const {
        int const i = t / across, j = t % across;
        int const x0 = region.x0 + j * stepX - r, y0 = region.y0 + i * stepY - r;
        return Box(x0, y0, x0 + w, y0 + h);
    }
};

// Transforms the kernel tile in `k` (w x h, its taps within hh rows of row 0 either way) to its
// spectrum in place, on `threads` threads: the rows that hold taps (the others transform to
// nothing), then every column. The values are those of the 2-D transform up to float rounding.
void kernelSpectrum(FftwBuffer const& k, int w, int h, int hh, int threads) {
    int const half = w / 2 + 1;
    // The rows holding taps: [0, hh] and [h - hh, h), as bands of at most `threads` a range.
    std::vector<std::pair<int, int>> rowBands, columnBands;
    auto const cut = [&](std::vector<std::pair<int, int>>& into, int first, int end) {
        int const parts = std::max(1, std::min(threads, end - first));
        for (int i = 0; i < parts; ++i) {
            int const b = first + int(std::int64_t(end - first) * i / parts), e = first + int(std::int64_t(end - first) * (i + 1) / parts);
            if (e > b) into.emplace_back(b, e);
        }
    };
    int const low = std::min(hh + 1, h), high = std::max(low, h - hh);
    cut(rowBands, 0, low);
    cut(rowBands, high, h);
    cut(columnBands, 0, half);
    std::vector<fftwf_plan> rows, columns;
    auto const destroy = [&] {
        Mutex::ScopedLock lock(FFTW::plannerMutex());
        for (fftwf_plan p : rows) if (p) fftwf_destroy_plan(p);
        for (fftwf_plan p : columns) if (p) fftwf_destroy_plan(p);
    };
    {
        Mutex::ScopedLock lock(FFTW::plannerMutex());
        int const rowFloats = int(k.rowFloats), stride = int(k.rowComplex);
        for (auto [b, e] : rowBands)
            rows.push_back(fftwf_plan_many_dft_r2c(1, &w, e - b, k.row(b), nullptr, 1, rowFloats,
                                                   reinterpret_cast<fftwf_complex*>(k.row(b)), nullptr, 1, stride,
                                                   FFTW_ESTIMATE | FFTW_DESTROY_INPUT));
        for (auto [b, e] : columnBands)
            columns.push_back(fftwf_plan_many_dft(1, &h, e - b, k.spectrum() + b, nullptr, stride, 1, k.spectrum() + b,
                                                  nullptr, stride, 1, FFTW_FORWARD, FFTW_ESTIMATE));
    }
    if (std::find(rows.begin(), rows.end(), nullptr) != rows.end() ||
        std::find(columns.begin(), columns.end(), nullptr) != columns.end()) {
        destroy();
        throw MessageException("fft: FFTW made no plan for the kernel's " + std::to_string(w) + " x " + std::to_string(h));
    }
    Parallel::forEachTask(int(rows.size()), [&](int i) { fftwf_execute(rows[std::size_t(i)]); });
    Parallel::forEachTask(int(columns.size()), [&](int i) { fftwf_execute(columns[std::size_t(i)]); });
    destroy();
}

// The CPU's one tile over the whole region (sides of small prime factors, as its tiles, the
// quickest of them where FFTW's pace is known).
Tiling wholeTile(Tiling t) {
    t.across = t.down = 1;
    t.stepX = t.region.width();
    t.stepY = t.region.height();
    std::tie(t.w, t.h) = quickestSides(t.stepX + 2 * t.r, t.stepY + 2 * t.r, t.stepY);
    return t;
}

// Whether a large region goes through one tile shared by the threads rather than tiles of its own
// on each: when that tile's samples, each channel's shared among the threads, are fewer than those
// the busiest thread transforms under the tiles (which come in rounds of one tile's channel a
// thread), and its buffers (a transform a channel, the kernel's two) fit the working memory. At 4K under a star of radius
// 432 the tile of 4800 x 3072 costs each of 7 threads 2.1 M samples a channel against 5 rounds
// of tiles of 1890 x 1944 (18 M), and its margins are 43 % of it rather than 72 %.
bool sharesOneTile(Tiling const& tiles, Tiling const& whole, int channels) {
    constexpr std::uint64_t kLeast = std::uint64_t(4) << 20;  // smaller ones take tiles
    std::uint64_t const samples = std::uint64_t(whole.w) * std::uint64_t(whole.h);
    std::uint64_t const bytes = std::uint64_t(channels + 2) * sizeof(fftwf_complex) * std::uint64_t(whole.w / 2 + 1) * std::uint64_t(whole.h);
    if (samples < kLeast || bytes > kWorkingBytes || whole.count() == tiles.count()) return false;
    int const allowed = imaging::parallelThreads();
    std::uint64_t const threads = std::uint64_t(std::max(1, allowed));
    std::uint64_t const tasks = std::uint64_t(tiles.count()) * std::uint64_t(channels);
    std::uint64_t const rounds = (tasks + threads - 1) / threads;
    return samples * std::uint64_t(channels) / threads < rounds * std::uint64_t(tiles.w) * std::uint64_t(tiles.h);
}

class FFTOperator : public kit::Op<FFTOperator, Params> {
public:
    static constexpr auto& kName = ops::Fft::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba()),
        kit::input("kernel", PortDef::alpha()),
        kit::output("output", PortDef::rgba()),
        kit::param("scale", ParamDef(1.0, 0.0, DBL_MAX).addFlags(ParamDef::kFlag_Hidden).setLabel("Scale"),
                   &Params::scale),
        kit::param("channelMask",
                   ParamDef(std::int32_t(14), 0, 0, ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal),
                   &Params::channelMask),
    };

    ~FFTOperator() override {
        Mutex::ScopedLock lock(fftLock());
        for (CachedPlan const& c : plans_) clFFT_DestroyPlan(c.plan);
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        if (input == kKernelId) return Box::infiniteBox();
        return reads(out.roi, in.getDOD(kKernelId));
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        OutputContext kernel = out;
        in.prepare(kKernelId, kernel);
        out.roi = reads(out.roi, kernel.dod.isEmpty() || kernel.dod.isInfinite() ? in.getDOD(kKernelId) : kernel.dod);
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override;

private:
    struct CachedPlan {
        clFFT_Plan plan;
        int n;
        Engine const* engine;
        cl_context context;
    };

    // The input read for a request: around it by the kernel's reach when its domain is known.
    static Box reads(Box const& roi, Box const& kernelDod) {
        if (kernelDod.isEmpty() || kernelDod.isInfinite()) return Box::infiniteBox();
        int const w = std::max(kernelDod.x1, kernelDod.width()), h = std::max(kernelDod.y1, kernelDod.height());
        int const r = radiusOf(w, h);
        return roi.grown(r, r);
    }

    void cpu(EvalContext const& ctx, Image const& input, Image& out, Tiling const& t, Image const& kernel, float weight,
             int channels) const;
    bool shared(EvalContext const& ctx, Image const& input, Image& out, Tiling const& t, Image const& kernel, float weight,
                int channels) const;
    void planes(EvalContext const& ctx, Image const& input, Image& out, Tiling const& t, Image const& kernel, float weight,
                int channels, FftwBuffer const& kernelBuffer) const;
    void ocl(EvalContext const& ctx, OclEngine& engine, ImagePtr const& input, ImagePtr const& out, Tiling const& t,
             std::vector<float> const& kernel, float weight, int channels) const;
    clFFT_Plan planFor(OclEngine& engine, int n) const;

    mutable std::vector<CachedPlan> plans_;  // under fftLock()
};

bool FFTOperator::eval(ID const&, InputContext const& in, EvalContext& ctx) const {
    Params const p = params(in);
    in.eval(kit::kInputId, ctx);
    ImagePtr kernelImage;
    {
        EvalContext k(ctx);
        k.image = nullptr;
        in.eval(kKernelId, k);
        kernelImage = k.image;
    }
    if (!kernelImage) return ctx.image != nullptr;
    if (!ctx.image) return false;
    Engine* engine = &engineOf(ctx);

    ImagePtr const kernel8 =
        engine->download(engine->convert(engine->ready(kernelImage), Image::kFormat_UInt8, Image::kChannelMask_A));
    int const r = radiusOf(kernel8->size.width, kernel8->size.height);
    float const weight = weightOf(*kernel8) * p.scale;
    if (!(weight >= kMinWeight)) return true;  // the input itself

    ImagePtr const input = engine->ready(ctx.image);
    Box const region = ctx.output.roi.intersect(input->dod);
    Image::Descriptor const d = kit::floatDescriptor(*input, region);
    ImagePtr const out = engine->create(d, Image::kType_Engine);
    ctx.image = out;
    int const count = Image::channelCount(input->channelMask);
    if (region.isEmpty() || count == 0) return true;

    int const n = tileSide(region.width(), region.height(), r);
    if (n == 0)
        fail("a kernel of " + std::to_string(kernel8->size.width) + " x " + std::to_string(kernel8->size.height) +
             " pixels leaves no room in the largest tile (4096)");
    Tiling t;
    t.region = region;
    t.r = r;
    t.w = t.h = n;
    t.stepX = t.stepY = n - 2 * r;
    t.across = (region.width() + t.stepX - 1) / t.stepX;
    t.down = (region.height() + t.stepY - 1) / t.stepY;

    bool const colour = input->channelMask == Image::kChannelMask_RGB || input->channelMask == Image::kChannelMask_RGBA;
    bool const allFour = p.channelMask.type() == Value::kType_Int && p.channelMask.toInt() == 15;
    int const channels = colour ? (allFour ? 4 : 3) : count;
    if (engine->type() == Engine::kType_OpenCL) {
        auto* ocl = dynamic_cast<OclEngine*>(engine);
        if (!ocl) throw ocl::Exception(CL_INVALID_CONTEXT, "fft: the OpenCL engine is not an OclEngine");
        this->ocl(ctx, *ocl, input, out, t, kernelTile(*kernel8, n), weight, channels);
        return true;
    }
    // FFTW takes any side: the same tiles, each cut to its inner box's share of the region and the
    // margins, rounded up to a side of small prime factors (a 4K frame under the Multi-Star
    // Dissolve's star takes two tiles of 3456 x 3675 rather than of 4096 x 4096). The last
    // dimension, which the real transform halves, is kept even.
    t.stepX = (region.width() + t.across - 1) / t.across;
    t.stepY = (region.height() + t.down - 1) / t.down;
    t.w = smoothSide(t.stepX + 2 * r, true);
    t.h = smoothSide(t.stepY + 2 * r, false);
    Tiling const whole = wholeTile(t);
    bool alphaWritten = false;
    if (sharesOneTile(t, whole, channels))
        alphaWritten = shared(ctx, *input, *out, whole, *kernel8, weight, channels);
    else
        cpu(ctx, *input, *out, t, *kernel8, weight, channels);
    if (channels == 3 && !alphaWritten) engine->copyAlpha(out, input);
    return true;
}

// The kernel centred on (0, 0) in its buffer (negative offsets wrapped to the far end, as
// kernelTile lays it), transformed in place; the threads the convolution may use.
// The tasks of a convolution, one channel of one tile each, which the threads take in order: the
// first channel of every tile, then the second of every tile, and so on, so that the threads at
// work at one time write different tiles (the channels of one tile share the output's cache
// lines, and four threads writing one tile's channels at once passed its lines among them); the
// progress manager is asked before each tile is started (its first channel), and a refusal
// starts no further task.
class TileTasks {
public:
    TileTasks(Operator::EvalContext const& ctx, Tiling const& t, int channels)
        : ctx_(ctx), tiles_(t.count()), channels_(channels), tasks_(t.count() * channels) {}
    // The next task, or -1 once every task is taken or the progress manager refused.
    int next() {
        std::lock_guard<std::mutex> lock(order_);
        if (stopped_ || next_ >= tasks_) return -1;
        int const task = next_++;
        if (task < tiles_ && ctx_.progress && !ctx_.progress->progress(task, tiles_)) {
            stopped_ = true;
            return -1;
        }
        return task;
    }
    int tileOf(int task) const { return task % tiles_; }
    int channelOf(int task) const { return task / tiles_; }

private:
    Operator::EvalContext const& ctx_;
    int tiles_, channels_, tasks_;
    std::mutex order_;
    int next_ = 0;
    bool stopped_ = false;
};

// Rows [v0, v1) of the margin box as readMargin below reads them, `columns` already holding each
// column's source offset.
template <class Rows, class Filled>
void readMarginRows(Image const& input, Box const& m, int k, Rows const& b, int w, int v0, int v1,
                    std::vector<int> const& columns, Filled const& filled) {
    Box const src = input.dod;
    int const stride = Image::channelCount(input.channelMask);
    for (int v = v0; v < v1; ++v) {
        float const* row = input.row<float const>(std::clamp(m.y0 + v, src.y0, src.y1 - 1)) + k;
        float* o = b.row(v);
        // An infinity or a NaN reads as 0: through the transform it would reach every pixel of
        // the tile.
        for (int u = 0; u < w; ++u) {
            float const x = row[std::ptrdiff_t(columns[std::size_t(u)]) * stride];
            o[u] = std::isfinite(x) ? x : 0.0f;
        }
        filled(o);
    }
}

// Channel k of the margin box m into the rows of b, the input's edge pixels repeated beyond its
// data box; `filled(row)` runs on each row once it is read.
template <class Rows, class Filled>
void readMargin(Image const& input, Box const& m, int k, Rows const& b, int w, int h, std::vector<int>& columns,
                Filled const& filled) {
    Box const src = input.dod;
    for (int u = 0; u < w; ++u) columns[std::size_t(u)] = std::clamp(m.x0 + u, src.x0, src.x1 - 1) - src.x0;
    readMarginRows(input, m, k, b, w, 0, h, columns, filled);
}

int kernelSpectrumInto(FftwBuffer const& kernelBuffer, Image const& kernel, int w, int h) {
    std::size_t const floats = std::size_t(h) * kernelBuffer.rowFloats;
    int const allowed = imaging::parallelThreads();
    Parallel::forEachTask(allowed, [&](int i) {
        std::size_t const b = floats * std::size_t(i) / std::size_t(allowed), e = floats * std::size_t(i + 1) / std::size_t(allowed);
        std::fill(kernelBuffer.real() + b, kernelBuffer.real() + e, 0.0f);
    });
    forEachTap(kernel, [&](int dx, int dy, float v) { kernelBuffer.row((dy + h) % h)[(dx + w) % w] += v; });
    op_fft::kernelSpectrum(kernelBuffer, w, h, kernel.size.height / 2, allowed);
    return allowed;
}
// A tile's real samples, w floats a row, beside its spectrum: FFTW's out-of-place 2-D plans
// were 17 % quicker than its in-place ones on a 4K frame's tiles of 1890 x 1944 (50 against
// 60 ms a forward and inverse pair on one core), which copy the data about inside the plan.
struct RealPlane {
    RealPlane(FFTW const& fftw, int w, int h) : buffer(fftw, std::size_t(w) * std::size_t(h)), rowFloats(std::size_t(w)) {}
    float* row(int v) const { return buffer.data + std::size_t(v) * rowFloats; }

    Working<float> buffer;
    std::size_t rowFloats;
};

// Tiles of at most kBandedBytes a transform: FFTW's 2-D plans, each tile's channel read in whole,
// transformed out of place, multiplied by the kernel's spectrum and transformed back.
void FFTOperator::planes(EvalContext const& ctx, Image const& input, Image& out, Tiling const& t, Image const& kernel,
                         float weight, int channels, FftwBuffer const& kernelBuffer) const {
    FFTW& fftw = FFTW::get();
    int const w = t.w, h = t.h, half = w / 2 + 1;
    std::size_t const spectrumSize = std::size_t(h) * std::size_t(half);
    // Planned on a real plane of the workers' layout (FFTW_ESTIMATE leaves the arrays alone).
    RealPlane const planned(fftw, w, h);
    unsigned const flags = FFTW_ESTIMATE | FFTW_DESTROY_INPUT;
    fftwf_plan const forward = fftw.plan_dft_r2c_2d(h, w, planned.row(0), kernelBuffer.spectrum(), flags);
    fftwf_plan const inverse = fftw.plan_dft_c2r_2d(h, w, kernelBuffer.spectrum(), planned.row(0), flags);
    struct Plans {
        FFTW& fftw;
        fftwf_plan forward, inverse;
        ~Plans() {
            if (forward) fftw.destroy_plan(forward);
            if (inverse) fftw.destroy_plan(inverse);
        }
    } const plans{fftw, forward, inverse};
    if (!forward || !inverse) fail("FFTW made no plan for " + std::to_string(w) + " x " + std::to_string(h));
    int const allowed = kernelSpectrumInto(kernelBuffer, kernel, w, h);
    float const* const kernelSpectrum = kernelBuffer.real();  // interleaved (real, imaginary)

    int const outStride = Image::channelCount(out.channelMask);
    float const norm = 1.0f / (float(std::int64_t(w) * h) * weight);
    int const tasks = t.count() * channels;
    // A worker holds a spectrum (as the kernel's) and a real plane.
    std::uint64_t const perWorker = sizeof(fftwf_complex) * spectrumSize + sizeof(float) * std::uint64_t(w) * std::uint64_t(h);
    // Beside the kernel's spectrum and the planned plane, as much again.
    std::uint64_t const buffers = kWorkingBytes > perWorker ? (kWorkingBytes - perWorker) / perWorker : 1;
    int const workers = int(std::clamp<std::uint64_t>(buffers, 1, std::uint64_t(std::min(allowed, tasks))));
    TileTasks order(ctx, t, channels);

    Parallel::forEachTask(workers, [&](int) {
        FftwBuffer const b(fftw, w, h);
        RealPlane const real(fftw, w, h);
        fftwf_complex* const spectrum = b.spectrum();
        std::vector<int> columns(static_cast<std::size_t>(w));
        for (int task; (task = order.next()) >= 0;) {
            int const ti = order.tileOf(task), k = order.channelOf(task);
            Box const m = t.margin(ti), inner = t.inner(ti);
            readMargin(input, m, k, real, w, h, columns, [](float*) {});
            fftw.execute_dft_r2c(plans.forward, real.row(0), spectrum);
            multiplySpectrum(kernelSpectrum, spectrum, spectrumSize);
            fftw.execute_dft_c2r(plans.inverse, spectrum, real.row(0));
            // Out: the inner box, normalised (the inverse transform is unscaled).
            for (int y = inner.y0; y < inner.y1; ++y) {
                float const* s = real.row(y - m.y0) + (inner.x0 - m.x0);
                float* o = out.row<float>(y) + std::ptrdiff_t(inner.x0 - out.dod.x0) * outStride + k;
                for (int x = 0; x < inner.width(); ++x) o[std::ptrdiff_t(x) * outStride] = s[x] * norm;
            }
        }
    });
}


// Tiles and channels are tasks that the threads take in order; the progress manager is asked
// before each tile is started, and a refusal starts no further task.
void FFTOperator::cpu(EvalContext const& ctx, Image const& input, Image& out, Tiling const& t, Image const& kernel,
                      float weight, int channels) const {
    FFTW& fftw = FFTW::get();
    fftw.init(ctx.output.resources);
    if (!fftw.isAvailable()) fail("the FFT library is not available");
    int const w = t.w, h = t.h, half = w / 2 + 1;
    std::size_t const spectrumSize = std::size_t(h) * std::size_t(half);

    // The kernel's spectrum, in a buffer on which the plans are made (aligned as every worker's).
    std::uint64_t const perWorker = sizeof(fftwf_complex) * spectrumSize;  // as the kernel's
    if (perWorker <= kBandedBytes) return planes(ctx, input, out, t, kernel, weight, channels, FftwBuffer(fftw, w, h));
    FftwBuffer const kernelBuffer(fftw, w, h, true);
    int const bands = (half + kBand - 1) / kBand;
    Working<fftwf_complex> const kernelBands(fftw, std::size_t(bands) * std::size_t(h) * kBand);
    Band const planned(fftw, h);
    ConvolutionPlans const plans(kernelBuffer, planned, w, h);
    int const allowed = kernelSpectrumInto(kernelBuffer, kernel, w, h);
    layOutBands(kernelBuffer, kernelBands.data, w, h);

    int const outStride = Image::channelCount(out.channelMask);
    float const norm = 1.0f / (float(std::int64_t(w) * h) * weight);
    int const tasks = t.count() * channels;
    std::uint64_t const buffers = kWorkingBytes / perWorker;  // the kernel's two among them
    int const workers = int(std::clamp<std::uint64_t>(buffers > 2 ? buffers - 2 : 1, 1, std::uint64_t(std::min(allowed, tasks))));
    TileTasks order(ctx, t, channels);

    // Each task is one channel of one tile, in the passes the header describes.
    Parallel::forEachTask(workers, [&](int) {
        FftwBuffer const b(fftw, w, h, true);
        Band const band(fftw, h);
        fftwf_complex* const spectrum = b.spectrum();
        std::vector<int> columns(static_cast<std::size_t>(w));
        for (int task; (task = order.next()) >= 0;) {
            int const ti = order.tileOf(task), k = order.channelOf(task);
            Box const m = t.margin(ti), inner = t.inner(ti);
            // Each row transformed as it is read in, while it is in the cache.
            readMargin(input, m, k, b, w, h, columns,
                       [&](float* o) { fftwf_execute_dft_r2c(plans.rowForward, o, reinterpret_cast<fftwf_complex*>(o)); });
            BandRows const rows{0, h - 1, inner.y0 - m.y0, inner.y1 - m.y0};
            for (int j = 0; j < bands; ++j) convolveBand(plans, spectrum, kernelBands.data, band.data(), band.spare(), j, half, b.rowComplex, h, rows);
            // Out: the inner box, normalised (the inverse transform is unscaled).
            for (int y = inner.y0; y < inner.y1; ++y) {
                float* const r = b.row(y - m.y0);
                fftwf_execute_dft_c2r(plans.rowInverse, reinterpret_cast<fftwf_complex*>(r), r);
                float const* s = r + (inner.x0 - m.x0);
                float* o = out.row<float>(y) + std::ptrdiff_t(inner.x0 - out.dod.x0) * outStride + k;
                for (int x = 0; x < inner.width(); ++x) o[std::ptrdiff_t(x) * outStride] = s[x] * norm;
            }
        }
    });
}

// The kernel's spectrum in the column passes' layout for a w x h tile, kept for the next
// convolution under the same kernel and tile (a star's settings held over a clip): at 4K it took
// a tenth of the convolution. One kernel is kept for the process, held while in use.
struct KernelBands {
    KernelBands(FFTW const& fftw, std::vector<float> taps, int w, int h)
        : taps(std::move(taps)), w(w), h(h), bands(fftw, std::size_t((w / 2 + kBand) / kBand) * std::size_t(h) * kBand) {}
    std::vector<float> taps;  // the kernel's size, then its weights row by row
    int w, h;
    Working<fftwf_complex> bands;
};

std::shared_ptr<KernelBands const> kernelBandsFor(FFTW const& fftw, Image const& kernel, int w, int h) {
    static std::mutex lock;
    static std::shared_ptr<KernelBands const> kept;
    std::vector<float> taps = {float(kernel.size.width), float(kernel.size.height)};
    taps.reserve(std::size_t(kernel.size.width) * std::size_t(kernel.size.height) + 2);
    forEachTap(kernel, [&](int dx, int dy, float v) {
        if (v != 0.0f) taps.insert(taps.end(), {float(dx), float(dy), v});
    });
    {
        std::lock_guard<std::mutex> guard(lock);
        if (kept && kept->w == w && kept->h == h && kept->taps == taps) return kept;
    }
    auto made = std::make_shared<KernelBands>(fftw, std::move(taps), w, h);
    {
        FftwBuffer const kernelBuffer(fftw, w, h, true);
        kernelSpectrumInto(kernelBuffer, kernel, w, h);
        layOutBands(kernelBuffer, made->bands.data, w, h);
    }
    std::lock_guard<std::mutex> guard(lock);
    kept = made;
    return made;
}

// Eight RGBA pixels at a time where the processor has AVX2.
bool quadLanesOn() {
    static bool const on = __builtin_cpu_supports("avx2");
    return on;
}

// The first `channels` (3 or 4) channels of the first n / 8 * 8 pixels of an RGBA run `p` into
// outs[k] from index `at`, each value not finite as 0 (x - x is 0 for finite x alone), eight
// pixels at a time; gives the index after the last one written.
__attribute__((target("avx2"))) int readQuads(float const* p, int n, int channels, float* const* outs, int at) {
    namespace lanes = kit::lanes;
    int const full = n / 8 * 8;
    lanes::Floats const zero{};
    for (int i = 0; i < full; i += 8) {
        lanes::Quad q;
        lanes::load(p + 4 * i, q);
        lanes::Floats const* const in[4] = {&q.r, &q.g, &q.b, &q.a};
        for (int k = 0; k < channels; ++k) {
            lanes::Floats const x = *in[k];
            lanes::Floats const kept = x - x == zero ? x : zero;
            std::memcpy(outs[k] + at + i, &kept, sizeof kept);
        }
    }
    return at + full;
}

// The first n / 8 * 8 pixels of RGBA run `o` from rows[k] times `norm`, k below `channels` (3 or
// 4), with three the alpha of the RGBA run `alpha` as it is, eight pixels at a time; gives the
// pixels written.
__attribute__((target("avx2"))) int writeQuads(float const* const* rows, int channels, float const* alpha, float norm,
                                               float* o, int n) {
    namespace lanes = kit::lanes;
    int const full = n / 8 * 8;
    lanes::Floats const scale = lanes::Floats{} + norm;
    for (int i = 0; i < full; i += 8) {
        lanes::Quad q;
        if (channels == 3) lanes::load(alpha + 4 * i, q);  // its alpha kept
        lanes::Floats* const to[4] = {&q.r, &q.g, &q.b, &q.a};
        for (int k = 0; k < channels; ++k) {
            lanes::Floats x;
            std::memcpy(&x, rows[k] + i, sizeof x);
            *to[k] = x * scale;
        }
        lanes::store(o + 4 * i, q);
    }
    return full;
}

// One tile over the whole region with every thread on it, its channels together: the rows read
// in (each input row once) and transformed in bands of rows, the columns in bands of kBand (as
// the cached passes of cpu take them, each band of the kernel's spectrum serving every channel
// while it is in cache), the inner box's rows back to real samples and written out together in
// bands of rows (three channels of RGBA pixels with the input's alpha beside them, which it
// gives true for). The progress manager is asked once, before the tile.
bool FFTOperator::shared(EvalContext const& ctx, Image const& input, Image& out, Tiling const& t, Image const& kernel,
                         float weight, int channels) const {
    FFTW& fftw = FFTW::get();
    fftw.init(ctx.output.resources);
    if (!fftw.isAvailable()) fail("the FFT library is not available");
    int const w = t.w, h = t.h, half = w / 2 + 1;
    int const bands = (half + kBand - 1) / kBand;
    if (ctx.progress && !ctx.progress->progress(0, 1)) return false;
    std::shared_ptr<KernelBands const> const kernelBands = kernelBandsFor(fftw, kernel, w, h);

    std::vector<std::unique_ptr<FftwBuffer>> planes;
    for (int k = 0; k < channels; ++k) planes.push_back(std::make_unique<FftwBuffer>(fftw, w, h, true));
    Band const planned(fftw, h);
    ConvolutionPlans const plans(*planes[0], planned, w, h);
    int const allowed = imaging::parallelThreads();
    Box const m = t.margin(0), inner = t.inner(0), src = input.dod;
    std::vector<int> columns(static_cast<std::size_t>(w));
    for (int u = 0; u < w; ++u) columns[std::size_t(u)] = std::clamp(m.x0 + u, src.x0, src.x1 - 1) - src.x0;
    int const inStride = Image::channelCount(input.channelMask), outStride = Image::channelCount(out.channelMask);
    float const norm = 1.0f / (float(std::int64_t(w) * h) * weight);
    // Each pass in four runs a thread, taken by whichever of its threads comes free: in equal shares, one
    // a thread, every pass waited on the thread whose processor the machine's other work held
    // longest (a 4K Rack Focus Dissolve's passes took 56 against 51 ms, Lens Blur's 64 against
    // 51). A run's values do not depend on the thread that makes them.
    auto const shares = [&](int count, auto const& body) {
        int const run = std::max(1, (count + 4 * allowed - 1) / (4 * allowed));
        Parallel::forEachClaim(allowed, count, run, [&](auto claim) {
            for (int b, e; claim(b, e);) body(b, e);
        });
    };
    // The margin rows above and below the input repeat its edge rows: those two are transformed
    // once and the column passes read their spectra for the margin's rows (a 4K frame under the
    // star of radius 432: 912 of 3072 rows), and write back only the inner box's rows.
    int const first = std::clamp(src.y0 - m.y0, 0, h - 1), last = std::clamp(src.y1 - 1 - m.y0, first, h - 1);
    // The columns inside the input's data box, read in order: [u0, u1).
    int const u0 = std::clamp(src.x0 - m.x0, 0, w), u1 = std::clamp(src.x1 - m.x0, u0, w);
    bool const quads = inStride == 4 && channels >= 3 && quadLanesOn();
    shares(last + 1 - first, [&](int i0, int i1) {
        for (int v = first + i0; v < first + i1; ++v) {
            float const* const row = input.row<float const>(std::clamp(m.y0 + v, src.y0, src.y1 - 1));
            float* outs[4] = {};
            for (int k = 0; k < channels; ++k) outs[k] = planes[std::size_t(k)]->row(v);
            // An infinity or a NaN reads as 0: through the transform it would reach every pixel
            // of the tile.
            int const from = quads ? readQuads(row + std::ptrdiff_t(columns[std::size_t(u0)]) * 4, u1 - u0, channels, outs, u0) : u0;
            auto const read = [&](int u, int k) {
                float const x = row[std::ptrdiff_t(columns[std::size_t(u)]) * inStride + k];
                return std::isfinite(x) ? x : 0.0f;
            };
            for (int k = 0; k < channels; ++k) {
                float* const o = outs[k];
                // The margins beside the input repeat its edge columns.
                if (u0 > 0) std::fill(o, o + u0, read(0, k));
                for (int u = from; u < u1; ++u) o[u] = read(u, k);
                if (u1 < w) std::fill(o + u1, o + w, read(w - 1, k));
                fftwf_execute_dft_r2c(plans.rowForward, o, reinterpret_cast<fftwf_complex*>(o));
            }
        }
    });
    BandRows const rows{first, last, inner.y0 - m.y0, inner.y1 - m.y0};
    shares(bands, [&](int j0, int j1) {
        Band const band(fftw, h);
        for (int j = j0; j < j1; ++j)
            for (auto const& p : planes) convolveBand(plans, p->spectrum(), kernelBands->bands.data, band.data(), band.spare(), j, half, p->rowComplex, h, rows);
    });
    // Three channels of RGBA pixels take the input's alpha as they are written (the pass that
    // copies it after the convolution then has nothing to do).
    bool const alpha = channels == 3 && inStride == 4 && outStride == 4;
    bool const quadsOut = outStride == 4 && (channels == 4 || alpha) && quadLanesOn();
    shares(inner.height(), [&](int i0, int i1) {
        Working<float> const back(fftw, std::size_t(channels) * planes[0]->rowFloats);  // the rows made
        for (int y = inner.y0 + i0; y < inner.y0 + i1; ++y) {
            float* const o = out.row<float>(y) + std::ptrdiff_t(inner.x0 - out.dod.x0) * outStride;
            float const* const a = input.row<float const>(y) + std::ptrdiff_t(inner.x0 - src.x0) * inStride + 3;
            float const* s[4] = {};
            for (int k = 0; k < channels; ++k) {
                float* const r = back.data + std::size_t(k) * planes[0]->rowFloats;
                fftwf_execute_dft_c2r(plans.rowInverseOut, reinterpret_cast<fftwf_complex*>(planes[std::size_t(k)]->row(y - m.y0)), r);
                s[k] = r + (inner.x0 - m.x0);
            }
            int const done = quadsOut ? writeQuads(s, channels, a - 3, norm, o, inner.width()) : 0;
            for (int k = 0; k < channels; ++k)
                for (int x = done; x < inner.width(); ++x) o[std::ptrdiff_t(x) * outStride + k] = s[k][x] * norm;
            if (alpha)
                for (int x = done; x < inner.width(); ++x) o[4 * x + 3] = a[4 * x];
        }
    });
    return alpha;
}

clFFT_Plan FFTOperator::planFor(OclEngine& engine, int n) const {
    for (CachedPlan const& c : plans_)
        if (c.engine == &engine && c.context == engine.context() && c.n == n && c.plan) return c.plan;
    cl_int status = CL_SUCCESS;
    clFFT_Plan const plan = clFFT_CreatePlan(engine.context(), clFFT_Size3{unsigned(n), unsigned(n), 1},
                                             clFFT_Transform2D, clFFT_Interleaved, &status);
    if (!plan) throw ocl::Exception(status, "fft: clFFT_CreatePlan");
    plans_.push_back(CachedPlan{plan, n, &engine, engine.context()});
    return plan;
}

void FFTOperator::ocl(EvalContext const& ctx, OclEngine& engine, ImagePtr const& input, ImagePtr const& out,
                      Tiling const& t, std::vector<float> const& kernel, float weight, int channels) const {
    static char const* const gets[] = {nullptr, "fft.getRGB1", "fft.getRGB2", "fft.getRGB3", "fft.getRGB4"};
    static char const* const puts[] = {nullptr, "fft.putRGB1", "fft.putRGB2", "fft.putRGB3", "fft.putRGB4"};
    Mutex::ScopedLock lock(fftLock());
    int const n = t.w;  // square power-of-two tiles for clFFT
    std::uint64_t const cells = std::uint64_t(n) * std::uint64_t(n);
    std::vector<boost::intrusive_ptr<Buffer>> data;
    for (int c = 0; c < channels; ++c) data.push_back(engine.createBuffer(cells * 8, 0));
    boost::intrusive_ptr<Buffer> const spectrum = engine.createBuffer(cells * 8, 0);
    clFFT_Plan const plan = planFor(engine, n);
    auto transform = [&](Buffer const& b, clFFT_TransformDirection direction) {
        cl_int const s = clFFT_ExecuteInterleaved(engine.queue(), plan, 1, direction, b.clMem, b.clMem, 0, nullptr, nullptr);
        if (s != CL_SUCCESS) throw ocl::Exception(s, "fft: clFFT_ExecuteInterleaved");
    };
    Box const all(0, 0, int(cells), 0);  // one work item per cell
    {
        boost::intrusive_ptr<Buffer> const tile = engine.createBuffer(cells * 4, 0);
        cl_int const s = clEnqueueWriteBuffer(engine.queue(), tile->clMem, CL_TRUE, 0, cells * 4, kernel.data(), 0,
                                              nullptr, nullptr);
        if (s != CL_SUCCESS) throw ocl::Exception(s, "fft: clEnqueueWriteBuffer");
        ocl::Kernel::Runner(kit::kernel(kName, engine, "fft.f2c")).args(tile, spectrum).execute(all);
        transform(*spectrum, clFFT_ForwardTransform);
    }
    auto const get = kit::kernel(kName, engine, gets[channels]);
    auto const put = kit::kernel(kName, engine, puts[channels]);
    auto const convolve = kit::kernel(kName, engine, "fft.convolve");
    float const scale = 1.0f / (float(std::int64_t(n) * n) * weight);
    for (int ti = 0; ti < t.count(); ++ti) {
        clFlush(engine.queue());
        if (ctx.progress && !ctx.progress->progress(ti, t.count())) break;
        Box const m = t.margin(ti), inner = t.inner(ti);
        {
            ocl::Kernel::Runner g(get);
            g.arg(input);
            for (auto const& b : data) g.arg(b);
            g.arg(n).execute(m);
        }
        for (auto const& b : data) {
            transform(*b, clFFT_ForwardTransform);
            ocl::Kernel::Runner(convolve).args(spectrum, b).execute(all);
            transform(*b, clFFT_InverseTransform);
        }
        ocl::Kernel::Runner w(put);
        for (auto const& b : data) w.arg(b);
        if (channels == 3) w.arg(input);
        w.args(out, n, scale, Point{inner.x0 - m.x0, inner.y0 - m.y0}).execute(inner);
    }
}

kit::Registration<FFTOperator> const registration("FFT", caps::kEngines);

}  // namespace
}  // namespace fxx::op_fft
