#include "host/fxservice/EffectStatus.h"

#include "core/ParamDef.h"
#include "host/Driver.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/TestCard.h"

namespace fxservice {

namespace {

// Rows that name another effect's missing part go with that part.
Unfinished const kUnfinished[] = {
    {"grungeTexture", true,
     "the grunge look itself: it declares its ports and creates its building blocks, but has no controls, wires no "
     "block into a render and draws no image"},
    {"pickwellFilter", false,
     "the learned depth stage (pcfo.depth.*): our learning library has no depth model (only its test mode, "
     "FXX_ML_TEST=1, estimates depth), so with its modelNum \"Not Supported\" \"depth.enable\" adds no matte and "
     "the depth settings change nothing"},
    {"mlDepthEstimation", false,
     "the depth estimate itself: our learning library has no depth model (only its test mode, FXX_ML_TEST=1, "
     "estimates depth from luminance), so with its modelNum \"Not Supported\" the effect gives no picture"},
    {"lensBlur", false,
     "the learned depth map (zmap.type \"Depth Map ML\"): our learning library has no depth model (only its "
     "test mode, FXX_ML_TEST=1, estimates depth), so that map type blurs as \"None\" does"},
};

struct Note {
    char const* effect;
    char const* text;
};

Note const kNotes[] = {
    {"dissolveTransition",
     "Ease In, Ease Mid and Ease Out shape only the strength of the Color Correct settings (none at either end, "
     "full at the middle); the cross-fade itself is linear over the Dissolve Duration"},
    {"compositeTransition",
     "the first frame is the outgoing clip blended onto the incoming one in the chosen Blend Mode, not the "
     "outgoing clip alone; the last frame is the incoming clip"},
    {"flutterCut",
     "a colour ordered \"Before Outgoing\" with frames to show opens the transition with that colour instead of the "
     "outgoing clip; the first and last frames are never flashed"},
};

}  // namespace

std::vector<char const*> effectNotes(std::string const& effectId) {
    std::vector<char const*> notes;
    for (Note const& n : kNotes)
        if (effectId == n.effect) notes.push_back(n.text);
    return notes;
}

Unfinished const* unfinishedEffect(std::string const& effectId) {
    for (Unfinished const& u : kUnfinished)
        if (effectId == u.effect) return &u;
    return nullptr;
}

std::vector<MenuGap> menuGaps(fxx::headless::Host& host, std::string const& effectId) {
    std::vector<MenuGap> gaps;
    std::string ignored;
    std::optional<EffectSession> session = openEffect(host, effectId, &ignored);
    if (!session) return gaps;
    renderOnTheCpu();
    FxxPlug4::Driver const& driver = *session->driver;
    auto own = [](FxxPlug4::Driver::Param const& p) {
        return p.hostId >= FxxPlug4::Driver::kEffectBase && p.hostId < FxxPlug4::Driver::kMaskAndTrackBase;
    };
    fxx::headless::EffectInstance& instance = *session->instance;
    IOSurfaceRef const card = testCard(kCVPixelFormatType_32BGRA, 48, 27);
    auto still = fxx::headless::Clip::surfaces([card](std::int64_t) { return card; }, 1 << 20);
    instance.setClip(still);
    for (fxx::ID const& id : driver.paramOrder) {
        FxxPlug4::Driver::Param const* p = driver.findParam(id);
        if (p && own(*p) && p->def.type == fxx::ParamDef::kType_Input) instance.bindImageParameter(std::uint32_t(p->hostId), still);
    }
    instance.parameters().setConstant(6, std::int32_t(3));  // the CPU
    fxx::headless::RenderRequest request;
    request.format = kCVPixelFormatType_32BGRA;
    request.keepSurface = true;
    for (fxx::ID const& id : driver.paramOrder) {
        FxxPlug4::Driver::Param const* p = driver.findParam(id);
        if (!p || !own(*p) || p->def.type != fxx::ParamDef::kType_Enum) continue;
        MenuGap gap{id.str(), {}};
        for (std::size_t i = 0; i < p->def.items.size(); ++i) {
            if (!setParameter(*session, id.str() + "=" + std::to_string(i), &ignored)) continue;
            if (!instance.render(request).ok) gap.items.push_back(p->def.items[i].str());
        }
        setParameter(*session, id.str() + "=" + std::to_string(p->def.defaultValue.toInt()), &ignored);
        if (!gap.items.empty()) gaps.push_back(std::move(gap));
    }
    return gaps;
}

}  // namespace fxservice
