#pragma once
// The boundary between the service and the outside learning library, as both sides compile it:
// the library's object model (reference-counted objects, ML::Ptr, strings, buffers, pictures, the
// logger, results) and the callback table ML::Plugin::Host that the library calls back through.
// Nothing here depends on the rest of the system, so the library builds from this header alone.
//
// The library exports, with C linkage:
//   std::int32_t mlMain(ML::Plugin::Host* host, void* state);   one call; the state is handed back
//                                                                as the first argument of callbacks
//   void mlShutdown();                                           resolved by the host, never called
// Statuses: 0 success, 1 cancelled (no result, no log line), 2 and above an error.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace ML {

using Status = std::int32_t;
constexpr Status kSuccess = 0;
constexpr Status kCancelled = 1;
constexpr Status kError = 2;

class Reference {
public:
    virtual ~Reference() = default;
    // Adds one reference; the new count.
    virtual std::int32_t addRef() = 0;
    // Removes one; the new count. The object deletes itself at 0.
    virtual std::int32_t release() = 0;
};

// The count starts at 0, so the first Ptr takes the one reference of a new object.
class ReferenceImp : public virtual Reference {
public:
    std::int32_t addRef() override { return ++count_; }
    std::int32_t release() override {
        std::int32_t const left = --count_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<std::int32_t> count_{0};
};

template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(T* object) : object_(object) {
        if (object_) object_->addRef();
    }
    Ptr(Ptr const& other) : Ptr(other.object_) {}
    Ptr(Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ptr& operator=(Ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ptr() {
        if (object_) object_->release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

class Handle {
public:
    virtual ~Handle() = default;
    virtual std::int32_t handleType() const = 0;
    virtual std::int32_t handleKind() const = 0;
};

template <class C>
class StringT : public Handle, public virtual Reference {
public:
    virtual std::size_t size() const = 0;
    virtual C const* c_str() const = 0;
    virtual bool empty() const = 0;
};

// Either side's strings: a standard string behind the interface.
template <class C>
class StringTImp : public StringT<C>, public ReferenceImp {
public:
    explicit StringTImp(std::basic_string<C> text = {}) : text_(std::move(text)) {}
    std::int32_t handleType() const override { return 2; }
    std::int32_t handleKind() const override { return 2; }
    std::size_t size() const override { return text_.size(); }
    C const* c_str() const override { return text_.c_str(); }
    bool empty() const override { return text_.empty(); }

    static Ptr<StringT<C>> make(std::basic_string<C> text) { return Ptr<StringT<C>>(new StringTImp(std::move(text))); }

private:
    std::basic_string<C> text_;
};

inline std::string text(Ptr<StringT<char>> const& s) { return s ? std::string(s->c_str(), s->size()) : std::string(); }

class Buffer : public virtual Reference {
public:
    virtual std::int64_t getSize() const = 0;
    // A new uninitialised array of `size` bytes; the content is not kept.
    virtual void resize(std::int64_t size) = 0;
    virtual void* data() = 0;
};

class BufferImp : public Buffer, public ReferenceImp {
public:
    explicit BufferImp(std::int64_t size) { resize(size); }
    ~BufferImp() override { delete[] bytes_; }
    std::int64_t getSize() const override { return size_; }
    void resize(std::int64_t size) override {
        delete[] bytes_;
        bytes_ = size > 0 ? new unsigned char[std::size_t(size)] : nullptr;
        size_ = size > 0 ? size : 0;
    }
    void* data() override { return bytes_; }

private:
    unsigned char* bytes_ = nullptr;
    std::int64_t size_ = 0;
};

class Image : public virtual Reference {
public:
    struct Rect {
        std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::int32_t width() const { return x1 - x0; }
        std::int32_t height() const { return y1 - y0; }
    };
    enum ChannelFormat : std::int32_t { kRGB = 0, kRGBA = 1, kAlpha = 2, kTwoChannels = 3 };
    enum DataType : std::int32_t { kUInt8 = 0, kHalf = 8, kFloat = 9 };

    virtual Rect getRect() const = 0;
    virtual ChannelFormat getChannelFormat() const = 0;
    virtual DataType getDataType() const = 0;
    virtual std::int32_t getMemoryLayout() const = 0;
    virtual std::int64_t getRowBytes() const = 0;
    virtual std::int32_t getChannelBytes() const = 0;
    virtual void* getData() const = 0;
    virtual void setData(void* data) = 0;
};

class Logger {
public:
    virtual std::int32_t getLevel() const = 0;
    virtual void log(Ptr<StringT<char>> const& message) = 0;
    virtual ~Logger() = default;
};

struct Void {};

template <class T>
struct Result {
    Status status = kSuccess;
    Ptr<StringT<char>> message;  // always null when the host builds the result
    T value{};
};

namespace Plugin {

enum Target : std::int32_t {
    kTarget_Denoise = 1,
    kTarget_UpRes = 2,
    kTarget_OpticalFlow = 3,
    kTarget_Interpolation = 5,
    kTarget_FaceDetection = 6,
    kTarget_LicensePlate = 8,
    kTarget_Depth = 9,
};
// Integer parameter: 1 when the process was started in test mode, so the library may take its
// test switches from the environment; 0 in every normal run.
constexpr std::int32_t kIntParam_TestSwitches = 600;
enum HostCallMode : std::int32_t { kInitialize = 1, kGetQuerySuites = 2, kPrepare = 3, kRender = 4 };
enum PluginStage : std::int32_t { kStage_Idle = 0, kStage_LoadingModel = 1 };
using Layer = std::int32_t;
using BufferLayer = std::int32_t;

// Query ids: 100 the model count (index -1), then per model 101 its display name, 102 its
// identifier and 103 its description.
using IntQuery = std::int32_t (*)(std::int32_t target, std::int32_t id, std::int32_t index);
using StringQuery = StringT<char>* (*)(std::int32_t target, std::int32_t id, std::int32_t index);
struct BackendQuerySuite {
    IntQuery getInt = nullptr;
};
struct PluginQuerySuite {
    StringQuery getString = nullptr;
};

// Fills `buffer` for the state; its status decides whether the buffer is kept.
using ComputeFunction = Status (*)(void* state, void* user, Buffer* buffer);

// The callbacks, in slot order. Every one but getLogger takes the state of the call first.
class Host {
public:
    virtual std::int32_t getHostCallMode(void* state) = 0;
    virtual std::int32_t getTarget(void* state) = 0;
    virtual Logger* getLogger() = 0;
    virtual void setPluginStage(void* state, PluginStage stage) = 0;
    virtual std::int32_t getCurrentFrameIdx(void* state) = 0;
    virtual std::int32_t getNumFrames(void* state) = 0;
    virtual Result<Image::Rect> getROI(void* state, std::int32_t index) = 0;
    virtual Result<Ptr<Image>> getInputImage(void* state, std::int32_t frame, Image::Rect rect, Layer layer) = 0;
    virtual Result<Ptr<Image>> getOutputImage(void* state, std::int32_t frame, Layer layer) = 0;
    virtual Result<Ptr<Buffer>> getInputBuffer(void* state, std::int32_t index, BufferLayer layer) = 0;
    virtual Result<Ptr<Buffer>> getOutputBuffer(void* state, std::int32_t index, BufferLayer layer) = 0;
    virtual Ptr<StringT<char>> getBackendName(void* state) = 0;
    virtual std::int32_t getDeviceId(void* state) = 0;
    virtual Result<Ptr<Buffer>> getCachedOrCompute(void* state, void* user, Ptr<StringT<char>> const& name,
                                                   std::int64_t size, ComputeFunction compute) = 0;
    virtual Result<Ptr<Buffer>> getCached(void* state, Ptr<StringT<char>> const& name) = 0;
    virtual bool isRenderCancelled(void* state) = 0;
    virtual void setProgress(void* state, float fraction) = 0;
    virtual float getFloatParam(void* state, std::int32_t id, std::int32_t index) = 0;
    virtual std::int32_t getIntParam(void* state, std::int32_t id, std::int32_t index) = 0;
    virtual Ptr<StringT<char>> getStringParam(void* state, std::int32_t id, std::int32_t index) = 0;
    virtual void setQuerySuites(void* state, BackendQuerySuite backend, PluginQuerySuite plugin) = 0;
    virtual ~Host() = default;
};

}  // namespace Plugin

using MainFunction = std::int32_t (*)(Plugin::Host* host, void* state);
using ShutdownFunction = void (*)();

}  // namespace ML
