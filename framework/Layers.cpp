/*
 * Does the part of kit::Layers::eval that needs no leaf type. beginLayers pulls the pictures
 * through the input context and either settles the outcome itself or fills a LayerSetup.
 * Layers::eval then lets the leaf adapt the pictures, and its default hooks take the box from
 * layerRegion and the descriptor from layerOutput. Nothing is kept between calls but the blend
 * mode list.
 */
#include "framework/Layers.h"

namespace fxx::kit {

StringList const& blendModeItems() {
    static char const* const names[] = {"None",         "Normal",       "Lighten",    "Darken",    "Multiply",
                                        "Screen",       "Difference",   "Lighter",    "Darker",    "ScaleMultiply",
                                        "ScaleScreen",  "DifferenceX2", "DifferenceX4", "Add",     "Subtract",
                                        "Overlay",      "SoftLight",    "HardLight",  "Hue",       "Saturation",
                                        "Color",        "Lightness",    "Under",      "Stencil"};
    // Built on the first call and kept, so the returned reference stays valid. Position in names
    // is the item's index: "None" is 0, "Stencil" 23.
    static StringList const items = [] {
        StringList list;
        for (char const* name : names) list.push_back(String(name, -1, true));
        return list;
    }();
    return items;
}

namespace detail {

bool beginLayers(char const* op, Operator::InputContext const& in, Operator::EvalContext& ctx, AlphaRule alpha,
                 LayerForm form, MissingLayer missing, bool matte, LayerSetup& s, bool& result, bool asItReads) {
    ImagePtr layers[3];
    ID const* const ids[3] = {&kForegroundId, &kBackgroundId, &kMatteId};
    for (int i = 0; i < (matte ? 3 : 2); ++i) {
        // A copy per picture keeps one layer's image out of the next and out of ctx, which changes
        // only when a layer is handed on.
        Operator::EvalContext layer(ctx);
        layer.image = nullptr;
        in.eval(*ids[i], layer);
        layers[i] = layer.image;
        // A straightened view stays one only for the pictures of a leaf that reads it so.
        if (ctx.output.engine && !(asItReads && i < 2 && ctx.output.engine->type() == Engine::kType_CPU))
            layers[i] = materialized(*ctx.output.engine, layers[i]);
    }
    result = false;
    // A matte alone does not count as a layer.
    if (!layers[0] && !layers[1]) return false;
    if ((!layers[0] || !layers[1]) && ctx.output.engine && missing != MissingLayer::Transparent)
        for (ImagePtr& layer : layers) layer = materialized(*ctx.output.engine, layer);  // handed on as pictures
    if (!layers[0] || !layers[1]) {
        // With NeedsBackground, a lone background gives its picture and true; a lone foreground
        // gives null and false.
        switch (missing) {
        case MissingLayer::Transparent: break;
        case MissingLayer::HandsOnTheOther: ctx.image = layers[0] ? layers[0] : layers[1]; result = true; return false;
        case MissingLayer::NoOutput: result = true; return false;
        case MissingLayer::Fails: return false;
        case MissingLayer::NeedsBackground:
            ctx.image = layers[1];
            result = layers[1] != nullptr;
            return false;
        }
    }
    s.engine = ctx.output.engine;
    // Checked only here, so the missing-layer rules above also work without an engine.
    if (!s.engine) fail(op, "the evaluation context has no engine");
    for (int i = 0; i < 3; ++i) {
        ImagePtr& layer = layers[i];
        if (!layer) continue;
        if (dynamic_cast<StraightView const*>(layer.get())) continue;  // float RGBA, taken as given
        layer = s.engine->ready(layer);
        if (form == LayerForm::FloatRGBA) layer = s.engine->convert(layer, Image::kFormat_Float, Image::kChannelMask_RGBA);
        // The matte, index 2, keeps its alpha as it came.
        if (i < 2) layer = byAlphaRule(*s.engine, layer, alpha, ctx.output);
    }
    s.fg = layers[0];
    s.bg = layers[1];
    s.matte = layers[2];
    result = true;
    return true;
}

Box layerRegion(Box const& roi, Image const* fg, Image const* bg, Image const* matte) {
    Box const united = (fg ? fg->dod : Box()).unite(bg ? bg->dod : Box());
    // For layers spanning x 0 to 100 and 50 to 200, a request of 20 to 150 gives 20 to 150.
    Box box = regionOf(roi, united).intersect(united);
    if (matte) box = box.intersect(matte->dod);
    return box;
}

Image::Descriptor layerOutput(Image const& model, bool premultiplied, Box const& box) {
    Image::AlphaType const alphaType =
        premultiplied ? Image::ALPHA_PREMULT : Image::alphaFor(model.channelMask, model.alphaType);
    return Image::Descriptor{model.size, Image::kFormat_Float, Image::kChannelMask_RGBA, alphaType, box};
}

}  // namespace detail
}  // namespace fxx::kit
