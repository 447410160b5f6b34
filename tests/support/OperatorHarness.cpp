/*
 * Runs a single operator outside a host, from parameters and pictures a test sets. Harness keeps
 * these in maps, and each query builds a new ExecContext, fills it from the maps and turns the
 * Request into an output context, so one harness can answer many requests. eval brings its result
 * back to host memory as floats, the form that maxDifference and allFinite read. picture supplies
 * the repeatable inputs.
 */
#include "tests/support/OperatorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/CpuEngine.h"
#include "tests/support/OclFixture.h"

namespace fxx::test {

Request Request::whole(Size size) {
    Request r;
    r.frame = size;
    r.roi = r.dod = Box(0, 0, size.width, size.height);
    return r;
}

// Leaves the data box at the whole frame, so the operator is asked for part of a larger output.
Request Request::tile(Size size, Box const& roi) {
    Request r = whole(size);
    r.roi = roi;
    return r;
}

// Output is requested as float RGBA whatever the inputs hold. The engine is null for the queries
// that don't render.
Operator::OutputContext outputContext(Request const& r, Engine* engine) {
    Operator::OutputContext out;
    out.roi = r.roi;
    out.dod = r.dod;
    out.size = r.frame;
    out.downsample = r.renderScale;
    out.pixelAspect = r.pixelAspect;
    out.flags = r.flags;
    out.resources = r.resources;
    out.origin = r.origin;
    out.channelMask = Image::kChannelMask_RGBA;
    out.format = Image::kFormat_Float;
    out.engine = engine;
    out.time = r.time;
    out.duration = r.duration;
    out.frameRate = r.frameRate;
    return out;
}

Harness::Harness(char const* id) : adapter_(new OpAdapter) {
    // EXPECT because an ASSERT can't return from a constructor; a failed init is reported with the
    // operator's name and the test goes on.
    EXPECT_TRUE(adapter_->init(ID(id), static_cast<Host const*>(nullptr))) << id;
}

Harness& Harness::param(char const* id, Value const& value) {
    values_[ID(id)] = value;
    return *this;
}

Harness& Harness::input(char const* id, ImagePtr const& image) {
    // Replaces an earlier picture of the same input. A null one stays in the map, but fill skips
    // it, which leaves that input unset.
    inputs_[ID(id)] = image;
    return *this;
}

Harness& Harness::copyInputs(bool copy) {
    copyInputs_ = copy;
    return *this;
}

Harness& Harness::clearInputs() {
    inputs_.clear();
    return *this;
}

void Harness::fill(OpAdapter::ExecContext& ec, Engine* engine) const {
    for (auto const& [id, value] : values_) ec.setParam(id, value);
    for (auto const& [id, image] : inputs_) {
        if (!image) continue;
        ImagePtr given = image;
        // With copies on, the operator gets a new image with the same descriptor and pixels, so
        // nothing it writes there reaches the test's own picture. An empty data box has nothing to
        // copy, and that image is passed as it is.
        if (copyInputs_ && !image->dod.isEmpty()) {
            given = new Image(image->descriptor());
            copy(*image, *given, image->dod, image->channelMask);
        }
        // Inputs are given as host pictures; an OpenCL render gets them on its device.
        ec.setInput(id, engine && engine->type() == Engine::kType_OpenCL ? engine->upload(given) : given);
    }
}

std::pair<bool, Operator::OutputContext> Harness::prepare(Request const& r) const {
    OpAdapter::ExecContext ec(*adapter_);
    fill(ec, nullptr);
    Operator::OutputContext out = outputContext(r, nullptr);
    bool const ok = ec.prepareOp(ID("output"), out);
    // The context goes back together with the flag, so a test can look at both after prepareOp.
    return {ok, out};
}

bool Harness::handsInputOn(Request const& r, char const* output) const {
    OpAdapter::ExecContext ec(*adapter_);
    fill(ec, nullptr);
    // prepareOp runs first on the same ExecContext, its result ignored. The question itself is
    // then asked with a fresh output context, not the prepared one.
    Operator::OutputContext prepared = outputContext(r, nullptr);
    ec.prepareOp(ID(output), prepared);
    return op().handsInputOn(ID(output), ec, outputContext(r, nullptr));
}

Box Harness::computeROI(Request const& r, char const* input) const {
    OpAdapter::ExecContext ec(*adapter_);
    fill(ec, nullptr);
    return ec.computeROI(ID(input), outputContext(r, nullptr));
}

Result Harness::eval(Request const& r, Engine& engine, char const* output) const {
    OpAdapter::ExecContext ec(*adapter_);
    fill(ec, &engine);
    Operator::EvalContext ctx;
    ctx.output = outputContext(r, &engine);
    ctx.progress = r.progress;
    Result result;
    result.ok = ec.evalOp(ID(output), ctx);
    // The flag and the picture are reported separately: without an image, result.image stays null
    // whatever ok says.
    if (ctx.image) {
        ImagePtr host = engine.download(ctx.image);
        // Waits for queued transfers, so that convert reads finished host pixels.
        engine.finish();
        // Just the format is changed to float; the channels stay those the operator produced.
        result.image = engine.convert(host, Image::kFormat_Float, Image::ChannelMask(host->channelMask));
    }
    return result;
}

// Values depend on the absolute x and y, not on the position in the box, so pictures of one seed
// and mask agree wherever their boxes overlap. An empty box means the whole frame.
ImagePtr picture(Size frame, std::uint32_t seed, Box dod, Image::ChannelMask mask) {
    if (dod.isEmpty()) dod = Box(0, 0, frame.width, frame.height);
    int const channels = Image::channelCount(mask);
    Image::Descriptor const d{frame, Image::kFormat_Float, mask,
                              channels == 4 ? Image::ALPHA_PREMULT : Image::ALPHA_OPAQUE, dod};
    ImagePtr image(new Image(d));
    // Seed 11 gives a phase of 4.07. Seeds 97 apart share a phase, but the sharp steps below use
    // the full seed.
    float const s = float(seed % 97) * 0.37f;
    for (int y = dod.y0; y < dod.y1; ++y) {
        float* p = image->row<float>(y);
        for (int x = dod.x0; x < dod.x1; ++x, p += channels) {
            float const fx = float(x), fy = float(y);
            // Colours run from 0 to 1 and alpha from 0.25 to 1, so no pixel is wholly transparent
            // and dividing by alpha is possible everywhere.
            float v[4] = {0.5f + 0.5f * std::sin(fx * 0.11f + fy * 0.07f + s),
                          0.5f + 0.5f * std::sin(fx * 0.05f - fy * 0.13f + 2.0f * s),
                          0.5f + 0.5f * std::cos(fx * 0.17f + fy * 0.03f * (1.0f + s)),
                          0.625f + 0.375f * std::sin(fx * 0.023f + fy * 0.031f + s)};
            // A few sharp steps, so edges are not all smooth.
            if (((x / 7) + (y / 5) + int(seed)) % 11 == 0) v[0] = v[1] = v[2] = 1.0f;
            // Done after the sharp steps, so a white step ends up equal to its alpha and the
            // picture stays premultiplied.
            if (channels == 4)
                for (int c = 0; c < 3; ++c) v[c] *= v[3];
            // A one-channel picture takes the alpha wave; two channels take red and green without
            // premultiplying.
            for (int c = 0; c < channels; ++c) p[c] = v[channels == 1 ? 3 : c];
        }
    }
    return image;
}

namespace {
float componentAt(Image const& image, int x, int y, int c) {
    if (!image.dod.contains(x, y)) return 0.0f;
    return reinterpret_cast<float const*>(image.pixel(x, y))[c];
}
}  // namespace

// Pixels outside an image's data box count as 0, so the box may reach beyond either image. Both
// must be float; a different number of channels gives infinity.
double maxDifference(Image const& a, Image const& b, Box const& box) {
    int const channels = Image::channelCount(a.channelMask);
    if (channels != Image::channelCount(b.channelMask)) return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < channels; ++c) {
                double const d = std::fabs(double(componentAt(a, x, y, c)) - double(componentAt(b, x, y, c)));
                // The negated test lets NaN through and records it as infinity, which no later
                // pixel can lower. Two equal infinities also end here, because their difference is
                // NaN.
                if (!(d <= worst)) worst = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
            }
    return worst;
}

bool allFinite(Image const& image, Box const& box) {
    int const channels = Image::channelCount(image.channelMask);
    // Clipped to the data box, so a region with no pixels in it counts as finite.
    Box const b = box.intersect(image.dod);
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
            for (int c = 0; c < channels; ++c)
                if (!std::isfinite(componentAt(image, x, y, c))) return false;
    return true;
}

// Makes a new engine at each call, kept alive by the returned pointer, whereas openclEngine hands
// out the one shared by the process.
boost::intrusive_ptr<Engine> cpuEngine() { return boost::intrusive_ptr<Engine>(new CpuEngine); }

Engine& openclEngine() { return oclEngine(); }

}  // namespace fxx::test
