/*
 * Answers the engine from the modes, project and image fixed at construction, and carries the
 * project's bytes both ways: getHandle lends them out as blocks, saveHandle writes a block back.
 * The host suite refers back to its host, so its answers are the host's own. The point-tracking
 * suite exists only after initialize() has run in track mode; until then fetchSuite gives null for
 * it.
 */
#include "tracking/KELHostSLX.h"

#include <cstring>
#include <exception>

#include "core/Debugging.h"

bool HalvardHostSuiteSLX::isCallModeOutOfProcess(KEL::HostCallMode mode) const {
    return host_.isCallModeOutOfProcess(mode);
}

KEL::Ptr<KELStringT<char>> HalvardHostSuiteSLX::pathToGui() const {
    // Each call makes a new text, kept alive by the returned pointer. An empty path becomes an
    // empty text, not a null pointer.
    return KEL::Ptr<KELStringT<char>>(new KEL::StringHandle(host_.pathToGui()));
}

std::int32_t HalvardHostSuiteSLX::resolvePage() const { return host_.resolvePage(); }

// The suite's constructor only stores the reference, so it may be handed a host that is still
// being built.
KELHostSLX::KELHostSLX(KEL::HostCallMode mode, QuireGuiMode gui, fxx::QuireProjectData* project)
    : mode_(mode), gui_(gui), project_(project), hostSuite_(std::make_unique<HalvardHostSuiteSLX>(*this)) {}

// The destination is writable, and kByteOrder3 makes it report format code 6 whatever the image's
// depth.
KELHostSLX::KELHostSLX(boost::intrusive_ptr<fxx::Image> image, fxx::QuireProjectData* project)
    : mode_(KEL::kCallMode_Render),
      gui_(kQuireGuiMode_Mask),
      project_(project),
      destination_(new KELImageSLXSrc(std::move(image), false, KEL::kCallMode_Render, KELImageSLXSrc::kByteOrder3)),
      hostSuite_(std::make_unique<HalvardHostSuiteSLX>(*this)) {}

// No host suite is made here, so fetchSuite answers null for "HalvardHostSuite" in an extraction.
KELHostSLX::KELHostSLX(fxx::QuireProjectData* project, QuireDataWrapper* wrapper)
    : mode_(KEL::kCallMode_Extract), gui_(kQuireGuiMode_Track), project_(project), wrapper_(wrapper) {}

KELHostSLX::KELHostSLX(KELHostSLX const& other) : KELHost(), mode_(other.mode_), gui_(other.gui_) {}

// Written out to fix the order: image and blocks go before the suites, where the members' own
// destruction would take the suites first. A block the engine still holds a reference to outlives
// the host.
KELHostSLX::~KELHostSLX() {
    destination_.reset();
    handles_[0].reset();
    handles_[1].reset();
    pointSuite_.reset();
    hostSuite_.reset();
}

void KELHostSLX::setupHostHandle(std::int32_t index) {
    if (index < 0 || index > 1) return;
    try {
        handles_[index] = KEL::Ptr<KELHandle>(new KELHandleImp);
        KELHandle& h = *handles_[index];
        // The slot is already filled here, so a missing or empty project leaves a valid block of
        // size 0 rather than a null handle.
        std::uint64_t const n = project_ ? project_->size() : 0;
        if (n == 0) return;
        if (h.alloc(n) != KEL::kOK) return;
        if (h.size() == n) {
            std::memcpy(h.lock(), project_->data(), std::size_t(n));
            h.unlock();
        }
    } catch (...) {
        // The set-up ends silently; the slot keeps what it holds.
    }
}

KEL::Ptr<KELHandle> KELHostSLX::getHandle(std::int32_t type) {
    if (type < 0 || type > 1) return {};
    // Filled at the first request only: later calls return the same block, even after saveHandle
    // has changed the project. Handles 0 and 1 are separate copies of the same bytes.
    if (!handles_[type]) setupHostHandle(type);
    return handles_[type];
}

std::int32_t KELHostSLX::saveHandle(std::int32_t type, KEL::Ptr<KELHandle> const& handle) {
    // The type is checked for range only; saving handle 0 or 1 replaces the same project. A render
    // (mode 1) or an extraction (mode 9) gets kInvalid and the project stays as it was.
    if (type < 0 || type > 1 || !handle || mode_ != KEL::kCallMode_Gui) return KEL::kInvalid;
    try {
        void const* bytes = handle->lock();
        // Without a project the bytes are dropped and the answer is still kOK.
        if (project_) project_->setData(bytes, handle->size());
        handle->unlock();
        return KEL::kOK;
    } catch (...) {
        return KEL::kFailed;
    }
}

bool KELHostSLX::canSupport(std::int32_t feature) const {
    switch (feature) {
    case 2:
    case 7:
    case 8:
    case 19:
    case 32:
    case 35:
    case 38: return true;
    default: return false;
    }
}

std::int32_t KELHostSLX::display(KELImage* image) {
    if (!image) return KEL::kInvalid;
    try {
        // A KELImageSLXSrc with 8-bit pixels answers 1 under kByteOrder0 and is accepted; under
        // kByteOrder3 it answers 6 and is refused.
        return image->getImageFormat() == 1 ? KEL::kOK : KEL::kInvalid;
    } catch (...) {
        return KEL::kFailed;
    }
}

std::int32_t KELHostSLX::getQuality(std::int32_t* quality) const {
    // A null pointer is tolerated here, while getHostVersion refuses the call if one of its three
    // is null.
    if (quality) *quality = 1;
    return KEL::kOK;
}

std::int32_t KELHostSLX::getHostVersion(std::int32_t* major, std::int32_t* minor, std::int32_t* patch) const {
    if (!major || !minor || !patch) return KEL::kInvalid;
    *major = 18;
    *minor = 5;
    *patch = 2;
    return KEL::kOK;
}

void* KELHostSLX::fetchSuite(char const* name, std::int32_t version) {
    if (!name) return nullptr;
    // Context 2 is track mode. Both suites stay owned by the host, so the engine must not use the
    // pointer after the host has gone.
    if (getEffectContext() == 2 && (version == 1 || version == 2) && std::strcmp(name, "PointTrackingSuite") == 0)
        return pointSuite_.get();
    if (version <= 2 && std::strcmp(name, "HalvardHostSuite") == 0) return hostSuite_.get();
    return nullptr;
}

void KELHostSLX::printHostInfo(char const* label) const {
    // Set to zero because the getters' result codes are ignored: a value that a getter leaves
    // unwritten is printed as 0.
    std::int32_t fullWidth = 0, fullHeight = 0, width = 0, height = 0;
    float fps = 0, aspect = 0;
    getFullWidth(&fullWidth);
    getFullHeight(&fullHeight);
    getCurrWidth(&width);
    getCurrHeight(&height);
    getFPS(&fps);
    getPixelAspect(&aspect);
    debugPrint("*** *** *** *** *** *** *** ***");
    debugPrint("*** %s ***", label ? label : "");
    debugPrint("*** getPart = %d ", getPart());
    debugPrint("*** getTotal = %d ", getTotal());
    debugPrint("*** getTime = %f ", getTime());
    debugPrint("*** getFPS = %f ", double(fps));
    debugPrint("*** getFullWidth = %d", fullWidth);
    debugPrint("*** getFullHeight = %d", fullHeight);
    debugPrint("*** getCurrWidth = %d", width);
    debugPrint("*** getCurrHeight = %d", height);
    debugPrint("*** getNumSources = %d", getNumSources());
    if (KEL::Ptr<KELImage> const destination = getDestination()) {
        debugPrint("*** Destination Buffer x = %d", destination->getWidth());
        debugPrint("*** Destination Buffer y = %d", destination->getHeight());
    }
    debugPrint("*** Pixel Aspect = %f", double(aspect));
    debugPrint(isFieldRendering() ? "*** Field Rendering = TRUE" : "*** Field Rendering = FALSE");
    // Every value but 0 counts as field rendering, so format 3 prints TRUE above and Unknown here.
    switch (getVideoFormat()) {
    case 0: debugPrint("*-- getVideoFormat = eVideoFormat_Frame "); break;
    case 2: debugPrint("*-- getVideoFormat = eVideoFormat_LowerFieldFirst "); break;
    case 1: debugPrint("*-- getVideoFormat = eVideoFormat_UpperFieldFirst "); break;
    case 3: debugPrint("*-- getVideoFormat = eVideoFormat_Unknown "); break;
    default: break;
    }
}

std::string KELHostSLX::pathToGui() const {
    // Only modes 0 and 3 run out of process; for a render or an extraction the path is empty and
    // pathToQuireGui is not asked.
    if (!isCallModeOutOfProcess(getHostCallMode())) return std::string();
    return pathToQuireGui().str();
}

void KELHostSLX::initialize() {
    if (gui_ == kQuireGuiMode_Track) {
        // Drops an earlier suite before the new one is built; assignment alone would have both
        // alive for a moment.
        pointSuite_.reset();
        pointSuite_ = std::make_unique<PointTrackingSuite>(this, wrapper_);
    }
}
