/*
 * Opens an effect on the headless host and turns command-line words into engine, parameter and
 * view settings for it. openEffect must come first: the functions taking a session use its driver
 * and instance without a null test, and the two engine switches do nothing until a PluginContext
 * exists. A parameter text goes from setParameter through parameterValue to parseValue, and the
 * parsed value reaches the driver through a parameter context. The engine choice lives in the
 * shared PluginContext, not in the session, and is changed under that context's engineLock.
 */
#include "host/fxservice/Effects.h"
#include "host/fxservice/ValueText.h"
#include "host/fxservice/Quoted.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <vector>

#include "core/Exception.h"
#include "core/ParamDef.h"
#include "framework/OperatorManager.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/FilterSet.h"
#include "host/PluginContext.h"
#include "outside/headless/HostAPIs.h"

namespace fxservice {

using fxx::ParamDef;
using fxx::Value;


std::optional<EffectSession> openEffect(fxx::headless::Host& host, std::string const& effectId, std::string* error) {
    FilterSet const* set = FilterSet::instance();
    if (!set || !set->filter(fxx::ID(effectId.c_str()))) {
        if (error) *error = "unknown effect " + quotedValue(effectId) + " (see fxservice --list)";
        return std::nullopt;
    }
    if (fxx::OperatorManager::get().isStandIn(fxx::ID(effectId.c_str()))) {
        if (error) *error = "the effect " + quotedValue(effectId) + " is not built into this service (only a stand-in for the effects using it)";
        return std::nullopt;
    }
    EffectSession s;
    s.id = effectId;
    s.instance = host.createInstance("SLX_" + effectId);
    if (!s.instance->valid()) {
        if (error) *error = "the effect " + quotedValue(effectId) + " is not built into this service";
        return std::nullopt;
    }
    // The cast gives null for an object of another class, and the || then skips addParameters. The
    // driver is fetched after the parameters have been declared.
    s.effect = dynamic_cast<SLX_FxxEffect*>(s.instance->object().get());
    FxError failure;
    if (!s.effect || !s.instance->addParameters(&failure)) {
        if (error) *error = "the effect " + quotedValue(effectId) + " declared no parameters: " + failure.localizedDescription;
        return std::nullopt;
    }
    // effect and driver are plain pointers reached through the instance, so they may be used only
    // while session.instance lives. Moving the session moves just the unique_ptr, not the
    // instance, so both pointers stay good.
    s.driver = s.effect->driver();
    return s;
}

void renderOnTheCpu() {
    PluginContext* context = PluginContext::instance();
    if (!context) return;
    fxx::Mutex::ScopedLock lock(context->engineLock);
    // The engine kind changes only while the OpenCL start is still pending; clearing the mark
    // belongs to the same locked step. Once nothing is pending, the call leaves the engine as it
    // is.
    if (context->oclPending.load()) {
        context->engineKind = PluginContext::kEngineCPU;
        context->oclPending = false;
    }
}

void renderWithOpenCL() {
    PluginContext* context = PluginContext::instance();
    if (!context) return;
    fxx::Mutex::ScopedLock lock(context->engineLock);
    // Asks for OpenCL only if it can still start or already has an engine. After renderOnTheCpu
    // has cleared the pending mark and no engine exists, this changes nothing.
    if (context->oclPending.load() || context->oclEngine) context->engineKind = PluginContext::kEngineOpenCL;
}

// hostId is written only on success; on false it keeps the caller's value.
bool imageParameter(EffectSession const& session, std::string const& id, std::uint32_t& hostId, std::string* error) {
    FxxPlug4::Driver::Param const* p = session.driver->findParam(fxx::ID(id.c_str()));
    if (!p) {
        if (error)
            *error = session.id + " has no image parameter " + quotedValue(id) + " (see fxservice --describe " + session.id + ")";
        return false;
    }
    if (p->def.type != ParamDef::kType_Input) {
        if (error)
            *error = "the parameter " + id + " (" + kindName(p->def.type) + ") is no image: --layer binds image parameters";
        return false;
    }
    hostId = std::uint32_t(p->hostId);
    return true;
}

std::optional<Value> parameterValue(EffectSession const& session, std::string const& id, std::string const& text,
                                    std::string* error, bool keepLimits) {
    FxxPlug4::Driver::Param const* p = session.driver->findParam(fxx::ID(id.c_str()));
    if (!p) {
        if (error)
            *error = session.id + " has no parameter " + quotedValue(id) + " (see fxservice --describe " + session.id + ")";
        return std::nullopt;
    }
    std::string expected;
    std::optional<Value> value = parseValue(p->def, text, expected, keepLimits);
    if (!value && error) {
        // parseValue reports through `expected`: empty means this kind takes no text here, for a
        // custom parameter it holds the reason the reading failed, and otherwise it describes the
        // accepted form.
        if (expected.empty()) *error = "the parameter " + id + " (" + kindName(p->def.type) + ") cannot be set here";
        else if (p->def.type == ParamDef::kType_Custom) *error = id + ": cannot read the value: " + expected;
        else *error = quotedValue(text) + " is not a value of " + id + ": expected " + expected;
    }
    return value;
}

bool setParameter(EffectSession& session, std::string const& assignment, std::string* error) {
    // Splits at the first '=', so the value may hold more of them: "title=a=b" gives title the
    // text "a=b". "=5" is refused for its empty identifier, while "title=" passes an empty text on
    // to parseValue.
    std::size_t const eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
        if (error) *error = "--set expects ID=VALUE, not " + quotedValue(assignment);
        return false;
    }
    std::string const id = assignment.substr(0, eq);
    std::optional<Value> value = parameterValue(session, id, assignment.substr(eq + 1), error);
    if (!value) return false;
    // The value is written at time zero. parameterValue has already shown that the identifier
    // exists and, with keepLimits left at true, has read numbers within the limits.
    FxxPlug4::DriverParamContext ctx(session.driver, &session.instance->apiManager(), false, kCMTimeZero);
    ctx.setValue(fxx::ID(id.c_str()), *value);
    return true;
}

bool chooseView(EffectSession& session, std::string const& output, std::string* error) {
    std::vector<FxxPlug4::Driver::Output const*> outputs(session.driver->outputs.size());
    // Puts the outputs into declaration order by their index. The indexes must run from 0 to size
    // - 1 without repeats, since a gap would leave a null pointer for the loop below to follow.
    for (auto const& [id, o] : session.driver->outputs) outputs[std::size_t(o.index)] = &o;
    std::string names;
    for (FxxPlug4::Driver::Output const* o : outputs) {
        // The first match in declaration order wins, so an earlier output's label comes before a
        // later output's equal identifier.
        if (o->id.str() == output || o->def.label.str() == output) {
            // The View menu's entries are the outputs in declaration order (host identifier 99).
            session.instance->parameters().setConstant(99, std::int32_t(o->index));
            return true;
        }
        names += (names.empty() ? "" : ", ") + o->id.str();
    }
    if (error) *error = session.id + " has no output " + quotedValue(output) + " (its outputs: " + names + ")";
    return false;
}

}  // namespace fxservice
