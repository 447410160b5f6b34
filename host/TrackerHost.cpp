#include "host/TrackerHost.h"

#include <exception>

#include "core/ParamDef.h"
#include "host/BrowserFrameSource.h"
#include "host/HostValues.h"
#include "host/Platform.h"
#include "host/ProductInfo.h"
#include "tracking/QuireHelper.h"

namespace FxxPlug4 {

void saveHandle(DriverExecContext const& context, fxx::String const& blob) {
    FxAPIManager* api = context.apiManager();
    xFxRenderInfo const* info = context.renderInfo();
    if (!api || !info) return;
    auto* action = api->apiForProtocol<FxCustomParameterActionAPI_v4>();
    if (action) action->startAction(nullptr);
    if (auto* setting = api->apiForProtocol<FxParameterSettingAPI_v5>()) {
        fxx::QuireProjectData project;
        project.setData(blob.c_str(), std::uint64_t(blob.length()));
        fxx::String const text = project.toString();
        setting->setCustomParameterValue(textData(text), std::uint32_t(info->quireDataParam), kCMTimeZero);
    }
    if (action) action->endAction(nullptr);
}

void getTrimInfo(DriverExecContext const& context, std::int32_t& first, std::int32_t& last, std::int32_t&) {
    xFxRenderInfo const* info = context.renderInfo();
    if (!info) return;
    first = std::int32_t(info->start);
    last = std::int32_t(info->start + info->total - 1);
}

fxx::String pathToQuireGui(DriverExecContext const& context) {
    Platform* platform = context.driver() ? context.driver()->platform() : nullptr;
    if (!platform || !platform->productInfo()) return fxx::String();
    return platform->resolveSlxPath(fxx::String(platform->productInfo()->trackerGuiPath));
}

void initializePointTrackerVec(DriverExecContext const& context,
                               std::vector<PointTrackingSuite::LayerDataSLX>& layers) {
    Driver const* driver = context.driver();
    xFxRenderInfo const* info = context.renderInfo();
    fxx::ParamTrackSet const* tracks = driver ? driver->paramTrackSet() : nullptr;
    if (!tracks || !info) return;
    float const aspect = info->size.height > 0 ? float(info->size.width) / float(info->size.height) : 1.0f;
    auto pointAt = [&](fxx::ID const& id) {
        return pointOf(context.getValueAtTime(true, id, fxx::kCurrentTime, context.currentTime(), nullptr));
    };
    bool anyInUse = false;
    for (auto const& [id, param] : driver->params) {
        if (param.def.type != fxx::ParamDef::kType_Point) continue;
        fxx::ParamTrackSet::ParamTrack const* track = tracks->get_track(id);
        if (!track || !(track->root_id() == id)) continue;
        bool const use = context.getValue(track->companionParamID(fxx::ID("use")), fxx::kCurrentTime).toBool();
        bool const first = use && !anyInUse;
        anyInUse = anyInUse || use;
        std::uint32_t const layer = QuireHelper::quireHashLayerID(track->root_id().c_str());
        if (auto const* pt = dynamic_cast<fxx::ParamTrackSet::PtTrack const*>(track);
            pt && track->type() == fxx::ParamTrackSet::ParamTrack::kType_Point) {
            QuireHelper::AddPointToTrackerVec(layers, layer, track->label.c_str(), first, use, pointAt(id), aspect);
        } else if (auto const* pin = dynamic_cast<fxx::ParamTrackSet::CPTrack const*>(track);
                   pin && track->type() == fxx::ParamTrackSet::ParamTrack::kType_CornerPin) {
            QuireHelper::AddPinToTrackerVec(layers, layer, track->label.c_str(), first, use,
                                            pointAt(fxx::ID(pin->corners[0])), pointAt(fxx::ID(pin->corners[1])),
                                            pointAt(fxx::ID(pin->corners[2])), pointAt(fxx::ID(pin->corners[3])));
        }
    }
}

}  // namespace FxxPlug4

KELHostSLXFxPlug::KELHostSLXFxPlug(KEL::HostCallMode mode, QuireGuiMode gui, fxx::QuireProjectData* project,
                                   FxxPlug4::DriverExecContext const* context, FxxPlug4::BrowserFrameSource* source)
    : KELHostSLX(mode, gui, project), context_(context), source_(source) {
    initialize();
}

KELHostSLXFxPlug::KELHostSLXFxPlug(boost::intrusive_ptr<fxx::Image> image, fxx::QuireProjectData* project,
                                   FxxPlug4::DriverExecContext const* context)
    : KELHostSLX(std::move(image), project), context_(context) {
    initialize();
}

KELHostSLXFxPlug::KELHostSLXFxPlug(fxx::QuireProjectData* project, FxxPlug4::DriverExecContext const* context,
                                   QuireDataWrapper* wrapper)
    : KELHostSLX(project, wrapper), context_(context) {
    initialize();
}

KELHostSLXFxPlug::KELHostSLXFxPlug(KELHostSLXFxPlug const& other) : KELHostSLX(other) {}

void KELHostSLXFxPlug::initialize() {
    KELHostSLX::initialize();
    if (mode_ == 2) return;
    try {
        setupVideoFormat();
    } catch (...) {
        // The frame format stays as it is.
    }
}

void KELHostSLXFxPlug::setupVideoFormat() {
    if (mode_ == KEL::kCallMode_Gui || !isTypeOfRenderEvent()) videoFormat_ = 0;
}

std::int32_t KELHostSLXFxPlug::saveHandle(std::int32_t type, KEL::Ptr<KELHandle> const& handle) {
    std::int32_t const result = KELHostSLX::saveHandle(type, handle);
    if (context_) FxxPlug4::saveHandle(*context_, project_ ? project_->dataString() : fxx::String());
    return result;
}

std::int32_t KELHostSLXFxPlug::getPart() const {
    if (isTypeOfRenderEvent()) return info() ? std::int32_t(info()->part) : 0;
    return source_ ? std::int32_t(source_->m_currentFrame) : 0;
}

std::int32_t KELHostSLXFxPlug::getTotal() const {
    if (isTypeOfRenderEvent()) return info() ? std::int32_t(info()->total) : 0;
    return source_ ? std::int32_t(source_->duration()) : 0;
}

double KELHostSLXFxPlug::getTime() const {
    std::int32_t const total = getTotal();
    if (total <= 0) return 0.0;
    return double(float(getPart()) / float(total));
}

std::int32_t KELHostSLXFxPlug::getCurrWidth(std::int32_t* width) const {
    if (!width || !info() || info()->size.width <= 0) return KEL::kFailed;
    *width = info()->size.width;
    return KEL::kOK;
}

std::int32_t KELHostSLXFxPlug::getCurrHeight(std::int32_t* height) const {
    if (!height || !info() || info()->size.height <= 0) return KEL::kFailed;
    *height = info()->size.height;
    return KEL::kOK;
}

std::int32_t KELHostSLXFxPlug::getFPS(float* fps) const {
    if (!fps || !info()) return KEL::kFailed;
    *fps = float(info()->fps);
    return KEL::kOK;
}

std::int32_t KELHostSLXFxPlug::getPixelAspect(float* aspect) const {
    if (!aspect || !info()) return KEL::kFailed;
    *aspect = float(info()->pixelAspect);
    return KEL::kOK;
}

std::int32_t KELHostSLXFxPlug::loadImage(KEL::Ptr<KELImage>* image, KEL::Context const& context) {
    std::int32_t const total = getTotal();
    if (!image || *image || context.source >= getNumSources() || context.source < 0 || total <= 0)
        return KEL::kInvalid;
    std::int32_t frame = context.frame;
    if (frame >= total) frame = total - 1;
    if (mode_ != KEL::kCallMode_Gui || !source_) return KEL::kOK;
    try {
        std::int32_t w = 0, h = 0;
        if (getCurrWidth(&w) != KEL::kOK) w = 0;
        if (getCurrHeight(&h) != KEL::kOK) h = 0;
        FxxPlug4::BrowserFrameSource::ImagePtr frameImage =
            source_->getImage(fxx::String(""), double(frame), fxx::Box{0, 0, w, h}, 1.0f, fxx::Image::kFormat_Half,
                              fxx::Image::kChannelMask_RGBA, true);
        frameImage = source_->convert(frameImage, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGB);
        frameImage = source_->convert(frameImage, fxx::Image::kFormat_UInt8, fxx::Image::kChannelMask_RGB);
        if (frameImage)
            *image = KEL::Ptr<KELImage>(
                new KELImageSLXSrc(frameImage, true, KEL::kCallMode_Gui, KELImageSLXSrc::kByteOrder1));
    } catch (...) {
        image->reset();
    }
    return KEL::kOK;
}

std::int32_t KELHostSLXFxPlug::getTrim(std::int32_t* in, std::int32_t* out) const {
    if (!context_) return KEL::kFailed;
    std::int32_t first = 0, last = 0, unused = 0;
    FxxPlug4::getTrimInfo(*context_, first, last, unused);
    last += 1;
    if (isTypeOfRenderEvent() && isFieldRendering()) {
        first *= 2;
        last *= 2;
    }
    if (in && out) {
        *in = first;
        *out = last;
    }
    return KEL::kOK;
}

std::int32_t KELHostSLXFxPlug::getHostID(std::string* id) const {
    if (!id) return KEL::kInvalid;
    ProductInfo const& info = productInfo();
    *id = std::string(info.organizationId) + "." + info.name;
    return KEL::kOK;
}

KELHost* KELHostSLXFxPlug::clone() const {
    try {
        return new KELHostSLXFxPlug(*this);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

std::int32_t KELHostSLXFxPlug::compTimeOffset(bool* flag) const {
    if (flag) *flag = true;
    return 0;
}

void KELHostSLXFxPlug::initializePointTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>& layers) {
    if (context_) FxxPlug4::initializePointTrackerVec(*context_, layers);
}

fxx::String KELHostSLXFxPlug::pathToQuireGui() const {
    return context_ ? FxxPlug4::pathToQuireGui(*context_) : fxx::String();
}
