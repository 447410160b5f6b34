/*
 * Synthesises test signals and takes the effect "audioVis" through one evaluation, from parameters
 * and inputs to a picture in host memory. Parameters and inputs are set on the execution context
 * before the evaluation, which covers the whole size of the source. A null result stands for a
 * failed init, a failed evaluation or an evaluation that left no image, so callers assert on it
 * before reading pixels.
 */
#include "AudioVisRender.h"

#include <cmath>
#include <numbers>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::audiovis::test {

boost::intrusive_ptr<Audio> tones(double seconds, std::vector<std::pair<double, double>> const& parts) {
    Audio::Descriptor d;
    d.channels = 1;
    d.sampleRate = 44100;
    // The count is cut to a whole sample, and the duration is then taken back from the count so
    // that the two agree.
    d.sampleCount = std::int32_t(seconds * 44100);
    d.duration = double(d.sampleCount) / 44100;
    boost::intrusive_ptr<Audio> a(new Audio(d));
    for (std::size_t i = 0; i < a->samples.size(); ++i) {
        double v = 0;
        for (auto [f, amp] : parts) v += amp * std::sin(2 * std::numbers::pi * f * double(i) / 44100);
        a->samples[i] = float(v);
    }
    return a;
}

boost::intrusive_ptr<Image> renderVis(ValueMap const& values, boost::intrusive_ptr<Audio> const& answer,
                                      boost::intrusive_ptr<Image> const& source, Engine& engine, double frame,
                                      ResourceManager const* resources) {
    OpAdapter adapter;
    if (!adapter.init(ID("audioVis"), static_cast<Host const*>(nullptr))) return nullptr;
    OpAdapter::ExecContext ec(adapter);
    for (auto const& [id, v] : values) ec.setParam(id, v);
    // An OpenCL engine gets the source as an uploaded copy; other engines take the host picture as
    // it is.
    ec.setInput(ID("input"), engine.type() == Engine::kType_OpenCL ? engine.upload(source) : source);
    if (answer) ec.setInput(ID("audio"), answer);
    fxx::test::Request r = fxx::test::Request::whole(source->size);
    r.time = frame;
    r.frameRate = 25;
    r.resources = resources;
    Operator::EvalContext ctx;
    ctx.output = fxx::test::outputContext(r, &engine);
    if (!ec.evalOp(ID("output"), ctx) || !ctx.image) return nullptr;
    // The picture is fetched through the same engine that rendered it, before the CPU engine
    // converts it.
    boost::intrusive_ptr<Image> host = engine.download(ctx.image);
    engine.finish();
    // As premultiplied pictures, whatever alpha state the last stage leaves.
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    return cpu->premultiply(cpu->convert(host, Image::kFormat_Float, Image::kChannelMask_RGBA));
}

}  // namespace fxx::audiovis::test
