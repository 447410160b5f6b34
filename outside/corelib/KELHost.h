#pragma once
// The planar tracker engine's host interface: the abstract objects through which the engine (inside
// the core plug-in library) asks its host for time, sizes, frames, the stored project and the
// layers to track, and hands back what it produces (a saved project, tracked points and surfaces,
// a rendered matte). The engine defines these interfaces and calls them; the service implements
// them (tracking/, host/). The tracker entry of the library's suite receives a KELHost pointer.
//
// Objects that cross the interface and live on their own are counted by themselves (addRef,
// removeRef; the object deletes itself when the count reaches 0). KEL::Ptr holds one reference.
// Result codes: 0 success, 2 allocation failed, 4 failure, 5 not supported, 6 invalid argument or
// a call the host's mode does not allow.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KEL {

enum Result : std::int32_t {
    kOK = 0,
    kNoMemory = 2,
    kFailed = 4,
    kNotSupported = 5,
    kInvalid = 6,
};

class Reference {
public:
    virtual ~Reference() = default;
    virtual std::int32_t addRef() = 0;
    virtual std::int32_t removeRef() = 0;
};

// Holds one reference to an interface object (or none).
template <class T>
class Ptr {
public:
    Ptr() = default;
    // Takes a reference of its own.
    explicit Ptr(T* object) : p_(object) {
        if (p_) p_->addRef();
    }
    Ptr(Ptr const& other) : Ptr(other.p_) {}
    Ptr(Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
    Ptr(Ptr<U> const& other) : Ptr(other.get()) {}
    Ptr& operator=(Ptr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ptr() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->removeRef();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

enum HostCallMode : std::int32_t {
    kCallMode_Gui = 0,      // the engine runs its GUI application and may save the project
    kCallMode_Render = 1,   // render the tracker's matte into the destination
    kCallMode_Extract = 9,  // deliver tracked points and surfaces
};

// Which frame of which source loadImage fetches.
struct Context {
    std::int32_t frame = 0;
    std::int32_t source = 0;
};

struct View {};

}  // namespace KEL

// A block of bytes the host and the engine exchange (the tracker project).
class KELHandle : public KEL::Reference {
public:
    virtual std::int32_t alloc(std::uint64_t size) = 0;
    virtual std::int32_t free() = 0;
    virtual std::uint64_t size() const = 0;
    virtual void* lock() = 0;
    virtual void unlock() = 0;
};

// The host's own byte block: one operation more, after unlock, which the engine may call when it
// has finished with the block (a host may do nothing).
class KELBaseHandle : public KELHandle {
public:
    virtual void reserved() = 0;
};

template <class Char>
class KELStringT : public KELHandle {
public:
    virtual Char const* string() const = 0;
    virtual bool isEmpty() const = 0;
};

// An image lent to the engine: a source frame or the destination of a matte render.
class KELImage : public KEL::Reference {
public:
    virtual bool isReadOnly() const = 0;
    virtual std::int32_t getWidth() const = 0;
    virtual std::int32_t getHeight() const = 0;
    virtual std::int32_t getRowBytes() const = 0;
    // Where pixel (0, 0) lies, whatever row is asked for; rows lie getRowBytes() apart.
    virtual void* getRowBaseAddress(std::int32_t row) const = 0;
    // The engine's code of the pixel layout (1: 8-bit, four channels).
    virtual std::int32_t getImageFormat() const = 0;
    virtual std::int32_t getBitDepth() const = 0;
    virtual bool isBottomUp() const = 0;
    virtual double getImageAspect() const = 0;
    virtual bool isPremultiplied() const = 0;
    virtual bool isOpaque() const = 0;
    virtual double gamma() const = 0;
    virtual std::int32_t splitViews() const = 0;
    virtual bool isPersistent() const = 0;
};

namespace KEL::PT {

class Point {
public:
    virtual ~Point() = default;
    virtual double x() const = 0;
    virtual double y() const = 0;
};

// A tracked point of one layer at one frame, in pixels of the full frame.
class PointData {
public:
    virtual ~PointData() = default;
    virtual std::uint32_t layerId() const = 0;
    virtual double x() const = 0;
    virtual double y() const = 0;
};

// A tracked surface: points 0 to 4 are bottom left, bottom right, top left, top right, centre.
class SurfaceData {
public:
    virtual ~SurfaceData() = default;
    virtual std::uint32_t layerId() const = 0;
    virtual Point const& point(std::int32_t index) const = 0;
};

class Surface : public KELHandle {
public:
    virtual SurfaceData const& surface() const = 0;
};

// One layer the host asks the engine to track; coordinates are fractions of the frame (0 to 1,
// y up).
class LayerData {
public:
    virtual ~LayerData() = default;
    virtual std::int32_t version() const = 0;
    virtual std::uint32_t layerId() const = 0;
    virtual Ptr<KELStringT<char>> layerName() const = 0;
    virtual bool isLayerSelected() const = 0;
    virtual std::int32_t reservedQuery() const = 0;
    virtual double time() const = 0;
    virtual double centerX() const = 0;
    virtual double centerY() const = 0;
    virtual double width() const = 0;
    virtual double height() const = 0;
    virtual bool hasInitialSurface() const = 0;
    virtual Ptr<Surface> initialSurfacePoints() const = 0;
    virtual bool isLayerActive() const = 0;
};

}  // namespace KEL::PT

namespace KEL::Suite {

// Handed out by fetchSuite("PointTrackingSuite", 1 or 2) in track mode.
class PointTrackingSuiteV2 {
public:
    virtual ~PointTrackingSuiteV2() = default;
    virtual std::int32_t version() const = 0;
    virtual std::uint64_t numPointTrackers() const = 0;
    virtual PT::LayerData const* pointTracker(std::uint64_t index) const = 0;
    virtual bool getPointDataRange(std::uint64_t index, double& first, double& last) const = 0;
    virtual void setPointData(std::uint64_t index, double time, View const& view, PT::PointData const& data) = 0;
    virtual void setSurfaceData(std::uint64_t index, double time, View const& view, PT::SurfaceData const& data) = 0;
};

// Handed out by fetchSuite("HalvardHostSuite", up to 2).
class HalvardHostSuiteV2 {
public:
    virtual ~HalvardHostSuiteV2() = default;
    virtual bool isCallModeOutOfProcess(HostCallMode mode) const = 0;
    virtual Ptr<KELStringT<char>> pathToGui() const = 0;
    virtual std::int32_t resolvePage() const = 0;
};

}  // namespace KEL::Suite

namespace KEL {

// The records the engine exchanges with its host beyond frames, projects and suites. Their fields
// are the engine's; a host that keeps none answers them zeroed.
struct TrackingData {
    double matrix[9] = {};
    double time = 0;
    std::int32_t layer = 0;
    std::int32_t flags = 0;
};
struct VRParameters {
    double yaw = 0, pitch = 0, roll = 0, fieldOfView = 0;
    std::int32_t projection = 0;
};
struct PluginTraits {
    std::uint64_t flags = 0;
};
struct RenderAnalysisResults {
    double values[4] = {};
};
class BakedLayer;
// The engine's object tree root, handed to the host to keep.
class IRootHandle : public Reference {};

}  // namespace KEL

// The tracker host. The engine calls these by their place in this table, so the order is part of
// the interface: operations are only ever added at its end. Texts that cross it are handles
// (KELStringT) or zero-terminated bytes the host keeps; null stands for no text.
class KELHost {
public:
    virtual ~KELHost() = default;
    virtual KEL::HostCallMode getHostCallMode() const = 0;
    // 2 when the engine tracks parameters, 0 for masks.
    virtual std::int32_t getEffectContext() const = 0;
    // The project blocks (types 0 and 1); empty for other types.
    virtual KEL::Ptr<KELHandle> getHandle(std::int32_t type) = 0;
    virtual std::int32_t saveHandle(std::int32_t type, KEL::Ptr<KELHandle> const& handle) = 0;
    virtual std::int32_t getPart() const = 0;
    virtual std::int32_t getTotal() const = 0;
    virtual double getTime() const = 0;
    virtual std::int32_t getCurrWidth(std::int32_t* width) const = 0;
    virtual std::int32_t getCurrHeight(std::int32_t* height) const = 0;
    virtual std::int32_t getFullWidth(std::int32_t* width) const = 0;
    virtual std::int32_t getFullHeight(std::int32_t* height) const = 0;
    virtual std::int32_t getFPS(float* fps) const = 0;
    virtual std::int32_t getPixelAspect(float* aspect) const = 0;
    virtual std::int32_t getNumSources() const = 0;
    virtual std::int32_t loadImage(KEL::Ptr<KELImage>* image, KEL::Context const& context) = 0;
    virtual KEL::Ptr<KELImage> getDestination() const = 0;
    virtual bool canSupport(std::int32_t feature) const = 0;
    virtual std::int32_t display(KELImage* image) = 0;
    // First frame and end frame (exclusive) of the range.
    virtual std::int32_t getTrim(std::int32_t* in, std::int32_t* out) const = 0;
    virtual std::int32_t getTimeCodeType(std::int32_t* type) const = 0;
    virtual std::int32_t getQuality(std::int32_t* quality) const = 0;
    virtual std::int32_t getBitDepth() const = 0;
    virtual std::int32_t getVideoFormat() const = 0;
    virtual std::int32_t progressReport(std::int32_t done, std::int32_t total) = 0;
    virtual void* getParentWindow() const = 0;
    virtual void enterModal() = 0;
    virtual void exitModal() = 0;
    virtual std::int32_t getHostVersion(std::int32_t* major, std::int32_t* minor, std::int32_t* patch) const = 0;
    virtual std::int32_t getHostID(std::string* id) const = 0;
    // Diagnostic lines about the host under the label, to the host's debug trace.
    virtual void printHostInfo(char const* label) const = 0;
    virtual void appendLayer(KEL::BakedLayer* layer) = 0;
    virtual std::int32_t reserved0() const = 0;
    virtual std::int32_t reserved1() const = 0;
    virtual std::int32_t reserved2() const = 0;
    virtual std::int32_t reserved3() const = 0;
    virtual double reserved4() const = 0;
    virtual void setTrackingData(KEL::TrackingData const& data, std::int32_t index) = 0;
    virtual KEL::TrackingData getTrackingData(std::int32_t index) const = 0;
    virtual void clearTrackingData() = 0;
    virtual bool inverseTrackingData() const = 0;
    virtual void resetProgressDialog(wchar_t const* text) = 0;
    virtual std::int32_t reserved5() const = 0;
    virtual std::int32_t reserved6() const = 0;
    virtual char const* effectUuid() const = 0;
    virtual bool relativeTrackingData() const = 0;
    virtual KELHost* clone() const = 0;
    virtual void release() = 0;
    virtual void setPluginFeatures(KEL::PluginTraits const& traits) = 0;
    virtual char const* reserved7() const = 0;
    virtual void setVRParameters(KEL::VRParameters const& parameters, std::int32_t index) = 0;
    virtual KEL::VRParameters vrParameters(std::int32_t index) const = 0;
    virtual std::int32_t renderMode() const = 0;
    virtual bool isCleanUpRequired(std::int32_t type) const = 0;
    virtual std::pair<double, double> proxyScale() const = 0;
    // Named suites: "PointTrackingSuite" (a KEL::Suite::PointTrackingSuiteV2) and
    // "HalvardHostSuite" (a KEL::Suite::HalvardHostSuiteV2); null for others.
    virtual void* fetchSuite(char const* name, std::int32_t version) = 0;
    virtual std::int32_t viewsCount() const = 0;
    virtual char const* viewName(std::uint32_t index) const = 0;
    virtual std::int32_t currentView() const = 0;
    virtual std::int32_t getMessageBoxInfo(std::int32_t type, KEL::Ptr<KELStringT<char>>* title,
                                           KEL::Ptr<KELStringT<char>>* text, KEL::Ptr<KELStringT<char>>* button) const = 0;
    virtual std::int32_t setMatteOpacity(std::int32_t opacity) = 0;
    virtual std::int32_t splitViews(std::int32_t mode) const = 0;
    virtual bool swapViews() const = 0;
    virtual double mapToClip(double frame) const = 0;
    virtual bool isFormatExposed(std::int32_t exportType, char const* name) const = 0;
    virtual double mapToComp(double frame) const = 0;
    virtual std::int32_t defaultCameraType() const = 0;
    virtual bool isSilentModeTurnedOn() const = 0;
    virtual void setRenderAnalysisResults(KEL::RenderAnalysisResults const& results) = 0;
    virtual void setLoggingLevel(std::int32_t level) = 0;
    virtual std::int32_t loggingLevel() const = 0;
    virtual char const* getOCIOConfig() const = 0;
    virtual char const* getOCIODisplayColourspace() const = 0;
    virtual char const* getOCIOColourspace() const = 0;
    virtual std::int32_t hostID() const = 0;
    virtual double workingSpaceGamma() const = 0;
    // Sets the flag when the host's frames are composition frames; answers their offset.
    virtual std::int32_t compTimeOffset(bool* flag) const = 0;
    virtual std::int32_t meshStabilizeQuality() const = 0;
    virtual char const* getOCIODisplay() const = 0;
    virtual char const* getOCIODisplayView() const = 0;
    virtual KEL::Ptr<KELStringT<char>> adobeEffectMatchName() const = 0;
    virtual KEL::Ptr<KELStringT<char>> sessionUuid() const = 0;
    virtual void setSessionUuid(char const* uuid) = 0;
    virtual void setObjectRoot(KEL::Ptr<KEL::IRootHandle> const& root) = 0;
    virtual std::int32_t insertBlendMode() const = 0;
    virtual double insertBlendOpacity() const = 0;
    virtual bool isCallModeOutOfProcess(KEL::HostCallMode mode) const = 0;
    // Where the engine's GUI application lives; empty when the call mode does not run it.
    virtual std::string pathToGui() const = 0;
    virtual std::int32_t resolvePage() const = 0;
};
