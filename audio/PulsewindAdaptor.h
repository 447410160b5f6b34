#pragma once
// Pulsewind, the audio-driven animation the host layer attaches to effects whose filter
// definition lists parameters it may drive. The adaptor declares the hosted group "_br" and rewrites
// parameter values as the effect reads them.
//
// The graph display over the output is not drawn yet.
#include <boost/intrusive_ptr.hpp>

#include "audio/FrequencyGraph.h"
#include "core/ID.h"
#include "framework/Operator.h"
#include "core/ParamDef.h"
#include "core/String.h"
#include "framework/UiDefinition.h"
#include "core/Value.h"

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
    // Declares the group "_br"; the labels name the parameters the samplers may drive. Always true.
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
};

}  // namespace fxx
