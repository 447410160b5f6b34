// "match": gives its input ("input", labelled Target) the colour statistics of a reference. Input
// and reference are converted to CIE L*a*b* by the "convert" child, the mean and the population
// deviation of L*, a* and b* are measured, and every pixel p of the input moves to
//   out = (1 - k) p + (S.mean + r (p - T.mean)) k,   r = S.deviation / T.deviation
// per channel (T the input's statistics, S the reference's; r = 1, the mean shift alone, for a
// flat input channel), with k = "brightness" / 100 for L* and "color" / 100 for a* and b*; alpha is
// kept. The result goes back to RGB through the child again.
//
// The reference ("mode"): 0 "Reference Image", the statistics stored as text in "data" by the
// button "match" (MatchData.h; until it is pressed the input passes unchanged); 1 "First Frame",
// the input "source" at frame 0; 2 "Every Frame", "source" at the frame being rendered. A reference
// with all means or all deviations 0 (or none at all) leaves the input itself as the output, as do
// both amounts at 0.
//
// Regions: the statistics are those of the whole input (its data box), so every tile of a frame
// is matched alike; the input and "source" are asked for everything they have. A reference
// picture is measured where it overlaps the input. The output covers the request within the
// input's data box; the L*a*b* images in between are float on both engines.
//
// The output "source" shows the reference: "source" at the reference frame, else the image file
// of "path", fitted inside the frame by the "scale" child.
//
// Engines: the statistics are summed in double precision on both (match.h); the transfer runs as
// CPU rows or the kernel "match.match". The engines agree within 1e-4 of full scale (the L*a*b*
// conversions differ in their last bits).
#include "ops/colour/match.h"

#include <smmintrin.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/Child.h"
#include "imaging/blocks/convert.h"
#include "ops/geometry/scale.h"
#include "framework/PixelMap.h"
#include "framework/PixelRows.h"
#include "framework/UiFields.h"
#include "image/ColorConvert.h"
#include "image/CpuEngine.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "image/ResourceManager.h"

namespace fxx::match {

namespace {

bool fourFloats(Image const& image, Box const& box) {
    return image.data && image.format == Image::kFormat_Float && Image::channelCount(image.channelMask) == 4 &&
           image.dod.contains(box);
}

// Per-row sums of term(pixel) for channels 0 to 2 in double precision (two pixels at a time in two
// pairs of double lanes), the rows added up in row order. term takes and gives a pixel of four
// floats in an SSE register.
template <class Term>
std::array<double, 3> sumRows(Image const& image, Box const& box, Term const& term) {
    std::vector<std::array<double, 3>> rows(std::size_t(box.height()));
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* p = kit::pixels::at(image, 4, box.x0, y);
        __m128d lo0 = _mm_setzero_pd(), lo1 = lo0, hi0 = lo0, hi1 = lo0;
        int const n = box.width();
        int x = 0;
        for (; x + 2 <= n; x += 2, p += 8) {
            __m128 const v = term(_mm_loadu_ps(p)), w = term(_mm_loadu_ps(p + 4));
            lo0 = _mm_add_pd(lo0, _mm_cvtps_pd(v));
            hi0 = _mm_add_pd(hi0, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
            lo1 = _mm_add_pd(lo1, _mm_cvtps_pd(w));
            hi1 = _mm_add_pd(hi1, _mm_cvtps_pd(_mm_movehl_ps(w, w)));
        }
        if (x < n) {
            __m128 const v = term(_mm_loadu_ps(p));
            lo0 = _mm_add_pd(lo0, _mm_cvtps_pd(v));
            hi0 = _mm_add_pd(hi0, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
        }
        alignas(16) double a[2], b[2];
        _mm_store_pd(a, _mm_add_pd(lo0, lo1));
        _mm_store_pd(b, _mm_add_pd(hi0, hi1));
        rows[std::size_t(y - box.y0)] = {a[0], a[1], b[0]};
    });
    std::array<double, 3> total{0, 0, 0};
    for (auto const& r : rows)
        for (int c = 0; c < 3; ++c) total[std::size_t(c)] += r[std::size_t(c)];
    return total;
}

Statistics measureHost(Image const& image, Box const& box) {
    Statistics s;
    if (!fourFloats(image, box)) return s;
    double const n = double(box.width()) * double(box.height());
    std::array<double, 3> const sum = sumRows(image, box, [](__m128 v) { return v; });
    s.mean = Pixel{float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), 0.0f};
    __m128 const mean = _mm_loadu_ps(&s.mean.r);
    // The float square of each difference from the float mean, summed in double.
    std::array<double, 3> const squares = sumRows(image, box, [mean](__m128 v) {
        __m128 const d = _mm_sub_ps(v, mean);
        return _mm_mul_ps(d, d);
    });
    s.deviation = Pixel{float(std::sqrt(squares[0] / n)), float(std::sqrt(squares[1] / n)), float(std::sqrt(squares[2] / n)), 0.0f};
    return s;
}

// One device pass: each row's sum as a float pair (high, low) per channel, added on the host.
template <class... Args>
std::array<double, 3> sumRowsOcl(OclEngine& engine, char const* kernel, Image const& image, Box const& box,
                                 Args const&... args) {
    int const rows = box.height();
    std::uint64_t const bytes = std::uint64_t(rows) * 8 * sizeof(float);
    boost::intrusive_ptr<Buffer> const buffer = engine.createBuffer(bytes, 0);
    ocl::Kernel::Runner(kit::kernel("match", engine, kernel)).args(image, buffer, args...).executeLines(box, rows);
    std::vector<float> sums(std::size_t(rows) * 8);
    engine.readBuffer(*buffer, sums.data(), bytes);
    std::array<double, 3> total{0, 0, 0};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 3; ++c)
            total[std::size_t(c)] += double(sums[std::size_t(r) * 8 + std::size_t(c)]) + double(sums[std::size_t(r) * 8 + 4 + std::size_t(c)]);
    return total;
}

Statistics measureDevice(OclEngine& engine, Image const& image, Box const& box) {
    Statistics s;
    double const n = double(box.width()) * double(box.height());
    std::array<double, 3> const sum = sumRowsOcl(engine, "match.average_rows", image, box);
    s.mean = Pixel{float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), 0.0f};
    std::array<double, 3> const squares = sumRowsOcl(engine, "match.std_dev_rows", image, box, s.mean);
    s.deviation = Pixel{float(std::sqrt(squares[0] / n)), float(std::sqrt(squares[1] / n)), float(std::sqrt(squares[2] / n)), 0.0f};
    return s;
}

}  // namespace

Statistics measure(Engine* engine, Image const& image, Box const& box) {
    if (box.isEmpty()) return Statistics{};
    if (engine && engine->type() == Engine::kType_OpenCL) {
        auto* const device = dynamic_cast<OclEngine*>(engine);
        if (!device) throw ocl::Exception(CL_INVALID_CONTEXT, "match: the OpenCL engine is not an OclEngine");
        if (!image.dod.contains(box)) return Statistics{};
        return measureDevice(*device, image, box);
    }
    return measureHost(image, box);
}

Statistics measurePicture(ImagePtr const& picture) {
    if (!picture || !picture->data || picture->dod.isEmpty()) return Statistics{};
    CpuEngine engine;
    ImagePtr const rgba = engine.convert(picture, Image::kFormat_Float, Image::kChannelMask_RGBA);
    ImagePtr const lab(new Image(Image::Descriptor{rgba->size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                   rgba->alphaType, rgba->dod}));
    convertColor(nullptr, rgba, lab, lab->dod, ColorConversion::RGB2LAB);
    return measure(nullptr, *lab, lab->dod);
}

}  // namespace fxx::match

namespace fxx::op_match {
namespace {

using kit::ImagePtr;
using match::Statistics;
using Mode = ops::Match::Mode;

using Params = ops::Match::Params;

ID const kSource("source");

bool allZero(Pixel const& p) { return p.r == 0.0f && p.g == 0.0f && p.b == 0.0f && p.a == 0.0f; }

class MatchOperator : public kit::Op<MatchOperator, Params> {
public:
    static constexpr auto& kName = ops::Match::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Target"),
        kit::input("source", "Source"),
        kit::output("output", "Output"),
        kit::output("source", "Source"),
        kit::param("source", ParamDef::input(kSource).setLabel("Source")),
        kit::param("path",
                   ParamDef::path(String(), String("jpg,jpeg,png"),
                                  ParamDef::kFlag_PathImage | ParamDef::kFlag_ReportChanges | ParamDef::kFlag_Hidden)
                       .setLabel("Source"),
                   &Params::path),
        kit::param("mode", kit::menu(Mode::FirstFrame, {"Reference Image", "First Frame", "Every Frame"}).setLabel("Mode"),
                   &Params::mode),
        kit::param("brightness", ParamDef(100.0, 0.0, 100.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef(100.0, 0.0, 100.0).setLabel("Color"), &Params::color),
        kit::param(ops::Match::kSetReference, ParamDef::button(String("Set Reference Image"), ParamDef::kFlag_ReportChanges)),
        kit::param("data", ParamDef(ParamDef::kType_String, Value(String()),
                                    ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden),
                   &Params::data),
        kit::param("target_data", ParamDef(ParamDef::kType_String, Value(String()),
                                           ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden)),
    };

    bool init(InitContext& ctx) override {
        convert_.init(static_cast<Host const*>(nullptr));
        scale_.init(static_cast<Host const*>(nullptr));
        return Op::init(ctx);
    }

    UiDefinition const* uiDef() const override {
        static match::UiDef const ui;
        return &ui;
    }

    // The statistics need the whole input; the reference is asked for all it has, at frame 0 in
    // "First Frame".
    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        return input == kit::kInputId && passes(p) ? out.roi : Box::infiniteBox();
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        if (output != kSource) {
            OutputContext request = out;
            request.roi = passes(p) ? out.roi : Box::infiniteBox();
            in.prepare(kit::kInputId, request);
            out.dod = request.dod;
        }
        if (output != kit::kInputId) {
            OutputContext reference = out;
            reference.roi = Box::infiniteBox();
            if (p.mode == Mode::FirstFrame) reference.time = 0;
            in.prepare(kSource, reference);
            if (output == kSource) out.dod = reference.dod;
        }
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        return output == kSource ? reference(p, in, ctx) : matched(p, in, ctx);
    }

private:
    static bool passes(Params const& p) { return p.brightness / 100.0f == 0.0f && p.color / 100.0f == 0.0f; }
    static double referenceTime(Params const& p, OutputContext const& out) { return p.mode == Mode::FirstFrame ? 0.0 : out.time; }

    // The input "source" at the reference frame, asked for everything it has.
    static ImagePtr sourceImage(Params const& p, InputContext const& in, EvalContext const& ctx) {
        EvalContext at = ctx;
        at.image = nullptr;
        at.output.time = referenceTime(p, ctx.output);
        at.output.roi = Box::infiniteBox();
        in.eval(kSource, at);
        return at.image;
    }

    // The picture in L*a*b* (or back, with `toLab` false) over `roi`, in `format`, ready for the engine.
    ImagePtr convert(InputContext const& in, EvalContext const& ctx, ImagePtr const& picture, bool toLab, Box const& roi,
                     Image::Format format) const {
        EvalContext c = ctx;
        c.output.roi = roi;
        c.output.format = format;
        convert_(in, {.mode = toLab ? ColorConversion::RGB2LAB : ColorConversion::LAB2RGB}).input(picture).run(c);
        return c.image ? ctx.output.engine->ready(c.image) : c.image;
    }

    bool matched(Params const& p, InputContext const& in, EvalContext& ctx) const {
        EvalContext whole = ctx;
        whole.output.roi = Box::infiniteBox();
        in.eval(kit::kInputId, whole);
        ImagePtr const input = whole.image;
        ctx.image = input;
        if (!input || passes(p)) return true;
        Engine* const engine = &engineOf(ctx);
        float const brightness = p.brightness / 100.0f, color = p.color / 100.0f;

        ImagePtr const source = engine->ready(input);
        Box const measured = source->dod;
        Statistics s;
        if (p.mode == Mode::ReferenceImage) {
            if (std::optional<Statistics> const stored = match::parseStatistics(p.data.str())) s = *stored;
        } else if (ImagePtr const reference = sourceImage(p, in, ctx)) {
            ImagePtr const lab = convert(in, ctx, reference, true, Box::infiniteBox(), Image::kFormat_Float);
            if (lab) s = match::measure(engine, *lab, measured.intersect(lab->dod));
        }
        if (allZero(s.mean) || allZero(s.deviation)) return true;

        ImagePtr const lab = convert(in, ctx, source, true, Box::infiniteBox(), Image::kFormat_Float);
        if (!lab) return true;
        Statistics const t = match::measure(engine, *lab, lab->dod);
        Box const box = ctx.output.roi.intersect(lab->dod);
        ImagePtr const out = engine->create(kit::floatDescriptor(*lab, box), Image::kType_Engine);
        // A flat channel of the input keeps its spread: the mean shift alone.
        auto ratio = [](float sd, float td) { return td != 0.0f ? sd / td : 1.0f; };
        Pixel const r{ratio(s.deviation.r, t.deviation.r), ratio(s.deviation.g, t.deviation.g),
                      ratio(s.deviation.b, t.deviation.b), 1.0f};
        Pixel const k{brightness, color, color, 1.0f};
        Pixel const tm = t.mean, sm = s.mean;
        // Each pixel's four channels in one register; the alpha lane is put back as it was.
        __m128 const tmv = _mm_loadu_ps(&tm.r), smv = _mm_loadu_ps(&sm.r), rv = _mm_loadu_ps(&r.r), kv = _mm_loadu_ps(&k.r);
        __m128 const keep = _mm_sub_ps(_mm_set1_ps(1.0f), kv);
        kit::mapPixels(kName, *engine, *lab, *out, box, "match.match",
                       [=](Pixel const& q) {
                           __m128 const p = _mm_loadu_ps(&q.r);
                           __m128 const o = _mm_add_ps(_mm_mul_ps(keep, p), _mm_mul_ps(_mm_add_ps(smv, _mm_mul_ps(rv, _mm_sub_ps(p, tmv))), kv));
                           Pixel result;
                           _mm_storeu_ps(&result.r, _mm_blend_ps(o, p, 0x8));
                           return result;
                       },
                       tm, sm, r, k);
        ctx.image = convert(in, ctx, out, false, ctx.output.roi, Image::Format(ctx.output.format));
        return true;
    }

    bool reference(Params const& p, InputContext const& in, EvalContext& ctx) const {
        ImagePtr picture = sourceImage(p, in, ctx);
        OutputContext const& out = ctx.output;
        if (!picture && !p.path.empty() && out.resources) {
            Size const full{int(float(out.size.width) / out.downsample.x), int(float(out.size.height) / out.downsample.y)};
            picture = out.resources->loadImage(p.path, full, Image::kChannelMask_RGBA);
        }
        ctx.image = nullptr;
        if (!picture) return true;
        scale_(in, {.mode = ops::Scale::Mode::FitInside}).input(picture).run(ctx);
        return true;
    }

    kit::Child<ops::Convert> convert_;
    kit::Child<ops::Scale> scale_;
};

kit::Registration<MatchOperator> const registration("Match", caps::kBlock | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_match

namespace fxx::match {

using Params = ops::Match::Params;
using F = kit::Fields<op_match::MatchOperator>;
// The rows no field carries: the ports and the reference's own text.
ID const kSourceInput("source", -1, true);
ID const kInput("input", -1, true);
ID const kTargetData("target_data", -1, true);

void UiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id != ID(ops::Match::kSetReference)) return UiDefinition::changed(id, ctx);
    ImagePtr const picture = referenceImage(ctx);
    if (!picture || !picture->data) {
        F::set(ctx, &Params::data, String());
        ctx.setValue(kTargetData, Value(String()));
        return;
    }
    F::set(ctx, &Params::data, String(statisticsText(measurePicture(picture))));
    F::set(ctx, &Params::mode, ops::Match::Mode::ReferenceImage);
}

ImagePtr UiDef::referenceImage(ChangeContext const& ctx) const {
    auto inputImage = [&ctx](ID const& id) { return ImagePtr(dynamic_cast<Image*>(ctx.getInput(id).object().get())); };
    ImagePtr picture = inputImage(kSourceInput);
    if (!picture) {
        String const path = F::get(ctx, &Params::path);
        if (!path.empty() && ctx.resources())
            picture = ctx.resources()->loadImage(path, Size{0, 0}, Image::kChannelMask_RGBA);
    }
    return picture ? picture : inputImage(kInput);
}

}  // namespace fxx::match
