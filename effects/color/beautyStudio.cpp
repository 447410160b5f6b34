// "beautyStudio": skin retouching. The picture I (premultiplied unless the host works in straight
// alpha) is split into detail bands by the "guidedFilter" child at doubling radii: with n + 1 bands
// ("Detail Levels"), band i filters I at r_i = R[4 - n + i] k (R = 1, 2, 4, 8, 16 in the filter's
// units, k = "Detail Scale" / 100), and the smoothed picture is
//   S = sum_i w_i (F_(i-1) - F_i) + F_n,   F_(-1) = I,
// with w_j = 1 - s_j, s_j = b_j m below a master m of 1, and s_j = 1 - (1 - b_j)^p (p = 9 (m - 1) + 1)
// for positive banks b_j above it (b_j, m the sliders / 100). All weights 1 give I back, alpha too:
// the sums carry alpha on both engines. A filter too narrow to act (it gives no picture) hands I on
// as its band's F. The sums are float whatever the input's format, so signed bands never clamp.
//
// The key matte M ("lchKeyer" on S, its controls the user's under "matte."), then "choke", "blur"
// (from 0.001) and "invert" on it; output "matte" stops there. Otherwise S M + (1 - M) I by the
// "composite" child, then the optional colour stage ("colorEngine", the user's master controls under
// "color.master.") and glow stage ("levels" at the threshold, "extract" of its luminance as the glow's
// matte, "glow"), each either everywhere or through M ("Use Matte").
//
// Regions: the widest band's filter reads around the request (asked of the filter); a filter that
// may work at a reduced resolution (its grid laid over the box it computes) filters the whole input
// instead, so tiles equal the whole frame. Engines: the sums run as host rows or kernels of program "beautyStudio" with the
// same steps; the children state their own agreement (the guided filter's 2e-5 of full scale), and
// the engines agree within 1e-3 on the finished picture.
#include <array>
#include <cmath>

#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Composite.h"
#include "framework/OpAdapter.h"
#include "framework/PixelRows.h"
#include "framework/UiDefinition.h"
#include "image/OclKernel.h"
#include "imaging/EdgeMode.h"
#include "ops/colour/invert.h"
#include "ops/colour/levels.h"
#include "ops/composite/composite.h"
#include "ops/filter/blur.h"
#include "ops/filter/choke.h"
#include "ops/filter/guidedFilter.h"
#include "ops/generator/glow.h"
#include "ops/matte/extract.h"
#include "ops/matte/lchKeyer.h"
#include "ops/colour/colorEngine.h"

namespace fxx::op_beautyStudio {
namespace {

using kit::ImagePtr;

enum class Quality : std::uint32_t { Fast, Precise };
enum class Levels : std::uint32_t { One, Two, Three, Four, Five };

struct Params {
    float masterAmount = 100;
    float bank0 = 50, bank1 = 80, bank2 = 100, bank3 = 100, bank4 = 100;
    Quality quality = Quality::Fast;
    Levels detailLevels = Levels::Three;
    float guideStrength = 90, radiusScale = 100;
    float choke = 0, blur = 0;
    bool invert = false;
    bool colorEnable = false, colorUseMatte = false;
    bool glowEnable = false, glowUseMatte = false;
    ops::Glow::Blend glowBlend = ops::Glow::Blend::Screen;
    float glowBrightness = 25;
    Pixel glowColor{1, 1, 1, 1};
    float glowBlur = 50, glowThreshold = 50;
    std::int32_t maxDownsampling = 4;
    EdgeMode edgeMode = EdgeMode::Repeat;
    bool autoScale = true;
};

constexpr float kBaseRadius[5] = {1, 2, 4, 8, 16};
constexpr std::uint32_t kHidden = ParamDef::kFlag_Hidden;
constexpr std::uint32_t kReport = ParamDef::kFlag_ReportChanges;

ParamDef number(float value, float min, float max, char const* label) { return ParamDef(value, min, max).setLabel(label); }
ParamDef dnumber(double value, double min, double max, char const* label) { return ParamDef(value, min, max).setLabel(label); }

}  // namespace

// The band weights w_0 .. w_4 for a master amount and banks given as the sliders (percent).
FXX_EXPORT std::array<float, 5> beautyBandWeights(float master, float const (&banks)[5]) {
    float const m = master / 100.0f;
    std::array<float, 5> w{};
    for (std::size_t j = 0; j < 5; ++j) {
        float const b = banks[j] / 100.0f;
        float s = b * m;
        if (m >= 1.0f) s = b > 0.0f ? float(1.0 - std::pow(1.0 - double(b), double((m - 1.0f) * 9.0f + 1.0f))) : b;
        w[j] = 1.0f - s;
    }
    return w;
}

namespace {

// "detailLevels" enables exactly the banks the smoothing reads.
class UiDef : public UiDefinition {
public:
    UiDef() {
        addEnabler(ID("color.enable"));
        addEnabler(ID("glow.enable"));
    }
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == "detailLevels") ctx.update(id);
        else UiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (!(id == "detailLevels")) return UiDefinition::update(id, ctx);
        Value const v = ctx.getValue(id);
        int const n = v.type() == Value::kType_Int || v.type() == Value::kType_UInt ? v.toInt() : 0;
        static char const* const banks[] = {"bank4", "bank3", "bank2", "bank1"};
        for (int i = 0; i < 4; ++i) ctx.setEnabled(ID(banks[i]), n >= 4 - i);
    }
};

class BeautyStudioOperator : public kit::Composite<BeautyStudioOperator, Params> {
public:
    static constexpr char kName[] = "beautyStudio";
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", "Matte"),
        kit::group("smoothing", "Smoothing", Operator::InitContext::kGroup_Open),
        kit::param(
            "masterAmount",
            number(100, 0, 300, "Master Amount")
                .setHint(
                    "percent of the smoothing: at 100 each band loses its share; above 100 more, all of it at 300"),
            &Params::masterAmount),
        kit::param("bank0",
                   number(50, -100, 100, "Smallest Details")
                       .setHint("percent of the smallest details smoothed away; below 0 they are strengthened"),
                   &Params::bank0),
        kit::param("bank1",
                   number(80, -100, 100, "Small Details")
                       .setHint("percent of the small details smoothed away; below 0 they are strengthened"),
                   &Params::bank1),
        kit::param("bank2",
                   number(100, -100, 100, "Medium Details")
                       .setHint("percent of the medium details smoothed away; below 0 they are strengthened"),
                   &Params::bank2),
        kit::param("bank3",
                   number(100, -100, 100, "Large Details")
                       .setHint("percent of the large details smoothed away; below 0 they are strengthened"),
                   &Params::bank3),
        kit::param("bank4",
                   number(100, -100, 100, "Largest Details")
                       .setHint("percent of the largest details smoothed away; below 0 they are strengthened"),
                   &Params::bank4),
        kit::param("quality", kit::menu(Quality::Fast, {"Fast", "Precise"}).setLabel("Quality"), &Params::quality),
        kit::param("detailLevels",
                   kit::menu(Levels::Three, {"1", "2", "3", "4", "5"}, kReport).setLabel("Detail Levels"),
                   &Params::detailLevels),
        kit::param("guideStrength",
                   number(90, 0, 100, "Preserve Contrast")
                       .setHint("percent: how strongly the guided filter keeps edges (regularisation (1 - value / 100) "
                                "x 0.1 + 0.0001)"),
                   &Params::guideStrength),
        kit::param("radiusScale",
                   number(100, 0, 300, "Detail Scale").setHint("percent size of the detail bands' radii"),
                   &Params::radiusScale),
        kit::endGroup(),
        kit::param("matte.enable", ParamDef::boolean(true, kHidden).setLabel("Enable Matte")),
        kit::group("matte", "Matte", Operator::InitContext::kGroup_Collapsed),
        kit::children("matte"),  // the keyer's controls
        kit::param("matte.dummy", ParamDef::boolean(false, kHidden).setLabel("Dummy")),
        kit::param("dummy2", ParamDef(std::int32_t(4), 1, 8, kHidden)
                                 .setLabel("Dummy2")
                                 .setHint("kept for the host; nothing here reads it")),
        kit::param("dummy3", ParamDef(std::uint32_t(1), edgeModeNames(), kHidden).setLabel("Dummy3")),
        kit::param("dummy4", ParamDef::boolean(true, kHidden).setLabel("Dummy4")),
        kit::param(
            "matte.choke",
            dnumber(0, -20, 20, "Choke")
                .setHint("above 0 shrinks the matte, below 0 spreads it (thousandths of the frame height, x 1.25)"),
            &Params::choke),
        kit::param("matte.blur",
                   dnumber(0, 0, 50, "Blur")
                       .setHint("a Gaussian blur of the matte, sigma 0.625 x value thousandths of the frame height"),
                   &Params::blur),
        kit::param("matte.invert", ParamDef::boolean(false).setLabel("Invert Matte"), &Params::invert),
        kit::endGroup(),
        kit::group("color", "Color Correct", Operator::InitContext::kGroup_Collapsed),
        kit::param("color.enable", ParamDef::boolean(false, kReport).setLabel("Enable"), &Params::colorEnable),
        kit::param("color.useMatte", ParamDef::boolean(false).setLabel("Use Matte"), &Params::colorUseMatte),
        kit::children("color"),  // the colour engine's master controls
        kit::endGroup(),
        kit::group("glow", "Glow", Operator::InitContext::kGroup_Collapsed),
        kit::param("glow.enable", ParamDef::boolean(false, kReport).setLabel("Enable"), &Params::glowEnable),
        kit::param("glow.useMatte", ParamDef::boolean(false).setLabel("Use Matte"), &Params::glowUseMatte),
        kit::param("glow.blendMode", kit::menu(ops::Glow::Blend::Screen, {"Add", "Screen"}).setLabel("Blend"),
                   &Params::glowBlend),
        kit::param("glow.brightness", number(25, 0, 300, "Brightness").setHint("percent of the glow's brightness"),
                   &Params::glowBrightness),
        kit::param("glow.color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::glowColor),
        kit::param("glow.blur",
                   number(50, 0, 100, "Blur")
                       .setHint("the glow's blur: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
                   &Params::glowBlur),
        kit::param("glow.threshold",
                   number(50, 0, 100, "Threshold").setHint("percent brightness from which the picture glows"),
                   &Params::glowThreshold),
        kit::endGroup(),
        kit::param("maxDownsampling",
                   ParamDef(std::int32_t(4), 1, 8, kHidden)
                       .setLabel("Max Downsampling")
                       .setHint("the largest factor by which the guided filter may reduce its working resolution"),
                   &Params::maxDownsampling),
        kit::param("edgeMode", kit::menu(EdgeMode::Repeat, edgeModeNames(), kHidden).setLabel("Edge Mode"),
                   &Params::edgeMode),
        kit::param("autoScale", ParamDef::boolean(true, kHidden).setLabel("Autoscale to Image Size"),
                   &Params::autoScale),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool init(InitContext& ctx) override {
        guided_.init(static_cast<Host const*>(nullptr));
        kit::create(ctx, choke_, blur_, invert_, composite_, levels_, extract_, glow_);
        return Composite::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& group) {
        ScopedInitContextDelegate scoped(group, ctx, true);
        if (group == "matte") {
            keyer_.params().init(ID(ops::LchKeyer::kName), scoped);
            return;
        }
        // The master controls without the biases, outside the engine's own groups; nine with the
        // narrower ranges of a retouch.
        static char const* const ids[] = {"hue", "saturation", "brightness", "contrast", "gamma",
                                          "temperature", "cyanMagenta", "redGain", "greenGain", "blueGain"};
        struct Range {
            char const* id;
            char const* label;
            double lo, hi;
            std::uint32_t flags;
            char const* hint;
        };
        static Range const ranges[] = {
            {"hue", "Hue", -25, 25, 0x200, "degrees the hue turns about the luma axis"},
            {"saturation", "Saturation", -100, 100, 0,
             "percent: -100 greys the colour to its luma, 100 doubles its distance from it"},
            {"brightness", "Brightness", -50, 50, 0, "percent gain of every channel"},
            {"contrast", "Contrast", -50, 50, 0,
             "percent: each channel x becomes k x + (1 - k) 0.5 with k = 1 + value / 100"},
            {"temperature", "Temperature", -35, 35, 0x400,
             "percent: above 0 red falls and blue rises by value / 100 (cooler)"},
            {"cyanMagenta", "Cyan/Magenta", -20, 20, 0x800,
             "percent: above 0 red rises and green falls by value / 100; blue rises either way"},
            {"redGain", "Red", -50, 50, 0x10, "percent gain of red"},
            {"greenGain", "Green", -50, 50, 0x20, "percent gain of green"},
            {"blueGain", "Blue", -50, 50, 0x40, "percent gain of blue"}};
        for (Range const& r : ranges)
            engine_.param(ID((std::string("master.") + r.id).c_str()),
                          ParamDef(0.0, r.lo, r.hi, r.flags).setLabel(r.label).setHint(r.hint));
        StringList list;
        for (char const* id : ids) list.push_back(String((std::string("master.") + id).c_str()));
        engine_.params(list).init(ID(ops::ColorEngine::kName), scoped);
    }

    // The boxes each stage works over for a request: the glow reads around what it writes, the
    // matte's blur and choke around that, and the smoothing's filter around all of it.
    struct Boxes {
        Box glow, blur, key;
    };
    Boxes boxes(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out, bool matteOnly) const {
        Boxes b;
        b.glow = p.glowEnable && !matteOnly ? roi.unite(glowPass(p, in).reads(out, roi)) : roi;
        b.blur = p.blur >= 0.001f ? b.glow.unite(blur_(in, {.size = Point2D{p.blur, p.blur}}).reads(out, b.glow)) : b.glow;
        b.key = b.blur.unite(choke_(in, {.choke = p.choke}).reads(out, b.blur));
        return b;
    }

    // At full resolution the widest band's filter reach around the key's box. A filter that may work
    // at a reduced resolution lays its grid over the box it computes, so then every band filters the
    // whole input and a tile reads all of it: tiles equal the whole frame.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Box const key = boxes(p, in, roi, out, false).key;
        Box const reach = key.unite(filter(p, 16.0f * p.radiusScale / 100.0f, in).reads(out, key));
        if (!reduces(p)) return reach;
        Box const frame = out.size.width > 0 && out.size.height > 0 ? Box(0, 0, out.size.width, out.size.height) : Box();
        return reach.unite(frame).unite(in.getDOD(kInput));
    }

    void render(kit::Scene<Params> const& s) const {
        bool const matteOnly = s.output == "matte";
        Boxes const b = boxes(s.p, s.in, s.box, s.request(), matteOnly);
        ImagePtr const O = s.src;
        ImagePtr const S = smooth(s, b.key.intersect(s.src->dod));
        // Each step writes the box the next one reads; the last writes the request.
        EvalContext keyed = s.over(b.key), blurred = s.over(b.blur), glowing = s.over(b.glow);
        EvalContext& target = b.glow == s.box ? s.ctx : glowing;
        EvalContext& choked = s.p.blur >= 0.001f && !(b.blur == b.glow) ? blurred : target;
        kit::Pass(keyer_, ID("matte"), s.in, ValueMap{}).input(ID("foreground"), S).input(ID("background"), S).run(ID("matte"), keyed);
        choke_(s.in, {.choke = s.p.choke}).input(keyed.image).run(s.p.blur >= 0.001f ? choked : target);
        if (s.p.blur >= 0.001f) blur_(s.in, {.size = Point2D{s.p.blur, s.p.blur}}).input(choked.image).run(target);
        if (s.p.invert) invert_(s.in, {}).input(target.image).run(target);
        ImagePtr const M = target.image;
        if (matteOnly) return;
        throughMatte(s, S, O, M, target);
        if (s.p.colorEnable) {
            ImagePtr const P = target.image;
            kit::Pass(engine_, ID("color"), s.in, ValueMap{}).input(P).run(target);
            if (s.p.colorUseMatte) throughMatte(s, target.image, P, M, target);
        }
        if (s.p.glowEnable) {
            ImagePtr const P = target.image;
            ImagePtr G;
            float const t = s.p.glowThreshold / 100.0f;
            if (t >= 0.001f) {
                levels_(s.in, {.inputBlack = t * 100.0f, .clamp = true}).input(P).run(target);
                extract_(s.in, {.selection = ops::Extract::Measure::Luminance, .linear = true}).input(target.image).run(target);
                G = target.image;
            }
            kit::Pass pass = glowPass(s.p, s.in);
            pass.input(P);
            if (G) pass.input(ID("matte"), G);
            pass.run(s.ctx);
            if (s.p.glowUseMatte) throughMatte(s, s.ctx.image, P, M, s.ctx);
        }
    }

private:
    static int levels(Params const& p) { return std::min(int(p.detailLevels), 4); }
    static bool reduces(Params const& p) { return p.maxDownsampling > 1 && p.radiusScale > 0.0f; }
    static inline ID const kInput{"input"};

    kit::Pass filter(Params const& p, float radius, InputContext const& in) const {
        return guided_(in, {.radius = Point2D{radius, radius},
                            .guideStrength = p.guideStrength,
                            .quality = p.quality == Quality::Precise ? GuideQuality::Normal : GuideQuality::Faster,
                            .maxDownsampling = Value(p.maxDownsampling),
                            .edgeMode = p.edgeMode,
                            .autoScale = p.autoScale});
    }

    kit::Pass glowPass(Params const& p, InputContext const& in) const {
        return glow_(in, {.blendMode = p.glowBlend, .brightness = p.glowBrightness, .blur = Point2D{p.glowBlur, p.glowBlur},
                          .color = p.glowColor});
    }

    void throughMatte(kit::Scene<Params> const& s, ImagePtr const& fg, ImagePtr const& bg, ImagePtr const& M,
                      EvalContext& into) const {
        composite_(s.in, {}).input(ID("foreground"), fg).input(ID("background"), bg).input(ID("matte"), M).run(into);
    }

    // The bands summed into a float picture over the region.
    ImagePtr smooth(kit::Scene<Params> const& s, Box const& box) const {
        int const n = levels(s.p);
        float const banks[5] = {s.p.bank0, s.p.bank1, s.p.bank2, s.p.bank3, s.p.bank4};
        std::array<float, 5> const w = beautyBandWeights(s.p.masterAmount, banks);
        float const k = s.p.radiusScale / 100.0f;
        Image::Descriptor const sums = kit::floatDescriptor(*s.src, box);
        Box const whole = reduces(s.p) ? reads(s.p, s.in, s.box, s.request()).intersect(s.src->dod) : box;
        if (!s.ocl()) {
            // On the CPU every band's picture is kept and the sums run as one pass over the region,
            // each pixel's terms added in the order the passes below add them (the same bits), rather
            // than a pass over the whole accumulator per band.
            std::array<ImagePtr, 6> bands{s.src};
            int made = 0;
            for (int i = 0; i <= n && !s.ctx.aborted(); ++i, ++made) {
                ImagePtr F = filter(s.p, kBaseRadius[4 - n + i] * k, s.in).input(s.src).render(s.ctx, whole);
                bands[std::size_t(i) + 1] = F ? s.engine.ready(F) : s.src;
            }
            // The widest band is read by the sums alone, each pixel before its sum is stored: when
            // nothing else holds it and it has the sums' layout it takes them, instead of a fresh
            // float frame whose pages the system must first hand out.
            ImagePtr const& widest = bands[std::size_t(made)];
            bool const reuse = made == n + 1 && widest != s.src && widest->referenceCount() == 1 &&
                               kit::detail::writableOver(s.engine, *widest, sums);
            ImagePtr const acc = reuse ? widest : s.engine.create(sums, Image::kType_Engine);
            sumBands(box, *acc, bands, made, w, made == n + 1);
            return acc;
        }
        ImagePtr const acc = s.engine.create(sums, Image::kType_Engine);
        sum(s, box, acc, nullptr, nullptr, 0.0f);
        ImagePtr prev = s.src;
        for (int i = 0; i <= n; ++i) {
            if (s.ctx.aborted()) return acc;
            ImagePtr F = filter(s.p, kBaseRadius[4 - n + i] * k, s.in).input(s.src).render(s.ctx, whole);
            F = F ? s.engine.ready(F) : s.src;
            sum(s, box, acc, prev, F, w[std::size_t(i)]);
            prev = F;
        }
        sum(s, box, acc, prev, nullptr, 1.0f);
        return acc;
    }

    // acc = sum over the first `count` bands of (band[i] - band[i + 1]) w_i, then + band[count] when
    // `last`, starting from 0, per pixel in that order (bands[0] the source).
    static void sumBands(Box const& box, Image& acc, std::array<ImagePtr, 6> const& bands, int count,
                         std::array<float, 5> const& w, bool last) {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            Pixel* o = reinterpret_cast<Pixel*>(kit::pixels::at(acc, 4, box.x0, y));
            std::array<Pixel const*, 6> row{};
            for (int i = 0; i <= count; ++i)
                row[std::size_t(i)] = reinterpret_cast<Pixel const*>(kit::pixels::at(*bands[std::size_t(i)], 4, box.x0, y));
            int const len = box.width();
            for (int x = 0; x < len; ++x) {
                Pixel v{0, 0, 0, 0};
                for (int i = 0; i < count; ++i) {
                    Pixel const a = row[std::size_t(i)][x], b = row[std::size_t(i) + 1][x];
                    float const wi = w[std::size_t(i)];
                    v = Pixel{v.r + (a.r - b.r) * wi, v.g + (a.g - b.g) * wi, v.b + (a.b - b.b) * wi, v.a + (a.a - b.a) * wi};
                }
                if (last) {
                    Pixel const f = row[std::size_t(count)][x];
                    v = Pixel{v.r + f.r, v.g + f.g, v.b + f.b, v.a + f.a};
                }
                o[x] = v;
            }
        });
    }

    // acc = 0 (no a), acc + a (no b), or acc + (a - b) w, in place.
    void sum(kit::Scene<Params> const& s, Box const& box, ImagePtr const& acc, ImagePtr const& a, ImagePtr const& b, float w) const {
        if (s.ocl()) {
            if (!a)
                ocl::Kernel::Runner(kit::kernel(kName, s.engine, "beautyStudio.clear")).args(acc).execute(box);
            else if (!b)
                ocl::Kernel::Runner(kit::kernel(kName, s.engine, "beautyStudio.addImages")).args(acc, acc, a).execute(box);
            else
                ocl::Kernel::Runner(kit::kernel(kName, s.engine, "beautyStudio.addSubtractWeighted"))
                    .args(acc, acc, a, b, w)
                    .execute(box);
            return;
        }
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            Pixel* o = reinterpret_cast<Pixel*>(kit::pixels::at(*acc, 4, box.x0, y));
            int const len = box.width();
            if (!a) {
                for (int i = 0; i < len; ++i) o[i] = Pixel{0, 0, 0, 0};
                return;
            }
            Pixel const* pa = reinterpret_cast<Pixel const*>(kit::pixels::at(*a, 4, box.x0, y));
            Pixel const* pb = b ? reinterpret_cast<Pixel const*>(kit::pixels::at(*b, 4, box.x0, y)) : nullptr;
            for (int i = 0; i < len; ++i) {
                if (pb)
                    o[i] = Pixel{o[i].r + (pa[i].r - pb[i].r) * w, o[i].g + (pa[i].g - pb[i].g) * w,
                                 o[i].b + (pa[i].b - pb[i].b) * w, o[i].a + (pa[i].a - pb[i].a) * w};
                else
                    o[i] = Pixel{o[i].r + pa[i].r, o[i].g + pa[i].g, o[i].b + pa[i].b, o[i].a + pa[i].a};
            }
        });
    }

    kit::Child<ops::GuidedFilter> guided_;  // its parameters set per band
    OpAdapter keyer_;   // the user's, under "matte."
    OpAdapter engine_;  // the user's master controls, under "color.master."
    kit::Child<ops::Choke> choke_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::Levels> levels_;
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Glow> glow_;
};

kit::Registration<BeautyStudioOperator> const registration("Beauty Studio", caps::kEngines);

}  // namespace
}  // namespace fxx::op_beautyStudio
