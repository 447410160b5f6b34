// "linearColorKey": makes pixels transparent by how far their colour lies from "keyColor", in one
// of five matching modes (ColorMatching.h), inside or outside a rectangle or an oval (or everywhere,
// "All"), then post-processes the alpha and shows one of seven views. Passes, in order, each a new
// image (a pass whose values leave the picture as it is is skipped):
//   1. key: the straight source keyed where the region says so; every other pixel copied, with
//      alpha 0 under "Crop" (never with "Keep Color"); program "linearColorKey";
//   2. post blur: the "channelBlur" child blurs the alpha by (p W / 20, p H / 20), p = postBlur / 100;
//   3. gamma: alpha^(1 / gamma), a gamma within 0.0001 of 0 taken as +-0.0001;
//   4. alpha offset: alpha + alphaOffset / 100, clamped on the side it moves to;
//   5. choke: the alpha as a matte through the "choke" child (by "choke", not divided), put back;
//   6. view: "output" for the port "output", the grey matte for "matte", its inverse for
//      "invmatte", the red-over view for "maskTrans"; passes 2 to 6 are KeyPasses.h.
// Region: corners (topLeft + 0.5) W, (botRight + 0.5) H in frame pixels (truncated); an oval is
// inscribed in the rectangle (each row keys the chord (int)(cx -+ w)), and an empty rectangle makes
// an oval a rectangle test that nothing passes. Rows and columns are both absolute frame pixels, so
// a picture off the frame's origin is keyed where its pixels are.
//
// Regions: the output covers the request within the input; the source is keyed over what the
// children read for it (asked of them), so tiles equal the whole frame.
// Engines: CPU = OpenCL within 1e-5 but for the two documented differences of the key value
// (ColorMatching.h): unweighted RGB and LCH give each engine its own key.
#include <algorithm>
#include <cmath>

#include "core/Parallel.h"
#include "effects/keyer/ColorMatching.h"
#include "effects/keyer/KeyPasses.h"
#include "framework/Composite.h"
#include "framework/PixelRows.h"
#include "framework/UiRules.h"
#include "image/OclKernel.h"
#include "ops/filter/channelBlur.h"
#include "ops/filter/choke.h"

namespace fxx::op_linearColorKey {
namespace {

using keyer::ImagePtr;
using keyer::KeySetup;
using keyer::Matching;
using keyer::View;

enum class Output { Key, KeyInvert, Matte, MatteInvert, Gel, GelInvert, KeepColor };
enum class Region { InsideRectangle, OutsideRectangle, InsideOval, OutsideOval, All };
enum class Outside { Crop, UseExistingAlpha };

struct Params {
    Matching colorMatching = Matching::HSL;
    Output output = Output::Key;
    Pixel gelColor{0.0f, 0.0f, 0.0f, 1.0f};
    Pixel keyColor{0.0f, 0.0f, 0.0f, 1.0f};
    float similarity = 16;
    float redWeight = 0, greenWeight = 0, blueWeight = 0;
    float hueWeight = 0, satWeight = 0, lightWeight = 0;
    float lchhueWeight = 0, lchchromaWeight = 0, lchlightWeight = 0;
    float softness = 2;
    float postBlur = 0;
    float gamma = 1;
    float alphaOffset = 0;
    float choke = 0;
    Region region = Region::InsideRectangle;
    Point2D topLeft{-0.5f, -0.5f};
    Point2D botRight{0.5f, 0.5f};
    Outside outsideregion = Outside::Crop;
};

ID const kColorMatching("colorMatching"), kOutput("output"), kGelColor("gelColor");
ID const kRed("redWeight"), kGreen("greenWeight"), kBlue("blueWeight");
ID const kHue("hueWeight"), kSat("satWeight"), kLight("lightWeight");
ID const kLchLight("lchlightWeight"), kLchChroma("lchchromaWeight"), kLchHue("lchhueWeight");
ID const kMattePort("matte"), kInvMattePort("invmatte"), kMaskTransPort("maskTrans");

ParamDef percent(float value, float min, float max, char const* label) { return ParamDef(value, min, max).setLabel(label); }

// Typed values go up to 100 while the slider shows 0 to 5; the lowest value stays the slider's 0.
ParamDef gammaDef() {
    ParamDef d = percent(1.0f, 0.0f, 5.0f, "Gamma");
    d.maximum = Value(100.0f);
    return d;
}

ParamDef chokeDef() {
    ParamDef d = percent(0.0f, -30.0f, 30.0f, "Choke");
    d.setLimits(Value(-100.0f), Value(100.0f));
    return d;
}

// The region, computed once per render.
struct RegionRecord {
    int left = 0, top = 0, right = 0, bottom = 0;
    float halfHeight2 = 0, halfWidth = 0, cx = 0, cy = 0;
    bool inside = true, oval = false, makeTransparent = true;

    // The keyed span [l, r) of row y; false when the row lies outside the region.
    bool span(int y, int& l, int& r) const {
        if (y < top || y >= bottom) return false;
        l = left, r = right;
        if (oval) {
            float const dy = float(y) - cy;
            float const t = 1.0f - dy * dy / halfHeight2;
            float const w = t > 0.0f ? halfWidth * std::sqrt(t) : 0.0f;
            l = int(cx - w), r = int(cx + w);
        }
        return true;
    }
};

// A corner coordinate in pixels, truncated; far-off corners stay within what an int holds.
int cornerPixel(float v, float size) { return int(std::clamp((v + 0.5f) * size, -1.0e9f, 1.0e9f)); }

RegionRecord regionOf(Params const& p, Box const& a, Size frame, bool keepColor) {
    RegionRecord g;
    float const W = float(frame.width), H = float(frame.height);
    if (p.region == Region::All) {
        g.left = a.x0, g.top = a.y0, g.right = a.x1, g.bottom = a.y1;
    } else {
        g.left = cornerPixel(p.topLeft.x, W), g.top = cornerPixel(p.topLeft.y, H);
        g.right = cornerPixel(p.botRight.x, W), g.bottom = cornerPixel(p.botRight.y, H);
    }
    g.inside = p.region == Region::InsideRectangle || p.region == Region::InsideOval || p.region == Region::All;
    g.oval = (p.region == Region::InsideOval || p.region == Region::OutsideOval) && g.right > g.left && g.bottom > g.top;
    if (g.oval) {
        float const hh = float(g.bottom - g.top) / 2.0f;
        g.halfHeight2 = hh * hh;
        g.halfWidth = float(g.right - g.left) / 2.0f;
        g.cx = float(g.left + g.right) / 2.0f;
        g.cy = float(g.top + g.bottom) / 2.0f;
    }
    g.makeTransparent = p.outsideregion == Outside::Crop && !keepColor;
    return g;
}

KeySetup keySetup(Params const& p) {
    float w[3] = {p.lchlightWeight, p.lchchromaWeight, p.lchhueWeight};
    if (p.colorMatching == Matching::RGB) w[0] = p.redWeight, w[1] = p.greenWeight, w[2] = p.blueWeight;
    if (p.colorMatching == Matching::HSL) w[0] = p.hueWeight, w[1] = p.satWeight, w[2] = p.lightWeight;
    return KeySetup::make(p.colorMatching, p.similarity, p.softness, p.keyColor, w[0], w[1], w[2],
                          p.output == Output::KeepColor);
}

// The keying pass on the CPU: rows of the box in bands, each pixel keyed or copied.
void keyRows(char const* op, Image const& src, Image& out, Box const& box, KeySetup const& k, RegionRecord const& g) {
    int const channels = kit::pixels::channelsOf(op, src, box);
    if (kit::pixels::channelsOf(op, out, box) != channels) kit::fail(op, "the keyed image's channels differ from the source's");
    kit::pixels::withChannels(channels, [&](auto c) {
        constexpr int C = decltype(c)::value;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float const* s = kit::pixels::at(src, C, box.x0, y);
            float* o = kit::pixels::at(out, C, box.x0, y);
            int l = 0, r = 0;
            bool const rowIn = g.span(y, l, r);
            for (int x = box.x0; x < box.x1; ++x, s += C, o += C) {
                Pixel p = kit::pixels::load<C>(s);
                bool const in = rowIn && l <= x && x < r;
                if (in == g.inside)
                    p.a = keyer::keyedAlpha(k, p.a, keyer::keyValue(k, p, keyer::KeyEngine::Cpu));
                else if (g.makeTransparent)
                    p.a = 0.0f;
                kit::pixels::store<C>(o, p);
            }
        });
    });
}

class LinearColorKeyOperator : public kit::Composite<LinearColorKeyOperator, Params> {
public:
    static constexpr char kName[] = "linearColorKey";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;  // colours are matched straight
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("invmatte", PortDef::alpha(String("Matte Invert"))),
        kit::output("maskTrans", PortDef::alpha(String("Mask Transparent Pixels"))),
        kit::param("colorMatching",
                   kit::menu(Matching::HSL, {"RGB", "HSL", "Chroma", "Hue", "LCH"}, ParamDef::kFlag_ReportChanges)
                       .setLabel("Color Matching"),
                   &Params::colorMatching),
        kit::param("output",
                   kit::menu(Output::Key, {"Key", "Key Invert", "Matte", "Matte Invert", "Gel", "Gel Invert", "Keep Color"},
                             ParamDef::kFlag_ReportChanges)
                       .setLabel("Output"),
                   &Params::output),
        kit::param("gelColor", ParamDef::color(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Gel Color"), &Params::gelColor),
        kit::param("keyColor", ParamDef::color(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Key Color"), &Params::keyColor),
        kit::param("similarity", percent(16.0f, 0.0f, 100.0f, "Similarity"), &Params::similarity),
        kit::param("redWeight", percent(0.0f, 0.0f, 100.0f, "RGB Red Weight"), &Params::redWeight),
        kit::param("greenWeight", percent(0.0f, 0.0f, 100.0f, "RGB Green Weight"), &Params::greenWeight),
        kit::param("blueWeight", percent(0.0f, 0.0f, 100.0f, "RGB Blue Weight"), &Params::blueWeight),
        kit::param("hueWeight", percent(0.0f, 0.0f, 100.0f, "HSL Hue Tolerance"), &Params::hueWeight),
        kit::param("satWeight", percent(0.0f, 0.0f, 100.0f, "HSL Saturation Tolerance"), &Params::satWeight),
        kit::param("lightWeight", percent(0.0f, 0.0f, 100.0f, "HSL Light Tolerance"), &Params::lightWeight),
        kit::param("lchhueWeight", percent(0.0f, 0.0f, 100.0f, "LCH Hue Tolerance"), &Params::lchhueWeight),
        kit::param("lchchromaWeight", percent(0.0f, 0.0f, 100.0f, "LCH Chroma Tolerance"), &Params::lchchromaWeight),
        kit::param("lchlightWeight", percent(0.0f, 0.0f, 100.0f, "LCH Light Tolerance"), &Params::lchlightWeight),
        kit::param("softness", percent(2.0f, 0.0f, 100.0f, "Softness"), &Params::softness),
        kit::param("postBlur", percent(0.0f, 0.0f, 100.0f, "Post Blur"), &Params::postBlur),
        kit::param("gamma", gammaDef(), &Params::gamma),
        kit::param("alphaOffset", percent(0.0f, -100.0f, 100.0f, "Alpha Offset"), &Params::alphaOffset),
        kit::param("choke", chokeDef(), &Params::choke),
        kit::group("regionGroup", "Region", Operator::InitContext::kGroup_Collapsed),
        kit::param("region",
                   kit::menu(Region::InsideRectangle,
                             {"Inside Rectangle", "Outside Rectangle", "Inside Oval", "Outside Oval", "All"})
                       .setLabel("Region of Interest"),
                   &Params::region),
        kit::param("topLeft", ParamDef::point(Point2D{-0.5f, -0.5f}).setLabel("Top-Left"), &Params::topLeft),
        kit::param("botRight", ParamDef::point(Point2D{0.5f, 0.5f}).setLabel("Bot-Right"), &Params::botRight),
        kit::param("outsideregion", kit::menu(Outside::Crop, {"Crop", "Use Existing Alpha"}).setLabel("Outside Region"),
                   &Params::outsideregion),
        kit::endGroup(),
    };

    // The weights of the chosen matching mode, and the gel colour of the gel views.
    UiDefinition const* uiDef() const override {
        static auto const mode = [](UiDefinition::UpdateContext const& c) { return c.getValue(kColorMatching).toInt(); };
        static kit::UiRules const ui{
            {kRed, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 0; }},
            {kGreen, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 0; }},
            {kBlue, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 0; }},
            {kHue, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 1; }},
            {kSat, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 1; }},
            {kLight, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 1; }},
            {kLchLight, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 4; }},
            {kLchChroma, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 4; }},
            {kLchHue, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 4; }},
            {kGelColor, {kOutput}, [](UiDefinition::UpdateContext const& c) {
                 int const v = c.getValue(kOutput).toInt();
                 return v == 4 || v == 5;
             }},
        };
        return &ui;
    }

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        choke_.init(ctx);
        return Composite::init(ctx);
    }

    // What the choke reads for the request, and what the blur reads for that: asked of them.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blurReads(p, in, chokeReads(p, in, roi, out), out);
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        Engine& engine = s.engine;
        Box const dod = s.ctx.output.dod;
        Box const a = dod.isEmpty() || dod.isInfinite() ? s.src->dod : dod;
        Box const b = s.box;
        if (b.isEmpty()) {  // a request beside the input: an empty picture, no pass runs
            s.ctx.image = engine.create(kit::outputDescriptor(*s.src, b), Image::kType_Engine);
            return;
        }
        Box const chokeBox = chokeReads(p, s.in, b, s.request()).intersect(s.src->dod);
        Box const keyBox = blurReads(p, s.in, chokeBox, s.request()).intersect(s.src->dod);

        // 1. The key.
        KeySetup const k = keySetup(p);
        RegionRecord const g = regionOf(p, a, s.ctx.output.size, k.keepColor);
        Image::Descriptor d = kit::outputDescriptor(*s.src, keyBox);
        d.alphaType = s.src->channelMask == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE;
        ImagePtr image = engine.create(d, Image::kType_Engine);
        if (!keyBox.isEmpty()) {
            if (s.ocl())
                ocl::Kernel::Runner(kit::kernel(kName, engine, "linearColorKey.linearColor"))
                    .args(s.src, image, int(g.inside), int(g.oval), Point2D{g.cx, g.cy}, Point{g.left, g.top},
                          Point{g.right, g.bottom}, int(p.colorMatching), g.halfHeight2, g.halfWidth,
                          int(g.makeTransparent), k.softness, k.tolerance, int(k.keepColor), k.key,
                          Pixel{k.keyHsl.h, k.keyHsl.s, k.keyHsl.l, k.keyHsl.a},
                          Pixel{k.keyLch.l, k.keyLch.c, k.keyLch.h, 1.0f}, k.scaledHsl, Pixel{k.w0, k.w1, k.w2, 0.0f})
                    .execute(keyBox);
            else
                keyRows(kName, *s.src, *image, keyBox, k, g);
        }

        // 2. Post blur, over what the choke reads.
        float const blur = p.postBlur / 100.0f;
        if (blur != 0.0f) {
            image = blur_(s.in, blurParams(p, s.ctx.output.size)).input(image).render(s.ctx, chokeBox);
            if (!image) fail("the post blur gave no picture");
        }
        // 3, 4. Gamma and offset.
        if (p.gamma != 1.0f) image = keyer::applyGamma(kName, engine, image, chokeBox, p.gamma);
        float const offset = p.alphaOffset / 100.0f;
        if (offset != 0.0f) image = keyer::addAlphaOffset(kName, engine, image, chokeBox, offset);
        // 5. Choke: the alpha as a matte through the child, put back over the request.
        if (p.choke != 0.0f) {
            ImagePtr const matte = keyer::alphaMap(kName, engine, image, chokeBox);
            ImagePtr const choked = chokePass(s.in, p).input(matte).render(s.ctx, b);
            if (!choked) fail("the choke gave no picture");
            image = keyer::maskAlpha(kName, engine, image, engine.ready(choked), b);
        }
        // 6. The view.
        View const v = viewOf(s.output, p.output);
        s.ctx.image = v == View::Key ? image : keyer::view(kName, engine, image, b, v, p.gelColor);
    }

private:
    static View viewOf(ID const& port, Output output) {
        if (port == kMattePort) return View::Matte;
        if (port == kInvMattePort) return View::MatteInvert;
        if (port == kMaskTransPort) return View::MaskTransparent;
        return View(output);
    }
    static ops::ChannelBlur::Params blurParams(Params const& p, Size frame) {
        float const b = p.postBlur / 100.0f;
        ops::ChannelBlur::Params q{};
        q.alpha = Point2D{b * float(frame.width) / 20.0f, b * float(frame.height) / 20.0f};
        return q;
    }
    kit::Pass chokePass(InputContext const& in, Params const& p) const { return choke_(in, {.choke = p.choke}); }
    Box chokeReads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return p.choke != 0.0f ? chokePass(in, p).reads(out, roi) : roi;
    }
    Box blurReads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return p.postBlur != 0.0f ? blur_(in, blurParams(p, out.size)).reads(out, roi) : roi;
    }

    kit::Child<ops::ChannelBlur> blur_;
    kit::Child<ops::Choke> choke_;
};

kit::Registration<LinearColorKeyOperator> const registration("Linear Color key", caps::kEngines);

}  // namespace
}  // namespace fxx::op_linearColorKey
