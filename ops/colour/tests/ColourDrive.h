#pragma once
// Runs a colour building block the way a parent does: created by identifier, inputs and parameter
// values set on an execution context, evaluated over a requested region on a given engine.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::test {

struct ColourDrive {
    explicit ColourDrive(char const* id) { EXPECT_TRUE(adapter.init(ID(id), static_cast<Host const*>(nullptr))) << id; }

    // The evaluation context afterwards; its image is the output.
    Operator::EvalContext eval(Engine& engine, Box const& roi, std::map<std::string, boost::intrusive_ptr<Image>> const& inputs,
                               std::uint32_t flags = 0) const {
        OpAdapter::ExecContext ec(adapter);
        for (auto const& [id, value] : values) ec.setParam(ID(id.c_str()), value);
        for (auto const& [id, image] : inputs)
            if (image) ec.setInput(ID(id.c_str()), image);
        Operator::EvalContext ctx;
        ctx.output.roi = roi;
        ctx.output.format = Image::kFormat_Float;
        ctx.output.channelMask = 15;
        ctx.output.flags = flags;
        ctx.output.engine = &engine;
        EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
        return ctx;
    }

    OpAdapter adapter;
    std::map<std::string, Value> values;
};

}  // namespace fxx::test
