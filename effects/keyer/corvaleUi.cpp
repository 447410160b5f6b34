// The keyer core's UI definition: the automatic analysis of the foreground, the three fine-tuning
// sliders, the enabling rules, and the routines its sampling overlay shares (reading the key
// state from the parameters, writing the key back, the engine's 16-bit pixels of a picture).
//
// Analysis ("autoAnalyze" while "lockSample" is off): the engine detects the backing of the whole
// foreground and builds R0, R1 and R2 around it (R2 with its middle shape dented), then the key is
// written back and "sampleMode" becomes 2 ("Clean BG Noise"). Nothing is written when there is no
// foreground or no backing is found; the log then says which (kAnalysisFailedMark), for the host
// that pressed.
// Fine tuning (only in "Custom", 14): a slider at v in -100..100 moves the shapes registered by the
// last "Custom" sample to x = (v + 100) / 200 (0.5 restores them): "Spill" the outer shape of R0 and
// R2, "Transparency" the middle shape of all three, "Detail" the inner shape of R0 and R1.
#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "core/Parallel.h"
#include "effects/keyer/corvale.h"
#include "image/CpuEngine.h"

namespace fxx {
namespace corvale_ui {
namespace {

ID const kLockSample("lockSample"), kAutoAnalyze("autoAnalyze"), kSampleMode("sampleMode");
ID const kSpillMode("spill.mode"), kSpillColor("spill.color"), kSpillAmount("spill.amount");
ID const kCustomSpill("custom.spill"), kCustomTransparency("custom.transparency"), kCustomDetail("custom.detail");
ID const kCorvaleData("corvaleData"), kCorvaleSamples("corvaleSamples"), kBackgroundColor("backgroundColor");
ID const kForeground("foreground");

constexpr std::int32_t kCustomMode = corvale_keyer::kCustom, kCleanBgNoise = corvale_keyer::kCleanBGNoise;

std::int32_t intOf(Value const& v) {
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Bool: return v.toInt();
    default: return 0;
    }
}

float floatOf(Value const& v) {
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt: return v.toFloat();
    default: return 0.0f;
    }
}

class CvUiDef : public UiDefinition {
public:
    CvUiDef() : UiDefinition(kType_Default) {
        addEnabler(ID("hybrid.enable"));
        addEnabler(ID("adjustLight.enable"));
    }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kLockSample) {
            ctx.update(kAutoAnalyze);
            ctx.update(kSampleMode);
        } else if (id == kAutoAnalyze) {
            if (!ctx.getParam(kLockSample).toBool()) analyse(ctx);
            ctx.update(kAutoAnalyze);
        } else if (id == kSampleMode) {
            ctx.update(kCustomSpill);
            ctx.update(kCustomTransparency);
            ctx.update(kCustomDetail);
        } else if (id == kSpillMode) {
            update(kSpillColor, ctx);
            update(kSpillAmount, ctx);
        } else if (id == kCustomSpill || id == kCustomTransparency || id == kCustomDetail) {
            applyFineTune(id, ctx);
        }
        UiDefinition::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        bool const locked = ctx.getParam(kLockSample).toBool();
        std::string const name = id.str();
        std::string const base = name.substr(0, name.find('.'));
        bool const grouped = name.find('.') != std::string::npos;
        if (id == kAutoAnalyze || id == kSampleMode) {
            ctx.setEnabled(id, !locked);
        } else if (id == kSpillColor) {
            ctx.setEnabled(id, intOf(ctx.getParam(kSpillMode)) == kSolidColor_);
        } else if (id == kSpillAmount) {
            ctx.setEnabled(id, intOf(ctx.getParam(kSpillMode)) != kNone_);
        } else if (grouped && base == "adjustLight" && name != "adjustLight.enable") {
            ctx.setEnabled(id, ctx.getParam(ID("adjustLight.enable")).toBool());
        } else if (grouped && base == "hybrid" && name != "hybrid.enable") {
            ctx.setEnabled(id, ctx.getParam(ID("hybrid.enable")).toBool());
        } else if (name.rfind("custom.", 0) == 0) {
            ctx.setEnabled(id, intOf(ctx.getParam(kSampleMode)) == kCustomMode);
        }
        UiDefinition::update(id, ctx);
    }

    Overlay* overlay() const override { return makeCorvaleOverlay(); }

private:
    static constexpr std::int32_t kSolidColor_ = corvale_keyer::kSolidColor, kNone_ = corvale_keyer::kNone;

    static void failed(char const* why) {
        if (Log* log = Log::instance()) *log << kAnalysisFailedMark << "corvale: " << why << "\n";
    }

    static void analyse(ChangeContext const& ctx) {
        initKeyerEngine();
        auto const object = ctx.getInput(kForeground).object();
        auto const* image = dynamic_cast<Image*>(object.get());
        if (!image) return failed("Analyze got no picture of the foreground");
        std::vector<corvale::pixeli> const pixels = toPixeliRows(*image);
        int const w = image->dodWidth(), h = image->dodHeight();
        if (pixels.empty()) return failed("Analyze got an empty picture of the foreground");
        CorvaleKeyState s = readKeyState(ctx);
        corvale::pixeli backing{}, foreground{};
        if (corvale::autocompute_pixel(pixels.data(), w, h, &backing, &foreground, &s.R0, 0, 0, 1.0f, 1.02f, false,
                                       nullptr, nullptr) == -1)
            return failed("Analyze found no backing colour in the frame (no saturated colour covers a twentieth of it)");
        float const centre[3] = {float(backing.r), float(backing.g), float(backing.b)};
        for (corvale::fixcoef* r : {&s.R0, &s.R1, &s.R2}) std::copy(centre, centre + 3, r->center);
        corvale::autocompute_pixel(pixels.data(), w, h, &backing, &foreground, &s.R1, 0, 0, 1.0f, 1.02f, false,
                                   nullptr, nullptr);
        corvale::autocompute_pixel(pixels.data(), w, h, &backing, &foreground, &s.R2, 0, 0, 1.0f, 1.02f, true,
                                   nullptr, nullptr);
        writeKeyerData(s, ctx);
        ctx.setValue(kSampleMode, Value(kCleanBgNoise));
    }

    static void applyFineTune(ID const& id, ChangeContext const& ctx) {
        CorvaleKeyState s = readKeyState(ctx);
        if (s.sampleMode != kCustomMode) return;
        float const x = (floatOf(ctx.getParam(id)) + 100.0f) / 200.0f;
        if (id == kCustomSpill) {
            for (corvale::fixcoef* r : {&s.R0, &s.R2}) corvale::corvale_modify_color(r, 1, x);
        } else if (id == kCustomTransparency) {
            for (corvale::fixcoef* r : {&s.R0, &s.R1, &s.R2}) corvale::corvale_modify_high(r, 1, x);
        } else {
            for (corvale::fixcoef* r : {&s.R0, &s.R1}) corvale::corvale_modify_low(r, 1, x);
        }
        writeKeyerData(s, ctx);
    }
};

}  // namespace
}  // namespace corvale_ui

using corvale_ui::intOf;
using corvale_ui::floatOf;

CorvaleKeyState readKeyState(UiDefinition::UpdateContext const& ctx) {
    auto const get = [&](char const* id) { return ctx.getParam(ID(id)); };
    CorvaleKeyState s;
    s.viewMode = intOf(get("viewMode"));
    s.lockSample = get("lockSample").toBool();
    s.sampleMode = intOf(get("sampleMode"));
    s.customSpill = floatOf(get("custom.spill")) * 0.01f;
    s.customTransparency = floatOf(get("custom.transparency")) * 0.01f;
    s.customDetail = floatOf(get("custom.detail")) * 0.01f;
    s.spillMode = intOf(get("spill.mode"));
    s.spillColor = get("spill.color").toPixel();
    s.spillAmount = floatOf(get("spill.amount")) * 0.01f;
    s.adjustLightEnable = get("adjustLight.enable").toBool();
    s.adjustLightStrength = floatOf(get("adjustLight.strength")) * 0.01f;
    s.hybridEnable = get("hybrid.enable").toBool();
    s.hybridBlur = floatOf(get("hybrid.blur"));
    s.hybridErode = floatOf(get("hybrid.erode")) * 0.01f;
    s.backgroundColor = get("backgroundColor").toPixel();
    // The UI has no background input to test: "Softened BG" reads as "None".
    if (s.spillMode == corvale_keyer::kSoftenedBG) s.spillMode = corvale_keyer::kNone;
    resolveSpillCode(s);
    // Missing or foreign data reads as the default key.
    if (auto custom = get("corvaleData").custom()) s.corvaleData = dynamic_cast<corvale::CorvaleData*>(custom.get());
    buildKeyerRecords(s);
    return s;
}

void writeKeyerData(CorvaleKeyState const& s, UiDefinition::ChangeContext const& ctx) {
    boost::intrusive_ptr<corvale::CorvaleData> const data(new corvale::CorvaleData);
    data->elements[0].fromFixcoef(s.R0);
    data->elements[1].fromFixcoef(s.R1);
    data->elements[2].fromFixcoef(s.R2);
    ctx.setValue(ID("corvaleData"), Value(boost::intrusive_ptr<CustomValueType>(data)));
    ctx.setValue(ID("backgroundColor"), Value(Pixel{s.R0.center[0] * kFromKeyerRange, s.R0.center[1] * kFromKeyerRange,
                                               s.R0.center[2] * kFromKeyerRange, 1.0f}));
}

boost::intrusive_ptr<Image> toPixeliImage(boost::intrusive_ptr<Image> const& source) {
    // Every format through the engine's own conversion to float RGBA, never reinterpreted.
    CpuEngine engine;
    boost::intrusive_ptr<Image> const host = engine.download(source);
    boost::intrusive_ptr<Image> const rgba = engine.convert(host, Image::kFormat_Float, Image::kChannelMask_RGBA);
    Image::Descriptor d = source->descriptor();
    d.format = Image::kFormat_UInt16;
    if (d.channelMask != Image::kChannelMask_RGBA) d.alphaType = Image::ALPHA_OPAQUE;
    boost::intrusive_ptr<Image> const out(new Image(d));
    Box const box = d.dod;
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* f = rgba->row<float>(y);
        std::uint16_t* o = out->row<std::uint16_t>(y);
        for (int i = 0; i < 4 * box.width(); ++i) o[i] = keyerChannel(f[i]);
    });
    return out;
}

std::vector<corvale::pixeli> toPixeliRows(Image const& source) {
    boost::intrusive_ptr<Image> const p = toPixeliImage(boost::intrusive_ptr<Image>(const_cast<Image*>(&source)));
    int const w = p->dodWidth(), h = p->dodHeight();
    std::vector<corvale::pixeli> rows(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<void*>(rows.data() + std::size_t(y) * w), p->row<std::uint16_t>(p->dod.y0 + y),
                    std::size_t(w) * sizeof(corvale::pixeli));
    return rows;
}

UiDefinition const* corvaleUiDefinition() {
    static corvale_ui::CvUiDef const ui;
    return &ui;
}

}  // namespace fxx
