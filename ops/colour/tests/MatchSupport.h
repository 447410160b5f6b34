#pragma once
// What the tests of "match" and "deflicker" share: an input context with a picture per frame (the
// operators ask for other frames), L*a*b* images through the system's conversion, and statistics
// in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "framework/Operator.h"
#include "image/ColorConvert.h"
#include "image/Image.h"

namespace fxx::test {

using Frames = std::vector<boost::intrusive_ptr<Image>>;

// Answers "input" and "source" with the picture of the frame asked for (ctx.output.time), and
// parameters from its table.
class Timeline : public Operator::InputContext {
public:
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        ctx.image = nullptr;
        auto const it = frames.find(input.str());
        int const t = int(ctx.output.time);
        if (it != frames.end() && t >= 0 && t < int(it->second.size())) ctx.image = it->second[std::size_t(t)];
    }
    Value getParam(ID const& id, double = kCurrentTime) const override {
        auto const it = values.find(id.str());
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double = kCurrentTime) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }

    std::map<std::string, Frames> frames;
    std::map<std::string, Value> values;
};

// The picture in L*a*b* (or back), float RGBA over its data box.
inline boost::intrusive_ptr<Image> converted(boost::intrusive_ptr<Image> const& picture, ColorConversion mode) {
    boost::intrusive_ptr<Image> out(new Image(Image::Descriptor{picture->size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                                picture->alphaType, picture->dod}));
    convertColor(nullptr, picture, out, picture->dod, mode);
    return out;
}

// Mean and population deviation of channels 0 to 2 over the box, in double.
struct Moments {
    double mean[3] = {0, 0, 0}, deviation[3] = {0, 0, 0};
};
inline Moments moments(Image const& image, Box const& box) {
    Moments m;
    double const n = double(box.width()) * box.height();
    for (int c = 0; c < 3; ++c) {
        double sum = 0, squares = 0;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) sum += reinterpret_cast<float const*>(image.pixel(x, y))[c];
        m.mean[c] = sum / n;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                squares += std::pow(reinterpret_cast<float const*>(image.pixel(x, y))[c] - m.mean[c], 2);
        m.deviation[c] = std::sqrt(squares / n);
    }
    return m;
}

}  // namespace fxx::test
