/*
 * Hosts the "_br" controls, turns the chosen audio file into a frequency graph, and lets that
 * graph drive parameter values and be drawn over an effect's output. init declares the parameters
 * that the rest reads back by ID, so the ID strings and menu positions there must agree with those
 * used in UiDef, createGraph and eval. For a render, createGraph comes first and its result is
 * handed to evaluateGraph for each parameter read and to eval for the picture. Audio problems
 * travel as a graph with a non-zero status: evaluateGraph then leaves values alone and eval draws
 * the message instead of the graph.
 */
#include "audio/PulsewindAdaptor.h"

#include <memory>
#include <string>
#include <vector>

#include "audio/AudioFile.h"
#include "audio/PulsewindDisplay.h"
#include "core/FilePath.h"
#include "core/Host.h"
#include "core/Log.h"
#include "framework/Filter.h"
#include "framework/Layers.h"
#include "image/Engine.h"
#include "ui/TextErrorMessage.h"

namespace fxx {

namespace {

// The prefix is also written out in literals such as "_br.enabled" and "_br.sampler.*", so
// changing it here alone would split the declared parameters from the ones that are read.
ID const kGroup("_br");

// Takes the definition by value so that init can build, hint and label a parameter in one
// expression.
ParamDef labelled(ParamDef d, char const* label) {
    d.label = String(label);
    return d;
}

// A number read as an integer: floats truncated, a boolean 0 or 1, anything else 0.
std::int32_t integer(Value const& v) { return v.toInt(); }

// A point, or a number standing for both coordinates.
Point2D point(Value const& v) {
    if (v.type() == Value::kType_Point) return v.toPoint();
    float const f = float(v.toDouble());
    return Point2D{f, f};
}

// Which parameters of the group do something, given the others.
class UiDef : public UiDefinition {
public:
    // Asks for a refresh of the parameters whose enabled state may depend on the one that changed;
    // update then works out each state. IDs outside the group, and the bare group ID, are ignored.
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id.depth() < 2 || !(id.base() == kGroup)) return;
        ID const rest = id.suffix();
        std::string const r = rest.str();
        if (r == "enabled") {
            // With the group switched on or off each member's state can flip, hence the wildcard
            // over the whole group.
            ctx.update(ID("_br.*"));
        } else if (r == "showGraph") {
            // The spectrum and graph settings are the ones update derives from "showGraph".
            ctx.update(ID("_br.spectrum.*"));
            ctx.update(ID("_br.graph.*"));
        } else if (rest.depth() > 1 && rest.base() == ID("sampler")) {
            // Sampler settings depend on each other (apply, falloff mode, range, mode), so a
            // change to one refreshes the settings of all three samplers rather than tracking
            // which depend on which.
            ctx.update(ID("_br.sampler.*"));
        } else {
            ctx.update(id);
        }
    }

    // Sets the enabled state of one parameter from the current values of others. The tests run
    // from general to specific: the master switch itself, then the group being off, then the rules
    // for the parameter's own section.
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id.depth() < 2 || !(id.base() == kGroup)) return;
        // Reads another member of the group by its path below "_br", so "showGraph" reads
        // "_br.showGraph".
        auto get = [&](std::string const& leaf) { return integer(ctx.getValue(ID("_br." + leaf))); };
        if (id.lastSuffix() == ID("enabled")) {
            // The switch stays usable whatever its value; if it fell through to the next test,
            // turning it off would grey it out and the group could not be turned on again.
            ctx.setEnabled(ID("_br.enabled"), true);
            return;
        }
        if (get("enabled") == 0) {
            ctx.setEnabled(id, false);
            return;
        }
        std::string const r = id.suffix().str();
        auto starts = [&](char const* prefix) { return r.rfind(prefix, 0) == 0; };
        // Parameters that match no section below, such as "audioPath", "channel" and "delay", stay
        // enabled while the group is on.
        bool on = true;
        if (starts("sampler.")) {
            // The sampler's letter is the last part of the ID: for "_br.sampler.falloff.time.B" it
            // is "B", so the settings looked up are "sampler.apply.B" and
            // "sampler.falloff.mode.B".
            std::string const letter = id.lastSuffix().str();
            bool const applied = get("sampler.apply." + letter) != 0;
            // The apply menu is what turns a sampler on, so it must not depend on its own value.
            if (starts("sampler.apply.")) {
                on = true;
            } else if (starts("sampler.falloff.time.")) {
                on = applied && get("sampler.falloff.mode." + letter) != 0;
            } else if (starts("sampler.audioOutput.min.") || starts("sampler.audioOutput.max.")) {
                // The two bounds of one sampler go together.
                on = applied && get("sampler.audioOutput.range." + letter) == 0;
                ctx.setEnabled(ID("_br.sampler.audioOutput.min." + letter), on);
                ctx.setEnabled(ID("_br.sampler.audioOutput.max." + letter), on);
                return;
            } else if (starts("sampler.corner.1.") || starts("sampler.corner.2.")) {
                // Mode 3 links the sampler to A, whose corners eval then reads in place of this
                // sampler's own.
                on = applied && get("sampler.mode." + letter) != 3;
            } else {
                on = applied;  // falloff mode, range, strength, effect on the parameter, sampler mode
            }
        } else if (starts("spectrum.")) {
            on = get("showGraph") != 1;
        } else if (starts("graph.")) {
            std::int32_t const show = get("showGraph");
            // Choice 1 shows no graph. Choice 2 draws it over black at full opacity, so the
            // opacity setting has no effect there, while the corners still place the graph.
            on = show != 1 && !(r == "graph.opacity" && show == 2);
        }
        ctx.setEnabled(id, on);
    }
};

}  // namespace

// Declares the group from the outside in: file and channel settings, three samplers, spectrum,
// graph, and last the drawing children. Each beginGroup needs its endGroup in the same nesting, or
// later parameters land in the wrong group.
bool PulsewindAdaptor::init(Operator::InitContext& ctx, StringList const& menuLabels) {
    using Group = Operator::InitContext;
    namespace AR = GEN3::AudioReactor;
    // Carried by switches such as "enabled", "showGraph" and the apply menus, whose changes
    // UiDef::changed answers by refreshing other parameters.
    std::uint32_t const U = ParamDef::kFlag_ReportChanges;
    ctx.beginGroup(ID("_br"), String("Pulsewind"), Group::kGroup_Collapsed);
    // Parameters added through a delegate take its ID as a prefix, so "enabled" added here is read
    // elsewhere as "_br.enabled".
    Operator::ScopedInitContextDelegate group(ID("_br"), ctx, true);
    group.addParameter(ID("enabled"), labelled(ParamDef(false, U), "Enable"));
    group.addParameter(ID("audioPath"), labelled(ParamDef::path(String(), String("aif,aiff,wav,mp3"),
                                                                U | ParamDef::kFlag_PathAudio),
                                                 "Select Audio"));
    // The watch folder is declared on each host and merely hidden on one, so its ID exists
    // everywhere.
    std::uint32_t watchFlags = U | ParamDef::kFlag_PathWatchFolder;
    if (ctx.host() && ctx.host()->name() == "ae") watchFlags |= ParamDef::kFlag_Hidden;
    group.addParameter(ID("watchFolder"), labelled(ParamDef::path(String(), String(), watchFlags), "Watch Folder..."));
    // The list order matters to createGraph, which takes 0 as the mono mix, 1 as the first channel
    // and 2 as the second.
    group.addParameter(ID("channel"), labelled(ParamDef(0u, AR::ChannelList()), "Channel"));
    group.addParameter(
        ID("delay"),
        labelled(ParamDef(0.0f, -1.0f, 1.0f).setHint("seconds the audio lags the picture (below 0 it leads)"),
                 "Delay (sec)"));
    group.addParameter(ID("showGraph"), labelled(ParamDef(0u, AR::ShowGraphOptions(), U), "Show Graph"));

    group.beginGroup(ID("samplers"), String("Audio Samplers"), Group::kGroup_Open);
    // "Unused" takes position 0, so the parameter labelled menuLabels[k] is choice k + 1.
    // evaluateGraph numbers its menu entries the same way, and a choice of 0 means the sampler
    // drives nothing.
    StringList apply{String("Unused")};
    for (String const& label : menuLabels) apply.push_back(label);
    for (int n = 0; n < 3; ++n) {
        std::string const letter(1, char('A' + n));
        auto id = [&](char const* stem) { return ID(std::string(stem) + letter); };
        auto label = [&](char const* stem) { return std::string(stem) + letter; };
        // This delegate nests in the group's, giving IDs such as "_br.sampler.apply.A". The
        // visible groups are opened on the outer delegate instead, so their names do not enter the
        // parameter IDs.
        Operator::ScopedInitContextDelegate sampler(ID("sampler"), group, false);
        sampler.addParameter(id("apply."), labelled(ParamDef(0u, apply, U), label("Apply Parameter ").c_str()));
        group.beginGroup(id("audioApplyOptions."), String(label("Audio Apply Options ")), Group::kGroup_Collapsed);
        sampler.addParameter(id("audioEffectOnParam."), labelled(ParamDef(1u, AR::EffectOnParamOptions()), "Effect on Parameter"));
        // Choice 0 takes the bounds from the two parameters below; UiDef enables them for that
        // choice alone.
        sampler.addParameter(id("audioOutput.range."), labelled(ParamDef(0u, AR::OutputRangeOptions(), U), "Output Range"));
        sampler.addParameter(
            id("audioOutput.min."),
            labelled(ParamDef(0.0f, -200.0f, 200.0f)
                         .setHint("with the Custom range, percent of the driven parameter's minimum given at rest"),
                     "Output Min"));
        sampler.addParameter(
            id("audioOutput.max."),
            labelled(
                ParamDef(100.0f, -200.0f, 200.0f)
                    .setHint("with the Custom range, percent of the driven parameter's maximum given at full reaction"),
                "Output Max"));
        sampler.addParameter(id("audioOutput.applyStrength."),
                             labelled(ParamDef(100.0f, 0.0f, 200.0f)
                                          .setHint("percent of the reaction applied: the value moves that share of the "
                                                   "way to (or adds that share of) the sampler's value"),
                                      "Apply Strength %"));
        sampler.addParameter(id("falloff.mode."), labelled(ParamDef(0u, AR::FalloffOptions(), U), "Falloff"));
        sampler.addParameter(
            id("falloff.time."),
            labelled(
                ParamDef(0.5f, 0.0f, 3.0f).setHint("seconds a reaction takes to fall back under the falloff chosen"),
                "Falloff Time (sec)"));
        // The options differ for A, the sampler to which mode 3 of another sampler refers.
        sampler.addParameter(id("mode."), labelled(ParamDef(0u, AR::SamplerOptions(n != 0)), "Sampler"));
        // The default boxes are half a unit wide and each starts 0.1 further right: A spans x from
        // -0.5 to 0, B from -0.4 to 0.1, C from -0.3 to 0.2, all with y from 0 to 0.5.
        sampler.addParameter(id("corner.1."), labelled(ParamDef::point(Point2D{0.1f * float(n) - 0.5f, 0.0f}), "Sampler Corner 1"));
        sampler.addParameter(id("corner.2."), labelled(ParamDef::point(Point2D{0.1f * float(n), 0.5f}), "Sampler Corner 2"));
        group.endGroup();
    }
    group.endGroup();

    // As with the samplers, the delegate supplies the "spectrum." part of the IDs that UiDef
    // matches, while the group opened next only arranges the display.
    Operator::ScopedInitContextDelegate spectrum(ID("spectrum"), group, false);
    group.beginGroup(ID("audioSpectrumOptions"), String("Audio Spectrum Options"), Group::kGroup_Collapsed);
    spectrum.addParameter(ID("freqResolution"), labelled(ParamDef(0u, AR::FrequencyResolutionList()), "Freq Resolution"));
    spectrum.addParameter(
        ID("scale"),
        labelled(ParamDef(100.0f, 0.0f, 500.0f).setHint("percent gain of the whole spectrum"), "Scale (%)"));
    spectrum.addParameter(
        ID("subBassBoost"),
        labelled(ParamDef(100.0f, 0.0f, 500.0f).setHint("percent gain of the lowest twelfth of the spectrum's bins"),
                 "Sub-Bass (%)"));
    spectrum.addParameter(
        ID("bassBoost"),
        labelled(
            ParamDef(100.0f, 0.0f, 500.0f).setHint("percent gain of the spectrum's bins from a twelfth to a quarter"),
            "Bass (%)"));
    spectrum.addParameter(
        ID("midBoost"),
        labelled(ParamDef(100.0f, 0.0f, 500.0f).setHint("percent gain of the spectrum's bins from a quarter to a half"),
                 "Mid-Range (%)"));
    spectrum.addParameter(
        ID("trebleBoost"),
        labelled(ParamDef(100.0f, 0.0f, 500.0f).setHint("percent gain of the upper half of the spectrum's bins"),
                 "Treble (%)"));
    spectrum.addParameter(
        ID("minDB"),
        labelled(ParamDef(-50.0f, -120.0f, -10.0f)
                     .setHint("the level, in dB, that reads as no reaction: quieter parts count as silence"),
                 "Low Cutoff dB"));
    spectrum.addParameter(
        ID("lowBand"), labelled(ParamDef(20.0f, 0.0f, 20000.0f).setHint("the lowest frequency the spectrum covers, Hz"),
                                "Min Freq (Hz)"));
    spectrum.addParameter(
        ID("highBand"),
        labelled(ParamDef(2000.0f, 0.0f, 20000.0f).setHint("the highest frequency the spectrum covers, Hz"),
                 "Max Freq (Hz)"));
    spectrum.addParameter(
        ID("smoother"),
        labelled(ParamDef(5.0f, 0.0f, 100.0f).setHint("percent of the spectrum's values its triangle smoothing spans"),
                 "Smoothness (%)"));
    group.endGroup();

    Operator::ScopedInitContextDelegate graph(ID("graph"), group, false);
    group.beginGroup(ID("audioGraphOptions"), String("Audio Graph Options"), Group::kGroup_Collapsed);
    graph.addParameter(
        ID("opacity"),
        labelled(ParamDef(50.0f, 0.0f, 100.0f).setHint("percent opacity of the graph drawn over the picture"),
                 "Graph Opacity"));
    // Corner points are measured from the picture's centre, so these defaults leave a margin of
    // 0.005 inside the ±0.5 edges.
    graph.addParameter(ID("topLeftCorner"), labelled(ParamDef::point(Point2D{-0.495f, -0.495f}), "Graph Top Left Corner"));
    graph.addParameter(ID("bottomRightCorner"), labelled(ParamDef::point(Point2D{0.495f, 0.495f}), "Graph Bottom Right Corner"));
    group.endGroup();
    // The children draw over the output; none of their parameters is the user's.
    kit::create(ctx, composite_, text_);
    // Closes the group opened on ctx at the start, after the children have been created inside it.
    ctx.endGroup();
    return true;
}

// One stateless definition serves all adaptors; being a local static, it outlives the callers that
// hold the pointer.
UiDefinition const* PulsewindAdaptor::uiDef() const {
    static UiDef const def;
    return &def;
}

// Finds the audio in three steps, the path as given, the same file name directly in the watch
// folder, then a search beneath that folder, and hands the chosen channel to CreateFrequencyGraph.
// A null result means disabled; a missing or unusable file yields a message graph instead.
boost::intrusive_ptr<FrequencyGraph> PulsewindAdaptor::createGraph(GEN3::AudioReactor::GraphInputContext const& input) const {
    Operator::ScopedInputContextDelegate in(ID("_br"), input.context);
    if (!in.getParam(ID("enabled")).toBool()) return nullptr;
    // Builds a graph that carries just a status and the paths for its message, and logs a warning.
    // Callers must test status before using such a graph as analysed audio.
    auto message = [](std::int32_t code, String const& path, String const& watch) {
        // The host's user reads the message in the picture; a host without a viewer reads which
        // file to give in the log.
        if (Log* log = Log::instance())
            *log << "WARNING: no file for _br.audioPath: "
                 << (code == 1 ? "no audio file is set"
                     : code == 3 ? "the audio file is not there, nor in the watch folder"
                                 : "the audio file is not there or cannot be read")
                 << "\n";
        boost::intrusive_ptr<FrequencyGraph> g(new FrequencyGraph);
        g->status = code, g->statusPath = path, g->statusWatchPath = watch;
        return g;
    };
    String const path = in.getParam(ID("audioPath")).toString();
    if (path.empty()) return message(1, String(), String());
    AudioFileCache& cache = AudioFileCache::shared();
    boost::intrusive_ptr<AudioFile<float>> file = cache.get(path.str());
    if (!file) {
        // A file that exists but does not load is reported at once, so a file of the same name in
        // the watch folder never silently replaces it.
        if (FilePath::exists(path)) {
            if (Log* log = Log::instance()) *log << "ERROR: SLX+ Audio file - file exists but does not load: " << path << "\n";
            // Status 2 with empty paths marks a file that is present but does not load; the return
            // below uses the same status with the path filled in for one that was not found and
            // has no watch folder to fall back on.
            return message(2, String(), String());
        }
        String const name = FilePath::fileName(path);
        if (input.watchFolder.empty() || name.empty()) return message(2, path, String());
        // The direct child of the folder is tried before the search. The variable follows the last
        // candidate, so the status 3 message names the path that finally failed.
        String tried = FilePath::build(input.watchFolder, name, String());
        file = cache.get(tried.str());
        if (!file) {
            String const found = FilePath::search(input.watchFolder, name, 4);
            if (!found.empty()) {
                tried = found;
                file = cache.get(found.str());
            }
        }
        if (!file) {
            if (Log* log = Log::instance())
                *log << "ERROR: SLX+ Audio file - file doesn't exist or otherwise can't load file at watch folder\n";
            return message(3, path, tried);
        }
    }
    std::int32_t const channel = std::int32_t(in.getParam(ID("channel")).toDouble());
    std::vector<float> const* chosen = &file->samples.front();
    // Only a two-channel file honours the channel choice: 0 takes the mix, 1 takes samples[0], 2
    // takes samples[1]. Other files use their first channel, as the MP3 decoder fills the mono mix
    // for two channels only.
    if (file->channels() == 2) chosen = channel == 0 ? &file->mono : &file->samples[std::size_t(channel == 2 ? 1 : 0)];
    GEN3::AudioReactor::AudioData audio;
    // An aliasing share: the samples live as long as the decoded file does.
    audio.samples = std::shared_ptr<std::vector<float> const>(
        std::shared_ptr<void>(file.get(), [keep = file](void*) mutable { keep.reset(); }), chosen);
    audio.sampleRate = float(file->sampleRate);
    // Length counts samples per channel, so 441000 samples at 44100 Hz last 10 seconds. The
    // division is done in double before narrowing, and a rate of zero gives a duration of 0.
    audio.duration = file->sampleRate > 0 ? float(double(file->length()) / file->sampleRate) : 0.0f;
    audio.outputScale = 100;
    return GEN3::AudioReactor::CreateFrequencyGraph(input, audio);
}

// Looks the parameter up in the graph's menu of drivable IDs and, if listed, passes its value
// through the reactor. Numbers match by their whole ID, points and pairs by ID plus ".x" or ".y".
Value PulsewindAdaptor::evaluateGraph(boost::intrusive_ptr<FrequencyGraph> const& graph,
                                      GEN3::AudioReactor::GraphEvalContext const& ctx) const {
    // A missing value becomes a default-constructed one, which is also what the early returns then
    // give back.
    Value const value = ctx.value ? *ctx.value : Value();
    if (!graph || graph->status != 0 || !ctx.id || !ctx.def) return value;
    namespace AR = GEN3::AudioReactor;
    StringList const& menu = graph->settings.menuIds;
    std::string const id = ctx.id->str();
    // Moves the graph to the time of this read before evaluating it, since a parameter may be read
    // at another time than the one the graph was made for. k is the menu choice counted from 1,
    // and range gives the low and high ends.
    auto drive = [&](std::int32_t k, float const* range, float current) {
        boost::intrusive_ptr<FrequencyGraph> const moved = AR::ResampleFrequencyGraph(graph, ctx.time);
        return AR::EvaluateReactorOutput(moved.get(), k, range, current);
    };
    // Returns the position counted from 1, with 0 for "not listed": with menu IDs {"blur",
    // "glow"}, "glow" gives 2, the same number the apply menu stores.
    auto entry = [&](std::string const& wanted) {
        for (std::size_t k = 0; k < menu.size(); ++k)
            if (menu[k].str() == wanted) return std::int32_t(k + 1);
        return std::int32_t(0);
    };
    // A definition without a hard limit falls back to its slider limit, each end being decided
    // separately.
    Value const& minimum = ctx.def->minimum.empty() ? ctx.def->sliderMin : ctx.def->minimum;
    Value const& maximum = ctx.def->maximum.empty() ? ctx.def->sliderMax : ctx.def->maximum;
    switch (ctx.def->type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: {
        std::int32_t const k = entry(id);
        if (k == 0) return value;
        float range[2] = {float(minimum.toDouble()), float(maximum.toDouble())};
        // Angles ignore the limits of their definition and always react within one full turn
        // either way.
        if (ctx.def->type == ParamDef::kType_Angle) range[0] = -360, range[1] = 360;
        return Value(drive(k, range, float(value.toDouble())));
    }
    case ParamDef::kType_Point:
    case ParamDef::kType_Pair: {
        bool const point = ctx.def->type == ParamDef::kType_Point;
        // Pairs belonging to the hosted group itself are handed back undriven.
        if (!point && id.rfind("_br.", 0) == 0) return value;
        // Points are centred on zero but driven in a 0 to 1 range, so they are shifted by half and
        // shifted back at the end: x = 0.1 is driven as 0.6, and a result of 1 returns as 0.5.
        // Pairs keep their own units and limits.
        float const shift = point ? 0.5f : 0.0f;
        Point2D p = value.toPoint();
        p.x += shift, p.y += shift;
        float range[2] = {0, 1};
        Point2D const lo = minimum.toPoint(), hi = maximum.toPoint();
        // The loop does not stop at a match, because x and y are separate menu entries and both
        // may be driven.
        for (std::size_t k = 0; k < menu.size(); ++k) {
            if (menu[k].str() == id + ".x") {
                if (!point) range[0] = lo.x, range[1] = hi.x;
                p.x = drive(std::int32_t(k + 1), range, p.x);
            } else if (menu[k].str() == id + ".y") {
                if (!point) range[0] = lo.y, range[1] = hi.y;
                p.y = drive(std::int32_t(k + 1), range, p.y);
            }
        }
        return Value(Point2D{p.x - shift, p.y - shift});
    }
    default: return value;
    }
}

// Draws the message or the graph over ctx.image. Without the rows path there are two ways to draw
// the graph: directly onto the background on the host, or as a separate picture that is
// composited. The direct way falls through to the second when its conditions fail.
bool PulsewindAdaptor::eval(Operator::InputContext const& in, Operator::EvalContext& ctx,
                            boost::intrusive_ptr<FrequencyGraph> const& graph, Rows* rows) const {
    if (!graph || !ctx.image) return false;
    // The message path returns false even after drawing, because true is reserved for a drawn
    // graph; false therefore does not mean that the picture is unchanged.
    if (graph->status != 0) {
        if (!text_.exists()) return false;
        ErrorMessageAdapter message(text_.adapter(), in);
        setMessageText(message.setOverPictureParams(ctx), pulsewind::message(graph->status, graph->statusPath, graph->statusWatchPath))
            .setInput(ID("input"), ctx.image);
        message.evalOp(ID("output"), ctx);
        return false;
    }
    Engine* const engine = ctx.output.engine;
    if (!engine || !composite_.exists()) return false;
    Operator::ScopedInputContextDelegate const pw(kGroup, in);
    std::int32_t const show = integer(pw.getParam(ID("showGraph")));
    if (show == 1) return false;
    // The setting is a percentage, so the default of 50 becomes 0.5.
    float const opacity = show == 2 ? 1.0f : float(pw.getParam(ID("graph.opacity")).toDouble()) * 0.01f;
    Pixel const background = show == 2 ? Pixel{0, 0, 0, 1} : Pixel{0, 0, 0, 0};

    // Rows counting from the top turn y over: the graph is laid out bottom up.
    float const s = ctx.output.origin != 0 ? 1.0f : -1.0f;
    // With origin 0 a corner at y = -0.495 becomes 0.495, the upper edge in the bottom-up layout.
    // Graph and sampler corners must go through the same turn, or the boxes would not line up with
    // the graph.
    auto turned = [&](Point2D p) { return Point2D{p.x, p.y * s}; };
    pulsewind::GraphLayout const layout =
        pulsewind::graphLayout(turned(point(pw.getParam(ID("graph.topLeftCorner")))),
                               turned(point(pw.getParam(ID("graph.bottomRightCorner")))), graph->valueCount);
    // Holds two points per applied sampler, lower then upper. Unapplied samplers leave no gap:
    // with just B applied, its points are at indices 0 and 1.
    std::vector<Point2D> boxes;
    for (char letter : {'A', 'B', 'C'}) {
        std::string const l(1, letter);
        if (integer(pw.getParam(ID("sampler.apply." + l))) == 0) continue;
        // A sampler linked to A watches A's box.
        std::string const owner = integer(pw.getParam(ID("sampler.mode." + l))) == 3 ? "A" : l;
        Point2D lower, upper;
        // The corners come from the owner, so a sampler linked to A uses A's corners even when A
        // itself is applied to nothing.
        pulsewind::samplerBox(layout, turned(point(pw.getParam(ID("sampler.corner.1." + owner)))),
                              turned(point(pw.getParam(ID("sampler.corner.2." + owner)))), lower, upper);
        boxes.push_back(lower);
        boxes.push_back(upper);
    }
    // The parameters below point at this gradient, at the boxes and at the graph's outputs rather
    // than copying them, so all three must stay alive until the drawing calls return.
    Gradient const gradient = pulsewind::createClassicGradient(opacity);

    Operator::OutputContext const& out = ctx.output;
    // An empty or infinite request cannot size a picture, so the region falls back to the extent
    // of the effect's image, and then to the whole frame.
    Box box = out.roi;
    if (box.isEmpty() || box.isInfinite()) box = ctx.image->dod;
    if (box.isEmpty() || box.isInfinite()) box = Box(0, 0, out.size.width, out.size.height);
    PulsewindGenerator::Parameters p;
    p.frame = out.size;
    p.layout = layout;
    p.pixelAspect = out.pixelAspect > 0 ? out.pixelAspect : 1.0f;
    p.opacity = opacity;
    p.background = background;
    p.graph = graph;
    p.gradient = &gradient;
    p.outputs = &graph->samplerOutputs;
    p.boxes = &boxes;
    if (!engine->isGPU()) {
        // On the host the graph is laid over band by band as it is drawn, where the composite would
        // cover exactly the request: a background that holds it, as the composite takes it.
        boost::intrusive_ptr<Image> const background = engine->ready(kit::detail::materialized(*engine, ctx.image));
        // The background named here is the image and hides the colour of the same name, which p
        // already holds. If the image is not available or the regions differ, the general path
        // below is taken.
        if (background && kit::detail::layerRegion(out.roi, nullptr, background.get(), nullptr) == box) {
            // The caller's rows: the composite of each is written on while it is in the cache.
            if (rows && rows->row && rows->box == box &&
                PulsewindGenerator::drawOver(*engine, p, box, *background, out.straightAlpha(), rows->row)) {
                // The rows have already gone to the caller and ctx.image is untouched, so the
                // caller has to look at this flag to know where the result is.
                rows->written = true;
                return true;
            }
            // The same drawing kept as a picture, used when the caller gave no matching row
            // receiver or the attempt above did not succeed.
            if (boost::intrusive_ptr<Image> over =
                    PulsewindGenerator::drawOver(*engine, p, box, *background, out.straightAlpha())) {
                ctx.image = std::move(over);
                return true;
            }
        }
    }
    boost::intrusive_ptr<Image> const drawn = PulsewindGenerator::draw(*engine, p, box);
    if (!drawn) return false;

    // The composite runs on a copy of the context, so if it produces no image the effect's output
    // in ctx stays as it was.
    Operator::EvalContext c = ctx;
    composite_(in, {.mode = kit::BlendMode::Normal})
        .input(ID("foreground"), drawn)
        .input(ID("background"), ctx.image)
        .run(c);
    if (!c.image) return false;
    ctx.image = c.image;
    return true;
}

}  // namespace fxx
