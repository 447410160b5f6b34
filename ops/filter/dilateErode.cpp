// "dilateErode": grows (dilates) or shrinks (erodes) an image by a signed number of pixels with a
// grey-scale maximum or minimum over a k x k structuring element, k = int(2 |d| + 1), anchored at
// its centre (k / 2): a square at "quality" 0 "Fast", an ellipse at 1 "High". "dilation" d is
// taken at render resolution (times the vertical render scale); positive dilates, negative erodes,
// 0 hands the input on untouched. Every channel (alpha too) is filtered on its own, in straight
// alpha, and the output stays straight. Pixels outside the input's data box take no part, so the
// output covers the request within the input's data box; a region reads k / 2 pixels around it.
//
// Engines: OpenCV's dilate and erode on host memory for both: on OpenCL the image is downloaded,
// filtered and uploaded in its own format. Values are compared as floats whatever the format (half
// floats included, negative ones too); the morphology works on a copy, never on the caller's
// image. Images of one or four channels only.
#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "framework/Filter.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "ops/filter/dilateErode.h"

namespace fxx::op_dilateErode {
namespace {

using kit::ImagePtr;

using Quality = ops::DilateErode::Quality;

// The largest |d| taken: elements beyond it would outgrow any picture.
constexpr float kMaxDilation = 1000.0f;

using Params = ops::DilateErode::Params;

// d at render resolution, held to the range; NaN counts as 0.
float dilationOf(Params const& p, Operator::OutputContext const& out) {
    float const d = p.dilation * out.downsample.y;
    return d == d ? std::clamp(d, -kMaxDilation, kMaxDilation) : 0.0f;
}

// The element's side.
int sideOf(float d) { return int(2.0f * std::fabs(d) + 1.0f); }

class DilateErodeOperator : public kit::Filter<DilateErodeOperator, Params> {
public:
    static constexpr auto& kName = ops::DilateErode::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kMakesOutput = false;  // the host result, uploaded
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("quality", kit::menu(Quality::Fast, {"Fast", "High"}).setLabel("Dilation Quality"), &Params::quality),
        kit::param("dilation", ParamDef(0.0f, -50.0f, 50.0f).setLabel("Dilation"), &Params::dilation),
    };

    UiDefinition const* uiDef() const override {
        using F = kit::Fields<DilateErodeOperator>;
        static kit::UiRules const ui{{F::id(&Params::quality), {}, [](UiDefinition::UpdateContext const&) { return true; }},
                                     {F::id(&Params::dilation), {}, [](UiDefinition::UpdateContext const&) { return true; }}};
        return &ui;
    }

    kit::Reach margin(Params const& p, OutputContext const& out) const {
        float const d = dilationOf(p, out);
        int const anchor = d == 0.0f ? 0 : sideOf(d) / 2;
        return {anchor, anchor};
    }
    bool identity(Params const& p, OutputContext const& out) const { return dilationOf(p, out) == 0.0f; }

    void render(kit::Frame<Params> const& f) const {
        ImagePtr const straight = f.engine.download(f.src);
        int const channels = Image::channelCount(straight->channelMask);
        if (channels != 1 && channels != 4) fail("only images of one or four channels can be dilated or eroded");
        Image::Descriptor const result = kit::outputDescriptor(*straight, f.box);
        ImagePtr out = f.engine.create(result, Image::kType_Host);
        if (!f.box.isEmpty()) {
            float const d = dilationOf(f.p, f.output());
            int const k = sideOf(d), anchor = k / 2;
            // The input around the region, as floats of its own.
            Image::Descriptor w = straight->descriptor();
            w.format = Image::kFormat_Float;
            w.dod = f.box.grown(anchor, anchor).intersect(straight->dod);
            ImagePtr const work = f.engine.create(w, Image::kType_Host);
            f.engine.convert(*straight, *work);
            cv::Mat m(work->dodHeight(), work->dodWidth(), CV_32FC(channels), work->data, std::size_t(work->rowBytes));
            cv::Mat const element = cv::getStructuringElement(
                f.p.quality == Quality::High ? cv::MORPH_ELLIPSE : cv::MORPH_RECT, cv::Size(k, k), cv::Point(anchor, anchor));
            if (d > 0.0f)
                cv::dilate(m, m, element, cv::Point(anchor, anchor), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
            else
                cv::erode(m, m, element, cv::Point(anchor, anchor), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
            f.engine.convert(*work, *out);
        }
        f.ctx.image = f.engine.upload(out);
    }
};

kit::Registration<DilateErodeOperator> const registration("Dilate and Erode", caps::kEngines);

}  // namespace
}  // namespace fxx::op_dilateErode
