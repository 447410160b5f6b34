/*
 * Connects the tracker engine to the plug-in host: free functions read and write the effect's
 * state through an execution context, and KELHostSLXFxPlug answers the engine's calls by way of
 * them. Time, size, rate and trim come from the context's render information, except that outside
 * a render event the position and length come from the frame source. The context and the frame
 * source are borrowed pointers, so they must outlive the host object that uses them. A project the
 * engine saves goes through KELHostSLXFxPlug::saveHandle into the custom parameter that the render
 * information names, and a GUI run reads it back from there.
 */
#include "host/TrackerHost.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>

#include "core/Debugging.h"
#include "core/ParamDef.h"
#include "host/BrowserFrameSource.h"
#include "host/HostValues.h"
#include "host/Platform.h"
#include "host/PluginContext.h"
#include "host/ProductInfo.h"
#include "image/CpuEngine.h"
#include "tracking/QuireHelper.h"

namespace FxxPlug4 {

std::int32_t TrackerEngine::quireMain(KELHost* host) {
    return platform_ ? platform_->quireMain(host) : KEL::kNotSupported;
}

void TrackerEngine::usage(HVDEffect* effect, char const* text) {
    if (platform_) platform_->usage(effect, text);
}

ImagePtr renderTrackerMatte(DriverExecContext const& context, fxx::QuireProjectData* project) {
    xFxRenderInfo const* info = context.renderInfo();
    fxx::Size const size = info ? info->size : fxx::Size{0, 0};
    if (size.width <= 0 || size.height <= 0) return nullptr;
    // The engine addresses the matte from its pixel (0, 0) over the whole frame, so the image's
    // data box is the frame. It comes from the process's CPU engine, which may hand back memory
    // another image used.
    static boost::intrusive_ptr<fxx::Engine> const fallback(new fxx::CpuEngine(nullptr));
    // The plug-in's shared CPU engine is preferred. The static fallback is built once, on the
    // first call that gets this far, and serves when there is no plug-in context or it has no
    // engine.
    PluginContext* plugin = PluginContext::instance();
    fxx::Engine& host = plugin && plugin->cpuEngine ? *plugin->cpuEngine : *fallback;
    fxx::Image::Descriptor const d{size, fxx::Image::kFormat_UInt8, fxx::Image::kChannelMask_A,
                                   fxx::Image::ALPHA_OPAQUE, fxx::Box(0, 0, size.width, size.height)};
    ImagePtr const matte = host.create(d, fxx::Image::kType_Host);
    // One channel of 8 bits makes a row exactly size.width bytes. Each row is addressed through
    // pixel(0, y) because the image's rows need not lie directly after one another, so a single
    // memset over width × height could miss part of the picture.
    for (int y = 0; y < size.height; ++y) std::memset(matte->pixel(0, y), 0, std::size_t(size.width));
    Driver const* driver = context.driver();
    TrackerEngine engine(driver ? driver->platform() : nullptr);
    QuireHelper helper(&engine, driver ? driver->libraryHandle : nullptr);
    // The host shares ownership of the matte but only borrows the project and the context, which
    // is enough because it lives no longer than this call.
    KELHostSLXFxPlug tracker(matte, project, &context);
    helper.QuireRender(&tracker);
    return matte;
}

boost::intrusive_ptr<fxx::QuireProjectData> archivedProject(fxx::platform::Dictionary const* state,
                                                            fxx::ID const& key) {
    // A missing state or entry gives null, but an entry that exists without usable data still goes
    // to makeFromString, with an empty text. Callers can therefore tell "nothing archived" from
    // "archived but empty" only as far as makeFromString does.
    fxx::platform::Object const* entry = state ? state->find(fxx::platform::Key(key.str())) : nullptr;
    if (!entry) return nullptr;
    fxx::String text;
    // A text longer than a String holds reads as no project.
    if (entry->isData() && !entry->dataValue().empty() && entry->dataValue().size() <= std::size_t(INT32_MAX))
        text = fxx::String::copy(reinterpret_cast<char const*>(entry->dataValue().data()),
                                 std::int32_t(entry->dataValue().size()));
    return fxx::QuireProjectData::makeFromString(text);
}

void saveHandle(DriverExecContext const& context, fxx::String const& blob) {
    FxAPIManager* api = context.apiManager();
    xFxRenderInfo const* info = context.renderInfo();
    if (!api || !info) return;
    auto* action = api->apiForProtocol<FxCustomParameterActionAPI_v4>();
    // startAction and endAction bracket the write so that the host records it as one undo step.
    // The action interface is optional: without it the value is still stored, just not grouped.
    if (action) action->startAction(nullptr);
    if (auto* setting = api->apiForProtocol<FxParameterSettingAPI_v5>()) {
        // The raw blob passes through a temporary project to get the text form, the same form that
        // runQuire later hands to makeFromString and fromString. Storing the blob itself would
        // break that round trip.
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
    // The range is inclusive at both ends: start 10 with total 5 gives 10 and 14. Without render
    // information both arguments keep the caller's values, so callers must set them beforehand.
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
    // A frame of unknown height falls back to a square aspect instead of dividing by zero.
    float const aspect = info->size.height > 0 ? float(info->size.width) / float(info->size.height) : 1.0f;
    auto pointAt = [&](fxx::ID const& id) {
        return pointOf(context.getValueAtTime(true, id, fxx::kCurrentTime, context.currentTime(), nullptr));
    };
    bool anyInUse = false;
    for (auto const& [id, param] : driver->params) {
        if (param.def.type != fxx::ParamDef::kType_Point) continue;
        fxx::ParamTrackSet::ParamTrack const* track = tracks->get_track(id);
        // Several parameters can belong to one track, as the four corners of a pin do. Only the
        // parameter that is the track's root adds a layer, so no track is listed twice.
        if (!track || !(track->root_id() == id)) continue;
        bool const use = context.getValue(track->companionParamID(fxx::ID("use")), fxx::kCurrentTime).toBool();
        // Only the first track in use is marked selected: switches of off, on, on give false,
        // true, false. anyInUse must be updated after this test, or no layer would ever be
        // selected.
        bool const first = use && !anyInUse;
        anyInUse = anyInUse || use;
        // The layer number is hashed from the root parameter's id, so it does not depend on the
        // track's position in the map or on its label.
        std::uint32_t const layer = QuireHelper::quireHashLayerID(track->root_id().c_str());
        if (auto const* pt = dynamic_cast<fxx::ParamTrackSet::PtTrack const*>(track);
            pt && track->type() == fxx::ParamTrackSet::ParamTrack::kType_Point) {
            QuireHelper::AddPointToTrackerVec(layers, layer, track->label.c_str(), first, use, pointAt(id), aspect);
        } else if (auto const* pin = dynamic_cast<fxx::ParamTrackSet::CPTrack const*>(track);
                   pin && track->type() == fxx::ParamTrackSet::ParamTrack::kType_CornerPin) {
            // The corners are passed in the order the track stores them, each read at the
            // context's current time like a single point.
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
    // During construction this virtual call reaches this class's initialize, not an override in a
    // class derived from it. The base constructor has already run, so mode_ can be tested there.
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

// context_ and source_ stay null and initialize is not called again. Such a copy reports a total
// of 0, fails the size, rate, aspect and trim queries, and its loadImage answers kInvalid.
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
    // The base runs first, so the data string is taken after whatever it does to the project.
    // Without a project an empty blob is stored, and the base's result is returned even though the
    // second store reports nothing.
    if (context_) FxxPlug4::saveHandle(*context_, project_ ? project_->dataString() : fxx::String());
    return result;
}

// A render event takes its position from the render information, and any other call from the frame
// source. getTotal makes the same choice, which keeps the two comparable in getTime.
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
    // The time is a fraction of the clip, not seconds: part 25 of 100 gives 0.25. The test above
    // keeps an unknown length from becoming a division by zero.
    return double(float(getPart()) / float(total));
}

std::int32_t KELHostSLXFxPlug::getCurrWidth(std::int32_t* width) const {
    // A size of zero or less counts as unknown, and on failure *width is left untouched. loadImage
    // relies on the failure code to put 0 in its place.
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

// kOK does not promise a picture: a host without a GUI launch, a frame that yields no image and a
// caught exception all return it with *image empty. The caller has to look at the pointer itself.
// *image must also be empty on entry, or the call is refused.
std::int32_t KELHostSLXFxPlug::loadImage(KEL::Ptr<KELImage>* image, KEL::Context const& context) {
    std::int32_t const total = getTotal();
    if (!image || *image || context.source >= getNumSources() || context.source < 0 || total <= 0)
        return KEL::kInvalid;
    std::int32_t frame = context.frame;
    // Requests past the end repeat the last frame: with a total of 100, frame 120 becomes 99. The
    // earlier test for a positive total keeps this from producing -1.
    if (frame >= total) frame = total - 1;
    if (mode_ != KEL::kCallMode_Gui || !source_) return KEL::kOK;
    try {
        std::int32_t w = 0, h = 0;
        if (getCurrWidth(&w) != KEL::kOK) w = 0;
        if (getCurrHeight(&h) != KEL::kOK) h = 0;
        FxxPlug4::BrowserFrameSource::ImagePtr frameImage =
            source_->getImage(fxx::String(""), double(frame), fxx::Box{0, 0, w, h}, 1.0f, fxx::Image::kFormat_Half,
                              fxx::Image::kChannelMask_RGBA, true);
        // The frame is fetched as half float with alpha, loses its alpha on the way to full float,
        // and is then reduced to the 8-bit RGB that the image wrapper is given.
        frameImage = source_->convert(frameImage, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGB);
        frameImage = source_->convert(frameImage, fxx::Image::kFormat_UInt8, fxx::Image::kChannelMask_RGB);
        if (frameImage)
            *image = KEL::Ptr<KELImage>(
                new KELImageSLXSrc(frameImage, true, KEL::kCallMode_Gui, KELImageSLXSrc::kByteOrder1));
    } catch (...) {
        debugPrint("loadImage caught an exception: %x\n", 0u);
        image->reset();
    }
    return KEL::kOK;
}

std::int32_t KELHostSLXFxPlug::getTrim(std::int32_t* in, std::int32_t* out) const {
    if (!context_) return KEL::kFailed;
    std::int32_t first = 0, last = 0, unused = 0;
    FxxPlug4::getTrimInfo(*context_, first, last, unused);
    // getTrimInfo's last frame is inclusive, while the engine gets an exclusive end: start 10 and
    // total 5 become 10 and 15. For field rendering both are then doubled, to 20 and 30, since
    // each frame counts as two fields.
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

// The caller owns the copy and disposes of it with release, which deletes the object. Only a
// failed allocation is turned into null; other exceptions pass through.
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
