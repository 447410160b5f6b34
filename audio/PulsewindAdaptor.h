#pragma once
// Pulsewind, the audio-driven animation the host layer attaches to effects whose filter
// definition lists parameters it may drive. The adaptor declares the hosted group "_br" and rewrites
// parameter values as the effect reads them.
//
// For now the group holds its switch and audio source only and no graph is ever built, so every
// value reads unchanged; the spectrum, the samplers and the graph display come with the audio
// subsystem.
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
    // The value the effect is to see: a copy of the read value while there is no graph.
    Value evaluateGraph(boost::intrusive_ptr<FrequencyGraph> const& graph,
                        GEN3::AudioReactor::GraphEvalContext const& ctx) const;
};

}  // namespace fxx
