#pragma once
// The frames a detection operator's library call reads, the same on every engine.
//
// A detector decides by thresholds (a cascade's sums over an 8-bit grey picture, where a value on
// either side of half a code value rounds to another grey), so the last bits of its input decide
// whether a face is found. The host hands an OpenCL render its frames at the device's default
// precision, half floats, where the CPU gets floats. So the library reads its input through
// DetectorInputs, which hands every picture of "input" on as a float picture on the host whose
// values are rounded to half precision there, by the CPU (to nearest, ties to even: what the
// device's half frame already holds, with eleven significant bits, beyond the eight the detector
// reads): one picture for both engines. Its samples are finite, so a detector that reads its
// frames through DetectorInputs says so to the learning host (RenderState::inputsFinite).
#include <cpuid.h>
#include <immintrin.h>

#include <boost/intrusive_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/Parallel.h"
#include "framework/Operator.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/ScratchImage.h"
#include "ml/ops/ReducedBlur.h"
#include "ml/ops/WrappedInputs.h"

namespace fxx::ml {

// n floats rounded to half precision (to nearest, ties to even) and back, eight at a time by the
// processor's own conversions; what is not then finite (a NaN, an infinity, a value beyond the
// largest half) reads as 0, as the learning host reads such a sample. The picture is a 4K frame
// that the library reads after the whole of it is written, far more than the caches hold, so the
// rows are written past the caches (streaming stores from the first 32-byte boundary), which
// spares reading every line of the destination in first: a third of the pass's memory traffic.
// The caller fences them (_mm_sfence) before anyone reads the picture.
__attribute__((target("avx,f16c"))) inline void roundToHalf(float const* from, float* to, int n) {
    int i = 0;
    int const head = std::min(n, int(((32 - (reinterpret_cast<std::uintptr_t>(to) & 31)) & 31) / sizeof(float)));
    for (; i < n; ++i) {
        if (i >= head && i + 8 <= n) {
            __m256 const v = _mm256_cvtph_ps(_mm256_cvtps_ph(_mm256_loadu_ps(from + i), _MM_FROUND_TO_NEAREST_INT));
            // v - v is 0 for a finite v, a NaN otherwise.
            __m256 const finite = _mm256_cmp_ps(_mm256_sub_ps(v, v), _mm256_setzero_ps(), _CMP_EQ_OQ);
            _mm256_stream_ps(to + i, _mm256_and_ps(v, finite));
            i += 7;
            continue;
        }
        float const v = _cvtsh_ss(_cvtss_sh(from[i], _MM_FROUND_TO_NEAREST_INT));
        to[i] = std::isfinite(v) ? v : 0.0f;
    }
}

// Whether roundToHalf runs here: AVX (which the builtin checks the system keeps too) and the
// half conversions, read from the processor's own leaf 1 since clang's builtin has no name for them.
inline bool halfLanes() {
    static bool const on = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
    }();
    return on;
}

// The picture on the host at half precision, as float, every sample finite (what is not reads as
// 0: the learning host then hands it on without scanning it, MLPluginHost::RenderState::
// inputsFinite). A float picture of every channel or of one is rounded in one pass into scratch
// memory that the next frame's picture reuses (through a half picture and back it was two passes
// over the frame and two fresh frames of pages, a fifth of a plate's render); other pictures go
// through the half format and back.
inline boost::intrusive_ptr<Image> atHalfPrecision(boost::intrusive_ptr<Image> const& image, Engine& engine) {
    if (!image) return image;
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    auto const mask = Image::ChannelMask(image->channelMask);
    boost::intrusive_ptr<Image> const host = engine.download(image);
    bool const direct = host && host->data && host->format == Image::kFormat_Float && !host->dod.isEmpty() &&
                        (mask == Image::kChannelMask_RGBA || Image::channelCount(mask) == 1) &&
                        halfLanes();
    if (!direct) {
        // A picture of its own (the float one made from the half one), so its samples are zeroed
        // where they are.
        boost::intrusive_ptr<Image> const out =
            cpu->convert(cpu->convert(host, Image::kFormat_Half, mask), Image::kFormat_Float, mask);
        if (!out || !out->data || out->format != Image::kFormat_Float || out == host) return out;
        std::size_t const n = std::size_t(out->dodWidth()) * std::size_t(Image::channelCount(out->channelMask));
        Parallel::forEachRow(out->dod.y0, out->dod.y1, [&](int y) {
            float* row = out->row<float>(y);
            for (std::size_t i = 0; i < n; ++i)
                if (!std::isfinite(row[i])) row[i] = 0.0f;
        });
        return out;
    }
    boost::intrusive_ptr<Image> const out = imaging::ScratchImage::make(host->descriptor());
    int const n = host->dod.width() * Image::channelCount(mask);
    if (FrameBlocks* const sums = mask == Image::kChannelMask_RGBA ? OfferedBlocks::take(host.get()) : nullptr) {
        // The obscuring blur's block means of this very frame asked for (ml/ops/ReducedBlur.h):
        // each band of blocks' own rows rounded (and copied into the mix's frame where it asks),
        // then its means made from the same rows while they are in the cache, so neither the blur
        // nor the mix reads the frame again.
        // In short bands that whichever thread comes free takes: equal shares of a frame wait on
        // the thread a neighbour's work on the shared memory held back the most.
        int const k = sums->grid.factor;
        constexpr int kBandBlocks = 8;
        Parallel::forEachBandOf(kBandBlocks, sums->blocks->dod.y0, sums->blocks->dod.y1, [&](int j0, int j1) {
            for (int j = j0; j < j1; ++j) {
                int const y0 = std::max(host->dod.y0, sums->grid.y0 + k * j);
                int const y1 = std::min(host->dod.y1, sums->grid.y0 + k * (j + 1));
                for (int y = y0; y < y1; ++y) {
                    roundToHalf(host->row<float>(y), out->row<float>(y), n);
                    sums->copyRow(y);  // the row read again from the cache, not from memory
                }
                _mm_sfence();
                sums->makeRow(j);
            }
            sums->blurRows(j0, j1);
        });
        sums->rowsBlurred = sums->rowSize > 0.0f;
        sums->copied = sums->copy != nullptr;
        sums->made = true;
        return out;
    }
    Parallel::forEachBand(host->dod.y0, host->dod.y1, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) roundToHalf(host->row<float>(y), out->row<float>(y), n);
        _mm_sfence();  // the streaming stores seen before the band is reported done
    });
    return out;
}

// The context a detector's library call reads its frames through: `wrapped`, but for the pictures
// of "input", which come at half precision (atHalfPrecision).
class DetectorInputs : public WrappedInputs {
public:
    using WrappedInputs::WrappedInputs;

    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        WrappedInputs::eval(input, ctx);
        if (input == ID("input") && ctx.image && ctx.output.engine) ctx.image = atHalfPrecision(ctx.image, *ctx.output.engine);
    }
};

}  // namespace fxx::ml
