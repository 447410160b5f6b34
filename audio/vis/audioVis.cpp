// "audioVis" (AudioVis; the effect Audio Visualizer): a level display of an audio track, as bars or
// dots, of the waveform or of the spectrum ("audio_fft"), tinted by a three-colour gradient
// ("sunset"), passed through a pre-transform and the optional mirror, polar warp, global transform
// ("dveV2") and film glow, colour-corrected ("colorCorrect") and composited ("alphaComposite") over
// a background that is nothing, the source, a colour ("fill") or a gradient.
//
// A render: the source ready for the engine; one audio request at 44,100 Hz (the window of the
// waveform around the render time, or one frame of audio plus the peak hold's look-back) answered
// by the host from the file "av.audioPath" names; the column values; one pass of the program
// "audio" (or its CPU twin, AudioDraw.cpp) over the frame, and one more for the held peaks, laid
// over it; premultiplied; the looks; the background and the composite. No answer, or one without
// samples, hands the source on; an answer with a status draws its message ("textOp", in a black
// box) over the source. No spectrum (an empty band range) gives the background alone: a colour for "Solid", the
// source for "Source", transparent black otherwise.
//
// The layer is drawn over the region, or over the whole frame when a stage moves pixels (a
// transform, the mirror, the polar warp, the glow), so those stages find the same layer in every
// tile and tiles equal the whole frame. Engines: the kernels and their CPU twin agree but for samples on a
// hard edge; the children agree as they say.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/vis/AudioDraw.h"
#include "audio/vis/AudioVisPlan.h"
#include "audio/vis/audio_fft.h"
#include "core/Audio.h"
#include "core/Log.h"
#include "effects/filmlook/filmGlow.h"
#include "effects/gradient_tint/tripleTint.h"
#include "effects/stylize/mirror.h"
#include "effects/warp/polarWarp.h"
#include "framework/Composite.h"
#include "framework/Layers.h"
#include "framework/UiDefinition.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/fill.h"
#include "ops/composite/alphaComposite.h"
#include "ops/filter/blur.h"
#include "ops/geometry/dve.h"
#include "ops/text/textOp.h"
#include "ui/ScopedOverlayProxy.h"
#include "ui/TextErrorMessage.h"

namespace fxx::op_audioVis {
namespace {

using kit::ImagePtr;
// Both values are the opening state of a parameter group: folded or unfolded when the host first
// shows it.
constexpr auto kCollapsed = Operator::InitContext::kGroup_Collapsed;
constexpr auto kOpen = Operator::InitContext::kGroup_Open;
// Used by the seven "enable" rows. They report their changes because other rows are greyed or
// freed by them, and they cannot be keyed over time.
constexpr std::uint32_t kSwitch = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;
// As kSwitch but without the ban on animation. The menus that UiDef::changed watches carry it; a
// menu without it would not report the change that refreshes its dependent rows.
constexpr std::uint32_t kStyle = ParamDef::kFlag_ReportChanges;

// Builds a menu's items in the order given. That order is the stored value, so inserting an item
// in the middle of a list shifts the meaning of values already saved.
StringList items(std::initializer_list<char const*> names) {
    StringList l;
    for (char const* n : names) l.push_back(String(n));
    return l;
}
StringList const& channelList() {
    // Built once, on first use, and then shared by reference. The index has a meaning in render():
    // 0 asks the host for one channel, 1 and 2 ask for two and pick one of them.
    static StringList const l = items({"Mixed", "Left", "Right"});
    return l;
}
StringList const& domainList() {
    // Item order must match the enum Domain.
    static StringList const l = items({"Waveform", "Frequency"});
    return l;
}
StringList const& displayStyleList() {
    // Item order must match the enum Display.
    static StringList const l = items({"Bars", "Dots", "Single Dot"});
    return l;
}
StringList const& dotStyleList() {
    // Code tests these by index: below 2 (Rectangle, Ellipse) a dot has a width of its own, and at
    // 0 (Rectangle) it can be rounded.
    static StringList const l = items({"Rectangle", "Ellipse", "Circle", "Half Circle"});
    return l;
}
StringList const& resolutionList() {
    // Item i stands for 8 << i columns, which render() recomputes as 1 << (i + 3): item 2 gives 1
    // << 5 = 32. The labels are not parsed, so a new item must continue the doubling, and the
    // clamps to 0..6 in render() and spectrum() must grow with it.
    static StringList const l = items({"8", "16", "32", "64", "128", "256", "512"});
    return l;
}
StringList const& falloffList() {
    static StringList const l = items({"Sustain"});
    return l;
}
StringList const& waveformStyleList() {
    // Item 1 picks the kernel that draws a range; render() passes it on as the test waveformStyle
    // == 1.
    static StringList const l = items({"Absolute Value", "Range"});
    return l;
}
StringList const& gradientTypeList() {
    // The index is cast straight to ops::Sunset::Type in tint(), so the order must follow that
    // type.
    static StringList const l = items({"Top-to-bottom", "Bottom-to-top", "Left-to-right", "Right-to-left"});
    return l;
}
StringList const& backgroundModeList() {
    // Item order must match the enum Background, on which render() switches after clamping to
    // 0..3.
    static StringList const l = items({"None", "Source", "Solid", "Gradient"});
    return l;
}
StringList const& edgeModeList() {
    // The index is cast to EdgeMode in looks(), after a clamp to 0..3.
    static StringList const l = items({"Transparent", "Repeat", "Reflect", "Wrap"});
    return l;
}
// The blend modes without "None": item i is blend mode i + 1.
StringList const& applyModeList() {
    // Copies the shared list from its second item on, which needs that list to hold at least one
    // item. render() adds the 1 back, so item 0 here reaches composite() as mode 1.
    static StringList const l = [] {
        StringList all = kit::blendModeItems();
        return StringList(all.begin() + 1, all.end());
    }();
    return l;
}

// The values of these enums are the indices of the menus above; the parameters hold plain integers
// that are compared with them.
enum Domain { kWaveform = 0, kFrequency = 1 };
enum Display { kBars = 0, kDots = 1, kSingleDot = 2 };
enum Background { kNone = 0, kSource = 1, kSolid = 2, kGradient = 3 };

// Placement of a three-colour ramp: its direction, the share of the pinned area it covers, a turn,
// and the four corners. Corners are offsets from the frame's centre with y growing downward, so
// the upper-left one is negative in both. Both the layer's gradient and the background's use this
// type.
struct Grad {
    std::int32_t type = 0;
    double size = 100;
    float angle = 0;
    Point2D ul, ur, lr, ll;
};

// The parameter values of one render, in the units the user sees: percent, milliseconds, dB, Hz.
// render(), spectrum() and looks() convert them. Most defaults appear here and again in the
// declaration table, so a change of default has to be made in both places.
struct Params {
    std::int32_t channel = 0;
    // The default resolution is a menu index, not a count: 2 means 32 columns.
    std::int32_t domain = kFrequency, displayStyle = kDots, dotStyle = 0, resolution = 2;
    float scale = 100, width = 50, height = 50, density = 0, roundness = 0;
    bool taper = false, taperRelative = false, taperDual = false, taperInvert = false;
    bool peak = false;
    float peakScale = 100, peakScaleX = 50, peakScaleY = 50;
    std::int32_t falloffMode = 0;
    float falloffTime = 0.5f;
    Pixel peakColor{1, 1, 1, 1};
    std::int32_t waveformStyle = 0;
    float waveDuration = 33, waveOffset = 0;
    float subBass = 100, bass = 100, mid = 100, treble = 100, minDB = -50, lowBand = 20, highBand = 2000, smoother = 5;
    Pixel color{1, 1, 1, 1};
    bool gradient = true;
    Pixel g1{1, 0, 0, 1}, g2{1, 0.5f, 0, 1}, g3{0, 1, 0, 1};
    // Corners a little inside the frame, at 0.49 of its size from the centre rather than 0.5,
    // which keeps the four pins within the picture.
    Grad grad{0, 100, 0, {-0.49f, -0.49f}, {0.49f, -0.49f}, {0.49f, 0.49f}, {-0.49f, 0.49f}};
    Point2D position{0, 0};
    float positionZ = 0, localScale = 100;
    Point2D scaleXY{100, 100};
    float tumble = 0, spin = 0, rotate = 0;
    Point2D shear{0, 0};
    float cameraZ = 100;
    std::int32_t edgeMode = 0;
    bool mirror = false, polar = false, dve = false, glow = false;
    std::int32_t background = kSolid;
    Pixel backgroundColor{0, 0, 0, 1};
    Pixel b1{0.75f, 0.75f, 0.75f, 1}, b2{0.5f, 0.5f, 0.5f, 1}, b3{0.25f, 0.25f, 0.25f, 1};
    Grad bgrad{0, 100, 0, {-0.48f, -0.48f}, {0.48f, -0.48f}, {0.48f, 0.48f}, {-0.48f, 0.48f}};
    std::int32_t applyMode = 0;
};

ParamDef number(float v, float lo, float hi, char const* label, std::uint32_t flags = 0) {
    return ParamDef(v, lo, hi, flags).setLabel(label);
}
ParamDef menu(std::uint32_t v, StringList const& l, char const* label, std::uint32_t flags = 0) {
    return ParamDef(v, l, flags).setLabel(label);
}

// The host's own hides: all three source parameters for hosts with capability bit 29, the watch
// folder alone for the host named "ae".
ParamDef hiddenByHost(ParamDef d, Host const* host) {
    // The hidden bit is added to the flags the row already has, so its path or menu behaviour is
    // untouched.
    if (hostHas(host, HostCap::Bit29)) d.flags |= ParamDef::kFlag_Hidden;
    return d;
}
ParamDef folderHiddenByHost(ParamDef d, Host const* host) {
    if (hostHas(host, HostCap::Bit29) || (host && host->name() == ID("ae"))) d.flags |= ParamDef::kFlag_Hidden;
    return d;
}

ParamDef audioPath() {
    ParamDef d = ParamDef::path(String(), String("aif,aiff,wav,mp3"), ParamDef::kFlag_PathAudio | kStyle).setLabel("Select Audio");
    d.defaultValue = Value(String("audio"));  // binds the path to the input "audio"
    return d;
}

// The seven rows of a three-colour gradient's placement under `scope` ("gradient.grad").
kit::Bundle<Params> gradRows(char const* scope, Grad Params::*g, Grad const& d) {
    // Makes the rows once for either gradient. A plain kit::param takes a pointer to a direct
    // member of Params, while these values sit one level deeper, so each row gets a reader of its
    // own that goes through two member pointers: first g, the gradient inside Params, then the
    // field inside Grad.
    std::string const s(scope);
    auto id = [&](char const* leaf) {
        static std::vector<std::string> keep;  // the row ids live as long as the table
        keep.push_back(s + "." + leaf);
        return keep.back().c_str();
    };
    auto row = [&](char const* leaf, ParamDef def, auto field) {
        kit::Row<Params> r(kit::param(id(leaf), std::move(def)));
        // Captures by value, since the reader is called long after gradRows has returned. The type
        // to read is taken from the field itself, so "size" is read as a double, "type" as an
        // integer and the corners as points, without naming any of them.
        r.read = [g, field](Params& p, Value const& v, ParamDef const& dd, char const* name) {
            (p.*g).*field = kit::detail::read<std::remove_reference_t<decltype((p.*g).*field)>>(v, dd, name);
        };
        return r;
    };
    return {
        row("type", menu(std::uint32_t(d.type), gradientTypeList(), "Type"), &Grad::type),
        row("size",
            ParamDef(100.0, 1.0, 199.0).setLabel("Size").setHint("percent of the pinned area the ramp runs over"),
            &Grad::size),
        row("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Grad::angle),
        row("ul", ParamDef::point(d.ul).setLabel("Upper-Left"), &Grad::ul),
        row("ur", ParamDef::point(d.ur).setLabel("Upper-Right"), &Grad::ur),
        row("lr", ParamDef::point(d.lr).setLabel("Lower-Right"), &Grad::lr),
        row("ll", ParamDef::point(d.ll).setLabel("Lower-Left"), &Grad::ll),
    };
}

// One default-built Params. The table takes its gradient colours and corners from it, so it stands
// ahead of the class, and render() compares against it to see whether the layer has been moved.
Params const kDefaults{};

// The first component of an identifier ("peakHold" of "peakHold.scale"; the whole of "scale"), and
// the rest after it.
ID head(ID const& id) { return id.depth() > 1 ? id.base() : id; }
ID rest(ID const& id) { return id.suffix(); }

// Decides which rows are greyed. changed() names the rows to look at again when a menu moves, and
// update() works out the state of one row from the current menus. Rows of an embedded child are
// also handed to the child's own definition, with the prefix taken off, so the child's rules apply
// as they do when it stands alone.
class UiDef : public UiDefinition {
public:
    explicit UiDef(std::vector<std::pair<ID, UiDefinition const*>> children) : children_(std::move(children)) {
        // Registers the group switches with the base class, which is why both overrides below end
        // by calling it. The tests in update() cover the menus; these cover the checkboxes.
        for (char const* id : {"gradient.enable", "peakHold.enable", "taper.enable", "polarWarp.enable", "mirror.enable",
                               "dve.enable", "filmGlow.enable"})
            addDisabler(ID(id));
    }

    // A change in one menu asks for an update of whole groups by pattern, so "waveform.*" reaches
    // rows added to that group later without a change here.
    void changed(ID const& id, ChangeContext const& ctx) const override {
        auto many = [&](std::initializer_list<char const*> ids) {
            for (char const* i : ids) ctx.update(ID(i));
        };
        if (id == ID("domain")) many({"waveform.*", "spectrum.*", "peakHold.*"});
        else if (id == ID("dotStyle")) many({"roundness", "width", "height", "density", "peakHold.scaleX"});
        else if (id == ID("displayStyle")) many({"dotStyle", "taper.*"});
        else if (id == ID("background.mode")) many({"background.*"});
        // Routes by the first part of the identifier: "mirror.enable" finds the child stored under
        // "mirror" and hands it "enable". The scoped context puts the prefix back on whatever the
        // child asks for in its turn.
        ID const base = head(id);
        for (auto const& [prefix, def] : children_)
            if (def && prefix == base) {
                ScopedChangeContext const scoped(prefix, ctx);
                def->changed(rest(id), scoped);
            }
        UiDefinition::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        // Starts from enabled, so a row greyed earlier comes back once its condition no longer
        // holds. From here on the steps of this function can grey it again.
        ctx.setEnabled(id, true);
        auto get = [&](char const* p) { return ctx.getValue(ID(p)).toInt(); };
        ID const b = head(id);
        ID const s = rest(id);
        std::int32_t const domain = get("domain"), display = get("displayStyle"), dot = get("dotStyle");
        // The first matching test decides, so narrow tests come before wide ones. With Frequency,
        // Dots and Circle (2), "peakHold.scaleX" is greyed by its own test, while
        // "peakHold.scaleY" falls to the group's test and stays enabled. Swapping the two would
        // leave Scale X enabled for a marker that has no separate width.
        bool enabled = true;
        if (id == ID("dotStyle")) enabled = display != kBars;
        else if (b == ID("waveform")) enabled = domain == kWaveform;
        else if (b == ID("spectrum")) enabled = domain == kFrequency;
        else if (id == ID("peakHold.scaleX")) enabled = domain == kFrequency && (display == kBars || dot < 2);
        else if (b == ID("peakHold")) enabled = domain == kFrequency;
        else if (b == ID("taper")) enabled = display != kBars;
        else if (b == ID("background") && head(s) == ID("gradient")) enabled = get("background.mode") == kGradient;
        else if (id == ID("background.color")) enabled = get("background.mode") == kSolid;
        else if (id == ID("background.applyMode")) enabled = get("background.mode") != kNone;
        else if (id == ID("roundness")) enabled = display == kBars || dot == 0;
        else if (id == ID("width")) enabled = display == kBars || dot < 2;
        else if (id == ID("height") || id == ID("density")) enabled = display != kBars;
        // Written only when false; the true case was set at the top, and repeating it would gain
        // nothing.
        if (!enabled) ctx.setEnabled(id, false);
        // The length test leaves out the bare group name, which has no row inside the child to ask
        // about.
        for (auto const& [prefix, def] : children_)
            if (def && prefix == b && s.length() > 0) {
                ScopedUpdateContext const scoped(prefix, ctx);
                def->update(s, scoped);
            }
        UiDefinition::update(id, ctx);
    }

    // The handles belong to the operator "dveV2" reading the rows under "dve", the same pair used
    // when that child is set up. They therefore move the Global Transform; the Pre Transform rows,
    // under "localDVE", have no handles.
    Overlay* overlay() const override { return new ScopedOverlayProxy(ID("dveV2"), ID("dve"), true); }

private:
    // Prefix and definition of each embedded child. The definitions are not owned here, and a null
    // one is passed over.
    std::vector<std::pair<ID, UiDefinition const*>> children_;
};

// The operator. The base class reads the declaration into Params and calls render(); the class
// adds the embedded children, their parameter rows and the order in which their passes run.
class AudioVisOperator : public kit::Composite<AudioVisOperator, Params> {
public:
    // The name given with the errors that stage() and filled() raise; the name registered at the
    // end differs from it in its first letter.
    static constexpr char kName[] = "audioVis";
    // Ports and rows in the order the user sees them; group and endGroup must pair up. Row
    // identifiers do not follow from the group around them: the "spectrum." rows sit in the group
    // "audioOptions". UiDef and the host go by the identifiers. A row with no field pointer, such
    // as "av.audioPath", does not reach Params. Each kit::children marks the place where
    // initChildren puts that child's own rows.
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("audio", PortDef::audio(String("Audio"))),
        kit::output("output", "Output"),
        kit::perHost(kit::param("av.audioPath", audioPath()), hiddenByHost),
        kit::perHost(kit::param("av.watchFolder", ParamDef::path(String(), String(), ParamDef::kFlag_PathWatchFolder | kStyle)
                                                      .setLabel("Watch Folder...")),
                     folderHiddenByHost),
        kit::perHost(kit::param("channel", menu(0, channelList(), "Channel"), &Params::channel), hiddenByHost),
        kit::group("generator", "Generator", kCollapsed),
        kit::param("domain", menu(kFrequency, domainList(), "Audio Style", kStyle), &Params::domain),
        kit::param("displayStyle", menu(kDots, displayStyleList(), "Vertical Style", kStyle), &Params::displayStyle),
        kit::param("dotStyle", menu(0, dotStyleList(), "Dot Style", kStyle), &Params::dotStyle),
        kit::param("resolution", menu(2, resolutionList(), "Resolution"), &Params::resolution),
        kit::param(
            "scale",
            number(100, 0, 500, "Scale").setHint("percent height of a column at full level (the waveform's half that)"),
            &Params::scale),
        kit::param("width",
                   number(50, 0, 100, "Width").setHint("percent of each column's cell the column fills across"),
                   &Params::width),
        kit::param("height", number(50, 0, 100, "Height").setHint("percent of each column's cell a dot fills down"),
                   &Params::height),
        kit::param("density",
                   number(0, 0, 100, "Density").setHint("percent: how closely the dots stack up a column (Dots only)"),
                   &Params::density),
        kit::param("roundness",
                   number(0, 0, 100, "Roundness").setHint("percent: rounds the columns' and dots' corners"),
                   &Params::roundness),
        kit::group("taper", "Taper", kCollapsed),
        kit::param("taper.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::taper),
        kit::param("taper.relative", ParamDef::boolean(false).setLabel("Relative"), &Params::taperRelative),
        kit::param("taper.dualAxis", ParamDef::boolean(false).setLabel("Dual Axis"), &Params::taperDual),
        kit::param("taper.invert", ParamDef::boolean(false).setLabel("Invert"), &Params::taperInvert),
        kit::param("taper.amount",
                   number(0, 0, 100, "Amount", ParamDef::kFlag_Hidden).setHint("kept for the host; nothing reads it")),
        kit::endGroup(),
        kit::group("peakHold", "Peak Hold", kCollapsed),
        kit::param("peakHold.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::peak),
        kit::param("peakHold.scale", number(100, 0, 100, "Scale").setHint("percent size of the held peaks' markers"),
                   &Params::peakScale),
        kit::param("peakHold.scaleX", number(50, 0, 100, "Scale X").setHint("percent width of a held peak's marker"),
                   &Params::peakScaleX),
        kit::param("peakHold.scaleY", number(50, 0, 100, "Scale Y").setHint("percent height of a held peak's marker"),
                   &Params::peakScaleY),
        kit::param("peakHold.falloff.mode", menu(0, falloffList(), "Falloff", ParamDef::kFlag_Hidden), &Params::falloffMode),
        kit::param("peakHold.falloff.time",
                   number(0.5f, 0, 3, "Falloff Time (sec)").setHint("seconds a held peak stays before it falls back"),
                   &Params::falloffTime),
        kit::param("peakHold.color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::peakColor),
        kit::endGroup(),
        kit::group("waveform", "Waveform", kCollapsed),
        kit::param("waveform.style", menu(0, waveformStyleList(), "Style"), &Params::waveformStyle),
        kit::param(
            "waveform.duration",
            number(33, 1, 5000, "Duration (ms)").setHint("milliseconds of sound the waveform spans across the frame"),
            &Params::waveDuration),
        kit::param("waveform.offset",
                   number(0, -5000, 5000, "Offset (ms)")
                       .setHint("milliseconds the waveform's window is moved from the render time"),
                   &Params::waveOffset),
        kit::endGroup(),
        kit::group("audioOptions", "Frequency Tuning", kCollapsed),
        kit::param("spectrum.subBassBoost",
                   number(100, 0, 500, "Sub-Bass (%)").setHint("percent gain of the spectrum's sub-bass"),
                   &Params::subBass),
        kit::param("spectrum.bassBoost", number(100, 0, 500, "Bass (%)").setHint("percent gain of the spectrum's bass"),
                   &Params::bass),
        kit::param("spectrum.midBoost",
                   number(100, 0, 500, "Mid-Range (%)").setHint("percent gain of the spectrum's mid-range"),
                   &Params::mid),
        kit::param("spectrum.trebleBoost",
                   number(100, 0, 500, "Treble (%)").setHint("percent gain of the spectrum's treble"), &Params::treble),
        kit::param("spectrum.minDB",
                   number(-50, -120, -10, "Low Cutoff dB")
                       .setHint("the level, in dB, shown as none: quieter parts count as silence"),
                   &Params::minDB),
        kit::param("spectrum.lowBand", number(20, 0, 20000, "Min Freq (Hz)").setHint("the lowest frequency shown, Hz"),
                   &Params::lowBand),
        kit::param("spectrum.highBand",
                   number(2000, 0, 20000, "Max Freq (Hz)").setHint("the highest frequency shown, Hz"),
                   &Params::highBand),
        kit::param("spectrum.smoother",
                   number(5, 0, 100, "Smoothness (%)").setHint("percent smoothing of the spectrum across its columns"),
                   &Params::smoother),
        kit::endGroup(),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::endGroup(),
        kit::group("gradient", "Gradient", kCollapsed),
        kit::param("gradient.enable", ParamDef::boolean(true, kSwitch).setLabel("Enable"), &Params::gradient),
        kit::param("gradient.color1.color", ParamDef::color(kDefaults.g1).setLabel("Color 1"), &Params::g1),
        kit::param("gradient.color2.color", ParamDef::color(kDefaults.g2).setLabel("Color 2"), &Params::g2),
        kit::param("gradient.color3.color", ParamDef::color(kDefaults.g3).setLabel("Color 3"), &Params::g3),
        kit::group("gradient.grad", "Grad", kOpen),
        gradRows("gradient.grad", &Params::grad, kDefaults.grad),
        kit::endGroup(),
        kit::endGroup(),
        kit::group("localDVE", "Pre Transform", kCollapsed),
        kit::param("localDVE.position", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::position),
        kit::param("localDVE.positionZ",
                   number(0, -500, 500, "Position Z")
                       .setHint("percent of the frame width the layer moves away from the viewer (below 0 toward)"),
                   &Params::positionZ),
        kit::param("localDVE.scale", number(100, -500, 500, "Scale").setHint("percent size of the layer"),
                   &Params::localScale),
        kit::param("localDVE.scaleXY",
                   ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{500, 500}, ParamDef::kFlag_GangedScale).setLabel("Scale"),
                   &Params::scaleXY),
        kit::param("localDVE.tumble", ParamDef::angle(0.0f).setLabel("Tumble"), &Params::tumble),
        kit::param("localDVE.spin", ParamDef::angle(0.0f).setLabel("Spin"), &Params::spin),
        kit::param("localDVE.rotate", ParamDef::angle(0.0f).setLabel("Rotate"), &Params::rotate),
        kit::param("localDVE.shear",
                   ParamDef(Point2D{0, 0}, Point2D{-50, -50}, Point2D{50, 50}, ParamDef::kFlag_GangedScale).setLabel("Shear"),
                   &Params::shear),
        kit::param("localDVE.cameraZ",
                   number(100, 1, 500, "Camera Z")
                       .setHint("the camera's distance in front of the frame, percent of the frame width"),
                   &Params::cameraZ),
        kit::param("localDVE.edgeMode", menu(0, edgeModeList(), "Edge Mode"), &Params::edgeMode),
        kit::endGroup(),
        kit::group("mirror", "Mirror", kCollapsed),
        kit::param("mirror.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::mirror),
        kit::children("mirror"),
        kit::endGroup(),
        kit::group("polarWarp", "Polar Warp", kCollapsed),
        kit::param("polarWarp.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::polar),
        kit::children("polarWarp"),
        kit::endGroup(),
        kit::group("dve", "Global Transform", kCollapsed),
        kit::param("dve.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::dve),
        kit::children("dve"),
        kit::endGroup(),
        kit::group("filmGlow", "Film Glow", kCollapsed),
        kit::param("filmGlow.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::glow),
        kit::children("filmGlow"),
        kit::endGroup(),
        kit::group("cc", "Color Correct", kCollapsed),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("background", "Background", kCollapsed),
        kit::param("background.mode", menu(kSolid, backgroundModeList(), "Background Mode", kStyle), &Params::background),
        kit::param("background.color", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel("Background Color"), &Params::backgroundColor),
        kit::group("background.gradient.gradient", "Gradient", kCollapsed),
        kit::param("background.gradient.color1.color", ParamDef::color(kDefaults.b1).setLabel("Color 1"), &Params::b1),
        kit::param("background.gradient.color2.color", ParamDef::color(kDefaults.b2).setLabel("Color 2"), &Params::b2),
        kit::param("background.gradient.color3.color", ParamDef::color(kDefaults.b3).setLabel("Color 3"), &Params::b3),
        kit::group("background.gradient.grad", "Grad", kOpen),
        gradRows("background.gradient.grad", &Params::bgrad, kDefaults.bgrad),
        kit::endGroup(),
        kit::endGroup(),
        kit::param("background.applyMode", menu(0, applyModeList(), "Blend Mode"), &Params::applyMode),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        // Creates the children that get no forwarded rows. The gradient child is among them
        // because its rows are written out in the table and handed to it by tint(). The others are
        // started in initChildren, at the place where their rows belong.
        kit::create(ctx, fft_, composite_, fill_, blur_, text_, sunset_);
        return Composite::init(ctx);
    }

    // Called with the name of a kit::children entry. In each branch the adapter is told which
    // parameters to forward and which to leave out before init() runs, because init() acts on
    // those settings. A name without a branch here would put up no rows.
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == ID("mirror")) {
            mirror_.adapter().params();
            mirror_.init(ctx);
        } else if (name == ID("polarWarp")) {
            polar_.adapter().params().ignore(polar_.ids(&ops::PolarWarp::Params::filter));  // its filter stays the block's own
            polar_.init(ctx);
        } else if (name == ID("dve")) {
            // The operator is "dveV2" but its rows live under "dve", hence the explicit scope. Its
            // filter parameter is kept off the user's rows.
            forwardAll(dve_, ops::DveV2::kName, ctx, kit::Typed<ops::DveV2>::ids(&ops::DveV2::Params::filter), ID("dve"));
        } else if (name == ID("filmGlow")) {
            OpAdapter& a = glow_.adapter();
            a.params();
            using Glow = ops::FilmGlow::Params;
            using Pass = ops::FilmGlowSub::Params;
            // Left out of the rows: the matte, the view, the threshold colour, the blend mode and
            // the separate channel controls. The identifiers come from field pointers, so renaming
            // a field in the glow is caught when compiling.
            a.ignore(kit::joined({glow_.ids(&Glow::matteMode, &Glow::matteLayer), kit::Typed<ops::FilmGlowSub>::ids(&Pass::view),
                                  glow_.ids(&Glow::thresholdColor, &Glow::applyMode),
                                  kit::Typed<ops::FilmGlowSub>::ids(&Pass::rgb, &Pass::redScaleXY, &Pass::greenScaleXY,
                                                                    &Pass::blueScaleXY)}));
            // A softer, wider-reaching glow than the block's, its channels blurred alike.
            ValueMap shown = kit::Typed<ops::FilmGlow>::defaults({.intensity = 50});
            // The glow's parameters come from two tables, its own and that of its inner pass. Both
            // sets of defaults go into one map; for an identifier present in both, the inner
            // pass's value is written last and stays.
            for (auto const& [id, value] : kit::Typed<ops::FilmGlowSub>::defaults(
                     {.radius = 25, .threshold = 0, .rgb = true, .redScale = 100, .greenScale = 100, .blueScale = 100}))
                shown[id] = value;
            // Has to come before init(), so that the rows are put up with these defaults and not
            // with the glow's own.
            a.defaults(shown);
            glow_.init(ctx);
        } else if (name == ID("cc")) {
            // The correction shows a chosen subset of its parameters, the list that baseParams()
            // gives.
            cc_.adapter().params(colorcorrect::baseParams());
            cc_.init(ctx);
        }
    }

    UiDefinition const* uiDef() const override {
        // Built once, at the first call, and shared by every instance of the effect. The
        // children's definitions are taken from the instance that makes that call, so its children
        // must be initialised by then: one not yet created would be stored as null and its rules
        // skipped from then on.
        static UiDef const* const definition = new UiDef({{ID("gradient"), childUi(sunset_.adapter())},
                                                          {ID("polarWarp"), childUi(polar_.adapter())},
                                                          {ID("mirror"), childUi(mirror_.adapter())},
                                                          {ID("dve"), childUi(dve_)},
                                                          {ID("filmGlow"), childUi(glow_.adapter())}});
        return definition;
    }

    // The output's domain: the input's, or the whole plane when the input has none.
    Box domain(Params const&, InputContext const&, Box const& dod, OutputContext& out) const {
        out.channelMask = 15;
        return dod.isEmpty() ? Box::infiniteBox() : dod;
    }
    // For callers with a constant context: works on a copy, so the channel mask written by the
    // other overload is dropped and just the box is returned.
    Box domain(Params const& p, InputContext const& in, Box const& dod, OutputContext const& out) const {
        OutputContext o = out;
        return domain(p, in, dod, o);
    }

    bool render(kit::Scene<Params> const& s) const;

private:
    // Gives null while the adapter has no operator yet; UiDef accepts that.
    static UiDefinition const* childUi(OpAdapter const& a) { return a.op() ? a.op()->uiDef() : nullptr; }

    // Puts up a child through a bare adapter. Without a scope, the rows go under the child's own
    // name; with one, under the scope, so "dveV2" can appear as "dve". The scoped context has to
    // stay alive for the whole of init().
    void forwardAll(OpAdapter& a, char const* child, InitContext& ctx, StringList const& ignored, ID const& scope = ID()) {
        a.params();
        a.ignore(ignored);
        Operator::ScopedInitContextDelegate scoped(scope.length() > 0 ? scope : ID(child), ctx, true);
        a.init(ID(child), scoped);
    }

    // The look chain over the layer: the layer's own transform, then the user's mirror, polar warp,
    // global transform, film glow and correction.
    ImagePtr looks(kit::Scene<Params> const& s, ImagePtr layer, Box const& frame) const {
        // Each step replaces `layer` with its result, and the order is visible in the picture: the
        // mirror copies an already moved layer, the polar warp bends the mirrored one, and the
        // glow comes after the global transform, so its spread is not scaled by it. The first
        // transform and the colour correction run on every render; the stages between them run
        // when switched on.
        Params const& p = s.p;
        {
            // Its own order: the layer moves before it turns, about the frame's centre. The fields the
            // transform's Params carry go through its table; the user's values of the rest (crop,
            // filter) stay. The order and the camera are set whatever the user's are (the camera's
            // distance is the layer's own, its default differing between the two transforms).
            ops::Dve::Params q = userTransform(s.in);
            // `q` becomes the transform wanted and `user` stays as the user's own; the pass then
            // overrides just the fields in which they differ, and the rest is read from the user's
            // rows as usual.
            ops::Dve::Params user = q;
            // Emptied in the base of the comparison, so that these three count as changed even
            // when the wanted value happens to equal the user's. Without this, such a field could
            // be left to the user's row or its default.
            user.cameraPos.reset(), user.cameraZ.reset(), user.order.reset();
            // Undoes any corner pinning of the Global Transform, which would otherwise be applied
            // here as well as in its own pass.
            std::copy(std::begin(ops::Dve::kDefaultPins), std::end(ops::Dve::kDefaultPins), q.cp);
            q.anchor = Point2D{0, 0};
            q.anchorZ = 0;
            q.position = p.position;
            q.positionZ = p.positionZ;
            q.rotate = p.rotate;
            q.tumble = p.tumble;
            q.spin = p.spin;
            q.shear = p.shear;
            // The menu value arrives as a plain integer, so it is held to the four known modes
            // before the cast.
            q.edgeMode = EdgeMode(std::clamp(p.edgeMode, 0, 3));
            q.uniformScale = p.localScale;
            q.scaleXY = p.scaleXY;
            q.cameraPos = Point2D{0, 0};
            q.cameraZ = p.cameraZ;
            q.order = ops::Dve::Order::MoveThenTurn;
            // The same child instance serves both transforms. The overrides belong to this pass,
            // so the later Global Transform pass still sees the user's own values.
            kit::Pass pre(dve_, ID("dve"), s.in, kit::Typed<ops::DveV2>::changes(user, q, dve_.op().get()));
            layer = stage(pre, layer, s, frame);
        }
        if (p.mirror) {
            // The user's mirror, always both sides.
            ops::Mirror::Params q = mirror_.read(s.in);
            q.mirrorOnly = false;
            kit::Pass m = mirror_.changed(s.in, q);
            layer = stage(m, layer, s, frame);
        }
        if (p.polar) {
            kit::Pass w2 = polar_(s.in);
            layer = stage(w2, layer, s, frame);
        }
        if (p.dve) {
            // Here the base is a default Params, so the order of operations is the one thing
            // overridden; everything else comes from the user's rows under "dve". Turning before
            // moving is the reverse of the layer's own transform.
            kit::Pass g(dve_, ID("dve"), s.in,
                        kit::Typed<ops::DveV2>::changes({}, {.order = ops::Dve::Order::TurnThenMove}, dve_.op().get()));
            layer = stage(g, layer, s, frame);
        }
        if (p.glow) {
            kit::Pass g = glow_(s.in);
            layer = stage(g, layer, s, frame);
        }
        // Runs last, so it corrects the glow together with the columns, but not the background,
        // which is added after the look chain.
        kit::Pass c = cc_(s.in);
        return stage(c, layer, s, frame);
    }

    // The user's global transform as the layer transform reads it under its scope.
    ops::Dve::Params userTransform(InputContext const& in) const {
        // The scoped context turns the child's "position" into "dve.position" on the way to the
        // host. It must live until read() returns.
        Operator::ScopedInputContextDelegate const scoped(ID("dve"), in);
        return kit::Typed<ops::DveV2>::read(dve_, scoped);
    }

    // A stage of the look chain: the child's "output" over the layer, which it replaces.
    static ImagePtr stage(kit::Pass& pass, ImagePtr const& layer, kit::Scene<Params> const& s, Box const& box) {
        // Each stage gets a fresh context for the box, so the operator's own output stays
        // untouched until the final composite. A child that leaves no image is an error rather
        // than a reason to go on with the old layer, which would hide the failed stage.
        Operator::EvalContext c = s.over(box);
        pass.input(layer).run(c);
        if (!c.image) kit::fail(kName, "a look stage gave no picture");
        return c.image;
    }

    ImagePtr tint(kit::Scene<Params> const& s, ImagePtr const& image, Pixel c1, Pixel c2, Pixel c3, Grad const& g,
                  Box const& box) const {
        // Hands the ramp's values over directly instead of letting the child read rows, so one
        // child serves both gradients. Both callers give it a white picture, the columns drawn
        // white or a white fill, so that the ramp's colours are not tinted twice.
        kit::Pass pass = sunset_(s.in, {.color1 = c1,
                                        .color2 = c2,
                                        .color3 = c3,
                                        .highlights = 0,
                                        .type = ops::Sunset::Type(g.type),
                                        .size = float(g.size),
                                        .angle = g.angle,
                                        .ul = g.ul,
                                        .ur = g.ur,
                                        .lr = g.lr,
                                        .ll = g.ll});
        return stage(pass, image, s, box);
    }

    ImagePtr filled(kit::Scene<Params> const& s, Pixel const& c, Box const& box) const {
        // Takes the source as the fill's input and gives back a new picture; the source itself is
        // still needed for a "Source" background.
        Operator::EvalContext e = s.over(box);
        fill_(s.in, {.color = c}).input(s.src).run(e);
        if (!e.image) kit::fail(kName, "the background fill gave no picture");
        return e.image;
    }

    bool composite(kit::Scene<Params> const& s, ImagePtr const& fg, ImagePtr const& bg, std::int32_t mode) const {
        // The last step of a drawn frame: it runs on the operator's own context, so its result is
        // the effect's output. The clamp holds the mode to 1..23, which keeps 0, the "None" that
        // the menu leaves out, from being used.
        composite_(s.in, {.mode = kit::BlendMode(std::clamp(mode, 1, 23))})
            .input(ID("foreground"), fg)
            .input(ID("background"), bg)
            .run(s.ctx);
        return true;
    }

    // The frame for an audio answer that draws nothing: the source, or its message over it.
    bool passThrough(kit::Scene<Params> const& s, Audio const* answer) const {
        // Evaluated first in every case, because the message below is drawn over the picture this
        // leaves in the context.
        s.in.eval(kit::kInputId, s.ctx);
        if (answer && answer->descriptor.status != 0) {
            // The host's user reads the instructions in the picture; a host without a viewer
            // reads which file to give in the log.
            if (Log* log = Log::instance(); log && answer->descriptor.status != 2)
                *log << "WARNING: no file for av.audioPath: "
                     << (answer->descriptor.status == 1 ? "no audio file is set" : "the audio file is not there or cannot be read") << "\n";
            // The text child is reused as the message's renderer. It takes the source just
            // evaluated as its input and writes into the same context, so the picture with the
            // message replaces the plain source. The render still counts as done.
            ErrorMessageAdapter message(text_.adapter(), s.in);
            setMessageText(message.setOverPictureParams(s.ctx),
                           audiovis::missingAudioMessage(answer->descriptor.status, answer->descriptor.message,
                                                         answer->descriptor.detail))
                .setInput(ID("input"), s.ctx.image);
            message.evalOp(ID("output"), s.ctx);
        }
        return true;
    }

    std::vector<float> spectrum(kit::Scene<Params> const& s, Params const& p, boost::intrusive_ptr<Audio> const& mono,
                                double time) const {
        // Runs the spectrum child on the given sound at the given time. The time is separate from
        // the render's so that the peak hold can ask for earlier moments of the same buffer.
        // Percent becomes gain: 100 gives 1.0 and 250 gives 2.5. The resolution has the same clamp
        // as in render(), so both speak of the same number of columns.
        ops::AudioFFT::Params q;
        q.resolution = std::clamp(p.resolution, 0, 6);
        q.subBassBoost = p.subBass / 100;
        q.bassBoost = p.bass / 100;
        q.midBoost = p.mid / 100;
        q.trebleBoost = p.treble / 100;
        q.minDB = p.minDB;
        q.lowBand = p.lowBand;
        q.highBand = p.highBand;
        q.smoother = p.smoother;
        Operator::EvalContext c = s.ctx;
        // The copied context carries sound in and column levels out, both in `audio`; clearing the
        // image keeps a picture from travelling along.
        c.image = nullptr;
        c.audio = mono;
        c.output.time = time;
        fft_(s.in, q).run(c);
        // No answer becomes an empty list, which render() takes as "no spectrum" and draws the
        // background alone.
        return c.audio ? c.audio->samples : std::vector<float>();
    }

    // One pass into a new layer: straight colour, or on the CPU (when nothing is laid over it)
    // already premultiplied, which saves the pass that would premultiply it.
    ImagePtr drawPass(kit::Scene<Params> const& s, ID const& kernel, audiovis::DrawParams const& d, Box const& frame,
                      bool premultiplied = false) const {
        // Every engine but OpenCL counts as the CPU for this choice.
        bool const onCpu = s.engine.type() != Engine::kType_OpenCL;
        // The alpha tag and the choice of drawing function below rest on the same condition and
        // must stay together. If the tag said straight while the pixels were premultiplied, the
        // later premultiply would darken soft edges a second time.
        Image::Descriptor const desc{s.ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                     premultiplied && onCpu ? Image::ALPHA_PREMULT : Image::ALPHA_STRAIGHT, frame};
        ImagePtr const layer = s.engine.create(desc, Image::kType_Engine);
        if (premultiplied && onCpu)
            audiovis::drawCpu(frame, *layer, audiovis::kernel(kernel), d, true);
        else
            audiovis::draw(s.engine, layer, frame, audiovis::kernel(kernel), d);
        return layer;
    }

    kit::Child<ops::AudioFFT> fft_;
    // A bare adapter, not a kit::Child, because its rows use a scope other than the operator's
    // name and looks() runs it twice with different overrides.
    OpAdapter dve_;
    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::Fill> fill_;
    // For this and the other named children, the string is the prefix of the child's rows and has
    // to match the kit::children entry and the test in initChildren.
    kit::Child<ops::FilmGlow> glow_{"filmGlow", true};
    kit::Child<ops::Sunset> sunset_;
    kit::Child<ops::Blur> blur_;  // created as the effect always had it; no stage runs it
    kit::Child<ops::PolarWarp> polar_{"polarWarp", true};
    kit::Child<ops::Mirror> mirror_{"mirror", true};
    kit::Child<ops::ColorCorrect> cc_{"cc"};
    kit::Child<ops::TextOp> text_;
};

// Turns one request into a picture in this order: ask for sound, reduce it to one channel, get a
// level per column, draw, tint, apply the looks, composite. Each early return leaves a finished
// picture in the context, so every path reports success.
bool AudioVisOperator::render(kit::Scene<Params> const& s) const {
    Params const& p = s.p;
    Operator::OutputContext const& out = s.request();
    double const T = out.time;
    // A rate of zero, below zero, infinite or not a number falls back to 25, since 1 / R is the
    // length of a frame below.
    double const R = out.frameRate > 0 && std::isfinite(out.frameRate) ? out.frameRate : 25.0;
    bool const freq = p.domain == kFrequency;
    // Number of columns, from 8 to 512.
    int const N = 1 << (std::clamp(p.resolution, 0, 6) + 3);
    // The look-back in seconds. It is zero unless held peaks are drawn from a spectrum, so the
    // plan asks for no earlier sound when nothing would use it.
    double const F = freq && p.peak ? double(std::max(p.falloffTime, 0.0f)) : 0.0;
    // Length of sound in seconds: one frame for the spectrum, the user's window for the waveform.
    // At 25 frames a second a frame is 0.04 s, or 1764 samples at 44,100 Hz; the default 33 ms is
    // 0.033 s, about 1455 samples. The floor of 1 ms keeps the window from being empty.
    double const D = freq ? 1.0 / R : double(std::max(p.waveDuration, 1.0f)) / 1000.0;
    double const O = freq ? 0.0 : double(p.waveOffset) / 1000.0;
    audiovis::RequestPlan const plan = audiovis::plan(freq, T, R, D, O, F, N);

    // The request, answered in place by the host.
    Audio::Descriptor request;
    // "Mixed" asks for a single channel; "Left" and "Right" ask for both, and the wanted one is
    // picked out of the answer below.
    request.channels = p.channel == 0 ? 1 : 2;
    // Half the limit, because with two channels each sample frame takes two values. The minimum is
    // taken in 64 bits before narrowing, so a very long plan cannot overflow the 32-bit count.
    request.sampleCount = std::int32_t(std::min<std::int64_t>(plan.samples, Audio::kMaxSamples / 2));
    request.sampleRate = audiovis::kRate;
    request.startTime = plan.time;
    // Derived from the capped count and not from the plan, so the count, the rate and the duration
    // always agree.
    request.duration = double(request.sampleCount) / audiovis::kRate;
    request.channelSelector = p.channel;
    Operator::EvalContext a = s.ctx;
    a.image = nullptr;
    // Built with a count of zero and given the real one on the next statement: the constructor
    // sizes the sample buffer from the count, as the one-channel copy below relies on, and a
    // request needs no buffer.
    a.audio.reset(new Audio(Audio::Descriptor{request.channels, 0, request.sampleRate, 0, request.startTime,
                                              request.duration, 0, String(), String(), request.channelSelector}));
    a.audio->descriptor.sampleCount = request.sampleCount;
    s.in.eval(ID("audio"), a);
    // The order of the three tests matters. An answer with a status usually comes without samples,
    // so testing the samples first would lose its message. The empty-samples test also catches a
    // request that came back untouched, which has a count but no data.
    if (!a.audio) return passThrough(s, nullptr);
    if (a.audio->descriptor.status != 0) return passThrough(s, a.audio.get());
    if (a.audio->descriptor.sampleCount <= 0 || a.audio->samples.empty()) return passThrough(s, nullptr);

    // One channel: the answer's own, or the chosen one of a two-channel answer.
    boost::intrusive_ptr<Audio> mono = a.audio;
    Audio::Descriptor const& got = a.audio->descriptor;
    // Two-channel samples are interleaved: for "Right" the value i = 3 comes from index 7, for
    // "Left" from index 6. The second bound of the loop stops at the end of an answer shorter than
    // its count says. An answer that already has one channel is used as it is, without a copy.
    if (got.channels > 1) {
        Audio::Descriptor d;
        d.channels = 1;
        d.sampleCount = got.sampleCount;
        d.sampleRate = got.sampleRate;
        d.startTime = got.startTime;
        d.duration = got.duration;
        mono.reset(new Audio(d));
        std::size_t const off = p.channel == 2 ? 1 : 0;
        for (std::size_t i = 0; i < mono->samples.size() && 2 * i + off < a.audio->samples.size(); ++i)
            mono->samples[i] = a.audio->samples[2 * i + off];
    }

    Box const whole(0, 0, out.size.width, out.size.height);
    // An unbounded region cannot be allocated, so it becomes the frame.
    Box const box = s.box.isInfinite() ? whole : s.box;
    // Stages that move pixels need the layer beyond the region (drawn over the whole frame, so
    // every tile sees the same layer); per-pixel stages only the region itself.
    bool const moves = p.mirror || p.polar || p.dve || p.glow || !(p.position == kDefaults.position) ||
                       p.positionZ != 0 || p.localScale != 100 || !(p.scaleXY == kDefaults.scaleXY) || p.tumble != 0 ||
                       p.spin != 0 || p.rotate != 0 || !(p.shear == kDefaults.shear);
    // The layer may thus be larger than the region, while the background and the final composite
    // stay within the region.
    Box const frame = moves ? whole : box;
    std::int32_t const mode = std::clamp(p.background, 0, 3);

    std::vector<float> values, held;
    if (freq) {
        // The levels at the render time are needed even with peaks, for the columns themselves and
        // as the reference for placing the markers.
        values = spectrum(s, p, mono, T);
        if (!values.empty() && p.peak) {
            held.assign(values.size(), 0.0f);
            // Takes the highest level of each column over the look-back, one step of time per
            // round: with plan.held = 12 it visits T - 12 to T, thirteen spectra, the current one
            // included. The cost grows with the falloff time and the frame rate. The first round
            // assigns instead of comparing, so that the initial zeros do not act as a floor.
            for (std::int64_t k = 0; k <= plan.held; ++k) {
                std::vector<float> const v = spectrum(s, p, mono, T - double(plan.held) + double(k));
                for (std::size_t i = 0; i < held.size() && i < v.size(); ++i) held[i] = k == 0 ? v[i] : std::max(held[i], v[i]);
            }
        }
    } else {
        // Passes the answer's own count, duration and rate, not the request's, so the columns
        // follow the sound that really came back.
        values = audiovis::waveformValues(mono->data(), mono->descriptor.sampleCount, mono->descriptor.duration,
                                          mono->descriptor.sampleRate, N, plan.step, plan.r != 0);
    }

    if (values.empty()) {
        // No spectrum: the background alone (cleared where it is neither a colour nor the source).
        ImagePtr const bg = filled(s, mode == kSolid ? p.backgroundColor : Pixel{0, 0, 0, 0}, box);
        // For "Source" the cleared fill lies under the source; otherwise the same fill serves as
        // both layers. The blend mode is fixed at the menu's first one, since there are no columns
        // to blend.
        return composite(s, mode == kSource ? s.src : bg, bg, 1);
    }

    int const display = std::clamp(p.displayStyle, 0, 2);
    // Bars have no dot style; zero keeps a value left in the greyed menu from choosing the kernel.
    int const dot = display == kBars ? 0 : std::clamp(p.dotStyle, 0, 3);
    // A waveform swings both ways, so full level takes half the scale: 100 percent gives 0.5,
    // against 1.0 for the spectrum.
    float const scale = freq ? p.scale / 100 : p.scale / 100 * 0.5f;
    float w = p.width / 100, h = p.height / 100;
    float const rho = p.roundness / 100;
    // Asked before the widths are adjusted, because the question is about the user's values; after
    // the widening below, 100 percent would read as 1.02.
    bool const isSolid = audiovis::solid(N, rho, w, h, display, dot);
    // Square-cornered columns are drawn 2 percent wider. At full width that is 1.02 of a cell, so
    // neighbours overlap slightly and no seam shows between them. Rounded shapes keep their width.
    if (rho == 0) w *= 1.02f;
    if (isSolid) {
        // For the solid case the size is fixed: wide enough to cover the cell's sides and of full
        // height, whatever the sliders say.
        w = 1.1f;
        h = 1.0f;
    }
    audiovis::DrawParams d;
    // A bare pointer into `values`, which therefore must not be resized or destroyed until the
    // last draw has finished.
    d.values = values.data();
    d.samples = float(values.size());
    d.imageSize[0] = float(out.size.width);
    d.imageSize[1] = float(out.size.height);
    d.par = out.pixelAspect > 0 ? out.pixelAspect : 1.0f;
    d.width = w;
    // At the default 50 percent this gives 0.25; the markers' height below is halved in the same
    // way, so both sizes are in the same unit.
    d.height = h * 0.5f;
    d.roundness = rho;
    // 100 percent becomes 0.333. Bars do not stack, so they get zero even when the greyed slider
    // holds another value.
    d.density = display != kBars ? p.density / 100 * 0.333f : 0.0f;
    d.scale = scale;
    d.taperEnabled = display != kBars && p.taper ? 1.0f : 0.0f;
    d.taperRelative = p.taperRelative ? 1.0f : 0.0f;
    d.taperAxis = p.taperDual ? 1.0f : 0.0f;
    d.taperInvert = p.taperInvert ? 1.0f : 0.0f;
    // The switches travel as floats with the rest of the draw parameters. This one makes the draw
    // show one mark per column instead of a stack; the held peaks set it too.
    d.showPeak = display == kSingleDot ? 1.0f : 0.0f;
    Pixel const white{1, 1, 1, 1};
    // White under a gradient, which then supplies the colour; the Color row has no effect while
    // the gradient is on.
    d.color = p.gradient ? white : p.color;
    ID const kernel = audiovis::kernelName(p.domain == kFrequency ? 1 : 0, dot, display, p.waveformStyle == 1 ? 1 : 0, isSolid);
    // Premultiplied drawing is allowed when no peaks follow. With peaks, both layers stay straight
    // for the composite between them.
    ImagePtr layer = drawPass(s, kernel, d, frame, held.empty());
    if (!held.empty()) {
        // Turns the held levels into marker positions in place, against the current levels and the
        // scale. It has to come before the pass that draws from `held`.
        audiovis::placeMarkers(held, values, scale, int(values.size()));
        // Starts from the columns' settings so that the markers share their frame, scale,
        // roundness and taper; then size, colour and data are replaced.
        audiovis::DrawParams m = d;
        m.values = held.data();
        // The overall scale multiplies both sides: Scale X 50 with Scale 80 gives 0.5 * 0.8 = 0.4
        // of the cell.
        m.width = p.peakScaleX / 100 * p.peakScale / 100;
        m.height = p.peakScaleY / 100 * p.peakScale / 100 * 0.5f;
        m.showPeak = 1;
        m.color = p.gradient ? white : p.peakColor;
        // Markers over bars use the rectangle kernel, since a bar's kernel would fill down from
        // the peak; dots reuse their own. A spectrum kernel fits in both cases, as `held` is
        // filled for the spectrum alone.
        ImagePtr const peaks = drawPass(s, display == kBars ? ID("audio.freq_rect") : kernel, m, frame);
        Operator::EvalContext c = s.over(frame);
        // Peaks go over the columns at normal blending, whatever the user's blend mode, which
        // applies to the background. If this gives no picture, the columns are kept without their
        // markers.
        composite_(s.in, {.mode = kit::BlendMode::Normal}).input(ID("foreground"), peaks).input(ID("background"), layer).run(c);
        if (c.image) layer = c.image;
    }
    // Must precede the looks: transforms, warps and the glow average neighbouring pixels, and
    // straight colour would let the hidden colour of transparent pixels bleed into the edges.
    layer = s.engine.premultiply(s.engine.ready(layer));

    // Tinted before the looks, so the ramp sticks to the columns and is moved, mirrored and bent
    // with them.
    if (p.gradient) layer = tint(s, layer, p.g1, p.g2, p.g3, p.grad, frame);

    layer = looks(s, layer, frame);

    // Made over the region, apart from the layer, so no look touches it.
    ImagePtr bg;
    switch (mode) {
    case kSource: bg = s.src; break;
    case kSolid: bg = filled(s, p.backgroundColor, box); break;
    case kGradient: bg = tint(s, filled(s, white, box), p.b1, p.b2, p.b3, p.bgrad, box); break;
    default: bg = filled(s, Pixel{0, 0, 0, 0}, box); break;
    }
    // Undoes the offset of applyModeList(): menu item 0 is mode 1.
    return composite(s, layer, bg, p.applyMode + 1);
}

// Built at start-up; its constructor makes the effect known under this name, with the engines it
// supports and the fact that it has on-screen handles. Saved projects find the effect by the name,
// so it must not change.
kit::Registration<AudioVisOperator> const registration("AudioVis",
                                                       caps::kEngines | Cap::Overlay | Cap::Tag20 | Cap::Tag25 | Cap::Tag26);

}  // namespace
}  // namespace fxx::op_audioVis
