#include "audio/PulsewindAdaptor.h"

#include "core/Host.h"

namespace fxx {

namespace {

ParamDef labelled(ParamDef d, char const* label) {
    d.label = String(label);
    return d;
}

}  // namespace

bool PulsewindAdaptor::init(Operator::InitContext& ctx, StringList const& menuLabels) {
    using Group = Operator::InitContext;
    namespace AR = GEN3::AudioReactor;
    std::uint32_t const U = ParamDef::kFlag_ReportChanges;
    ctx.beginGroup(ID("_br"), String("Pulsewind"), Group::kGroup_Collapsed);
    Operator::ScopedInitContextDelegate group(ID("_br"), ctx, true);
    group.addParameter(ID("enabled"), labelled(ParamDef(false, U), "Enable"));
    group.addParameter(ID("audioPath"), labelled(ParamDef::path(String(), String("aif,aiff,wav,mp3"),
                                                                U | ParamDef::kFlag_PathAudio),
                                                 "Select Audio"));
    std::uint32_t watchFlags = U | ParamDef::kFlag_PathWatchFolder;
    if (ctx.host() && ctx.host()->name() == "ae") watchFlags |= ParamDef::kFlag_Hidden;
    group.addParameter(ID("watchFolder"), labelled(ParamDef::path(String(), String(), watchFlags), "Watch Folder..."));
    group.addParameter(ID("channel"), labelled(ParamDef(0u, AR::ChannelList()), "Channel"));
    group.addParameter(ID("delay"), labelled(ParamDef(0.0f, -1.0f, 1.0f), "Delay (sec)"));
    group.addParameter(ID("showGraph"), labelled(ParamDef(0u, AR::ShowGraphOptions(), U), "Show Graph"));

    group.beginGroup(ID("samplers"), String("Audio Samplers"), Group::kGroup_Open);
    StringList apply{String("Unused")};
    for (String const& label : menuLabels) apply.push_back(label);
    for (int n = 0; n < 3; ++n) {
        std::string const letter(1, char('A' + n));
        auto id = [&](char const* stem) { return ID(std::string(stem) + letter); };
        auto label = [&](char const* stem) { return std::string(stem) + letter; };
        Operator::ScopedInitContextDelegate sampler(ID("sampler"), group, false);
        sampler.addParameter(id("apply."), labelled(ParamDef(0u, apply, U), label("Apply Parameter ").c_str()));
        group.beginGroup(id("audioApplyOptions."), String(label("Audio Apply Options ")), Group::kGroup_Collapsed);
        sampler.addParameter(id("audioEffectOnParam."), labelled(ParamDef(1u, AR::EffectOnParamOptions()), "Effect on Parameter"));
        sampler.addParameter(id("audioOutput.range."), labelled(ParamDef(0u, AR::OutputRangeOptions(), U), "Output Range"));
        sampler.addParameter(id("audioOutput.min."), labelled(ParamDef(0.0f, -200.0f, 200.0f), "Output Min"));
        sampler.addParameter(id("audioOutput.max."), labelled(ParamDef(100.0f, -200.0f, 200.0f), "Output Max"));
        sampler.addParameter(id("audioOutput.applyStrength."), labelled(ParamDef(100.0f, 0.0f, 200.0f), "Apply Strength %"));
        sampler.addParameter(id("falloff.mode."), labelled(ParamDef(0u, AR::FalloffOptions(), U), "Falloff"));
        sampler.addParameter(id("falloff.time."), labelled(ParamDef(0.5f, 0.0f, 3.0f), "Falloff Time (sec)"));
        sampler.addParameter(id("mode."), labelled(ParamDef(0u, AR::SamplerOptions(n != 0)), "Sampler"));
        sampler.addParameter(id("corner.1."), labelled(ParamDef::point(Point2D{0.1f * float(n) - 0.5f, 0.0f}), "Sampler Corner 1"));
        sampler.addParameter(id("corner.2."), labelled(ParamDef::point(Point2D{0.1f * float(n), 0.5f}), "Sampler Corner 2"));
        group.endGroup();
    }
    group.endGroup();

    Operator::ScopedInitContextDelegate spectrum(ID("spectrum"), group, false);
    group.beginGroup(ID("audioSpectrumOptions"), String("Audio Spectrum Options"), Group::kGroup_Collapsed);
    spectrum.addParameter(ID("freqResolution"), labelled(ParamDef(0u, AR::FrequencyResolutionList()), "Freq Resolution"));
    spectrum.addParameter(ID("scale"), labelled(ParamDef(100.0f, 0.0f, 500.0f), "Scale (%)"));
    spectrum.addParameter(ID("subBassBoost"), labelled(ParamDef(100.0f, 0.0f, 500.0f), "Sub-Bass (%)"));
    spectrum.addParameter(ID("bassBoost"), labelled(ParamDef(100.0f, 0.0f, 500.0f), "Bass (%)"));
    spectrum.addParameter(ID("midBoost"), labelled(ParamDef(100.0f, 0.0f, 500.0f), "Mid-Range (%)"));
    spectrum.addParameter(ID("trebleBoost"), labelled(ParamDef(100.0f, 0.0f, 500.0f), "Treble (%)"));
    spectrum.addParameter(ID("minDB"), labelled(ParamDef(-50.0f, -120.0f, -10.0f), "Low Cutoff dB"));
    spectrum.addParameter(ID("lowBand"), labelled(ParamDef(20.0f, 0.0f, 20000.0f), "Min Freq (Hz)"));
    spectrum.addParameter(ID("highBand"), labelled(ParamDef(2000.0f, 0.0f, 20000.0f), "Max Freq (Hz)"));
    spectrum.addParameter(ID("smoother"), labelled(ParamDef(5.0f, 0.0f, 100.0f), "Smoothness (%)"));
    group.endGroup();

    Operator::ScopedInitContextDelegate graph(ID("graph"), group, false);
    group.beginGroup(ID("audioGraphOptions"), String("Audio Graph Options"), Group::kGroup_Collapsed);
    graph.addParameter(ID("opacity"), labelled(ParamDef(50.0f, 0.0f, 100.0f), "Graph Opacity"));
    graph.addParameter(ID("topLeftCorner"), labelled(ParamDef::point(Point2D{-0.495f, -0.495f}), "Graph Top Left Corner"));
    graph.addParameter(ID("bottomRightCorner"), labelled(ParamDef::point(Point2D{0.495f, 0.495f}), "Graph Bottom Right Corner"));
    group.endGroup();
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
