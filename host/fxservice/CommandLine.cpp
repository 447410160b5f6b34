#include "host/fxservice/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "framework/Operator.h"
#include "framework/OperatorManager.h"
#include "core/String.h"
#include "core/System.h"
#include "host/FilterSet.h"
#include "host/ParamIdGenerator.h"
#include "host/ParamIdTable.h"
#include "host/ServiceEntry.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/RenderCommand.h"
#include "platform/headless/HeadlessHost.h"

namespace fxservice {

namespace {

int g_status = 0;

int fail(std::string const& message) {
    std::cerr << "fxservice: " << message << "\n";
    return 1;
}

// The effect table by category, in table order.
int listEffects() {
    FilterSet const* set = FilterSet::instance();
    if (!set) return fail("no effect table");
    std::vector<std::string> categories;
    std::map<std::string, std::vector<FilterSet::Filter const*>> byCategory;
    for (std::int32_t i = 0; i < set->count; ++i) {
        FilterSet::Filter const& f = set->filters[i];
        std::string category = f.category.str();
        if (!byCategory.count(category)) categories.push_back(category);
        byCategory[category].push_back(&f);
    }
    fxx::OperatorManager const& registry = fxx::OperatorManager::get();
    for (std::string const& category : categories) {
        std::cout << category << " (" << byCategory[category].size() << ")\n";
        for (FilterSet::Filter const* f : byCategory[category]) {
            std::string id = f->id.str();
            std::cout << "  " << id << std::string(id.size() < 36 ? 36 - id.size() : 1, ' ') << f->displayName.str();
            if (registry.lookupId(f->id).empty()) std::cout << "  (not built)";
            std::cout << "\n";
        }
    }
    return 0;
}

// The declarations of every effect whose operator is registered and, when named, of the hosted
// groups the driver attaches (their rows are made only once their declarations are final).
std::map<fxx::ID, fxx::OwnerDeclarations> effectDeclarations(std::vector<std::string> const& hostedOwners) {
    std::map<fxx::ID, fxx::OwnerDeclarations> declarations;
    FilterSet const* set = FilterSet::instance();
    if (!set) return declarations;
    for (std::int32_t i = 0; i < set->count; ++i) {
        FilterSet::Filter const& effect = set->filters[i];
        if (fxx::OperatorManager::get().lookupId(effect.id).empty()) continue;
        for (auto const& [owner, decls] : fxx::collectEffectDeclarations(*set, effect)) {
            bool const hosted = owner != effect.id;
            if (hosted && std::find(hostedOwners.begin(), hostedOwners.end(), owner.str()) == hostedOwners.end())
                continue;
            fxx::mergeDeclarations(declarations[owner], decls);
        }
    }
    return declarations;
}

// Adds the rows registered operators call for to the table file (or, checking, reports them).
int updateParamIds(std::string const& path, bool check, std::vector<std::string> const& hostedOwners) {
    fxx::StringBuffer bytes = fxx::System::readFile(fxx::String(path));
    if (bytes.size() == 0) return fail("cannot read " + path);
    std::vector<std::string> errors;
    fxx::ParamIdTable table =
        fxx::ParamIdTable::parse(std::string_view(reinterpret_cast<char const*>(bytes.ptr()), bytes.size()), &errors);
    if (!errors.empty()) return fail(path + ": " + errors.front());
    fxx::ParamIdReport report = fxx::generateParamIds(table, effectDeclarations(hostedOwners));
    for (std::string const& w : report.warnings) std::cerr << "warning: " << w << "\n";
    for (std::string const& e : report.errors) std::cerr << "error: " << e << "\n";
    for (std::string const& a : report.added) std::cout << (check ? "missing: " : "added: ") << a << "\n";
    if (!report.errors.empty()) return 1;
    if (check) return report.changed() ? fail(path + " lacks rows; run scripts/gen-param-ids") : 0;
    if (report.changed()) {
        std::string text = table.write();
        if (!fxx::System::writeFile(fxx::String(path), fxx::StringBuffer(text.data(), text.size())))
            return fail("cannot write " + path);
    }
    return 0;
}

int run(fxx::headless::Host& host, std::vector<std::string> arguments) {
    CLI::App app{"fxservice: the plug-in service of the package's video effects. On this system the host\n"
                 "application is played by a headless host driven from this command line.\n\n"
                 "  fxservice --list\n"
                 "  fxservice --describe multiBlur\n"
                 "  fxservice --render multiBlur -i in.png -o out.png --set blur.amount=40\n"
                 "  fxservice --render multiBlur -o frame_%04d.png --frames 0-23 --engine opencl\n"};
    app.name("fxservice");
    bool list = false;
    std::string describe, update, check;
    std::vector<std::string> owners;
    RenderOptions render;
    app.add_flag("--list", list, "List the effects by category");
    app.add_option("--describe", describe, "List an effect's parameters: identifier, kind, default, range, host id")
        ->type_name("EFFECT");
    app.add_option("--render", render.effect, "Render an effect on the input images (the built-in test card without -i)")
        ->type_name("EFFECT");
    app.add_option("-i,--input", render.inputs, "Input image (PNG, JPEG, TIFF, EXR); several: one per frame")
        ->type_name("FILE");
    app.add_option("-o,--output", render.output,
                   "Output image, format by extension (.png, .jpg); for several frames a %04d pattern or "
                   "numbered files")
        ->type_name("FILE");
    app.add_option("--set", render.assignments, "Set a parameter by its identifier (repeatable)")->type_name("ID=VALUE");
    auto* time = app.add_option("--time", render.seconds, "Render the frame at this time")->type_name("SECONDS");
    auto* frame = app.add_option("--frame", render.frame, "Render this frame (default 0)")->type_name("N");
    auto* frames = app.add_option("--frames", render.frames, "Render this range of frames")->type_name("FIRST-LAST");
    time->excludes(frame)->excludes(frames);
    frame->excludes(frames);
    app.add_option("--rate", render.rate, "Frame rate (default 25)")->type_name("N[/D]");
    app.add_option("--engine", render.engine, "Render on the CPU or with OpenCL (default: the service's choice)")
        ->type_name("cpu|opencl");
    app.add_option("--tile", render.tile, "Have the host render in tiles of this size (default: the whole frame)")
        ->type_name("N|WxH");
    app.add_option("--owner", owners,
                   "Also number a hosted group (maskAndTrackHosted, pulsewindHosted, compareModeHosted)");
    app.add_option("--update-param-ids", update,
                   "Add the parameter identifier rows that registered operators call for to the table file");
    app.add_option("--check-param-ids", check, "Fail when the table file lacks rows for registered operators");
    std::vector<char const*> argv;
    for (std::string const& a : arguments) argv.push_back(a.c_str());
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (CLI::ParseError const& e) {
        if (e.get_exit_code() == 0) {
            std::cout << app.help();
            return 0;
        }
        return fail(e.what());
    }
    if (list) return listEffects();
    if (!update.empty()) return updateParamIds(update, false, owners);
    if (!check.empty()) return updateParamIds(check, true, owners);
    if (!describe.empty()) {
        std::string why;
        std::optional<EffectSession> session = openEffect(host, describe, &why);
        if (!session) return fail(why);
        describeParameters(*session, std::cout);
        return 0;
    }
    if (!render.effect.empty()) return fxservice::render(host, render);
    if (!render.inputs.empty() || !render.output.empty() || !render.assignments.empty())
        return fail("nothing to render: name the effect with --render EFFECT");
    std::cout << app.help();
    return 0;
}

}  // namespace

void installCommandLine() {
    fxx::headless::Host::installServiceLoop(
        [](fxx::headless::Host& host) { g_status = run(host, FxRuntime::processArguments()); });
}

int exitStatus() { return g_status; }

}  // namespace fxservice
