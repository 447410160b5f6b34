#pragma once
// A parent's input context for tests that need to see what an operator asks of its inputs: it
// hands out pictures and parameter values, gives each input's data box as its domain, and records
// every input prepared or evaluated.
#include <map>
#include <string>
#include <vector>

#include "framework/Operator.h"
#include "image/Image.h"

namespace fxx::test {

class RecordingInputs : public Operator::InputContext {
public:
    RecordingInputs& image(char const* id, boost::intrusive_ptr<Image> const& picture) {
        images[ID(id)] = picture;
        return *this;
    }
    RecordingInputs& param(char const* id, Value const& value) {
        params[ID(id)] = value;
        return *this;
    }

    void prepare(ID const& input, Operator::OutputContext& out) const override {
        prepared.push_back(input.c_str());
        auto const it = images.find(input);
        out.dod = it != images.end() && it->second ? it->second->dod : Box();
    }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        evaluated.push_back(input.c_str());
        auto const it = images.find(input);
        ctx.image = it != images.end() ? it->second : nullptr;
    }
    Value getParam(ID const& id, double = kCurrentTime) const override {
        auto const it = params.find(id);
        return it != params.end() ? it->second : Value();
    }
    Box getDOD(ID const& input, double = kCurrentTime) const override {
        auto const it = images.find(input);
        return it != images.end() && it->second ? it->second->dod : Box();
    }
    bool outputDodResizingEnabled() const override { return false; }

    std::map<ID, boost::intrusive_ptr<Image>> images;
    std::map<ID, Value> params;
    mutable std::vector<std::string> prepared;
    mutable std::vector<std::string> evaluated;
};

}  // namespace fxx::test
