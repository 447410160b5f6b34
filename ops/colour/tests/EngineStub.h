#pragma once
// For the operators that drive a "colorEngine" child: when the process has no colour engine, a
// stand-in registered under its identifier records what it is asked (the output and every
// parameter value it is given) and passes its input through. Tests of what the parent forwards run
// on the stand-in; tests of the graded pixels need the real engine and are skipped without it.
#include <map>
#include <string>

#include "framework/OperatorManager.h"
#include "framework/Operator.h"
#include "framework/OpAdapter.h"

namespace fxx::test {

struct EngineCall {
    std::string output;
    std::map<std::string, Value> values;
};

inline EngineCall& lastEngineCall() {
    static EngineCall call;
    return call;
}

class EngineStub : public Operator {
public:
    static Operator* create() { return new EngineStub; }
    // Parameters it reports, under the engine's identifiers.
    static std::vector<std::string> const& watched() {
        static std::vector<std::string> const ids = [] {
            std::vector<std::string> v;
            for (char const* g : {"master", "shadows", "midtones", "highlights"})
                for (char const* p : {"hue", "saturation", "brightness", "contrast", "gamma", "pos", "range", "redBias",
                                      "greenBias", "blueBias", "temperature", "redGain"})
                    v.push_back(std::string(g) + "." + p);
            return v;
        }();
        return ids;
    }
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("input"), out);
        return Operator::prepare(output, in, out);
    }
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        EngineCall& call = lastEngineCall();
        call.output = output.c_str();
        call.values.clear();
        for (std::string const& id : watched()) {
            Value v = in.getParam(ID(id.c_str()));
            if (!v.empty()) call.values[id] = v;
        }
        in.eval(ID("input"), ctx);
        return ctx.image != nullptr;
    }
};

// True when the stand-in serves (no real colour engine is registered).
inline bool engineStubInUse() {
    static bool const stub = [] {
        if (!OperatorManager::get().lookupId(String("colorEngine")).empty()) return false;
        static Operator::Definition const definition(ID("colorEngine"), String("Colour Engine stand-in"),
                                                     &EngineStub::create, Cap::Cpu);
        return true;
    }();
    return stub;
}

}  // namespace fxx::test
