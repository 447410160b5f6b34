#pragma once
// Effects through the headless host for the command line: an instance with its parameters
// declared, the words its parameters are shown with, and parameters set from "ID=VALUE" texts.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/Value.h"
#include "host/fxservice/ValueText.h"
#include "outside/headless/HeadlessHost.h"

class SLX_FxxEffect;
namespace FxxPlug4 {
class Driver;
}
namespace fxx {
class ParamDef;
}

namespace fxservice {

struct EffectSession {
    std::string id;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
    FxxPlug4::Driver* driver = nullptr;
};

// An instance of the effect with its parameters declared, or nothing with the reason.
std::optional<EffectSession> openEffect(fxx::headless::Host& host, std::string const& effectId, std::string* error);

// Makes the service render on the CPU from now on, as with its "engine" preference set to "CPU":
// the OpenCL device is never started (its start alone outlasts many small renders). Takes effect
// once an effect has been opened (the service's context exists).
void renderOnTheCpu();

// Makes the service render with OpenCL from now on, also where its own choice passes the OpenCL
// device over (a CPU device, on which the CPU engine is faster): what "--engine opencl" asks for.
// Renders stay on the CPU when OpenCL does not start or was never to be started.
void renderWithOpenCL();

// kindName, valueText and rangeText: host/fxservice/ValueText.h.

// The host identifier of the image parameter (an image input the host supplies) named `id`; false
// with a message naming the identifier when the effect has no such parameter or it is no image.
bool imageParameter(EffectSession const& session, std::string const& id, std::uint32_t& hostId, std::string* error);

// The value a text gives the parameter `id`, read as setParameter reads it; nothing with the same
// message otherwise. `keepLimits` false also takes numbers beyond the parameter's limits (a saved
// value the host held).
std::optional<fxx::Value> parameterValue(EffectSession const& session, std::string const& id, std::string const& text,
                                         std::string* error, bool keepLimits = true);

// Sets the parameter an "ID=VALUE" text names, the value read by the parameter's kind (numbers
// within the parameter's limits, a choice by item or index, a colour as "r,g,b" or "#rrggbb", a
// point or a size as "x,y"). False with a message naming the identifier or the value otherwise.
bool setParameter(EffectSession& session, std::string const& assignment, std::string* error);

// Chooses the output rendered (the host's View menu) by the output's identifier or label; false
// with a message naming the effect's outputs when it has no such output.
bool chooseView(EffectSession& session, std::string const& output, std::string* error);

}  // namespace fxservice
