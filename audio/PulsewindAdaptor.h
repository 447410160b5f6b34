#pragma once
// Pulsewind, the audio-driven animation the host layer attaches to effects whose filter
// definition lists parameters it may drive. The adaptor declares the hosted group "_br", rewrites
// parameter values as the effect reads them, and draws the analyser graph (or the message of the
// audio problem) over the effect's output (audio/PulsewindDisplay.h).
//
// The group's UI definition greys out what does nothing: everything but "enabled" while it is off,
// a sampler's settings while it applies to nothing, the output range's bounds unless it is
// "Custom", the falloff time without a falloff, a linked sampler's corners, the spectrum and graph
// settings while the graph is not shown (and the opacity over a black background).
#include <functional>

#include <boost/intrusive_ptr.hpp>

#include "audio/FrequencyGraph.h"
#include "core/ID.h"
#include "core/ParamDef.h"
#include "core/String.h"
#include "core/Value.h"
#include "framework/Child.h"
#include "framework/Operator.h"
#include "framework/UiDefinition.h"
#include "ops/composite/alphaComposite.h"
#include "ops/text/textOp.h"

namespace fxx {

namespace GEN3::AudioReactor {

// What evaluateGraph is given for one parameter read.
struct GraphEvalContext {
    double time = 0;  // frames
    Value const* value = nullptr;
    ID const* id = nullptr;
    ParamDef const* def = nullptr;
};

}  // namespace GEN3::AudioReactor

class PulsewindAdaptor {
public:
    // Declares the group "_br" (the labels name the parameters the samplers may drive) and creates
    // the children that draw over the output ("alphaComposite", "textOp"). Always true.
    bool init(Operator::InitContext& ctx, StringList const& menuLabels);
    UiDefinition const* uiDef() const;
    // The graph of one render: null when disabled; a message graph (status 1 no file chosen, 2 the
    // file is unusable where it is named, 3 found neither there nor under the watch folder) when
    // no audio can be used; else the graph of the render time.
    boost::intrusive_ptr<FrequencyGraph> createGraph(GEN3::AudioReactor::GraphInputContext const& input) const;
    // The value the effect is to see: the read value driven by the samplers whose apply menu
    // names the parameter (numbers, angles within ±360, points and pairs per coordinate ".x",
    // ".y"); a copy of it otherwise and without a usable graph.
    Value evaluateGraph(boost::intrusive_ptr<FrequencyGraph> const& graph,
                        GEN3::AudioReactor::GraphEvalContext const& ctx) const;
    // Draws over ctx.image (the effect's output) within the request: nothing without a graph or
    // with "showGraph" "No"; the message of a message graph ("textOp", a black box over the
    // output, which stays visible around it); else the graph, drawn into
    // an 8-bit picture of the request and composited over ("alphaComposite", "Normal"; on the host,
    // where the output holds the request, band by band as it is drawn, with the same bits). True
    // when it drew the graph.
    //
    // With `rows`, where the graph would be laid over on the host band by band over exactly
    // rows->box, the output is not kept as a picture: each of its rows is handed to rows->row (y,
    // straight float RGBA over the box's columns, on the thread that made it, valid for the call)
    // and rows->written is set, ctx.image left as it was. Otherwise eval draws as without it.
    struct Rows {
        Box box;
        std::function<void(int y, float const* pixels)> row;
        bool written = false;
    };
    bool eval(Operator::InputContext const& in, Operator::EvalContext& ctx,
              boost::intrusive_ptr<FrequencyGraph> const& graph, Rows* rows = nullptr) const;

private:
    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::TextOp> text_;
};

}  // namespace fxx
