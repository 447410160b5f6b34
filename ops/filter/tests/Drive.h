#pragma once
// Drives an operator the way a parent does: created by identifier through an OpAdapter, given
// inputs and parameter values through an execution context, prepared and evaluated with output
// contexts the test fills in.
#include <gtest/gtest.h>

#include <map>

#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

class Drive {
public:
    explicit Drive(char const* id) { EXPECT_TRUE(adapter.init(ID(id), static_cast<Host const*>(nullptr))) << id; }

    Drive& param(char const* id, Value const& value) {
        values[ID(id)] = value;
        return *this;
    }
    // A further input every eval sets (a guide, a second picture); null removes it.
    Drive& input(char const* id, boost::intrusive_ptr<Image> const& image) {
        if (image)
            inputs[ID(id)] = image;
        else
            inputs.erase(ID(id));
        return *this;
    }

    // prepare on a copy of the request's context: the boxes it leaves and the result.
    std::pair<bool, Operator::OutputContext> prepare(Request const& r) const {
        OpAdapter::ExecContext ec(adapter);
        for (auto const& [id, value] : values) ec.setParam(id, value);
        Operator::OutputContext out = outputContext(r, nullptr);
        bool const result = ec.prepareOp(ID("output"), out);
        return {result, out};
    }

    // eval with the inputs; the context afterwards (its image is the output).
    Operator::EvalContext eval(Request const& r, Engine& engine, boost::intrusive_ptr<Image> const& input,
                               boost::intrusive_ptr<Image> const& matte = nullptr, bool* result = nullptr) const {
        OpAdapter::ExecContext ec(adapter);
        for (auto const& [id, value] : values) ec.setParam(id, value);
        if (input) ec.setInput(ID("input"), input);
        if (matte) ec.setInput(ID("matte"), matte);
        for (auto const& [id, image] : inputs) ec.setInput(id, image);
        Operator::EvalContext ctx;
        ctx.output = outputContext(r, &engine);
        bool const ok = ec.evalOp(ID("output"), ctx);
        if (result) *result = ok;
        return ctx;
    }

    OpAdapter adapter;
    std::map<ID, Value> values;
    std::map<ID, boost::intrusive_ptr<Image>> inputs;
};

// `id` evaluated over the whole frame on the CPU with no input: the evaluation fails and no
// image comes out.
inline void expectNoOutputWithoutInput(char const* id, Size frame) {
    Drive drive(id);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    bool ok = true;
    Operator::EvalContext ctx = drive.eval(Request::whole(frame), *cpu, nullptr, nullptr, &ok);
    EXPECT_FALSE(ok) << id;
    EXPECT_FALSE(ctx.image) << id;
}

}  // namespace fxx::test
