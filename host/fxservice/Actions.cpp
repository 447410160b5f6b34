/*
 * Turns the action options of a command line into the edits a user would make on an effect: values
 * set, buttons pressed, the on-screen control clicked or dragged, colours picked, states loaded.
 * The options are first put back into the order they were typed, then one runner checks them for
 * contradictions and carries them out one after another, stopping at the first that fails. Presses
 * and gestures compare a snapshot of the effect's values from before with one from after, which is
 * how they know what to report. The held modifier keys and the record of what was analysed live in
 * the runner and carry over from action to action; the state is saved last, with that record. The
 * claim on standard input is kept for the whole process, behind its own mutex.
 */
#include "host/fxservice/Actions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "core/Log.h"
#include "core/ParamDef.h"
#include "host/Effect.h"
#include "host/OnScreenControl.h"
#include "host/fxservice/Driven.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/Movie.h"
#include "host/fxservice/Pipeline.h"
#include "host/fxservice/Quoted.h"
#include "host/fxservice/State.h"
#include "outside/headless/HeadlessHost.h"

namespace fxservice {

namespace {

using fxx::ParamDef;
using Clock = std::chrono::steady_clock;

// The host's modifier keys, as its viewer hands them to on-screen controls.
constexpr FxModifierKeys kShift = 1 << 0, kControl = 1 << 1, kOption = 1 << 2, kCommand = 1 << 3;

// How long the service's frame requests wait once a press is over (the host's own wait).
constexpr auto kHostFrameWait = std::chrono::milliseconds(200);

// The cast matters: tolower is undefined for negative values, which a plain char above 127 can be.
std::string lowerCase(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Numbers separated by `separator`, each finite; empty when the text is not that.
std::vector<double> pointNumbers(std::string const& text, char separator) {
    // Any bad part spoils the whole list, so "1,,2" and "1,2," both give an empty vector. Success
    // gives at least one number, which lets callers judge the result by its size alone.
    std::vector<double> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t const stop = text.find(separator, start);
        std::string const part = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        char* end = nullptr;
        double const v = std::strtod(part.c_str(), &end);
        // strtod skips leading blanks, accepts "inf" and "nan", and stops quietly at trailing
        // text; each of these is refused here. The empty part needs its own test, as strtod leaves
        // `end` at the terminator for it just as for a good number.
        if (part.empty() || *end != 0 || !std::isfinite(v) || std::isspace(static_cast<unsigned char>(part[0])))
            return {};
        out.push_back(v);
        if (stop == std::string::npos) return out;
        start = stop + 1;
    }
}

// "TEXT@N": the text and the frame (none without "@"); false for an "@" without a frame number.
bool splitAt(std::string const& text, std::string& head, std::optional<std::int64_t>& frame) {
    // The last "@" divides the text, so "0.1,0.2@12" gives the head "0.1,0.2" and frame 12.
    // Without an "@" `at` is npos and substr returns the whole text.
    std::size_t const at = text.rfind('@');
    head = text.substr(0, at);
    frame.reset();
    if (at == std::string::npos) return true;
    std::string id;
    // splitFrame wants an identifier before the "@", so a throwaway "f" is put there and the `id`
    // it gives back is dropped.
    return splitFrame("f@" + text.substr(at + 1), id, frame);
}

// The values of the instance by identifier, for telling what an action changed: each parameter's
// lines (its keyframes) joinedList.
struct Snapshot {
    // One string per identifier holds all its lines, so a keyframe added, moved or removed makes
    // the string differ just as a new value does.
    std::map<std::string, std::string> values;
    // Identifiers in the order the state first lists them, which the map above, sorted by name,
    // would lose.
    std::vector<std::string> order;
    std::map<std::string, std::string> shown;  // what a message shows of the value
    // Identifier and frame of each line that has a frame; lines with a constant value leave
    // nothing here.
    std::set<std::pair<std::string, std::int64_t>> keyframes;
};

// Flattens the captured state so that two moments can be compared as strings. A parameter with
// keyframes 1 at frame 0 and 2 at frame 10 becomes "@0=1", "@10=2", each ended by a line feed; a
// constant 1 becomes "=1".
Snapshot valuesNow(EffectSession const& session) {
    Snapshot s;
    for (StateLine const& line : captureState(session).lines) {
        // This test has to come before the operator[] below, which creates the entry and would
        // make every identifier look already seen.
        if (!s.values.count(line.id)) s.order.push_back(line.id);
        std::string& all = s.values[line.id];
        std::string const at = line.frame ? "@" + std::to_string(*line.frame) : "";
        all += at + "=" + line.text + "\n";
        if (line.frame) s.keyframes.insert({line.id, *line.frame});
        FxxPlug4::Driver::Param const* p = session.driver->findParam(fxx::ID(line.id.c_str()));
        // Custom data, and identifiers the driver does not know, are shown by name only; so are
        // texts longer than 60 characters, to keep a message readable.
        bool const data = !p || p->def.type == ParamDef::kType_Custom;
        std::string& shown = s.shown[line.id];
        if (!shown.empty()) shown += ", ";
        shown += data || line.text.size() > 60 ? line.id + at : line.id + at + "=" + line.text;
    }
    return s;
}

// The identifiers whose values differ, as a message shows them.
std::vector<std::string> changedValues(Snapshot const& before, Snapshot const& after) {
    // Walks the later snapshot: an identifier new in it counts as changed, while one found only in
    // `before` is not listed. The result follows the later snapshot's order.
    std::vector<std::string> out;
    for (std::string const& id : after.order) {
        auto it = before.values.find(id);
        if (it == before.values.end() || it->second != after.values.at(id)) out.push_back(after.shown.at(id));
    }
    return out;
}

std::string joinedList(std::vector<std::string> const& items) {
    std::string out;
    for (std::string const& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Reads "@FILE" / "@-" values; a last line feed (an editor's) is not part of the value.
bool readValueFile(std::string const& path, std::string& text, std::string* error) {
    // At most one line ending goes: "a\r\n" gives "a", but "a\n\n" keeps its first line feed.
    if (!readWholeFile(path, "the value file", text, error)) return false;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return true;
}

// One parsed --set: identifier, frame, and the value's text or the file it comes from.
struct SetAction {
    // When `file` is set, `text` stays empty until the action runs and the file is read; parsing
    // alone opens nothing.
    std::string id;
    std::optional<std::int64_t> frame;
    std::string text;
    std::optional<std::string> file;
};

// Splits at the first "=", so the value may hold further ones. It runs twice for each --set, once
// in the check before any action and once when the action is carried out, and so must stay free of
// side effects.
std::optional<SetAction> parseSet(std::string const& assignment, std::string* error) {
    std::size_t const eq = assignment.find('=');
    SetAction s;
    if (eq == std::string::npos || eq == 0 || !splitFrame(assignment.substr(0, eq), s.id, s.frame)) {
        if (error) *error = "--set expects ID=VALUE or ID@FRAME=VALUE, not " + quotedValue(assignment);
        return std::nullopt;
    }
    std::string const value = assignment.substr(eq + 1);
    // The doubled "@" has to be tested first, or it would be taken for a file name. "@@x" is the
    // text "@x", "@x" is the file "x", and a lone "@" leaves an empty file name, refused below.
    if (value.rfind("@@", 0) == 0) s.text = value.substr(1);
    else if (!value.empty() && value[0] == '@') s.file = value.substr(1);
    else s.text = value;
    if (s.file && s.file->empty()) {
        if (error) *error = "--set " + s.id + "=@ names no file (a text that starts with @ is written @@...)";
        return std::nullopt;
    }
    return s;
}

// One parsed gesture: the points in the frame's units and the frame.
struct Gesture {
    std::vector<std::pair<double, double>> points;
    std::optional<std::int64_t> frame;
};

// Reads the text in layers: the name before "=", then the frame after the last "@", then points
// between colons, then two numbers between commas. "overlay=0,0:0.25,0.1@5" gives two points and
// frame 5.
std::optional<Gesture> parseGesture(std::string const& option, std::string const& value, bool drag, std::string* error) {
    std::string const expected = drag ? "overlay=X0,Y0:X1,Y1[:...][@N]" : "overlay=X,Y[@N]";
    // Every refusal shares this wording; `why` is slipped in after the expected form when there is
    // more to say.
    auto fail = [&](std::string const& why) -> std::optional<Gesture> {
        if (error) *error = option + " expects " + expected + why + ", not " + quotedValue(value);
        return std::nullopt;
    };
    std::size_t const eq = value.find('=');
    if (eq == std::string::npos) return fail("");
    if (value.substr(0, eq) != kOverlayRow) return fail(" (the effect's on-screen control is named overlay)");
    Gesture g;
    std::string points;
    if (!splitAt(value.substr(eq + 1), points, g.frame)) return fail("");
    std::size_t start = 0;
    for (;;) {
        std::size_t const stop = points.find(':', start);
        std::vector<double> const xy = pointNumbers(points.substr(start, stop == std::string::npos ? std::string::npos : stop - start), ',');
        if (xy.size() != 2) return fail("");
        g.points.emplace_back(xy[0], xy[1]);
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    // A drag needs a start and an end, with any number of points between; a click takes exactly
    // one point.
    if (drag ? g.points.size() < 2 : g.points.size() != 1) return fail("");
    return g;
}

// "none" counts only as the whole text: "shift,none" is refused, and so are an empty text and a
// stray comma, whose empty key matches no name. Case is ignored and a key named twice is harmless,
// since the bits are or'ed.
std::optional<FxModifierKeys> parseModifiers(std::string const& text, std::string* error) {
    if (lowerCase(text) == "none") return FxModifierKeys(0);
    FxModifierKeys keys = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t const stop = text.find(',', start);
        std::string const key = lowerCase(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (key == "shift") keys |= kShift;
        else if (key == "control" || key == "ctrl") keys |= kControl;
        else if (key == "option" || key == "alt") keys |= kOption;
        else if (key == "command" || key == "cmd") keys |= kCommand;
        else {
            if (error) *error = "--modifiers expects shift, control, option, command (joined by commas) or none, not " + quotedValue(text);
            return std::nullopt;
        }
        if (stop == std::string::npos) return keys;
        start = stop + 1;
    }
}

std::mutex g_inputMutex;
// Empty means that nobody has claimed it yet; guarded by g_inputMutex.
std::string g_inputReader;  // the option of the run that reads standard input

// The lines an analysis logs when it finds nothing to write (fxx::kAnalysisFailedMark), while a
// press waits for it. The one collector joins the process's log the first time and stays
// (handlers are not to be changed while other threads log).
class AnalysisFailures final : public fxx::Log::LineAdapter {
public:
    // The collector is allocated once and never deleted, so the pointer handed to the log stays
    // valid until the process ends. If there is no log yet, it stays unattached and the next call
    // tries again; remembering the log prevents a second registration with the same one.
    static AnalysisFailures& instance() {
        static AnalysisFailures* const f = new AnalysisFailures;
        std::lock_guard lock(f->mutex_);
        if (fxx::Log* const log = fxx::Log::instance(); log && log != f->log_) {
            log->addHandler(f);
            f->log_ = log;
        }
        return *f;
    }
    // Starts collecting; the reasons collected since (each without the mark), in order.
    void start() {
        // Reasons left from an earlier press are dropped here, so a press reports its own failures
        // only. This also puts the vector back into a known state after stop() has moved from it.
        std::lock_guard lock(mutex_);
        reasons_.clear();
        active_ = true;
    }
    // The returned vector is built before the lock is released, so a line logged at the same
    // moment either gets in whole or finds the collector inactive.
    std::vector<std::string> stop() {
        std::lock_guard lock(mutex_);
        active_ = false;
        return std::move(reasons_);
    }
    // May be called from whichever thread logs, hence the lock. A line counts only while
    // collecting and only when it begins with the mark; a null line is treated as empty.
    void writeLine(char const* line) override {
        std::lock_guard lock(mutex_);
        std::string_view const text(line ? line : "");
        std::string_view const mark(fxx::kAnalysisFailedMark);
        if (active_ && text.substr(0, mark.size()) == mark) reasons_.emplace_back(text.substr(mark.size()));
    }

private:
    fxx::Log* log_ = nullptr;
    std::mutex mutex_;
    bool active_ = false;
    std::vector<std::string> reasons_;
};

// Carries out one list of actions against one scene. It keeps references to the scene and the
// options, so both must outlive it.
class Runner {
public:
    Runner(ActionScene& scene, ActionOptions const& options) : scene_(scene), options_(options) {}

    // Works in two passes: the first only parses and looks for conflicts, the second acts. A
    // malformed --set is thus refused before anything changes, whereas an action that fails in the
    // second pass leaves the effects of those before it in place.
    bool run(std::string* error) {
        std::vector<Action> actions = options_.actions;
        // Plain assignments from the scene stand in only when no action was given; with even one
        // action they are not looked at.
        if (actions.empty())
            for (std::string const& a : scene_.assignments) actions.push_back({"--set", a});
        // Every action is read before any runs; a parameter gets one value or keyframes, not both
        // (a pick sets one value for the whole clip, as the host's eyedropper does).
        std::map<std::string, std::pair<bool, std::string>> keyframed;  // by parameter: keyframes?, by what
        for (Action const& a : actions) {
            std::string id, what;
            bool keys = false;
            if (a.option == "--set") {
                std::optional<SetAction> s = parseSet(a.value, error);
                if (!s) return false;
                id = s->id, keys = s->frame.has_value(), what = "--set " + id + (keys ? "@N=VALUE" : "=VALUE");
            } else if (a.option == "--pick" && a.value.find('=') != std::string::npos) {
                // A pick without "=" is passed over here, as it names no parameter; pick() refuses
                // it with its own message in the second pass.
                id = a.value.substr(0, a.value.find('=')), what = "--pick " + id;
            } else {
                continue;
            }
            auto [it, fresh] = keyframed.emplace(id, std::pair{keys, what});
            // Repeating the same kind is allowed, so two constants or several keyframes pass. With
            // "--set a=1" and then "--set a@5=2" the kept flag is false and the new one true, and
            // the run is refused.
            if (!fresh && it->second.first != keys) {
                // The message always names the constant first, whichever came first on the command
                // line. Only --set can carry keyframes, so the other half can be written out as a
                // --set.
                std::string const& constant = keys ? it->second.second : what;
                if (error)
                    *error = constant + " and --set " + id + "@N=VALUE together: give the parameter one value or keyframes";
                return false;
            }
        }
        // The target is checked before the actions, so that a long analysis is not spent on a
        // state that could not be saved.
        if (!options_.saveState.empty() && !stateTargetAllowed(options_.saveState, error)) return false;
        for (Action const& a : actions) {
            bool ok = false;
            if (a.option == "--set") ok = set(a.value, error);
            else if (a.option == "--press") ok = press(a.value, error);
            else if (a.option == "--click" || a.option == "--drag") ok = gesture(a.option, a.value, error);
            else if (a.option == "--modifiers") ok = modifiers(a.value, error);
            else if (a.option == "--pick") ok = pick(a.value, error);
            else if (a.option == "--load-state")
                ok = loadState(scene_.session, a.value, scene_.clipFrames, &analysed_, error);
            if (!ok) return false;
        }
        // Comes after the loop so that the file holds the outcome of all actions; a run that
        // failed on the way never reaches it and writes nothing.
        if (!options_.saveState.empty() && !saveState(scene_.session, analysed_, options_.saveState, error)) return false;
        return true;
    }

private:
    fxx::headless::EffectInstance& instance() { return *scene_.session.instance; }

    bool fail(std::string* error, std::string const& why) {
        if (error) *error = why;
        return false;
    }

    // The frame of an action, within the clip.
    bool frameOf(std::string const& what, std::optional<std::int64_t> asked, std::int64_t& frame, std::string* error) {
        // Without "@N" the scene's first frame is used. Frames count from 0, so a clip of 48
        // frames takes 47 and refuses 48.
        frame = asked.value_or(scene_.firstFrame);
        if (frame >= scene_.clipFrames)
            return fail(error, what + ": frame " + std::to_string(frame) + " is past the clip's last frame (" +
                                   std::to_string(scene_.clipFrames - 1) + ")");
        return true;
    }

    // Moves the playhead (the time the host's action interface reports).
    CMTime playheadAt(std::int64_t frame) {
        // Takes the state mutex itself, so callers close their own locked block before coming
        // here.
        std::lock_guard lock(instance().stateMutex());
        fxx::headless::Timeline& timeline = instance().timeline();
        timeline.currentTime = timeOfTimelineFrame(timeline, frame);
        return timeline.currentTime;
    }

    // A frame as the user numbers it: timeline frame N (@N), and the number --frame and --frames
    // give it when the clip's files or timecode number it otherwise.
    std::string frameWords(std::int64_t frame) const {
        // With a first number of 1001, timeline frame 5 reads "frame 5 (numbered 1006 as --frames
        // numbers it)". When both numberings agree, the short form is enough.
        std::string const at = "frame " + std::to_string(frame);
        if (!scene_.ownExtent || scene_.firstNumber == 0) return at;
        return at + " (numbered " + std::to_string(scene_.firstNumber + frame) + " as --frames numbers it)";
    }

    // The clip's frames in both numberings.
    std::string clipWords() const {
        // For 48 frames numbered from 1001 this gives "@0-@47" and "1001-1048".
        std::int64_t const last = scene_.clipFrames - 1;
        std::string out = "@N counts the clip's frames from 0 (@0-@" + std::to_string(last) + ")";
        if (scene_.firstNumber != 0)
            out += ", which --frame and --frames number " + std::to_string(scene_.firstNumber) + "-" +
                   std::to_string(scene_.firstNumber + last);
        return out;
    }

    // An action that reads the clip's pictures (a press's analysis, an overlay, the eyedropper)
    // cannot have them from an image stream, which gives each picture once, to the render.
    bool readsPictures(std::string const& what, std::string* error) {
        if (scene_.stream.empty()) return true;
        return fail(error, what + " reads the clip's pictures, and " + scene_.stream +
                               " is an image stream read once, as the render goes: write its pictures to files (or a "
                               "movie) and give those to -i");
    }

    // The frame is checked before the value file is read and before the effect is touched, so a
    // refused assignment changes nothing.
    bool set(std::string const& assignment, std::string* error) {
        std::optional<SetAction> s = parseSet(assignment, error);
        if (!s) return false;
        // A keyframe outside the clip never renders: the frames the user meant are numbered as
        // --frames numbers them, which @N does not.
        if (s->frame && scene_.ownExtent && *s->frame >= scene_.clipFrames) {
            // Tests whether the user meant the other numbering. In a clip of 48 frames starting at
            // 1001, @1010 is outside, but 1010 - 1001 = 9 is inside, so the message adds that
            // frame 1010 is @9.
            std::int64_t const asNumbered = *s->frame - scene_.firstNumber;
            bool const numbered = scene_.firstNumber != 0 && asNumbered >= 0 && asNumbered < scene_.clipFrames;
            return fail(error, "--set " + s->id + "@" + std::to_string(*s->frame) + ": @" + std::to_string(*s->frame) +
                                   " lies outside the clip: " + clipWords() +
                                   (numbered ? " (frame " + std::to_string(*s->frame) + " is @" + std::to_string(asNumbered) + ")" : ""));
        }
        if (s->file && !readValueFile(*s->file, s->text, error)) return false;
        std::string why;
        if (!setValueText(scene_.session, s->id, s->frame, s->text, true, &why))
            return fail(error, s->file ? "--set " + s->id + "=@" + *s->file + ": " + why : why);
        return true;
    }

    // Resolves the button, refuses what cannot be pressed here, then presses it between two
    // snapshots and waits for any analysis it sets off. The record for the saved state is updated
    // only once every failure check is passed.
    bool press(std::string const& value, std::string* error) {
        std::string id;
        std::optional<std::int64_t> asked;
        if (!splitAt(value, id, asked) || id.empty()) return fail(error, "--press expects BUTTON[@N], not " + quotedValue(value));
        EffectSession& session = scene_.session;
        // An identifier wins over a label. Only when no parameter has that identifier are the
        // host's own buttons considered, and then the labels.
        FxxPlug4::Driver::Param const* p = session.driver->findParam(fxx::ID(id.c_str()));
        if (!p) {
            if (std::optional<std::string> refusal = hostButtonRefusal(id)) return fail(error, "--press " + id + " opens " + *refusal);
            // A button by its label, as the host shows it ("Set Bad Frame").
            if (!buttonByLabel(id, p, error)) return false;
            if (!p) return fail(error, session.id + " has no button " + quotedValue(id) + " (see fxservice --describe " + session.id + ")");
            // From here on messages, and the advice to press again, use the identifier even when
            // the user typed the label.
            id = p->id.str();
        }
        std::string const what = "--press " + id;
        if (p->def.type != ParamDef::kType_Button)
            return fail(error, what + ": " + id + " is no button (set its value with --set " + id + "=VALUE)");
        Driven const driven = drivenBy(*session.driver, *p);
        if (driven.drive == Drive::Window) return fail(error, what + " opens " + driven.instead);
        std::int64_t frame = 0;
        if (!frameOf(what, asked, frame, error) || !readsPictures(what, error)) return false;
        {
            // The flags are read under the state mutex, and the block ends before playheadAt()
            // takes that mutex again.
            std::lock_guard lock(instance().stateMutex());
            fxx::headless::HostParameter const* h = instance().parameters().find(std::uint32_t(p->hostId));
            if (h && (h->flags & kFxParameterFlag_DISABLED))
                return fail(error, what + ": the button is disabled now (another parameter turns it off)");
        }
        playheadAt(frame);
        // Both the values and the analysis counters must be taken before the press, as everything
        // below is judged by the difference from them.
        Snapshot const before = valuesNow(session);
        fxx::headless::AnalysisStats const stats = instance().analysisStats();
        // The analysis a press starts runs over the clip on the host's thread while the press
        // waits for its frames: it may take as long as the press may.
        double const timeout = options_.pressTimeout;
        // The wait is set through a static function, so it outlasts this call; no return stands
        // between here and the line that puts the host's wait back, and none should be added. The
        // cap of 1e7 seconds bounds the product at 1e10 milliseconds, well within 64 bits.
        SLX_FxxEffect::setFrameWait(std::chrono::milliseconds(std::int64_t(std::min(timeout, 1e7) * 1000)));
        AnalysisFailures& failures = AnalysisFailures::instance();
        failures.start();
        Clock::time_point const start = Clock::now();
        bool const answered = instance().pressButton(std::uint32_t(p->hostId));
        scene_.host.pump();
        // Time remaining for the press as a whole. With 600 seconds allowed and 45 spent in
        // pressButton(), the analysis may take 555 more; a negative rest is raised to 0 for the
        // wait below.
        auto left = [&] { return timeout - std::chrono::duration<double>(Clock::now() - start).count(); };
        bool const idle = instance().waitForAnalysisIdle(std::max(left(), 0.0));
        scene_.host.pump();
        // Measured after the last pump, so a press that used up its time there counts as late even
        // though the analysis went idle.
        bool const inTime = left() > 0;
        SLX_FxxEffect::setFrameWait(kHostFrameWait);
        // Collecting ends before the results are judged, so that no early return below leaves the
        // collector active.
        std::vector<std::string> const failed = failures.stop();
        if (!answered) return fail(error, what + ": " + session.id + " does not answer the button");
        if (!idle || !inTime)
            return fail(error, what + ": the press and its analysis outlasted --press-timeout (" +
                                   std::to_string(std::int64_t(timeout)) + " s)");
        fxx::headless::AnalysisStats const now = instance().analysisStats();
        // A larger pass count is what tells that this press started an analysis; a button that
        // only changes values leaves it as it was.
        bool const analysed = now.passes > stats.passes;
        // An analysis counts as failed if it received no new frame at all, or if any frame or
        // setup was refused since the press.
        if (analysed && (now.frames == stats.frames || now.refused > stats.refused || now.setupRefused > stats.setupRefused))
            return fail(error, what + ": the analysis it started over the clip got no frame at frame " + std::to_string(frame));
        // The analysis read the playhead's frame: another frame may hold what it looks for.
        if (!failed.empty())
            return fail(error, what + ": the analysis failed on " + frameWords(frame) + ", the playhead's: " + failed.front() +
                                   "; press it at another frame with --press " + id + "@N");
        Snapshot const after = valuesNow(session);
        if (analysed) noteAnalysedKeyframes(before, after);
        // Rows are noted for any press that changed something, the frame range only for one that
        // ran an analysis.
        noteWrittenRows(before, after);
        report(what, changedValues(before, after));
        return true;
    }

    // The button whose label is `label` (nothing when none is); false, with the buttons that
    // share it, when several do.
    bool buttonByLabel(std::string const& label, FxxPlug4::Driver::Param const*& found, std::string* error) {
        // Finding none is not an error here: it returns true with `found` null, and press() then
        // words the refusal. The label must match exactly, including case.
        FxxPlug4::Driver const& driver = *scene_.session.driver;
        std::vector<FxxPlug4::Driver::Param const*> matches;
        for (fxx::ID const& pid : driver.paramOrder) {
            FxxPlug4::Driver::Param const* q = driver.findParam(pid);
            if (q && q->def.type == ParamDef::kType_Button && q->def.label.str() == label) matches.push_back(q);
        }
        found = matches.size() == 1 ? matches.front() : nullptr;
        if (matches.size() <= 1) return true;
        std::vector<std::string> ids;
        for (auto const* q : matches) ids.push_back(q->id.str());
        return fail(error, "--press " + quotedValue(label) + ": the buttons " + joinedList(ids) +
                               " share that label: press one by its identifier");
    }

    // The rows a press wrote, for the state's record (in the order they were first written).
    void noteWrittenRows(Snapshot const& before, Snapshot const& after) {
        // The record builds up over all presses of the run, and a row already in it keeps its
        // first place.
        for (std::string const& id : after.order) {
            auto const it = before.values.find(id);
            if (it != before.values.end() && it->second == after.values.at(id)) continue;
            if (id.find(',') != std::string::npos) continue;  // the record lists identifiers between commas
            if (std::find(analysed_.rows.begin(), analysed_.rows.end(), id) == analysed_.rows.end()) analysed_.rows.push_back(id);
        }
    }

    // The frames of keyframes an analysis wrote, for the state's record.
    void noteAnalysedKeyframes(Snapshot const& before, Snapshot const& after) {
        // A reference, so the range widens in the runner's record from one press to the next.
        FrameRange& frames = analysed_.frames;
        for (auto const& [id, frame] : after.keyframes) {
            // Values are compared per parameter, not per keyframe: if one had keyframes at 0 and
            // 10 and the press adds 20, all three count and the range becomes 0 to 20. The at() on
            // `before` cannot throw, as it is reached only when that identifier had a keyframe
            // there.
            if (before.keyframes.count({id, frame}) && before.values.at(id) == after.values.at(id)) continue;
            if (!frames) frames = std::make_pair(frame, frame);
            frames->first = std::min(frames->first, frame);
            frames->second = std::max(frames->second, frame);
        }
    }

    // An action without effect earns a warning but does not fail the run.
    void report(std::string const& what, std::vector<std::string> const& changed) {
        if (changed.empty()) reportLine("fxservice: warning: " + what + " changed nothing");
        else reportLine("fxservice: " + what + " changed " + joinedList(changed));
    }

    // The frame's size in pixels, from the effect's own clip.
    bool frameSize(std::int64_t frame, int& width, int& height, std::string* error) {
        // A scene without an input gives an empty surface and so ends in the same refusal as an
        // unreadable frame.
        IOSurfaceRef const surface = scene_.input ? scene_.input->frame(frame) : IOSurfaceRef();
        if (!surface) return fail(error, "frame " + std::to_string(frame) + " of the input cannot be read");
        width = int(IOSurfaceGetWidth(surface));
        height = int(IOSurfaceGetHeight(surface));
        return true;
    }

    // Plays the pointer's events in the order a viewer sends them: draw, hit test, button down,
    // drags, button up. A click is the same path with a single point, for which the drag loop does
    // not run.
    bool gesture(std::string const& option, std::string const& value, std::string* error) {
        bool const drag = option == "--drag";
        std::optional<Gesture> g = parseGesture(option, value, drag, error);
        if (!g) return false;
        std::string const what = option + " " + value;
        std::int64_t frame = 0;
        int w = 0, h = 0;
        if (!frameOf(what, g->frame, frame, error) || !readsPictures(what, error) || !frameSize(frame, w, h, error))
            return false;
        fxx::headless::EffectInstance& i = instance();
        // The control is attached at the first gesture and reused by later ones.
        if (!i.onScreenControl() && !i.attachOnScreenControl(SLX_FxxEffectOSC::kClassName))
            return fail(error, what + ": the host has no on-screen control class");
        {
            // The viewer shows the frame at its own size, centred.
            std::lock_guard lock(i.stateMutex());
            // At zoom 1 without panning, and with canvas and object of equal size, one canvas unit
            // is one pixel of the frame; the conversion below relies on that.
            fxx::headless::Viewer& viewer = i.viewer();
            viewer.canvasWidth = viewer.objectWidth = w;
            viewer.canvasHeight = viewer.objectHeight = h;
            viewer.zoom = 1;
            viewer.panX = viewer.panY = 0;
        }
        CMTime const t = playheadAt(frame);
        Snapshot const before = valuesNow(scene_.session);
        i.drawOnScreenControls(t);
        auto const* osc = dynamic_cast<SLX_FxxEffectOSC const*>(i.onScreenControl());
        // The overlay is asked for only after the draw above, and an effect that has none by then
        // is refused.
        if (!osc || !osc->overlay())
            return fail(error, what + ": " + scene_.session.id + " has no on-screen control");
        if (char const* const why = osc->overlay()->modifierRefusal(modifiers_))
            return fail(error, "--modifiers " + modifiersText_ + " means nothing to " + scene_.session.id +
                                   "'s on-screen control (" + why + ")");
        // Frame units (0,0 the centre, y down) to the canvas (origin at the lower left, y up).
        auto canvas = [&](std::pair<double, double> p) {
            // In a frame of 1920 by 1080, (0,0) becomes (960,540) and (0.25,0.25) becomes
            // (1440,270): the sign of y flips because the canvas counts upwards.
            return std::make_pair(w / 2.0 + p.first * w, h / 2.0 - p.second * h);
        };
        auto const [x0, y0] = canvas(g->points.front());
        i.hitTest(x0, y0, t);
        i.mouseDown(x0, y0, modifiers_, t);
        // A viewer reports the pointer every few pixels along the way.
        for (std::size_t k = 1; k < g->points.size(); ++k) {
            auto const [ax, ay] = canvas(g->points[k - 1]);
            auto const [bx, by] = canvas(g->points[k]);
            // Steps are at most two pixels long: a stretch of 101 pixels is cut into 51. Two equal
            // points still give one step, so no event is lost and the division below never meets
            // zero.
            int const steps = std::max(1, int(std::ceil(std::hypot(bx - ax, by - ay) / 2.0)));
            for (int s = 1; s <= steps; ++s) {
                double const f = double(s) / steps;
                i.mouseDragged(ax + (bx - ax) * f, ay + (by - ay) * f, modifiers_, t);
            }
        }
        auto const [x1, y1] = canvas(g->points.back());
        i.mouseUp(x1, y1, modifiers_, t);
        // The host's pending work is let through before the second snapshot is taken for the
        // report.
        scene_.host.pump();
        report(what, changedValues(before, valuesNow(scene_.session)));
        return true;
    }

    // Replaces the held keys rather than adding to them; they last until the next --modifiers.
    // Whether the control has a use for them is found out only at the gesture.
    bool modifiers(std::string const& value, std::string* error) {
        std::optional<FxModifierKeys> keys = parseModifiers(value, error);
        if (!keys) return false;
        modifiers_ = *keys;
        modifiersText_ = value;
        return true;
    }

    // Reads the colour from the effect's input frame, not from its rendered result, and does not
    // move the playhead.
    bool pick(std::string const& value, std::string* error) {
        std::string const expected = "--pick expects COLOUR=X,Y[,R][@N], not " + quotedValue(value);
        std::size_t const eq = value.find('=');
        if (eq == std::string::npos || eq == 0) return fail(error, expected);
        std::string const id = value.substr(0, eq);
        std::string at;
        std::optional<std::int64_t> asked;
        if (!splitAt(value.substr(eq + 1), at, asked)) return fail(error, expected);
        std::vector<double> const xyr = pointNumbers(at, ',');
        // The radius is optional and must lie between 0 and 1000 pixels.
        if (xyr.size() < 2 || xyr.size() > 3 || (xyr.size() == 3 && (xyr[2] < 0 || xyr[2] > 1000))) return fail(error, expected);
        EffectSession& session = scene_.session;
        FxxPlug4::Driver::Param const* p = session.driver->findParam(fxx::ID(id.c_str()));
        if (!p) return fail(error, session.id + " has no parameter " + quotedValue(id) + " (see fxservice --describe " + session.id + ")");
        if (p->def.type != ParamDef::kType_Color) return fail(error, "--pick " + id + ": " + id + " is no colour");
        std::int64_t frame = 0;
        if (!frameOf("--pick " + id, asked, frame, error) || !readsPictures("--pick " + id, error)) return false;
        IOSurfaceRef const surface = scene_.input ? scene_.input->frame(frame) : IOSurfaceRef();
        if (!surface) return fail(error, "frame " + std::to_string(frame) + " of the input cannot be read");
        fxx::headless::HostImage const image = fxx::headless::imageOfSurface(surface);
        // The pixel under the point and those whose centres lie within r pixels of its centre.
        int const cx = int(std::floor((xyr[0] + 0.5) * image.width)), cy = int(std::floor((xyr[1] + 0.5) * image.height));
        // The point is measured from the centre: at a width of 1920, -0.5 falls on column 0 and
        // 0.5 on column 1920, which is already outside.
        if (cx < 0 || cy < 0 || cx >= image.width || cy >= image.height)
            return fail(error, "--pick " + id + ": the point " + at + " lies outside the frame");
        double const r = xyr.size() == 3 ? xyr[2] : 0;
        // Whole columns and rows to look at on each side; the loops clip this square to the frame,
        // so near an edge fewer pixels are averaged.
        int const reach = int(std::floor(r));
        double sum[4] = {0, 0, 0, 0};
        for (int y = std::max(0, cy - reach); y <= std::min(image.height - 1, cy + reach); ++y)
            for (int x = std::max(0, cx - reach); x <= std::min(image.width - 1, cx + reach); ++x) {
                // Keeps the disc within the square. Radius 0 takes the one pixel, radius 1 takes
                // five, and radius 1.5 takes all nine of a 3 by 3 block, as the corners' 2 is
                // below 2.25.
                if (double(x - cx) * (x - cx) + double(y - cy) * (y - cy) > r * r) continue;
                float const* px = image.at(x, y);
                for (int c = 0; c < 4; ++c) sum[c] += px[c];
            }
        // Straight colour: the premultiplied average over the average alpha.
        if (!(sum[3] > 0)) return fail(error, "--pick " + id + ": the frame is transparent at " + at);
        // The sums can be divided directly because the pixel count cancels out. A single pixel
        // with red 0.25 and alpha 0.5 gives 0.5. The check above keeps a zero alpha from reaching
        // this division.
        float const rgb[3] = {float(sum[0] / sum[3]), float(sum[1] / sum[3]), float(sum[2] / sum[3])};
        std::string text;
        for (float c : rgb) {
            char buffer[32];
            // Nine significant digits are enough for a float to be read back unchanged.
            std::snprintf(buffer, sizeof buffer, "%.9g", double(c));
            text += (text.empty() ? "" : ",") + std::string(buffer);
        }
        std::string why;
        if (!setValueText(session, id, std::nullopt, text, true, &why)) return fail(error, "--pick " + id + ": " + why);
        reportLine("fxservice: --pick " + id + " set " + id + "=" + text);
        return true;
    }

    ActionScene& scene_;
    ActionOptions const& options_;
    // The keys held in coming gestures; none until a --modifiers sets them.
    FxModifierKeys modifiers_ = 0;
    std::string modifiersText_;  // as given
    // Filled by presses, handed to loadState() as well, and written out by saveState().
    Analysed analysed_;
};

}  // namespace

// Each option gathers its values in a list of its own, which loses their order across options;
// orderActions() restores it after parsing.
void addActionOptions(CLI::App& app, ActionOptions& o) {
    app.add_option("--press", o.presses,
                   "Press a button of the effect (the playhead at frame N), as its user does; waits for the analysis it "
                   "starts over the clip and prints what changed")
        ->type_name("BUTTON[@N]");
    app.add_option("--press-timeout", o.pressTimeout, "The longest a press and its analysis may take (default 600)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 1e7));
    app.add_option("--click", o.clicks,
                   "Click the effect's on-screen control at a point of the frame (0,0 its centre, y down, as --set "
                   "takes points)")
        ->type_name("overlay=X,Y[@N]");
    app.add_option("--drag", o.drags, "Drag the pointer across the effect's on-screen control through the points")
        ->type_name("overlay=X0,Y0:X1,Y1[:...][@N]");
    app.add_option("--modifiers", o.modifiers,
                   "Keys held in the clicks and drags that follow: shift, control, option, command (joined by "
                   "commas), or none")
        ->type_name("KEYS");
    app.add_option("--pick", o.picks,
                   "Set a colour to the input frame's colour at a point (averaged over R pixels), as the host's "
                   "eyedropper does")
        ->type_name("COLOUR=X,Y[,R][@N]");
    app.add_option("--load-state", o.loads,
                   "Set every value of the effect from a state saved with --save-state (- for standard input)")
        ->type_name("FILE");
    app.add_option("--save-state", o.saveState,
                   "After every action, save the effect's values (keyframes, data, what presses analysed) to FILE")
        ->type_name("FILE");
}

// Call this after the parse. The parse order names an option once for each time it was given, so
// its nth appearance takes its nth result: "--set a=1 --press b --set c=2" gives set, press, set
// with the right values. --save-state is left out, since it is not part of the sequence.
void orderActions(CLI::App const& app, ActionOptions& o) {
    static char const* const kOptions[] = {"set", "press", "click", "drag", "modifiers", "pick", "load-state"};
    std::map<CLI::Option const*, std::size_t> taken;
    // Starts from an empty list, so a second call does not double the actions.
    o.actions.clear();
    for (CLI::Option const* option : app.parse_order()) {
        for (char const* name : kOptions) {
            if (!option->check_lname(name)) continue;
            std::size_t& n = taken[option];
            // The bound check guards the index in case an option appears more often than it has
            // results.
            if (n < option->results().size()) o.actions.push_back({std::string("--") + name, option->results()[n]});
            ++n;
        }
    }
}

// Lists the uses as the user typed them: inputs first, then layers, then actions. It reads
// o.actions, so orderActions() must have run before.
std::vector<std::string> standardInputReaders(std::vector<std::string> const& inputs,
                                              std::vector<std::string> const& layers, ActionOptions const& o) {
    std::vector<std::string> readers;
    for (std::string const& i : inputs)
        if (isStandardStream(i)) readers.push_back("-i " + i);
    for (std::string const& l : layers)
        if (std::size_t const eq = l.find('='); eq != std::string::npos && isStandardStream(l.substr(eq + 1)))
            readers.push_back("--layer " + l);
    for (Action const& a : o.actions) {
        std::size_t const eq = a.value.find('=');
        // Follows the same rule as parseSet(): "a=@-" reads standard input, "a=@@-" is the text
        // "@-" and "a=-" is a plain value. The substr at eq + 2 stays in range because an "@" is
        // known to stand at eq + 1.
        if (a.option == "--set" && eq != std::string::npos && a.value.compare(eq + 1, 1, "@") == 0 &&
            a.value.compare(eq + 1, 2, "@@") != 0 && isStandardStream(a.value.substr(eq + 2)))
            readers.push_back("--set " + a.value);
        else if (a.option == "--load-state" && isStandardStream(a.value))
            readers.push_back("--load-state " + a.value);
    }
    return readers;
}

// The first caller gets it and nothing gives it back. A second claim is refused even under the
// same name, and `reader` must not be empty, as an empty name would leave the input looking
// unclaimed.
bool claimStandardInput(std::string const& reader, std::string* error) {
    std::lock_guard lock(g_inputMutex);
    if (g_inputReader.empty()) {
        g_inputReader = reader;
        return true;
    }
    if (error)
        *error = reader + " reads standard input, which " + g_inputReader +
                 " reads already: only one option of a run may read it";
    return false;
}

// Each call gets a new runner, so held keys and the analysis record do not pass from one call to
// the next.
bool runActions(ActionScene& scene, ActionOptions const& options, std::string* error) {
    return Runner(scene, options).run(error);
}

}  // namespace fxservice
