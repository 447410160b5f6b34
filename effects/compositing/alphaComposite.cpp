// "alphaComposite": puts a foreground layer over a background layer with a blend mode, an
// opacity and a mix.
//
// The "Normal" mode at full opacity and full mix is the plain premultiplied "over": every output
// pixel is foreground + background x (1 - foreground alpha). The other modes and partial
// opacity or mix are declared here so that stored values keep their places, and are refused with
// an exception until they are built.
//
// Both layers are read as premultiplied float RGBA; the output covers both data boxes within the
// requested region, transparent where neither layer has pixels.
#include <algorithm>
#include <cstdint>

#include "core/Exception.h"
#include "framework/Operator.h"
#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx {

namespace {

char const* const kModeNames[] = {"None",        "Normal",        "Lighten",      "Darken",     "Multiply",
                                  "Screen",      "Difference",    "Lighter",      "Darker",     "ScaleMultiply",
                                  "ScaleScreen", "DifferenceX2",  "DifferenceX4", "Add",        "Subtract",
                                  "Overlay",     "SoftLight",     "HardLight",    "Hue",        "Saturation",
                                  "Color",       "Lightness",     "Under",        "Stencil"};
constexpr int kModeNormal = 1;

StringList const& modeItems() {
    static StringList const items = [] {
        StringList list;
        for (char const* name : kModeNames) list.push_back(String(name, -1, true));
        return list;
    }();
    return items;
}

Box unite(Box const& a, Box const& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return Box(std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1));
}

}  // namespace

class AlphaComposite : public Operator {
public:
    static Operator* create() { return new AlphaComposite; }

    bool init(InitContext& ctx) override {
        ctx.addInput(ID("foreground"), PortDef::rgba(String("Foreground")));
        ctx.addInput(ID("background"), PortDef::rgba(String("Background")));
        ctx.addOutput(ID("output"), PortDef::rgba(String("Output")));
        // The layer parameter through which a host supplies the background.
        ParamDef background = ParamDef::input(ID("background"));
        background.label = "Background";
        ctx.addParameter(ID("background"), background);
        ParamDef mode(std::uint32_t(kModeNormal), modeItems());
        mode.label = "Mode";
        ctx.addParameter(ID("mode"), mode);
        ParamDef opacity(100.0f, 0.0f, 100.0f);
        opacity.label = "Opacity";
        ctx.addParameter(ID("opacity"), opacity);
        ParamDef mix(100.0f, 0.0f, 100.0f);
        mix.label = "Apply Mix";
        ctx.addParameter(ID("applyMix"), mix);
        return Operator::init(ctx);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        OutputContext fg = out;
        OutputContext bg = out;
        in.prepare(ID("foreground"), fg);
        in.prepare(ID("background"), bg);
        out.dod = unite(fg.dod, bg.dod);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        int mode = in.getEnum(ID("mode"), modeItems());
        float opacity = in.getParam(ID("opacity")).toFloat();
        float mix = in.getParam(ID("applyMix")).toFloat();
        if (mode != kModeNormal || opacity != 100.0f || mix != 100.0f) {
            throw Exception("alphaComposite: only the Normal mode at full opacity and mix is available");
        }
        Engine* engine = ctx.output.engine;
        if (!engine) throw Exception("alphaComposite: no engine");

        EvalContext fgCtx = ctx;
        fgCtx.image.reset();
        in.eval(ID("foreground"), fgCtx);
        EvalContext bgCtx = ctx;
        bgCtx.image.reset();
        in.eval(ID("background"), bgCtx);
        ImagePtr fg = hostLayer(*engine, fgCtx.image);
        ImagePtr bg = hostLayer(*engine, bgCtx.image);
        if (!fg && !bg) return false;

        Box box = unite(fg ? fg->dod : Box(), bg ? bg->dod : Box());
        if (!ctx.output.roi.isEmpty()) box = box.intersect(ctx.output.roi);
        Image const& model = bg ? *bg : *fg;
        Image::Descriptor d{model.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
        if (box.isEmpty()) d.dod = Box(0, 0, 0, 0);
        ImagePtr result = engine->create(d, Image::kType_Host);
        if (!box.isEmpty()) over(fg.get(), bg.get(), *result, box);
        ctx.image = engine->upload(result);
        return ctx.image != nullptr;
    }

private:
    using ImagePtr = boost::intrusive_ptr<Image>;

    // The layer as a premultiplied float RGBA host image.
    static ImagePtr hostLayer(Engine& engine, ImagePtr image) {
        if (!image) return image;
        image = engine.download(image);
        image = engine.convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA);
        return engine.premultiply(image);
    }

    static void over(Image const* fg, Image const* bg, Image& out, Box const& box) {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(out.pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float f[4] = {0, 0, 0, 0};
                float b[4] = {0, 0, 0, 0};
                if (fg && fg->dod.contains(x, y)) {
                    float const* p = reinterpret_cast<float const*>(fg->pixel(x, y));
                    std::copy(p, p + 4, f);
                }
                if (bg && bg->dod.contains(x, y)) {
                    float const* p = reinterpret_cast<float const*>(bg->pixel(x, y));
                    std::copy(p, p + 4, b);
                }
                float keep = 1.0f - f[3];
                for (int c = 0; c < 4; ++c) o[c] = f[c] + b[c] * keep;
            }
        });
    }
};

}  // namespace fxx

namespace {
fxx::Operator::Definition const alphaCompositeDefinition(fxx::ID("alphaComposite"), fxx::String("Alpha Composite"),
                                                         &fxx::AlphaComposite::create, 0x4000003);
}  // namespace
