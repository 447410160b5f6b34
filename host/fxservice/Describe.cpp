#include "host/fxservice/Describe.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/ParamDef.h"
#include "core/Value.h"
#include "host/Driver.h"
#include "host/DriverParamContext.h"
#include "host/FilterSet.h"
#include "host/fxservice/Driven.h"
#include "host/fxservice/EffectStatus.h"
#include "host/fxservice/EffectSummaries.h"
#include "outside/headless/HostAPIs.h"

namespace fxservice {

namespace {

using fxx::ParamDef;
using Driver = FxxPlug4::Driver;

// Who a host identifier belongs to: the effect, or one of the groups the host layer adds.
enum class Owner { Effect, MaskAndTrack, Pulsewind, CompareMode };

Owner ownerOf(std::int32_t hostId) {
    // A tracker launch button's project sits kQuireDataOffset above the button.
    if (hostId >= Driver::kQuireDataOffset) hostId -= Driver::kQuireDataOffset;
    if (hostId >= Driver::kCompareModeBase) return Owner::CompareMode;
    if (hostId >= Driver::kPulsewindBase) return Owner::Pulsewind;
    if (hostId >= Driver::kMaskAndTrackBase) return Owner::MaskAndTrack;
    return Owner::Effect;
}

char const* ownerTitle(Owner owner) {
    switch (owner) {
    case Owner::MaskAndTrack: return "mask and track";
    case Owner::Pulsewind: return "Pulsewind";
    case Owner::CompareMode: return "compare view";
    default: return "";
    }
}

struct Row {
    std::string group;  // the host's groups around the row, outermost first, joined by " / "
    std::string id, kind, defaultText, range, meaning, driven, hostId;
    bool hidden = false;
    bool menu = false;  // range holds a menu's items joined by '|'
};

struct Note {
    std::string subject, parameter, text;
};

std::string kindMeaningOf(ParamDef const& d);

// What a value of the parameter stands for, in a few words: the hint the parameter declares first,
// then what its kind says.
std::string meaningOf(ParamDef const& d) {
    std::string const kind = kindMeaningOf(d);
    std::string const hint = d.hint.str();
    if (hint.empty()) return kind;
    // A button's kind words are its label, which its hint says better.
    return kind.empty() || d.type == ParamDef::kType_Button ? hint : hint + "; " + kind;
}

std::string kindMeaningOf(ParamDef const& d) {
    switch (d.type) {
    case ParamDef::kType_Angle: return "degrees";
    case ParamDef::kType_Float:
        return (d.flags & ParamDef::kFlag_Percent) ? "a fraction (the host shows it as a percentage)" : "";
    case ParamDef::kType_Color: return "r,g,b floats, or #rrggbb";
    case ParamDef::kType_Point: return "x,y frame-relative: 0,0 the centre, y down, +-0.5 the edges";
    case ParamDef::kType_Pair:
        if (d.flags & ParamDef::kFlag_GangedSize) return "width,height (one number: both)";
        return "x,y (one number: both)";
    case ParamDef::kType_String: return "text";
    case ParamDef::kType_Path: {
        std::string const extensions = d.pathExtensions().str();
        if (d.flags & ParamDef::kFlag_PathWatchFolder) return "a folder";
        std::string const kind = (d.flags & ParamDef::kFlag_PathAudio)   ? "an audio file"
                                 : (d.flags & ParamDef::kFlag_PathImage) ? "an image file"
                                                                         : "a file";
        return extensions.empty() ? kind : kind + " (" + extensions + ")";
    }
    case ParamDef::kType_Custom: {
        boost::intrusive_ptr<fxx::CustomValueType> const value = d.defaultValue.custom();
        std::string const type = value ? value->type().str() : "";
        if (type == "curves") return "tone curves a (all), r, g, b";
        if (type == "flare") return "the flare's elements (\"FLR1\")";
        if (type == "corvalefixcoef") return "the key (\"CORVA001\"), made by Analyze";
        if (type == "corvalesampledata") return "the colours sampled on the viewer";
        if (type == "quireprojectdata") return "a planar tracker project (\"QUIRE001\")";
        return type;
    }
    case ParamDef::kType_Input: return "an image: a layer";
    case ParamDef::kType_Button: return d.label.str();
    default: return "";
    }
}

// The groups of the host around a host parameter, outermost first; the host's top group (the
// unnamed one of every effect parameter) is left out.
std::string groupOf(fxx::headless::ParameterStore const& store, std::int32_t hostId) {
    std::vector<std::string> names;
    fxx::headless::HostParameter const* p = store.find(std::uint32_t(hostId));
    for (std::uint32_t g = p ? p->group : 0; g != 0;) {
        fxx::headless::HostParameter const* group = store.find(g);
        if (!group || group->name.empty()) break;
        names.push_back(group->name);
        g = group->group;
    }
    std::string path;
    for (auto n = names.rbegin(); n != names.rend(); ++n) path += (path.empty() ? "" : " / ") + *n;
    return path;
}

// The default as the instance holds it, which is what it renders with and what --set compares a
// value with: a colour's declared default reaches the host encoded (ParamInitContext), so the
// declaration's own numbers would set another colour.
fxx::Value heldDefault(EffectSession const& session, Driver::Param const& p) {
    // Texts, paths, data, buttons and images as declared: what the host holds for them is no
    // value --set reads back.
    std::int32_t const t = p.def.type;
    if (t == ParamDef::kType_String || t == ParamDef::kType_Path || t == ParamDef::kType_Custom ||
        t == ParamDef::kType_Button || t == ParamDef::kType_Input)
        return p.def.defaultValue;
    FxxPlug4::DriverParamContext const live(session.driver, &session.instance->apiManager(), false, kCMTimeZero);
    return live.getValue(p.id, fxx::kCurrentTime);
}

Row rowOf(EffectSession const& session, Driver::Param const& p) {
    Row r;
    r.group = groupOf(session.instance->parameters(), p.hostId);
    r.id = p.id.str();
    r.kind = kindName(p.def.type);
    r.defaultText = valueText(p.def, heldDefault(session, p));
    r.range = rangeText(p.def);
    r.menu = p.def.type == ParamDef::kType_Enum;
    r.meaning = meaningOf(p.def);
    r.driven = drivenBy(*session.driver, p).text;
    r.hostId = std::to_string(p.hostId);
    r.hidden = p.def.flags & ParamDef::kFlag_Hidden;
    return r;
}

// The host's creation order of a parameter (its place as the host shows it).
int placeOf(EffectSession const& session, Driver::Param const& p) {
    fxx::headless::HostParameter const* h = session.instance->parameters().find(std::uint32_t(p.hostId));
    return h ? h->order : 1 << 30;
}

// ---- the text form ----

std::vector<std::string> wrap(std::string const& text, std::size_t width, bool menu) {
    std::vector<std::string> lines;
    std::string rest = text;
    while (rest.size() > width) {
        // Break after the last '|' (a menu) or at the last blank that leaves the line within the
        // width; a word longer than the width is cut.
        std::size_t cut = std::string::npos;
        if (menu) {
            std::size_t const bar = rest.rfind('|', width - 1);
            if (bar != std::string::npos) cut = bar + 1;
        } else {
            std::size_t const blank = rest.rfind(' ', width);
            if (blank != std::string::npos && blank > 0) cut = blank;
        }
        if (cut == std::string::npos || cut == 0) cut = width;
        lines.push_back(rest.substr(0, cut));
        rest = rest.substr(cut);
        if (!menu && !rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    lines.push_back(rest);
    return lines;
}

constexpr int kColumns = 6;  // before the host identifier, which is last and never wrapped
char const* const kHeader[kColumns + 1] = {"identifier", "kind", "default", "range", "unit or meaning", "driven", "host id"};
// The widest a column grows before its cells wrap; identifiers, which people copy, never wrap.
std::size_t const kMaxWidth[kColumns] = {std::string::npos, 8, 16, 26, 26, 26};

constexpr std::size_t kNoteWidth = 96;

// How a keyframe's frame counts, the same for every effect.
constexpr char kKeyframes[] =
    "--set ID@N=VALUE keys a row at timeline frame N, which counts from 0 at the clip's first frame "
    "whatever its file's number (a sequence numbered 1001 to 1030 keys @0 to @29); between keys the "
    "host interpolates";

std::string const* cell(Row const& r, int c) {
    std::string const* cells[kColumns] = {&r.id, &r.kind, &r.defaultText, &r.range, &r.meaning, &r.driven};
    return cells[c];
}

void writeText(std::vector<Row> const& rows, std::vector<Note> const& notes, std::ostream& out) {
    // A row inside a group is indented under the group's heading.
    auto indent = [](Row const& r) { return std::size_t(r.group.empty() ? 2 : 4); };
    std::size_t width[kColumns];
    for (int c = 0; c < kColumns; ++c) {
        width[c] = std::string(kHeader[c]).size() + (c == 0 ? 2 : 0);
        for (Row const& r : rows) width[c] = std::max(width[c], cell(r, c)->size() + (c == 0 ? indent(r) : 0));
        width[c] = std::min(width[c], kMaxWidth[c]);
    }
    auto line = [&](std::vector<std::string> const& cells, std::string const& last) {
        std::string text;
        for (int c = 0; c < kColumns; ++c) {
            text += cells[std::size_t(c)];
            text += std::string(width[c] + 2 - std::min(width[c] + 2, cells[std::size_t(c)].size()), ' ');
        }
        text += last;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out << text << "\n";
    };
    std::vector<std::string> header{"  " + std::string(kHeader[0])};
    for (int c = 1; c < kColumns; ++c) header.push_back(kHeader[c]);
    line(header, kHeader[kColumns]);
    std::string group = "\1";
    for (Row const& r : rows) {
        if (r.group != group) {
            group = r.group;
            if (!group.empty()) out << "  " << group << "\n";
        }
        std::vector<std::vector<std::string>> wrapped(kColumns);
        std::size_t height = 1;
        for (int c = 0; c < kColumns; ++c) {
            std::size_t const room = width[c] - (c == 0 ? indent(r) : 0);
            wrapped[std::size_t(c)] = wrap(*cell(r, c), room, c == 3 && r.menu);
            height = std::max(height, wrapped[std::size_t(c)].size());
        }
        for (std::size_t l = 0; l < height; ++l) {
            std::vector<std::string> cells;
            for (int c = 0; c < kColumns; ++c) {
                std::vector<std::string> const& w = wrapped[std::size_t(c)];
                std::string const text = l < w.size() ? w[l] : "";
                cells.push_back(c == 0 ? std::string(indent(r), ' ') + text : text);
            }
            line(cells, l == 0 ? r.hostId + (r.hidden ? " (hidden)" : "") : "");
        }
    }
    for (Note const& n : notes) {
        std::string text;
        if (n.subject == "gap") {
            std::string items = n.text;
            for (std::size_t bar; (bar = items.find('|')) != std::string::npos;) items.replace(bar, 1, ", ");
            text = "partial: " + n.parameter + " does not render " + items + " yet";
        } else if (n.subject == "shared") {
            text = n.text;
        } else {
            text = n.subject + ": " + n.text;
        }
        std::vector<std::string> const lines = wrap(text, kNoteWidth, false);
        for (std::size_t l = 0; l < lines.size(); ++l) out << (l ? "    " : "  ") << lines[l] << "\n";
    }
}

// ---- the tab-separated form ----

std::string field(std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

void writeTsv(std::string const& what, std::vector<Row> const& rows, std::vector<Note> const& notes, std::ostream& out) {
    for (int c = 0; c <= kColumns; ++c) out << kHeader[c] << '\t';
    out << "group\tflags\n";
    if (!what.empty()) out << "#note\twhat\t" << field(what) << "\n";
    for (Row const& r : rows) {
        for (int c = 0; c < kColumns; ++c) out << field(*cell(r, c)) << '\t';
        out << r.hostId << '\t' << field(r.group) << '\t' << (r.hidden ? "hidden" : "") << "\n";
    }
    for (Note const& n : notes) {
        out << "#note\t" << n.subject;
        if (n.subject == "gap") out << '\t' << field(n.parameter);
        out << '\t' << field(n.text) << "\n";
    }
}

}  // namespace

void describeEffect(EffectSession const& session, DescribeOptions const& options, std::ostream& out) {
    Driver const& driver = *session.driver;
    std::vector<Driver::Param const*> params;
    for (fxx::ID const& id : driver.paramOrder)
        if (Driver::Param const* p = driver.findParam(id)) params.push_back(p);
    // As the host shows them: the host's creation order.
    std::stable_sort(params.begin(), params.end(), [&](Driver::Param const* a, Driver::Param const* b) {
        return placeOf(session, *a) < placeOf(session, *b);
    });

    std::vector<Row> rows;
    for (Driver::Param const* p : params)
        if (ownerOf(p->hostId) == Owner::Effect) rows.push_back(rowOf(session, *p));
    if (hasOverlay(driver)) {
        Row r;
        r.id = kOverlayRow;
        r.kind = "overlay";
        r.meaning = "the on-screen control; points frame-relative, 0,0 the centre, y down";
        r.driven = drivenByOverlay().text;
        rows.push_back(r);
    }
    for (HostRow const& h : layerRows()) {
        if (!options.all) continue;  // the host's, as the shared groups below
        Row r;
        r.group = "Layer (planar tracker data of every instance)";
        r.id = h.id;
        r.kind = "data";
        r.meaning = h.meaning;
        r.driven = drivenBy(h).text;
        r.hostId = std::to_string(h.hostId);
        r.hidden = true;
        rows.push_back(r);
    }
    std::map<std::string, int> shared;  // the hosted groups left out, by prefix, with their rows
    for (Owner owner : {Owner::MaskAndTrack, Owner::Pulsewind, Owner::CompareMode})
        for (Driver::Param const* p : params) {
            if (ownerOf(p->hostId) != owner) continue;
            if (!options.all) {
                ++shared[p->id.base().str() + " " + ownerTitle(owner)];
                continue;
            }
            Row r = rowOf(session, *p);
            r.group = std::string("Shared, ") + ownerTitle(owner) + (r.group.empty() ? "" : ": " + r.group);
            rows.push_back(r);
        }

    std::vector<Note> notes;
    if (Unfinished const* unfinished = unfinishedEffect(session.id))
        notes.push_back({unfinished->rendersNothing ? "not built" : "partial", "", unfinished->missing});
    for (EffectNote const* note : effectNotes(session.id)) notes.push_back({note->subject, "", note->text});
    if (EngineBound const* bound = engineBound(session.id))
        notes.push_back({"engines", "",
                         "within 2 code values and 0.002 in float but on " + std::to_string(bound->pixelsInTenThousand) +
                             " pixels in 10000: " + bound->why});
    for (MenuGap const& gap : menuGaps(session.id)) {
        std::string items;
        for (std::string const& item : gap.items) items += (items.empty() ? "" : "|") + item;
        notes.push_back({"gap", gap.parameter, items});
    }
    if (!shared.empty()) {
        std::string groups;
        for (auto const& [name, count] : shared)
            groups += (groups.empty() ? "" : ", ") + name + " (" + std::to_string(count) + " rows)";
        notes.push_back({"shared", "",
                         "not listed: the groups the host adds to effects, " + groups +
                             ", and the layer's two planar tracker data rows; --all lists them"});
    }
    notes.push_back({"keyframes", "", kKeyframes});

    char const* const summary = effectSummary(session.id);
    std::string const what = summary ? summary : "";
    if (options.tsv) return writeTsv(what, rows, notes, out);
    FilterSet::Filter const* f = driver.filter;
    out << session.id << ": " << f->displayName.str() << " (" << f->category.str() << ")\n";
    for (std::string const& line : wrap(what, kNoteWidth, false))
        if (!line.empty()) out << "  " << line << "\n";
    writeText(rows, notes, out);
}

}  // namespace fxservice
