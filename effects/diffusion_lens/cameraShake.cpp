// "cameraShake": the Camera Shake effect, the picture moved as if a hand-held camera trembled. A
// smooth random translation, rotation and zoom follow 3-D gradient noise (fxx::PerlinNoise) over
// time, with an optional motion blur along the shake ("motionBlur", the mean of its samples) and a
// fixed post-scale that hides the borders the movement uncovers.
//
// With a = "paramScale" / 100 (0 stops the shake), T = "amplitude" / 100, (tx, ty) =
// "translationXY" / 100, s = "speed" / 100, k = "scale" / 100 a, r = "rotate" a degrees, z =
// "randomize", p = "postScale" / 100, W x H the frame, o its centre, alpha the pixel aspect and f
// the frame rate (24 when unknown), the shake at time t has the noise position
// u = (t + 2 z a) s a / f and takes a source point to
//
//     D(dx, dy) T(o) S(p) S(1 / alpha, 1) R(N(1, 2u, 0) r) S(1 + k N(2u, 2, 0)) S(alpha, 1) T(-o)
//
// with dx = tx T a alpha W N(u, 0, 0), dy = ty T a H N(0, u, 0) (negated for mirrored rows); a
// translation below 0.001, a rotation or zoom below 0.001 is left out. Each output pixel samples
// the source bilinearly at the inverse image of its position ("transformModal", no half-pixel
// offset), the edge mode ("Transparent", "Repeat", "Reflect", "Wrap") outside the source's box.
//
// Regions: the output covers the request; it reads the whole frame of the source (the shake moves
// any part of it into the request, and the edge rules hold at the source's bounds). The domain is
// the request for every edge mode but Transparent, which gives the source's box moved by the shake.
// Engines: both through the modal transform sampler (1e-4); the motion blur's mean in
// "image.motionBlur" or its CPU rows. The host's own transform (hosts other than this one) is not
// offered.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "effects/diffusion_lens/cameraShake.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "imaging/EdgeMode.h"
#include "imaging/PerlinNoise.h"
#include "ops/filter/motionBlur.h"
#include "ops/geometry/TransformModal.h"

namespace fxx::op_cameraShake {
namespace {

using kit::ImagePtr;

ID const kMotionBlur("motionBlur", -1, true);

using Params = ops::CameraShake::Params;

// The shake's transform at time t (frames): source position to output position.
Matrix shakeAt(Params const& p, Operator::OutputContext const& out, double t) {
    static PerlinNoise const noise;
    float const a = p.paramScale / 100.0f;
    float const W = float(out.size.width), H = float(out.size.height), alpha = out.pixelAspect;
    double const f = out.frameRate > 0 ? out.frameRate : 24.0;
    double const sa = p.speed / 100.0 * a;
    float const u = sa == 0 ? 0.0f : float((t + 2.0 * p.randomize * a) / (f / sa));
    Point4D const o{W / 2, H / 2, 0, 0};

    Matrix m;
    float const ax = p.translationXY.x / 100.0f * p.amplitude / 100.0f * a;
    float const ay = p.translationXY.y / 100.0f * p.amplitude / 100.0f * a;
    if (std::hypot(ax, ay) >= 0.001f) {
        float const dx = ax * alpha * W * noise.noise(u, 0, 0);
        float dy = ay * H * noise.noise(0, u, 0);
        if (out.rowOrder == 1) dy = -dy;
        m.translate(Point4D{dx, dy, 0, 0});
    }
    m.translate(o);
    m.scale(p.postScale / 100.0f);
    m.scale(Point4D{1 / alpha, 1, 1, 1});
    float const r = p.rotate * a;
    if (std::abs(r) >= 0.001f) m.rotate(noise.noise(1, 2 * u, 0) * r * 3.14159265f / 180.0f);
    float const k = p.scale / 100.0f * a;
    if (std::abs(k) >= 0.001f) m.scale(1 + k * noise.noise(2 * u, 2, 0));
    m.scale(Point4D{alpha, 1, 1, 1});
    m.translate(Point4D{-o.x, -o.y, 0, 0});
    return m;
}

class CameraShakeOperator : public kit::Op<CameraShakeOperator, Params> {
public:
    static constexpr auto& kName = ops::CameraShake::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String("Input"))),
        kit::output("output", PortDef::rgba(String("Output"))),
        kit::param(
            "paramScale",
            ParamDef(100.0f, 0.0f, 1000.0f).setLabel("Amplitude").setHint("percent of the whole shake; 0 stops it"),
            &Params::paramScale),
        kit::param("amplitude",
                   ParamDef(1.0f, 0.0f, 50.0f)
                       .setLabel("Translation")
                       .setHint("the shake's move: up to value percent of the frame width across and of its height "
                                "down (times Translation X, Y and Amplitude)"),
                   &Params::amplitude),
        kit::param("translationXY", ParamDef::gangedScale(100.0f, 0.0f, 200.0f).setLabel("Translation"), &Params::translationXY),
        kit::param("speed",
                   ParamDef(100.0, 1.0, 1000.0)
                       .setLabel("Speed")
                       .setHint("percent: at 100 the shake's noise moves one unit a second"),
                   &Params::speed),
        kit::param("scale",
                   ParamDef(0.0f, 0.0f, 50.0f)
                       .setLabel("Scale")
                       .setHint("percent the picture zooms in and out with the shake (times Amplitude)"),
                   &Params::scale),
        kit::param("rotate",
                   ParamDef(0.0f, 0.0f, 50.0f)
                       .setLabel("Rotation")
                       .setHint("degrees the picture turns with the shake at most (times Amplitude)"),
                   &Params::rotate),
        kit::param(
            "randomize",
            ParamDef(0.0, 0.0, 100.0).setLabel("Randomize").setHint("moves the shake's pattern on by 2 x value frames"),
            &Params::randomize),
        kit::param("postScale",
                   ParamDef(100.0f, 100.0f, 200.0f)
                       .setLabel("Post Scale")
                       .setHint("percent the picture is enlarged to hide the borders the shake uncovers"),
                   &Params::postScale),
        kit::param("edgeMode", kit::menu(EdgeMode::Reflect, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
        kit::group("motionBlur", "Motion Blur"),
        kit::children(),  // the motion blur's shutter
        kit::endGroup(),
    };

    void initChildren(InitContext& ctx) {
        ScopedInitContextDelegate scoped(kMotionBlur, ctx);
        motionBlur_.params().init(ID(ops::MotionBlur::kName), scoped);
    }

    // Any part of the source may be shaken into the request, and its edge rules hold at the
    // source's bounds: the whole frame (and the domain beyond it), the same for every tile.
    Box computeROI(ID const&, InputContext const&, OutputContext const& out) const override { return reads(out); }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext source = out;
        source.roi = reads(out);
        in.prepare(kit::kInputId, source);
        Box const region = out.roi;
        if (p.edgeMode != EdgeMode::Transparent || source.dod.isEmpty() || source.dod.isInfinite())
            out.dod = p.edgeMode == EdgeMode::Transparent ? source.dod : region;
        else
            out.dod = shakeAt(p, out, out.time) * source.dod;
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr source = engine->ready(ctx.image);
        if (!ctx.output.straightAlpha()) source = engine->premultiply(source);
        Box const region = ctx.output.roi;

        ScopedInputContextDelegate const scoped(kMotionBlur, in);
        op_motionBlur::Context const shutter = op_motionBlur::getContext(scoped);
        int const n = shutter.enable ? std::max(shutter.samples, 1) : 1;
        if (n > 1 && engine->type() != Engine::kType_OpenCL && source->format == Image::kFormat_Float &&
            source->channelMask == Image::kChannelMask_RGBA && source->type == Image::kType_Host && !region.isEmpty()) {
            std::vector<Matrix> inverses;
            for (int i = 0; i < n; ++i)
                inverses.push_back(shakeAt(p, ctx.output, shutter.getFrameNum(ctx.output.time, i)).invert());
            ctx.image = shutterInBlocks(*engine, source, region, inverses, int(p.edgeMode));
            return true;
        }
        ImagePtr accumulated;
        for (int i = 0; i < n; ++i) {
            Matrix const inverse = shakeAt(p, ctx.output, shutter.getFrameNum(ctx.output.time, i)).invert();
            Image::Descriptor d = source->descriptor();
            d.dod = region;
            ImagePtr const sample = engine->create(d, Image::kType_Engine);
            transformModal(*engine, source, sample, region, inverse, false, int(p.edgeMode));
            if (!shutter.enable) {
                ctx.image = sample;
                return true;
            }
            EvalContext blur = ctx;
            blur.image = nullptr;
            OpAdapter::ExecContext child(motionBlur_, scoped);
            child.setInput(kit::kInputId, sample);
            if (accumulated) child.setInput(ID("previous"), accumulated);
            child.evalOp(ID(i + 1 < n ? "accum" : "output"), blur);
            accumulated = blur.image;
        }
        ctx.image = accumulated;
        return true;
    }

private:
    // The motion blur's mean on the CPU, block by block: each row of a block takes one sample
    // after another onto its sums, which stay in the cache (transformModalMean), or, where the
    // sampler cannot, the first sample in place, then every later sample into a block of scratch added onto it while both
    // are in the cache, the last sum divided by the count. The same samples (the same sampler over
    // the same boxes) and the same sums in the same order as the motion blur's accumulation over
    // whole frames, ((s0 + s1) + s2) ... + s(n-1) over n, so the same bits, without a frame of
    // samples written and read back for each. The blocks are narrower than the frame so that the
    // source rows the samples of a block read (slanted by the rotation, apart by the shake along
    // the shutter) stay in the cache from one sample to the next: rows as wide as a 4K frame read a
    // hundred source rows of it under a rotation of two degrees, again for each sample. They are
    // wide enough that each row's setting up of every sample (its lanes, its inside test) is spread
    // over a thousand pixels: rows of 256 took a sixth more time. The threads take bands of
    // one block row as they come free: rows near the frame's edges, whose taps take the edge rule,
    // cost more than the others.
    static ImagePtr shutterInBlocks(Engine& engine, ImagePtr const& source, Box const& region,
                                    std::vector<Matrix> const& inverses, int edgeMode) {
        constexpr int kRows = 16, kColumns = 1024;
        Image::Descriptor d = source->descriptor();
        d.alphaType = Image::alphaFor(d.channelMask, d.alphaType);
        d.dod = region;
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        int const n = int(inverses.size());
        float const count = float(n);
        Parallel::forEachBand(region.y0, region.y1, [&](int b, int e) {
            Parallel::Inline const inline_;
            Image::Descriptor sd = d;
            sd.dod = Box(region.x0, b, region.x0 + std::min(kColumns, region.width()), b + std::min(kRows, e - b));
            ImagePtr const scratch(new Image(sd));
            for (int y0 = b; y0 < e; y0 += kRows)
                for (int x0 = region.x0; x0 < region.x1; x0 += kColumns) {
                    Box const block(x0, y0, int(std::min<std::int64_t>(std::int64_t(x0) + kColumns, region.x1)),
                                    std::min(e, y0 + kRows));
                    // All the samples of a pixel summed as they are made where the sampler can.
                    if (transformModalMean(engine, source, out, block, inverses.data(), n, edgeMode)) continue;
                    sd.dod = block;
                    scratch->setDescriptor(sd);
                    transformModal(engine, source, out, block, inverses[0], false, edgeMode);
                    std::int64_t const floats = std::int64_t(block.width()) * 4;
                    for (int i = 1; i < n; ++i) {
                        transformModal(engine, source, scratch, block, inverses[std::size_t(i)], false, edgeMode);
                        bool const last = i + 1 == n;
                        for (int y = block.y0; y < block.y1; ++y) {
                            float const* s = reinterpret_cast<float const*>(scratch->pixel(block.x0, y));
                            float* o = reinterpret_cast<float*>(out->pixel(block.x0, y));
                            // A pixel a vector (four floats): each lane's sum and quotient as the
                            // float's own, the same bits.
                            if (last)
                                for (std::int64_t k = 0; k < floats; k += 4)
                                    _mm_storeu_ps(o + k, _mm_div_ps(_mm_add_ps(_mm_loadu_ps(s + k), _mm_loadu_ps(o + k)), _mm_set1_ps(count)));
                            else
                                for (std::int64_t k = 0; k < floats; k += 4)
                                    _mm_storeu_ps(o + k, _mm_add_ps(_mm_loadu_ps(s + k), _mm_loadu_ps(o + k)));
                        }
                    }
                }
        }, std::max(0, region.height() / kRows - 1), kRows);
        return out;
    }

    static Box reads(OutputContext const& out) {
        if (out.roi.isEmpty()) return out.roi;
        Box const frame(0, 0, out.size.width, out.size.height);
        return out.dod.isEmpty() || out.dod.isInfinite() ? frame : frame.unite(out.dod);
    }

    OpAdapter motionBlur_;
};

kit::Registration<CameraShakeOperator> const registration("Camera Shake", caps::kEngines);

}  // namespace
}  // namespace fxx::op_cameraShake
