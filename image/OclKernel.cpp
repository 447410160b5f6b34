#include "image/OclKernel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/Exception.h"

namespace fxx {

Size paddedGlobalRange(Size size, int local) {
    int const r = size.width % local;
    if (r != 0) size.width += local - r;
    return size;
}

int padded1DGlobalRange(int n, int local) {
    int const r = n % local;
    return r != 0 ? n + (local - r) : n;
}

namespace ocl {

namespace {

void check(cl_int status, char const* message) {
    if (status != CL_SUCCESS) throw Exception(status, message);
}

// Width and height of a launch box, in 64 bits so that no box overflows.
std::int64_t widthOf(Box const& b) { return std::int64_t(b.x1) - b.x0; }
std::int64_t heightOf(Box const& b) { return std::int64_t(b.y1) - b.y0; }

}  // namespace

Kernel::Kernel(cl_kernel kernel, cl_device_id device, cl_command_queue queue, String const& name)
    : kernel_(kernel), device_(device), queue_(queue), name_(name) {}

Kernel::~Kernel() {
    if (kernel_) clReleaseKernel(kernel_);
}

void Kernel::setSize(Size const& size) {
    globalSize_ = {std::uint64_t(std::int64_t(size.width)), std::uint64_t(std::int64_t(size.height)), 0};
    dimensions_ = size.height > 0 ? 2 : 1;
}

void Kernel::setSize(int width, int height, int depth) {
    globalSize_ = {std::uint64_t(std::int64_t(width)), std::uint64_t(std::int64_t(height)),
                   std::uint64_t(std::int64_t(depth))};
    dimensions_ = height <= 0 ? 1 : (depth > 0 ? 3 : 2);
}

void Kernel::setLocalSize(int x, int y, int z) {
    localSize_ = {std::uint64_t(std::int64_t(x)), std::uint64_t(std::int64_t(y)), std::uint64_t(std::int64_t(z))};
}

void Kernel::setArgument(int index, std::size_t bytes, void const* value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), bytes, value), "setArgument(size, ptr)");
}

void Kernel::setArgument(int index, Image const& image) const {
    cl_mem memory = image.clMem;
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof memory, &memory), "setArgument(mem)");
}

void Kernel::setArgument(int index, cl_mem memory) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof memory, &memory), "setArgument(mem)");
}

void Kernel::setArgument(int index, boost::intrusive_ptr<Image> const& image) const {
    if (image) setArgument(index, *image);
}

void Kernel::setArgument(int index, boost::intrusive_ptr<Buffer> const& buffer) const {
    if (!buffer) return;
    cl_mem memory = buffer->clMem;
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof memory, &memory), "setArgument(mem)");
}

void Kernel::setArgument(int index, float value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(float)");
}

void Kernel::setArgument(int index, cl_float2 const& value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(cl_float2)");
}

void Kernel::setArgument(int index, cl_float4 const& value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(cl_float4)");
}

void Kernel::setArgument(int index, cl_float8 const& value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(cl_float8)");
}

void Kernel::setArgument(int index, cl_float16 const& value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(cl_float16)");
}

void Kernel::setArgument(int index, float const* values, int count) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof(float) * std::size_t(count > 0 ? count : 0), values),
          "setArgument(float[])");
}

void Kernel::setArgument(int index, int value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(int)");
}

void Kernel::setArgument(int index, unsigned int value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(cl_uint)");
}

void Kernel::setArgument(int index, bool value) const {
    int const v = value ? 1 : 0;
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof v, &v), "setArgument(int)");
}

void Kernel::setArgument(int index, int const* values, int count) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof(int) * std::size_t(count > 0 ? count : 0), values),
          "setArgument(int[])");
}

void Kernel::setArgument(int index, cl_int2 const& value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(cl_int2)");
}

void Kernel::setArgument(int index, cl_int4 const& value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(cl_int4)");
}

void Kernel::setArgument(int index, cl_uint2 const& value) const {
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(cl_uint2)");
}

void Kernel::setArgument(int index, Pixel const& value) const {
    static_assert(sizeof(Pixel) == 16);
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(Pixel)");
}

void Kernel::setArgument(int index, Point const& value) const {
    static_assert(sizeof(Point) == 8);
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(Point)");
}

void Kernel::setArgument(int index, Size const& value) const {
    static_assert(sizeof(Size) == 8);
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(Size)");
}

void Kernel::setArgument(int index, Box const& value) const {
    static_assert(sizeof(Box) == 16);
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(Box)");
}

void Kernel::setArgument(int index, Point2D const& value) const {
    static_assert(sizeof(Point2D) == 8);
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(Point2D)");
}

void Kernel::setArgument(int index, Point4D const& value) const {
    static_assert(sizeof(Point4D) == 16);
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value, &value), "setArgument(Point4D)");
}

void Kernel::setArgument(int index, Matrix const& value) const {
    static_assert(sizeof(value.m) == 64);
    check(clSetKernelArg(kernel_, cl_uint(index), sizeof value.m, value.m), "setArgument(Matrix)");
}

void Kernel::setImage(int index, Image const& image) const {
    setArgument(index, image);
    Box const dod = image.dod;
    check(clSetKernelArg(kernel_, cl_uint(index + 1), sizeof dod, &dod), "setArgument(Box)");
}

void Kernel::setImage(int index, boost::intrusive_ptr<Image> const& image) const {
    if (!image)
        throw Exception(CL_INVALID_MEM_OBJECT,
                        "setArgument(" + name_.str() + "): image argument " + std::to_string(index) + " is missing");
    setImage(index, *image);
}

void Kernel::execute() const {
    std::size_t global[3] = {std::size_t(globalSize_[0]), std::size_t(globalSize_[1]), std::size_t(globalSize_[2])};
    std::size_t local[3] = {std::size_t(localSize_[0]), std::size_t(localSize_[1]), std::size_t(localSize_[2])};
    cl_int status = clEnqueueNDRangeKernel(queue_, kernel_, cl_uint(dimensions_), nullptr, global,
                                           localSize_[0] != 0 ? local : nullptr, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) {
        if (name_.length() == 0) throw Exception(status, "clEnqueueNDRangeKernel");
        throw Exception(status, "clEnqueueNDRangeKernel(" + name_.str() + ")");
    }
}

int Kernel::getWorkGroupSize() const {
    std::size_t size = 0;
    check(clGetKernelWorkGroupInfo(kernel_, device_, CL_KERNEL_WORK_GROUP_SIZE, sizeof size, &size, nullptr),
          "clGetKernelWorkGroupInfo");
    return int(size);
}

Kernel::Runner::Runner(Kernel* kernel) : kernel_(kernel) {
    if (kernel_) kernel_->mutex_.lock();
}

Kernel::Runner::~Runner() {
    if (kernel_) kernel_->mutex_.unlock();
}

void Kernel::Runner::execute(Box const& box) {
    if (!kernel_) return;
    std::int64_t const w = widthOf(box), h = heightOf(box);
    if (w <= 0 || h < 0) return;  // no region: nothing to launch
    kernel_->globalSize_ = {std::uint64_t(w), std::uint64_t(h), 0};
    kernel_->dimensions_ = h < 1 ? 1 : 2;
    check(clSetKernelArg(kernel_->kernel_, 0, sizeof box, &box), "setArgument(Box)");
    kernel_->execute();
}

void Kernel::Runner::executeLines(Box const& box, int lines, int local) {
    if (!kernel_ || box.isEmpty() || lines <= 0) return;
    if (local <= 0) local = std::max(1, kernel_->getWorkGroupSize() / 2);
    kernel_->setSize(padded1DGlobalRange(lines, local), 0, 0);
    kernel_->setLocalSize(local, 0, 0);
    check(clSetKernelArg(kernel_->kernel_, 0, sizeof box, &box), "setArgument(Box)");
    kernel_->execute();
}

void Kernel::Runner::executePadded(Box const& box) {
    if (!kernel_ || !detail::prepareRun(*kernel_, box)) return;
    kernel_->setLocalSize(0, 0, 0);
    check(clSetKernelArg(kernel_->kernel_, 0, sizeof box, &box), "setArgument(Box)");
    kernel_->execute();
}

namespace detail {

bool prepareRun(Kernel& kernel, Box const& region) {
    std::int64_t const w = widthOf(region), h = heightOf(region);
    if (w <= 0 || h < 0) return false;
    int const local = kernel.getWorkGroupSize();
    kernel.setSize(paddedGlobalRange(Size{std::int32_t(w), std::int32_t(h)}, local > 0 ? local : 1));
    return true;
}

bool prepareRun1D(Kernel& kernel, Box const& region) {
    std::int64_t const w = widthOf(region), h = heightOf(region);
    if (w <= 0 || h <= 0) return false;
    int const local = kernel.getWorkGroupSize();
    kernel.setSize(padded1DGlobalRange(std::int32_t(h), local > 0 ? local : 1), 0, 0);
    return true;
}

}  // namespace detail

Event::Event(Event const& other) noexcept : event_(other.event_) {
    if (event_) clRetainEvent(event_);
}

Event& Event::operator=(Event const& other) noexcept {
    if (this == &other) return *this;
    if (other.event_) clRetainEvent(other.event_);
    if (event_) clReleaseEvent(event_);
    event_ = other.event_;
    return *this;
}

Event::~Event() {
    if (event_) clReleaseEvent(event_);
}

std::int64_t Event::duration() const {
    cl_ulong start = 0, end = 0;
    if (!event_) return -1;
    if (clGetEventProfilingInfo(event_, CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr) != CL_SUCCESS) return -1;
    if (clGetEventProfilingInfo(event_, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr) != CL_SUCCESS) return -1;
    return std::int64_t((end - start) / 1000000u);
}

API::API() : getPlatformIDs(&clGetPlatformIDs) {}

API& API::instance() {
    static API api;  // made once, also when first asked from several threads
    return api;
}

}  // namespace ocl
}  // namespace fxx
