#pragma once
// Drives an operator the way a parent does: created by identifier through an OpAdapter, given
// inputs and parameter values through an execution context, prepared and evaluated with output
// contexts the test fills in.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ops/filter/tests/BlurReference.h"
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

    // eval with the input handed over (OpAdapter::ExecContext::handOver): the operator's alone
    // unless the caller keeps a reference of its own.
    Operator::EvalContext evalHandedOver(Request const& r, Engine& engine, boost::intrusive_ptr<Image> input) const {
        OpAdapter::ExecContext ec(adapter);
        for (auto const& [id, value] : values) ec.setParam(id, value);
        ec.handOver(ID("input"), std::move(input));
        Operator::EvalContext ctx;
        ctx.output = outputContext(r, &engine);
        EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
        return ctx;
    }

    OpAdapter adapter;
    std::map<ID, Value> values;
    std::map<ID, boost::intrusive_ptr<Image>> inputs;
};

// A picture handed over (Drive::evalHandedOver) gives the bits of `expected` over the region, in
// that very picture when `over` (blurred where it lies) or else in one of its own; a picture that
// the caller still holds is never written over. `make` draws the same picture each time.
inline void expectHandedOverTheSame(Drive const& drive, Request const& r, Engine& engine,
                                    std::function<ImagePtr()> const& make, Image const& expected, bool over) {
    auto differ = [](Image const& a, Image const& b, Box const& box) {
        return Image::channelCount(a.channelMask) == 1 ? firstChangedBits(a, b, box, {0})
                                                       : firstChangedBits(a, b, box, {0, 1, 2, 3});
    };
    ImagePtr handed = make();
    Image const* const picture = handed.get();
    Operator::EvalContext const own = drive.evalHandedOver(r, engine, std::move(handed));
    ASSERT_TRUE(own.image);
    EXPECT_EQ(own.image.get() == picture, over) << (over ? "a picture of its own where it could blur it where it lies"
                                                         : "written over its source");
    EXPECT_EQ(differ(*own.image, expected, r.roi), "") << "handed over";
    ImagePtr const kept = make(), pristine = make();
    Operator::EvalContext const shared = drive.evalHandedOver(r, engine, kept);
    ASSERT_TRUE(shared.image);
    EXPECT_NE(shared.image.get(), kept.get()) << "written over a picture its caller holds";
    EXPECT_EQ(differ(*kept, *pristine, kept->dod), "") << "a picture its caller holds changed";
    EXPECT_EQ(differ(*shared.image, expected, r.roi), "") << "handed over while held";
}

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
