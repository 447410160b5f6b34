#pragma once
// What the Motion Blur ML tests share: a clip context that answers "input" and "source" with a
// picture per frame and records every request, UV-map layers of a known motion, and the effect
// driven over such a clip.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "image/Image.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

// Answers each input with the picture of the frame asked for (the last one past the end), and
// parameters from its table; records prepare and eval requests as "<input> <time> <roi>".
class Clip : public Operator::InputContext {
public:
    void prepare(ID const& input, Operator::OutputContext& out) const override {
        prepared.push_back(input.str() + " " + std::to_string(int(out.time)) + " " + boxText(out.roi));
        ImagePtr const picture = at(input, out.time);
        out.dod = picture ? picture->dod : Box();
    }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        evaluated.push_back(input.str() + " " + std::to_string(int(ctx.output.time)));
        ImagePtr const picture = at(input, ctx.output.time);
        ctx.image = picture && ctx.output.engine && ctx.output.engine->type() == Engine::kType_OpenCL
                        ? ctx.output.engine->upload(picture)
                        : picture;
    }
    Value getParam(ID const& id, double = kCurrentTime) const override {
        auto const it = values.find(id.str());
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const& input, double time = kCurrentTime) const override {
        ImagePtr const picture = at(input, time);
        return picture ? picture->dod : Box();
    }
    bool outputDodResizingEnabled() const override { return false; }

    ImagePtr at(ID const& input, double time) const {
        auto const it = frames.find(input.str());
        if (it == frames.end() || it->second.empty() || time < 0) return nullptr;
        return it->second[std::min(std::size_t(time), it->second.size() - 1)];
    }
    static std::string boxText(Box const& b) {
        return std::to_string(b.x0) + "," + std::to_string(b.y0) + "," + std::to_string(b.x1) + "," + std::to_string(b.y1);
    }

    std::map<std::string, std::vector<ImagePtr>> frames;
    std::map<std::string, Value> values;
    mutable std::vector<std::string> prepared;
    mutable std::vector<std::string> evaluated;
};

// An opaque UV-map layer over the frame whose motion (maxDisplace 50, "Invert UV Y Axis" on) is
// motion(x, y) in pixels.
template <class Motion>
ImagePtr uvLayer(Size frame, Motion motion) {
    float const s = float(frame.width) / 1920.0f * 50.0f;
    ImagePtr image(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                                               Box(0, 0, frame.width, frame.height)}));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            auto const [mx, my] = motion(x, y);
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = (mx / s + 1.0f) * 0.5f;
            p[1] = (-my / s + 1.0f) * 0.5f;
            p[2] = 0.0f;
            p[3] = 1.0f;
        }
    return image;
}

// The effect created by identifier, rendered at a time of a clip on an engine (host result).
class Effect {
public:
    Effect() { EXPECT_TRUE(adapter.init(ID("mlMotionBlur"), static_cast<Host const*>(nullptr))); }

    Result render(Clip const& clip, Request const& r, Engine& engine) const {
        Operator::EvalContext ctx;
        ctx.output = outputContext(r, &engine);
        Result result;
        result.ok = adapter.op()->eval(ID("output"), clip, ctx);
        if (ctx.image) {
            ImagePtr const host = engine.download(ctx.image);
            engine.finish();
            result.image = engine.convert(host, Image::kFormat_Float, Image::kChannelMask_RGBA);
        }
        return result;
    }
    bool prepare(Clip const& clip, Operator::OutputContext& out) const { return adapter.op()->prepare(ID("output"), clip, out); }

    OpAdapter adapter;
};

}  // namespace fxx::test
