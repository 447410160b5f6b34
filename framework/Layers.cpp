#include "framework/Layers.h"

namespace fxx::kit {

StringList const& blendModeItems() {
    static char const* const names[] = {"None",         "Normal",       "Lighten",    "Darken",    "Multiply",
                                        "Screen",       "Difference",   "Lighter",    "Darker",    "ScaleMultiply",
                                        "ScaleScreen",  "DifferenceX2", "DifferenceX4", "Add",     "Subtract",
                                        "Overlay",      "SoftLight",    "HardLight",  "Hue",       "Saturation",
                                        "Color",        "Lightness",    "Under",      "Stencil"};
    static StringList const items = [] {
        StringList list;
        for (char const* name : names) list.push_back(String(name, -1, true));
        return list;
    }();
    return items;
}

namespace detail {

bool beginLayers(char const* op, Operator::InputContext const& in, Operator::EvalContext& ctx, AlphaRule alpha,
                 LayerSetup& s) {
    ImagePtr layers[2];
    ID const* const ids[2] = {&kForegroundId, &kBackgroundId};
    for (int i = 0; i < 2; ++i) {
        Operator::EvalContext layer(ctx);
        layer.image = nullptr;
        in.eval(*ids[i], layer);
        layers[i] = layer.image;
    }
    if (!layers[0] && !layers[1]) return false;
    s.engine = ctx.output.engine;
    if (!s.engine) fail(op, "the evaluation context has no engine");
    bool const premultiplied = premultiplies(alpha, ctx.output);
    for (ImagePtr& layer : layers) {
        if (!layer) continue;
        layer = byAlphaRule(*s.engine, s.engine->convert(s.engine->ready(layer), Image::kFormat_Float, Image::kChannelMask_RGBA),
                            alpha, ctx.output);
    }
    s.fg = layers[0];
    s.bg = layers[1];
    Image const& model = s.bg ? *s.bg : *s.fg;
    Box const united = (s.fg ? s.fg->dod : Box()).unite(s.bg ? s.bg->dod : Box());
    s.box = regionOf(ctx.output.roi, united).intersect(united);
    if (s.box.isEmpty()) s.box = Box(0, 0, 0, 0);
    Image::AlphaType const alphaType = premultiplied ? Image::ALPHA_PREMULT : Image::alphaFor(model.channelMask, model.alphaType);
    s.out = s.engine->create(Image::Descriptor{model.size, Image::kFormat_Float, Image::kChannelMask_RGBA, alphaType, s.box},
                             Image::kType_Engine);
    ctx.image = s.out;
    return true;
}

}  // namespace detail
}  // namespace fxx::kit
