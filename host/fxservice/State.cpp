#include "host/fxservice/State.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "core/Base64.h"
#include "core/Exception.h"
#include "core/ParamDef.h"
#include "core/System.h"
#include "host/Driver.h"
#include "host/DriverParamContext.h"
#include "host/fxservice/Driven.h"
#include "host/fxservice/FrameRead.h"
#include "host/fxservice/Pipeline.h"
#include "host/fxservice/Quoted.h"
#include "host/fxservice/TemporaryFiles.h"
#include "outside/headless/HostAPIs.h"
#include "tracking/QuireExtractedParamData.h"
#include "tracking/QuireProjectData.h"

namespace fxservice {

namespace {

using fxx::ParamDef;
using fxx::Value;
using fxx::headless::HostParameter;
using fxx::headless::ParameterKind;
using Param = FxxPlug4::Driver::Param;

// The latest frame a keyframe may be set at.
constexpr std::int64_t kLatestKeyframe = 100000000;

// The kind of a layer-level row's bytes: the tracker's project, or the tracks extracted from it.
boost::intrusive_ptr<fxx::CustomValueType> layerKind(HostRow const& row) {
    if (std::string_view(row.id) == "QuireData") return new fxx::QuireProjectData;
    return new fxx::QuireExtractedParamData;
}

std::string textBytes(fxx::String const& s) { return std::string(s.c_str(), std::size_t(std::max(0, s.length()))); }

// The shortest text strtod reads back to the same double.
std::string shortestText(double v) {
    char text[40];
    auto const [end, failure] = std::to_chars(text, text + sizeof text, v);
    return failure == std::errc() ? std::string(text, end) : std::to_string(v);
}

// The shortest text that reads back (through a double, as --set reads numbers) to the same float.
std::string shortestText(float v) {
    char text[40];
    auto const [end, failure] = std::to_chars(text, text + sizeof text, v);
    std::string const s = failure == std::errc() ? std::string(text, end) : std::string();
    if (!s.empty() && float(std::strtod(s.c_str(), nullptr)) == v) return s;
    return shortestText(double(v));
}

// Binary data in the driver's text form: Base64 of the compressed bytes; empty data, no text.
std::string binaryText(std::string const& bytes) {
    if (bytes.empty()) return "";
    fxx::StringBuffer const raw(fxx::String::copy(bytes.data(), std::int32_t(bytes.size())));
    return textBytes(fxx::Base64::encode(raw.compress()));
}

// The bytes of that text form; nothing when the text is not one.
std::optional<std::string> binaryBytes(std::string const& text) {
    if (text.empty()) return std::string();
    fxx::StringBuffer const packed = fxx::Base64::decode(fxx::String(text.c_str()));
    // Decoding stops quietly at the first stray character: the text must be the whole encoding.
    if (textBytes(fxx::Base64::encode(packed)) != text) return std::nullopt;
    fxx::StringBuffer const raw = packed.decompress();
    if (raw.size() == 0) return std::nullopt;  // a stored form that is not one, or of nothing
    return std::string(reinterpret_cast<char const*>(raw.ptr()), raw.size());
}

// The bytes a binary value's text stands for: the driver's text form (Base64 of the compressed
// bytes, as --save-state writes it) when it is one, else the bytes themselves (the value's own
// form, as the host stores it). No text of the one form is also of the other: a stored form
// starts with its length, which the kinds' headers ("CORVA001", "QUIRE001", "FLR1") are not.
std::string binaryValue(std::string const& text) { return binaryBytes(text).value_or(text); }

bool binaryKind(ParamDef const& d) {
    boost::intrusive_ptr<fxx::CustomValueType> const kind = d.defaultValue.custom();
    return d.type == ParamDef::kType_Custom && kind && kind->isBinary();
}

// Parameters whose value the host keeps (those set with --set, values or data), but the watch
// folder: a preference of the package, not of the instance.
bool keepsValue(FxxPlug4::Driver const& driver, Param const& p) {
    Drive const drive = drivenBy(driver, p).drive;
    // The flag means a watch folder on paths alone (other kinds use the bit for their own).
    bool const path = p.def.type == ParamDef::kType_Path || p.def.type == ParamDef::kType_String;
    if (path && (p.def.flags & ParamDef::kFlag_PathWatchFolder)) return false;
    return drive == Drive::Value || drive == Drive::File || drive == Drive::BinaryData || drive == Drive::TextData;
}

// The host parameters that hold a parameter's value (a size keeps two numbers and its gang).
std::vector<std::uint32_t> hostIdsOf(EffectSession const& s, Param const& p) {
    std::vector<std::uint32_t> ids;
    fxx::headless::ParameterStore& store = s.instance->parameters();
    std::lock_guard lock(s.instance->stateMutex());
    for (std::int32_t i = 0; i < p.hostCount; ++i) {
        HostParameter const* h = store.find(std::uint32_t(p.hostId + i));
        if (h && h->kind != ParameterKind::PushButton && h->kind != ParameterKind::Group) ids.push_back(h->id);
    }
    return ids;
}

std::set<CMTime, fxx::headless::CMTimeLess> keyframeTimes(EffectSession const& s, Param const& p) {
    std::set<CMTime, fxx::headless::CMTimeLess> times;
    std::vector<std::uint32_t> const ids = hostIdsOf(s, p);
    std::lock_guard lock(s.instance->stateMutex());
    for (std::uint32_t id : ids)
        for (auto const& [t, v] : s.instance->parameters().find(id)->keyframes) times.insert(t);
    return times;
}

std::int64_t frameOfTime(fxx::headless::Timeline const& timeline, CMTime t) {
    double const rate = double(timeline.fpsNumerator) / double(timeline.fpsDenominator ? timeline.fpsDenominator : 1);
    return std::int64_t(std::llround(CMTimeGetSeconds(t) * rate));
}

// A parameter's value at a time in its text form.
std::string valueText(EffectSession const& s, Param const& p, CMTime time) {
    FxxPlug4::DriverParamContext ctx(s.driver, &s.instance->apiManager(), false, time);
    Value const v = ctx.getValueAtTime(true, p.id, fxx::kCurrentTime, time, nullptr);
    switch (p.def.type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: return shortestText(v.toDouble());
    case ParamDef::kType_Bool: return v.toBool() ? "true" : "false";
    case ParamDef::kType_Int: return std::to_string(v.toInt());
    case ParamDef::kType_Enum: {
        std::int32_t const i = v.toInt();
        return i >= 0 && std::size_t(i) < p.def.items.size() ? p.def.items[std::size_t(i)].str() : std::to_string(i);
    }
    case ParamDef::kType_Color: {
        fxx::Pixel const c = v.toPixel();
        return shortestText(c.r) + "," + shortestText(c.g) + "," + shortestText(c.b);
    }
    case ParamDef::kType_Point:
    case ParamDef::kType_Pair: {
        fxx::Point2D const q = v.toPoint();
        return shortestText(q.x) + "," + shortestText(q.y);
    }
    case ParamDef::kType_Custom: {
        boost::intrusive_ptr<fxx::CustomValueType> const object = v.custom();
        if (!object) return "";
        return object->isBinary() ? binaryText(textBytes(object->toString())) : textBytes(object->toString());
    }
    default: return v.toString().str();
    }
}

// One value read from its text and ready to write.
struct Prepared {
    Param const* param = nullptr;
    HostRow const* row = nullptr;
    std::optional<std::int64_t> frame;
    Value value;        // a parameter's
    std::string bytes;  // a layer row's
};

// Where a value comes from: a user's edit (--set, --pick), or a saved state, which holds what the
// host held: a data value that holds nothing (what an instance without a key or a tracker
// project saves), and a number beyond its limits where that is the parameter's own default.
enum class Road { Edit, State };

bool blank(std::string const& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string wipeRefusal(std::string const& id) {
    return id + ": the value is empty, which would wipe the data " + id +
           " holds: give its text, or @FILE with it (as --save-state writes it)";
}

// A number the host holds beyond the limits: the parameter's own default, which the host keeps as
// the declaration gives it.
bool isTheDefault(ParamDef const& d, Value const& v) {
    switch (d.type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: return v.toDouble() == d.defaultValue.toDouble();
    case ParamDef::kType_Int: return v.toInt() == d.defaultValue.toInt();
    case ParamDef::kType_Pair: {
        fxx::Point2D const a = v.toPoint(), b = d.defaultValue.toPoint();
        return a.x == b.x && a.y == b.y;
    }
    default: return false;
    }
}

std::optional<Prepared> prepareValue(EffectSession const& s, std::string const& id, std::optional<std::int64_t> frame,
                                     std::string const& text, Road road, std::string* error) {
    auto fail = [&](std::string const& why) -> std::optional<Prepared> {
        if (error) *error = why;
        return std::nullopt;
    };
    Prepared out;
    out.frame = frame;
    if (frame && *frame > kLatestKeyframe)
        return fail(id + "@" + std::to_string(*frame) + ": a keyframe that late (the latest is frame " +
                    std::to_string(kLatestKeyframe) + ")");
    if ((out.row = layerRow(id))) {
        if (frame) return fail(id + " holds one value for the whole clip: give it without @FRAME");
        if (road == Road::Edit && blank(text)) return fail(wipeRefusal(id));
        out.bytes = binaryValue(text);
        if (!out.bytes.empty()) {
            try {
                layerKind(*out.row)->createFromString(fxx::String::copy(out.bytes.data(), std::int32_t(out.bytes.size())));
            } catch (fxx::Exception const& e) {
                return fail(id + ": cannot read the value: " + e.what());
            }
        }
        return out;
    }
    out.param = s.driver->findParam(fxx::ID(id.c_str()));
    if (!out.param) return fail(s.id + " has no parameter " + quotedValue(id) + " (see fxservice --describe " + s.id + ")");
    ParamDef const& d = out.param->def;
    if (!keepsValue(*s.driver, *out.param)) {
        if (d.type == ParamDef::kType_Button) return fail(id + " is a button, which holds no value: press it with --press " + id);
        if (d.type == ParamDef::kType_Input) return fail(id + " is an image: bind it with --layer " + id + "=FILE");
        return fail("the parameter " + id + " holds no value the host keeps");
    }
    if (frame && (d.flags & ParamDef::kFlag_NotAnimatable))
        return fail(id + " is not animated: give it one value, without @FRAME");
    if (d.type == ParamDef::kType_Custom && road == Road::Edit && blank(text)) return fail(wipeRefusal(id));
    std::string const given = binaryKind(d) ? binaryValue(text) : text;
    std::optional<Value> value = parameterValue(s, id, given, error);
    if (!value && road == Road::State) {
        std::optional<Value> held = parameterValue(s, id, given, nullptr, false);
        if (held && isTheDefault(d, *held)) value = std::move(held);
    }
    if (!value) return std::nullopt;
    out.value = std::move(*value);
    return out;
}

// Writes a prepared value: a layer row as the host keeps it; a parameter through the driver's
// context, for the whole clip or as a keyframe among its others.
void writePrepared(EffectSession& s, Prepared const& v, bool report) {
    fxx::headless::EffectInstance& instance = *s.instance;
    if (v.row) {
        fxx::platform::Object const data = fxx::platform::Object::data(fxx::platform::Bytes(v.bytes.begin(), v.bytes.end()));
        if (report) {
            instance.changeParameter(std::uint32_t(v.row->hostId), data);
        } else {
            std::lock_guard lock(instance.stateMutex());
            instance.parameters().setConstant(std::uint32_t(v.row->hostId), data);
        }
        return;
    }
    std::vector<std::uint32_t> const ids = hostIdsOf(s, *v.param);
    fxx::headless::ParameterStore& store = instance.parameters();
    // The write lands on the value for the whole clip: the keyframes are set aside meanwhile.
    std::map<std::uint32_t, std::map<CMTime, fxx::headless::ParameterValue, fxx::headless::CMTimeLess>> aside;
    std::map<std::uint32_t, fxx::headless::ParameterValue> constants;
    CMTime time = kCMTimeZero;
    {
        std::lock_guard lock(instance.stateMutex());
        if (v.frame) time = timeOfTimelineFrame(instance.timeline(), *v.frame);
        for (std::uint32_t id : ids) {
            HostParameter* h = store.find(id);
            if (v.frame) aside[id] = std::move(h->keyframes);
            h->keyframes.clear();
            constants[id] = h->value;
        }
    }
    FxxPlug4::DriverParamContext ctx(s.driver, &instance.apiManager(), false, time);
    ctx.setReportChanges(report);
    ctx.setValue(v.param->id, v.value);
    if (!v.frame) return;
    std::lock_guard lock(instance.stateMutex());
    for (std::uint32_t id : ids) {
        HostParameter* h = store.find(id);
        fxx::headless::ParameterValue const written = h->value;
        h->value = constants[id];
        h->keyframes = std::move(aside[id]);
        h->keyframes[time] = written;
    }
}

}  // namespace

bool readWholeFile(std::string const& path, std::string const& what, std::string& text, std::string* error) {
    auto fail = [&](std::string const& why) {
        if (error) *error = why;
        return false;
    };
    std::string const named = what + " " + path;
    std::string const tooLarge = named + " is larger than any " + (what == "the state file" ? "state" : "value") + " (" +
                                 std::to_string(kMostStateBytes >> 20) + " MB)";
    text.clear();
    char piece[65536];
    if (path == "-") {
        while (text.size() <= kMostStateBytes && std::cin.read(piece, sizeof piece).gcount() > 0)
            text.append(piece, std::size_t(std::cin.gcount()));
        if (std::cin.bad()) return fail("cannot read " + named + " (standard input)");
        return text.size() <= kMostStateBytes || fail(tooLarge);
    }
    std::uint64_t size = 0;
    std::string failure;
    int const fd = fxx::System::openRegularFile(fxx::String(path.c_str()), &size, &failure);
    if (fd < 0) {
        // A file that cannot be opened in the words -i uses ("no such file", "no permission to read
        // it"); else the opener's line, which names the file and why ("cannot read P: not a regular
        // file (a named pipe)"): said of the value or state file.
        if (failure.rfind("cannot open ", 0) == 0)
            if (std::optional<std::string> const why = unreadable(path)) return fail("cannot open " + named + ": " + *why);
        std::size_t const at = failure.find(path);
        return fail(at == std::string::npos ? failure : failure.substr(0, at) + what + " " + failure.substr(at));
    }
    // A file's size is known before it is read; one that grows while it is read stops one piece
    // past the largest (what /proc reports as empty is read, so that too is bounded).
    if (size > kMostStateBytes) {
        ::close(fd);
        return fail(tooLarge);
    }
    for (;;) {
        ssize_t const n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int const reason = errno;
            ::close(fd);
            return fail("cannot read " + named + ": " + std::strerror(reason));
        }
        if (n == 0) break;
        text.append(piece, std::size_t(n));
        if (text.size() > kMostStateBytes) break;
    }
    ::close(fd);
    return text.size() <= kMostStateBytes || fail(tooLarge);
}

bool stateTargetAllowed(std::string const& path, std::string* error) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return true;  // nothing there yet (or a folder that cannot take it: said when written)
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = "--save-state " + path + " names " +
                     (S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a named pipe" : S_ISSOCK(st.st_mode) ? "a socket" : "a device") +
                     ", not a file: give a file's name";
        return false;
    }
    std::string text;
    std::uint64_t size = 0;
    int const fd = fxx::System::openRegularFile(fxx::String(path.c_str()), &size, nullptr);
    if (fd < 0) return true;  // unreadable: the write says why it fails
    char head[sizeof kStateMagic - 1];
    ssize_t const n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n <= 0 || std::string(head, std::size_t(n)) == kStateMagic) return true;
    if (error) *error = "--save-state " + path + " would replace a file that is not a state; give another name";
    return false;
}

CMTime timeOfTimelineFrame(fxx::headless::Timeline const& timeline, std::int64_t frame) {
    fxx::headless::Timeline zero = timeline;
    zero.effectStart = kCMTimeZero;
    return zero.frameTime(frame);
}

StateText captureState(EffectSession const& s) {
    StateText state;
    state.effect = s.id;
    {
        std::lock_guard lock(s.instance->stateMutex());
        for (HostRow const& row : layerRows()) {
            fxx::headless::ParameterValue const v = s.instance->parameters().valueAt(std::uint32_t(row.hostId), kCMTimeZero);
            auto const* data = std::get_if<fxx::platform::Object>(&v);
            std::string bytes;
            if (data && data->isData()) bytes.assign(data->dataValue().begin(), data->dataValue().end());
            state.lines.push_back({0, row.id, std::nullopt, binaryText(bytes)});
        }
    }
    for (fxx::ID const& id : s.driver->paramOrder) {
        Param const* p = s.driver->findParam(id);
        if (!p || !keepsValue(*s.driver, *p)) continue;
        auto const times = keyframeTimes(s, *p);
        if (times.empty()) {
            state.lines.push_back({0, id.str(), std::nullopt, valueText(s, *p, kCMTimeZero)});
            continue;
        }
        fxx::headless::Timeline timeline;
        {
            std::lock_guard lock(s.instance->stateMutex());
            timeline = s.instance->timeline();
        }
        for (CMTime const& t : times) state.lines.push_back({0, id.str(), frameOfTime(timeline, t), valueText(s, *p, t)});
    }
    return state;
}

bool saveState(EffectSession const& s, Analysed const& analysed, std::string const& path, std::string* error) {
    StateText state = captureState(s);
    state.analysed = analysed.frames;
    state.wrote = analysed.rows;
    std::string const text = writeStateText(state);
    // Written beside its place under a temporary name, then renamed: a failed write leaves what
    // was there, and a run ended from outside leaves no temporary (TemporaryFile).
    removeStaleTemporaries(path);
    TemporaryFile const held(path);
    if (held.error()) {
        if (error) *error = "cannot write the state file " + path + ": " + std::strerror(held.error());
        return false;
    }
    std::string const& temporary = held.name();
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool written = fd >= 0;
    int reason = fd >= 0 ? 0 : errno;
    for (std::size_t done = 0; written && done < text.size();) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = n < 0 ? errno : ENOSPC;
            written = false;
            break;
        }
        done += std::size_t(n);
    }
    if (fd >= 0 && ::close(fd) != 0 && written) {
        reason = errno;
        written = false;
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        reason = errno;
        written = false;
    }
    if (!written) {
        std::remove(temporary.c_str());
        if (error) *error = "cannot write the state file " + path + ": " + std::strerror(reason);
        return false;
    }
    return true;
}

bool loadState(EffectSession& s, std::string const& path, std::int64_t clipFrames, Analysed* analysed,
               std::string* error) {
    auto fail = [&](std::string const& why) {
        if (error) *error = (path == "-" ? std::string("the state on standard input") : path) + ": " + why;
        return false;
    };
    std::string text, why;
    if (!readWholeFile(path, "the state file", text, error)) return false;
    std::optional<StateText> state = readStateText(text, &why);
    if (!state) return fail(why);
    if (state->effect != s.id) return fail("line 1: a state of " + state->effect + ", not of " + s.id);
    // Every line is read before anything is written.
    std::vector<Prepared> values;
    std::map<std::string, int> constantAt, keyframedAt;
    std::set<std::pair<std::string, std::int64_t>> keyframes;
    for (StateLine const& line : state->lines) {
        std::string const at = "line " + std::to_string(line.line) + ": ";
        auto& seen = line.frame ? keyframedAt : constantAt;
        auto& other = line.frame ? constantAt : keyframedAt;
        if (other.count(line.id))
            return fail(at + line.id + " has both a value for the whole clip and keyframes (line " +
                        std::to_string(other[line.id]) + ")");
        if (!line.frame && seen.count(line.id))
            return fail(at + line.id + " is given twice (line " + std::to_string(seen[line.id]) + ")");
        if (line.frame && !keyframes.insert({line.id, *line.frame}).second)
            return fail(at + line.id + "@" + std::to_string(*line.frame) + " is given twice");
        seen.emplace(line.id, line.line);
        std::optional<Prepared> v = prepareValue(s, line.id, line.frame, line.text, Road::State, &why);
        if (!v) return fail(at + why);
        values.push_back(std::move(*v));
    }
    // As a saved project opens: each value written without telling the effect of it.
    std::set<Param const*> cleared;
    for (Prepared const& v : values) {
        if (v.param && v.frame && cleared.insert(v.param).second) {
            // Keyframes of the state replace the parameter's own.
            std::vector<std::uint32_t> const ids = hostIdsOf(s, *v.param);
            std::lock_guard lock(s.instance->stateMutex());
            for (std::uint32_t id : ids) s.instance->parameters().find(id)->keyframes.clear();
        }
        writePrepared(s, v, false);
    }
    if (analysed) *analysed = Analysed{state->analysed, state->wrote};
    std::string const named = path == "-" ? std::string("the state on standard input") : path;
    if (state->analysed && (state->analysed->first > 0 || state->analysed->second < clipFrames - 1))
        reportLine("fxservice: warning: the analysis in " + named + " covers frames " +
                   std::to_string(state->analysed->first) + "-" + std::to_string(state->analysed->second) +
                   "; the clip's other frames render as without it");
    // A row a press wrote (a key, tracks) that the state lacks keeps the fresh instance's value:
    // an edit that dropped it undoes the analysis.
    std::vector<std::string> missing;
    for (std::string const& id : state->wrote)
        if (!constantAt.count(id) && !keyframedAt.count(id)) missing.push_back(id);
    if (!missing.empty()) {
        std::string rows;
        for (std::string const& id : missing) rows += (rows.empty() ? "" : ", ") + id;
        reportLine("fxservice: warning: " + named + " has no line for " + rows + ", which " +
                   (missing.size() == 1 ? "a press" : "presses") + " wrote when it was saved: " +
                   (missing.size() == 1 ? "it keeps its" : "they keep their") + " default, as before the press");
    }
    return true;
}

bool setValueText(EffectSession& s, std::string const& id, std::optional<std::int64_t> frame, std::string const& text,
                  bool report, std::string* error) {
    std::optional<Prepared> v = prepareValue(s, id, frame, text, Road::Edit, error);
    if (!v) return false;
    writePrepared(s, *v, report);
    return true;
}

}  // namespace fxservice
