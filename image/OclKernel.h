#pragma once
// The one way to run an OpenCL kernel: fetch it from the OpenCL engine by identifier
// (OclEngine::getKernel(engine, "image.copy")), bind arguments and launch it over a box, either
// through a Kernel::Runner or through ocl::runKernel.
//
//     if (auto k = OclEngine::getKernel(ctx.engine, "image.copy"))
//         ocl::Kernel::Runner(k).arg(source).arg(destination).execute(box);
//
//     ocl::runKernel(*k, box, destination, source, 3, true);  // width padded to the work group
//
// Argument conventions of every image kernel: argument 0 is the region written, an int4 (x0, y0,
// x1, y1) in absolute pixels, and work item (i, j) handles pixel (x0 + i, y0 + j); an image takes
// two arguments, the image and its data box as int4, and the kernel reads or writes pixel (x, y)
// at (x - dod.x0, y - dod.y0); every other value takes one argument.
//
// Every OpenCL failure throws ocl::Exception (core/Exception.h) with the status and a message
// naming the call. A Kernel shared between threads is bound and launched under its lock: Runner
// and runKernel hold it for the whole sequence. Launches are asynchronous on the engine's single
// in-order queue.
#include <CL/cl.h>

#include <array>
#include <cstdint>
#include <type_traits>

#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/String.h"
#include "image/Buffer.h"
#include "image/Image.h"

namespace fxx {

// The global size of a launch over `size`: the width rounded up to a multiple of `local` (which
// must be positive), the height unchanged.
Size paddedGlobalRange(Size size, int local);
// n rounded up to a multiple of `local`.
int padded1DGlobalRange(int n, int local);

namespace ocl {

// A struct a kernel takes by value, bound as its bytes (`runner.arg(ocl::record(scalars))`). The
// struct is one declaration that the C++ and the program share (a kernels/ source the program
// names in "// uses:"), of four-byte scalars and arrays of them only, so that both lay it out
// alike; its user checks the size it expects (static_assert).
template <class T>
struct Record {
    T const& value;
};
template <class T>
Record<T> record(T const& value) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>, "a record is its bytes");
    static_assert(sizeof(T) % 4 == 0 && alignof(T) == 4, "a record holds four-byte scalars only");
    return Record<T>{value};
}

class Kernel : public intrusive_base {
public:
    class Runner;

    // Takes over the kernel object's reference; the device and queue are borrowed.
    Kernel(cl_kernel kernel, cl_device_id device, cl_command_queue queue, String const& name);
    ~Kernel() override;
    Kernel(Kernel const&) = delete;
    Kernel& operator=(Kernel const&) = delete;

    // Global size (width, height, 0): 2-D when the height is above 0, else 1-D.
    void setSize(Size const& size);
    // 1-D when the height is 0 or less, else 3-D when the depth is above 0, else 2-D.
    void setSize(int width, int height, int depth);
    // A first value of 0 leaves the work-group size to the OpenCL implementation.
    void setLocalSize(int x, int y, int z);

    // One kernel argument per call. Images and buffers given by pointer bind their memory object;
    // a null pointer binds nothing (the index keeps what it held).
    void setArgument(int index, std::size_t bytes, void const* value) const;
    void setArgument(int index, Image const& image) const;
    void setArgument(int index, cl_mem memory) const;
    void setArgument(int index, boost::intrusive_ptr<Image> const& image) const;
    void setArgument(int index, boost::intrusive_ptr<Buffer> const& buffer) const;
    void setArgument(int index, float value) const;
    void setArgument(int index, cl_float2 const& value) const;
    void setArgument(int index, cl_float4 const& value) const;
    void setArgument(int index, cl_float8 const& value) const;
    void setArgument(int index, cl_float16 const& value) const;
    void setArgument(int index, float const* values, int count) const;  // a by-value float[count]
    void setArgument(int index, int value) const;
    void setArgument(int index, unsigned int value) const;
    void setArgument(int index, bool value) const;  // an int 0 or 1
    void setArgument(int index, int const* values, int count) const;    // a by-value int[count]
    void setArgument(int index, cl_int2 const& value) const;
    void setArgument(int index, cl_int4 const& value) const;
    void setArgument(int index, cl_uint2 const& value) const;
    void setArgument(int index, Pixel const& value) const;    // float4 (r, g, b, a)
    void setArgument(int index, Point const& value) const;    // int2
    void setArgument(int index, Size const& value) const;     // int2 (width, height)
    void setArgument(int index, Box const& value) const;      // int4 (x0, y0, x1, y1)
    void setArgument(int index, Point2D const& value) const;  // float2
    void setArgument(int index, Point4D const& value) const;  // float4
    void setArgument(int index, Matrix const& value) const;   // float16 in storage order
    template <class T>
    void setArgument(int index, Record<T> const& record) const {
        setArgument(index, sizeof(T), &record.value);
    }
    // Any other pointer would silently become a bool: say what it is.
    template <class T>
    void setArgument(int index, T const* pointer) const = delete;

    // The image's memory object at index, its data box at index + 1. A missing image (null)
    // throws ocl::Exception naming the kernel and the index, so that no launch runs on an argument
    // left over from an earlier one.
    void setImage(int index, Image const& image) const;
    void setImage(int index, boost::intrusive_ptr<Image> const& image) const;

    // Binds each value from `index` on: images take two indices, everything else one.
    template <class First, class... Rest>
    void setArguments(int index, First const& first, Rest const&... rest) const;
    void setArguments(int) const {}

    // Enqueues over the global (and local, when set) size; returns once enqueued.
    void execute() const;
    // CL_KERNEL_WORK_GROUP_SIZE on the kernel's device.
    int getWorkGroupSize() const;

    Mutex& mutex() const { return mutex_; }
    cl_kernel clKernel() const { return kernel_; }
    cl_device_id device() const { return device_; }
    cl_command_queue queue() const { return queue_; }
    String const& name() const { return name_; }
    std::array<std::uint64_t, 3> const& globalSize() const { return globalSize_; }
    std::array<std::uint64_t, 3> const& localSize() const { return localSize_; }
    int dimensions() const { return dimensions_; }

    // The number of argument indices a value takes: 2 for images, 1 for everything else.
    template <class T>
    static constexpr int indicesOf() {
        using V = std::remove_cvref_t<T>;
        return std::is_same_v<V, Image> || std::is_same_v<V, boost::intrusive_ptr<Image>> ? 2 : 1;
    }

private:
    template <class T>
    void bindOne(int index, T const& value) const {
        if constexpr (indicesOf<T>() == 2)
            setImage(index, value);
        else
            setArgument(index, value);
    }

    mutable Mutex mutex_;
    cl_kernel kernel_;
    cl_device_id device_;
    cl_command_queue queue_;
    std::array<std::uint64_t, 3> globalSize_{0, 0, 0};
    std::array<std::uint64_t, 3> localSize_{0, 0, 0};
    String name_;
    int dimensions_ = 0;
};

// Holds the kernel's lock for one launch: arguments from index 1 on, then execute over a box.
class Kernel::Runner {
public:
    explicit Runner(Kernel* kernel);
    explicit Runner(boost::intrusive_ptr<Kernel> const& kernel) : Runner(kernel.get()) {}
    ~Runner();
    Runner(Runner const&) = delete;
    Runner& operator=(Runner const&) = delete;

    // Binds the value at the next index: an image (and its data box) takes two, anything else one.
    template <class T>
    Runner& arg(T const& value) {
        if (kernel_) kernel_->bindOne(next_, value);
        next_ += indicesOf<T>();
        return *this;
    }
    template <class... T>
    Runner& args(T const&... values) {
        (arg(values), ...);
        return *this;
    }

    // Binds the box at index 0 and launches exactly over it (no padding), keeping the local size:
    // 2-D over (width, height), or 1-D over the width when the height is 0. A box without width,
    // or with a negative height, launches nothing.
    void execute(Box const& box);
    // The line launch: binds the box at index 0 and launches 1-D over `lines` work items (one per
    // row or column the kernel walks), in groups of `local` (0: half the kernel's work-group size),
    // the count rounded up to whole groups; the kernel skips items past its last line. Nothing is
    // launched for an empty box.
    void executeLines(Box const& box, int lines, int local = 0);
    // Launches over the box with its width rounded up to whole work groups (the kernel skips
    // positions outside the box), as runKernel does.
    void executePadded(Box const& box);

    int nextIndex() const { return next_; }

private:
    Kernel* kernel_;
    int next_ = 1;
};

template <class First, class... Rest>
void Kernel::setArguments(int index, First const& first, Rest const&... rest) const {
    bindOne(index, first);
    setArguments(index + indicesOf<First>(), rest...);
}

namespace detail {
// Sizes the launch for runKernel; false when the region has nothing to run over.
bool prepareRun(Kernel& kernel, Box const& region);
// Sizes the launch for runKernel1D; false when the region has no rows or no width.
bool prepareRun1D(Kernel& kernel, Box const& region);
}  // namespace detail

// Launches over the region with the width padded to the kernel's work-group size (the kernel must
// skip positions outside the region), the region at index 0 and the values from index 1 on, all
// under the kernel's lock. 1-D over the width when the region's height is 0; nothing for a region
// without width or with a negative height.
template <class... Args>
void runKernel(Kernel& kernel, Box const& region, Args const&... args) {
    Mutex::ScopedLock lock(kernel.mutex());
    if (!detail::prepareRun(kernel, region)) return;
    kernel.setArgument(0, region);
    kernel.setArguments(1, args...);
    kernel.execute();
}
template <class... Args>
void runKernel(boost::intrusive_ptr<Kernel> const& kernel, Box const& region, Args const&... args) {
    runKernel(*kernel, region, args...);
}

// The one-dimensional form: one work item per row of the region, the row count rounded up to the
// kernel's work-group size (the kernel loops over the columns itself and skips items past the
// last row), the same arguments under the kernel's lock.
template <class... Args>
void runKernel1D(Kernel& kernel, Box const& region, Args const&... args) {
    Mutex::ScopedLock lock(kernel.mutex());
    if (!detail::prepareRun1D(kernel, region)) return;
    kernel.setArgument(0, region);
    kernel.setArguments(1, args...);
    kernel.execute();
}
template <class... Args>
void runKernel1D(boost::intrusive_ptr<Kernel> const& kernel, Box const& region, Args const&... args) {
    runKernel1D(*kernel, region, args...);
}

// One OpenCL event, counted: copies share it.
class Event {
public:
    explicit Event(cl_event event = nullptr) noexcept : event_(event) {}
    Event(Event const& other) noexcept;
    Event& operator=(Event const& other) noexcept;
    ~Event();

    cl_event get() const noexcept { return event_; }
    // Profiled end minus start in whole milliseconds; -1 when the event carries no profiling.
    std::int64_t duration() const;

private:
    cl_event event_;
};

// The process-wide record of OpenCL entry points; made once on first use.
class API {
public:
    static API& instance();

    using GetPlatformIDs = cl_int (*)(cl_uint, cl_platform_id*, cl_uint*);
    GetPlatformIDs getPlatformIDs;

private:
    API();
};

}  // namespace ocl
}  // namespace fxx
