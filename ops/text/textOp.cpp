// "textOp" (Text Renderer): draws a text with a small markup (ui/TextRenderer.h) into a box over
// a background of one colour, at the size of its input image, and either replaces the input with
// that picture or composites it over the input ("alphaComposite"). Effects run it as a child to
// show status and error messages inside the frame (ui/TextErrorMessage.h gives them their look);
// its parameters are never shown to the user, and ui/TextSettings.h reads the layout ones.
//
// The picture covers the input's whole data box (the background filled by "fill") and is kept in
// the process-wide text image cache under a key that spells out everything it depends on, so a
// message that stays the same is laid out once per frame size and render scale; each render hands
// out the requested region of it. Text is drawn on the host; the input is premultiplied whatever
// the host works in.
#include "ops/composite/alphaComposite.h"
#include "framework/Composite.h"
#include "framework/Layers.h"
#include "ops/colour/fill.h"
#include "ui/TextImageCache.h"
#include "ui/TextRenderer.h"
#include "ops/text/textOp.h"

namespace fxx::op_textOp {
namespace {

using kit::ImagePtr;

using Params = ops::TextOp::Params;

ParamDef labelled(ParamDef definition, char const* label) { return definition.setLabel(String(label, -1, true)); }
ParamDef hiddenText(char const* label) {
    return labelled(ParamDef(ParamDef::kType_String, Value(String()), ParamDef::kFlag_Hidden), label);
}
// The process-wide cache outlives the engines of single renders: it keeps pictures with pixels of
// their own, never one that an engine's allocator or image cache would take back.
ImagePtr owned(ImagePtr const& picture) {
    if (!picture || (!picture->allocator && !picture->cache)) return picture;
    ImagePtr const own(new Image(picture->descriptor()));
    copy(*picture, *own, picture->dod, picture->channelMask);
    return own;
}

ParamDef hundredths(float value) { return ParamDef(value, 0.0f, 100.0f); }

class TextOperator : public kit::Composite<TextOperator, Params> {
public:
    static constexpr auto& kName = ops::TextOp::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Always;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("text", hiddenText("Text"), &Params::text),
        kit::param("defaultFont", hiddenText("Default Font"), &Params::defaultFont),
        kit::param("boldFont", hiddenText("Bold Font"), &Params::boldFont),
        kit::param("italicFont", hiddenText("Italic Font"), &Params::italicFont),
        kit::param("backgroundColor", labelled(ParamDef(Pixel{0, 0, 0, 0}), "Background Color"), &Params::background),
        kit::param("composite", labelled(ParamDef::boolean(false, ParamDef::kFlag_Hidden), "Composite"), &Params::composite),
        // The layout, read by readTextSettings.
        kit::group("textbox", "Textbox"),
        kit::param("fontSize", labelled(ParamDef(1.0f, 1.0f, 1296.0f), "Width")),
        kit::param("textColor", labelled(ParamDef(Pixel{0, 0, 0, 1}), "Text Color")),
        kit::param("width", labelled(hundredths(25.0f), "Width")),
        kit::param("height", labelled(hundredths(25.0f), "Height")),
        kit::param("position", labelled(ParamDef::point(Point2D{0, 0}), "Position")),
        kit::group("padding", "Padding", InitContext::kGroup_Collapsed),
        kit::param("padding.left", labelled(hundredths(0.0f), "Left")),
        kit::param("padding.right", labelled(hundredths(0.0f), "Right")),
        kit::param("padding.top", labelled(hundredths(0.0f), "Top")),
        kit::param("padding.bottom", labelled(hundredths(0.0f), "Bottom")),
        kit::endGroup(),
        kit::param("lineSpacing", labelled(ParamDef(1.0f, 1.0f, 10.0f), "Line Spacing")),
        kit::param("cornerRadius", labelled(hundredths(0.0f), "Corner Radius")),
        kit::param("textboxColor", labelled(ParamDef(Pixel{0, 0, 0, 0}), "Background Color")),
        kit::param("units", labelled(kit::menu(TextSettings::RELATIVE, textUnitItems(), ParamDef::kFlag_Hidden), "Units")),
        kit::param("alignment", labelled(kit::menu(TextSettings::CENTER, textAlignmentItems()), "Alignment")),
        kit::param("sizeMode", labelled(kit::menu(TextSettings::AUTO, textSizeModeItems()), "Position Mode")),
        kit::param("positionModeX", labelled(kit::menu(TextSettings::POSITION_CENTER, textPositionModeItems()), "Position Mode X")),
        kit::param("positionModeY", labelled(kit::menu(TextSettings::POSITION_CENTER, textPositionModeItems()), "Position Mode Y")),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, fill_, composite_);
        return Composite::init(ctx);
    }

    // The cached picture, or the composite child's.
    void render(kit::Scene<Params> const& f) const {
        TextSettings const settings = readTextSettings(f.in);
        Point2D const scale = f.request().downsample;
        std::string const key = TextImageCache::keyFor(*f.src, f.p.background, f.p.defaultFont.str(), f.p.boldFont.str(),
                                                       f.p.italicFont.str(), f.p.text.str(), settings, scale);
        TextImageCache& cache = TextImageCache::shared();
        ImagePtr picture = cache.get(key);
        if (!picture) {
            TextRenderer renderer(f.p.text, settings, f.engine.download(f.engine.premultiply(background(f))));
            renderer.loadFont(f.p.defaultFont, String("default"));
            renderer.loadFont(f.p.boldFont, String("bold"));
            renderer.loadFont(f.p.italicFont, String("italic"));
            renderer.setRenderScale(scale.x, scale.y);
            picture = owned(renderer.render());
            cache.put(key, picture);
        }
        ImagePtr const text = f.engine.premultiply(f.engine.upload(picture));
        if (f.p.composite) {
            composite_(f.in, {.mode = kit::BlendMode::Normal})
                .input(kit::kForegroundId, text)
                .input(kit::kBackgroundId, f.src)
                .run(f.ctx);
        } else {
            f.ctx.image = text;
        }
        // The requested region of it: the whole picture itself when that is what was asked for.
        if (f.ctx.image) f.ctx.image = f.engine.copyPadded(f.ctx.image, f.box.intersect(f.ctx.image->dod));
    }

private:
    // A new float image of the evaluated input's size and data box, filled with the colour, over
    // the whole data box (the picture is cached and reused for every region of the frame). It takes
    // the input's alpha state, so a colour given straight is premultiplied with it.
    ImagePtr background(kit::Scene<Params> const& f) const {
        Image const& model = *f.ctx.image;
        Image::Descriptor const d{model.size, Image::kFormat_Float, model.channelMask,
                                  Image::alphaFor(model.channelMask, model.alphaType), model.dod};
        Operator::EvalContext filled = f.ctx;
        filled.image = f.engine.create(d, Image::kType_Engine);
        filled.output.roi = filled.image->dod;
        fill_(f.in, {.color = f.p.background}).input(filled.image).run(filled);
        if (!filled.image) fail("the background could not be filled");
        return filled.image;
    }

    kit::Child<ops::Fill> fill_;
    kit::Child<ops::AlphaComposite> composite_;
};

kit::Registration<TextOperator> const registration("Text Renderer", caps::kBlock);

}  // namespace
}  // namespace fxx::op_textOp
