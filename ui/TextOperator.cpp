/*
 * Draws a text picture the size of the input image and either returns it in place of the input or
 * lays it over the input. The parameters declared in init are turned into a TextSettings by
 * readSettings, and eval builds a cache key from those settings, the text, the fonts, the
 * background and the input's geometry. On a cache miss, one child operator fills a background,
 * TextRenderer draws on it in host memory, and the result is stored. Hit or miss, the picture is
 * then uploaded to the engine and passed to compositeResult, which leaves the final image in the
 * evaluation context. The evaluated input must stay in that context until then, because the
 * background is modelled on it.
 */
#include "ui/TextOperator.h"

#include <cmath>
#include <initializer_list>

#include "core/Exception.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ui/TextImageCache.h"
#include "ui/TextRenderer.h"

namespace fxx {

namespace {

StringList makeList(std::initializer_list<char const*> names) {
    StringList list;
    for (char const* name : names) list.push_back(String(name, -1, true));
    return list;
}

// These lists serve twice: init declares the parameters with them and readSettings hands the same
// lists to getEnum. The order of the items is part of the contract, since the defaults in init are
// positions counted from zero.
StringList const kUnitItems = makeList({"Absolute", "Relative"});
StringList const kAlignmentItems = makeList({"Left", "Center", "Right"});
// The second item reads "Center" but selects the box size given by width and height.
StringList const kSizeModeItems = makeList({"Auto", "Center"});
StringList const kPositionModeItems = makeList({"Manual", "Center"});

// Takes the definition by value, so a temporary built in the argument list can be given its label
// and passed straight on to addParameter.
ParamDef labelled(ParamDef definition, char const* label) {
    definition.label = String(label, -1, true);
    return definition;
}

ParamDef hiddenText(char const* label) {
    return labelled(ParamDef(ParamDef::kType_String, Value(String()), ParamDef::kFlag_Hidden), label);
}

TextSettings::Color color(Pixel const& p) { return TextSettings::Color{p.r, p.g, p.b, p.a}; }

}  // namespace

Operator* TextOperator::create() { return new TextOperator; }

// The two child adapters are initialised with the same context as the operator itself, before its
// ports and parameters are declared. The parameter names used here must match the strings in
// readSettings and eval, as nothing ties them together at compile time.
bool TextOperator::init(InitContext& ctx) {
    fill_.init(ID("fill"), ctx);
    composite_.init(ID("alphaComposite"), ctx);

    ctx.addInput(ID("input"), PortDef::rgba(String("Input")));
    ctx.addOutput(ID("output"), PortDef::rgba(String("Output")));

    ctx.addParameter(ID("text"), hiddenText("Text"));
    ctx.addParameter(ID("defaultFont"), hiddenText("Default Font"));
    ctx.addParameter(ID("boldFont"), hiddenText("Bold Font"));
    ctx.addParameter(ID("italicFont"), hiddenText("Italic Font"));
    ctx.addParameter(ID("backgroundColor"), labelled(ParamDef(Pixel{0, 0, 0, 0}), "Background Color"));
    ctx.addParameter(ID("composite"), labelled(ParamDef::boolean(false, ParamDef::kFlag_Hidden), "Composite"));

    ctx.beginGroup(ID("textbox"), String("Textbox"), InitContext::kGroup_Open);
    ctx.addParameter(ID("fontSize"), labelled(ParamDef(1.0f, 1.0f, 1296.0f), "Width"));
    ctx.addParameter(ID("textColor"), labelled(ParamDef(Pixel{0, 0, 0, 1}), "Text Color"));
    ctx.addParameter(ID("width"), labelled(ParamDef(25.0f, 0.0f, 100.0f), "Width"));
    ctx.addParameter(ID("height"), labelled(ParamDef(25.0f, 0.0f, 100.0f), "Height"));
    ctx.addParameter(ID("position"), labelled(ParamDef::point(Point2D{0, 0}), "Position"));

    ctx.beginGroup(ID("padding"), String("Padding"), InitContext::kGroup_Collapsed);
    // The delegate puts its ID in front of the names added through it, which is why readSettings
    // asks for "padding.left" and not "left". Parameters after the group go through ctx again and
    // keep their plain names.
    ScopedInitContextDelegate padding(ID("padding"), ctx);
    padding.addParameter(ID("left"), labelled(ParamDef(0.0f, 0.0f, 100.0f), "Left"));
    padding.addParameter(ID("right"), labelled(ParamDef(0.0f, 0.0f, 100.0f), "Right"));
    padding.addParameter(ID("top"), labelled(ParamDef(0.0f, 0.0f, 100.0f), "Top"));
    padding.addParameter(ID("bottom"), labelled(ParamDef(0.0f, 0.0f, 100.0f), "Bottom"));
    ctx.endGroup();

    ctx.addParameter(ID("lineSpacing"), labelled(ParamDef(1.0f, 1.0f, 10.0f), "Line Spacing"));
    ctx.addParameter(ID("cornerRadius"), labelled(ParamDef(0.0f, 0.0f, 100.0f), "Corner Radius"));
    ctx.addParameter(ID("textboxColor"), labelled(ParamDef(Pixel{0, 0, 0, 0}), "Background Color"));
    // Default 1 is the second item, "Relative". Counted the same way, the alignment starts as
    // "Center", the size mode as "Auto" and both position modes as "Center".
    ctx.addParameter(ID("units"), labelled(ParamDef(1u, kUnitItems, ParamDef::kFlag_Hidden), "Units"));
    ctx.addParameter(ID("alignment"), labelled(ParamDef(1u, kAlignmentItems), "Alignment"));
    ctx.addParameter(ID("sizeMode"), labelled(ParamDef(0u, kSizeModeItems), "Position Mode"));
    ctx.addParameter(ID("positionModeX"), labelled(ParamDef(1u, kPositionModeItems), "Position Mode X"));
    ctx.addParameter(ID("positionModeY"), labelled(ParamDef(1u, kPositionModeItems), "Position Mode Y"));
    ctx.endGroup();

    return Operator::init(ctx);
}

bool TextOperator::prepare(ID const&, InputContext const& in, OutputContext& out) const {
    in.prepare(ID("input"), out);
    return true;
}

TextSettings TextOperator::readSettings(InputContext const& in) const {
    auto number = [&](char const* id) { return in.getParam(ID(id, -1, true)).toFloat(); };
    auto colour = [&](char const* id) { return color(in.getParam(ID(id, -1, true)).toPixel()); };
    TextSettings s;
    // Sizes, paddings and the corner radius are entered in hundredths: the default width of 25
    // becomes 0.25. Position and line spacing are taken as they are.
    s.width = number("width") * 0.01f;
    s.height = number("height") * 0.01f;
    Value position = in.getParam(ID("position"));
    // The position may arrive as a point or as a single number. A number applies to both axes, so
    // 0.3 gives {0.3, 0.3}.
    if (position.type() == Value::kType_Point) {
        Point2D p = position.toPoint();
        s.position = {p.x, p.y};
    } else {
        float v = position.toFloat();
        s.position = {v, v};
    }
    s.padding.left = number("padding.left") * 0.01f;
    s.padding.right = number("padding.right") * 0.01f;
    s.padding.top = number("padding.top") * 0.01f;
    s.padding.bottom = number("padding.bottom") * 0.01f;
    s.lineSpacing = number("lineSpacing");
    s.cornerRadius = number("cornerRadius") * 0.01f;
    s.backgroundColor = colour("textboxColor");
    s.units = in.getEnum(ID("units"), kUnitItems);
    s.alignment = in.getEnum(ID("alignment"), kAlignmentItems);
    s.sizeMode = in.getEnum(ID("sizeMode"), kSizeModeItems);
    s.positionMode.x = in.getEnum(ID("positionModeX"), kPositionModeItems);
    s.positionMode.y = in.getEnum(ID("positionModeY"), kPositionModeItems);
    // Drops the fraction, so 24.9 becomes 24; the renderer sets its faces to whole pixel sizes.
    s.fontSize = std::trunc(number("fontSize"));
    s.textColor = colour("textColor");
    return s;
}

// Whatever changes the picture has to appear in this key, otherwise a stale picture is returned
// for new settings. A new parameter that affects drawing must therefore be added here or to the
// text form of the settings.
std::string TextOperator::cacheKey(Image const& input, Pixel const& background, std::string const& defaultFont,
                                   std::string const& boldFont, std::string const& italicFont, std::string const& text,
                                   TextSettings const& settings, Point2D const& renderScale) {
    std::string key = std::to_string(input.size.width) + "," + std::to_string(input.size.height) + ",";
    key += std::to_string(background.r) + std::to_string(background.g) + std::to_string(background.b) +
           std::to_string(background.a);
    key += "," + defaultFont + "," + boldFont + "," + italicFont + "," + text + "," + settings.toString(", ");
    // Font size and corner radius follow the render scale: a proxy render must not be reused at
    // full size, nor a full-size one at proxy resolution.
    key += ",renderScale: {" + std::to_string(renderScale.x) + ", " + std::to_string(renderScale.y) + "}";
    // A tile's picture holds only the tile.
    if (!(input.dod == Box(0, 0, input.size.width, input.size.height))) {
        // Added only when the data box differs from the full frame. A 1920x1080 input covering
        // just its left 960 columns thus gets a key of its own, while full frames keep the shorter
        // one.
        key += ",dataBox: {" + std::to_string(input.dod.x0) + ", " + std::to_string(input.dod.y0) + ", " +
               std::to_string(input.dod.x1) + ", " + std::to_string(input.dod.y1) + "}";
    }
    return key;
}

bool TextOperator::eval(ID const&, InputContext const& in, EvalContext& ctx) const {
    in.eval(ID("input"), ctx);
    // An input that yields no image ends the evaluation with false, before any parameter is read
    // or the cache is consulted.
    if (!ctx.image) return false;
    Engine* engine = ctx.output.engine;
    if (!engine) throw Exception("textOp: no engine to render with");
    // The evaluated image stays in the context: the background takes its alpha state, so a fill
    // colour given straight is premultiplied with it below.
    boost::intrusive_ptr<Image> input = engine->premultiply(ctx.image);

    TextSettings settings = readSettings(in);
    std::string text = in.getParam(ID("text")).toString().str();
    std::string defaultFont = in.getParam(ID("defaultFont")).toString().str();
    std::string boldFont = in.getParam(ID("boldFont")).toString().str();
    std::string italicFont = in.getParam(ID("italicFont")).toString().str();
    Pixel background = in.getParam(ID("backgroundColor")).toPixel();
    Point2D scale = ctx.output.downsample;

    // Only the size and data box of the input enter the key, not its pixels, so successive frames
    // of one clip can share a picture. Settings without a text form throw here, before the cache
    // is touched.
    std::string key = cacheKey(*input, background, defaultFont, boldFont, italicFont, text, settings, scale);
    TextImageCache& cache = TextImageCache::shared();
    boost::intrusive_ptr<Image> picture = cache.get(key);
    if (!picture) {
        boost::intrusive_ptr<Image> target = fillBackground(in, ctx, background);
        // The renderer accepts only host memory with four float channels, so the filled engine
        // image is premultiplied first and then brought down.
        target = engine->download(engine->premultiply(target));
        TextRenderer renderer(String(text), settings, target);
        // An operator with an empty font path still gets this far, because loadFont skips it. Each
        // renderer opens its own faces and closes them when it goes out of scope.
        renderer.loadFont(String(defaultFont), String("default"));
        renderer.loadFont(String(boldFont), String("bold"));
        renderer.loadFont(String(italicFont), String("italic"));
        // Must come before render; otherwise the scale stays at its initial 1, 1 although the key
        // names another one.
        renderer.setRenderScale(scale.x, scale.y);
        picture = renderer.render();
        // Stored only after render has returned. A font or layout failure throws past this line,
        // so no half-drawn picture is kept and the next evaluation tries again.
        cache.put(key, picture);
    }
    // What the cache holds is the host picture, so the upload happens on hits as well as on
    // misses.
    boost::intrusive_ptr<Image> textImage = engine->premultiply(engine->upload(picture));
    compositeResult(in, ctx, input, textImage);
    return ctx.image != nullptr;
}

boost::intrusive_ptr<Image> TextOperator::fillBackground(InputContext const& in, EvalContext const& ctx, Pixel const& color) const {
    Image const& model = *ctx.image;
    // Size, data box and channels follow the input, but the format is always float, whatever the
    // input has, because the renderer takes nothing else.
    Image::Descriptor d{model.size, Image::kFormat_Float, model.channelMask,
                        Image::alphaFor(model.channelMask, model.alphaType), model.dod};
    boost::intrusive_ptr<Image> image = ctx.output.engine->create(d, Image::kType_Engine);
    OpAdapter::ExecContext fill(fill_, in);
    fill.setInput(ID("input"), image).setParam(ID("color"), Value(color));
    // Works on a copy of the context, so the caller's image and requested region survive the fill
    // and are still there for compositing.
    EvalContext filled = ctx;
    filled.image = image;
    // The whole data box, not only the region asked for: the picture is cached and reused for
    // every region of the frame.
    filled.output.roi = image->dod;
    fill.evalOp(ID("output"), filled);
    if (!filled.image) throw Exception("textOp: the background could not be filled");
    // Returns the image found in the context after the evaluation, not the local one, since the
    // child may have put a different image there.
    return filled.image;
}

void TextOperator::compositeResult(InputContext const& in, EvalContext& ctx, boost::intrusive_ptr<Image> const& input,
                                   boost::intrusive_ptr<Image> const& text) const {
    if (in.getParam(ID("composite")).toBool()) {
        OpAdapter::ExecContext composite(composite_, in);
        composite.setInput(ID("foreground"), text).setInput(ID("background"), input).setParam(ID("mode"), Value(std::int32_t(1)));
        // The child writes its result into the caller's context, replacing the evaluated input. If
        // it leaves no image, eval reports false.
        composite.evalOp(ID("output"), ctx);
    } else {
        ctx.image = text;
    }
}

}  // namespace fxx

namespace {
fxx::Operator::Definition const textOperatorDefinition(fxx::ID("textOp"), fxx::String("Text Renderer"),
                                                       &fxx::TextOperator::create, 0x4000003);
}  // namespace
