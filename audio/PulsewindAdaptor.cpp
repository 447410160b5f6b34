#include "audio/PulsewindAdaptor.h"

#include "core/Host.h"

namespace fxx {

namespace {

ParamDef labelled(ParamDef d, char const* label) {
    d.label = String(label);
    return d;
}

}  // namespace

bool PulsewindAdaptor::init(Operator::InitContext& ctx, StringList const&) {
    ctx.beginGroup(ID("_br"), String("Pulsewind"), Operator::InitContext::kGroup_Collapsed);
    Operator::ScopedInitContextDelegate group(ID("_br"), ctx, true);
    group.addParameter(ID("enabled"), labelled(ParamDef(false, ParamDef::kFlag_ReportChanges), "Enable"));
    group.addParameter(ID("audioPath"),
                       labelled(ParamDef::path(String(), String("aif,aiff,wav,mp3"),
                                               ParamDef::kFlag_ReportChanges | ParamDef::kFlag_PathAudio),
                                "Select Audio"));
    std::uint32_t watchFlags = ParamDef::kFlag_ReportChanges | ParamDef::kFlag_PathWatchFolder;
    if (ctx.host() && ctx.host()->name() == "ae") watchFlags |= ParamDef::kFlag_Hidden;
    group.addParameter(ID("watchFolder"), labelled(ParamDef::path(String(), String(), watchFlags), "Watch Folder..."));
    ctx.endGroup();
    return true;
}

UiDefinition const* PulsewindAdaptor::uiDef() const {
    static UiDefinition const def;
    return &def;
}

Value PulsewindAdaptor::evaluateGraph(boost::intrusive_ptr<FrequencyGraph> const&,
                                      GEN3::AudioReactor::GraphEvalContext const& ctx) const {
    return ctx.value ? *ctx.value : Value();
}

}  // namespace fxx
