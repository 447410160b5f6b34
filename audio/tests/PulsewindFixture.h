#pragma once
// What the Pulsewind tests share: the group's parameters at their declared defaults (with the
// values a test sets), mono 16-bit WAV files written here, and the evaluation context of a frame.
#include <map>
#include <string>
#include <vector>

#include "core/String.h"
#include "core/Value.h"
#include "framework/Operator.h"

namespace fxx::pulsewindtest {

// The group's declared defaults under "_br.", with overrides in `values`.
class Params : public Operator::InputContext {
public:
    Params();
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext&) const override {}
    Value getParam(ID const& id, double) const override;
    Box getDOD(ID const&, double) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }

    std::map<std::string, Value> values;
};

// A mono 16-bit WAV file of the samples (full scale ±1, rounded).
void writeWav(std::string const& path, int rate, std::vector<float> const& samples);
// One of a sine of `frequency` Hz at amplitude 20000 / 32768.
void writeSineWav(std::string const& path, int rate, double seconds, double frequency);

// The evaluation context of frame `frame` at `rate` frames per second.
Operator::EvalContext at(double frame, double rate);

// The ids the test effect's samplers may drive.
StringList menu();

}  // namespace fxx::pulsewindtest
