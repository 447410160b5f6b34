// The device tile loop of GradientShop: tiles to planes, gradients, right-hand side, cosine
// transforms around the row and column FFT plans, the Laplacian's response, planes back to the
// kept box. Everything is enqueued in order on the engine's one queue, without waits.
#include <array>
#include <map>
#include <mutex>
#include <string>

#include "core/Exception.h"
#include "core/Mutex.h"
#include "image/Image.h"
#include "image/OclKernel.h"
#include "imaging/GradientShop.h"
#include "imaging/GradientShopDevice.h"

namespace fxx {
namespace gradientshop {
namespace {

constexpr int kDeviceBlock = GradientShop::blockSize;
Box const kTile(0, 0, kDeviceBlock, kDeviceBlock);

// Creation of plans and every execution of one are serialised by this lock.
Mutex& planLock() {
    static Mutex* const lock = new Mutex;  // kept to the end of the process, like the plans
    return *lock;
}

// The plans of every context that ran the solver; never released (the process's exit does).
std::map<cl_context, Plans>& planTable() {
    // Built on first use. Callers must hold planLock while they read or change the map, since the
    // map has no lock of its own.
    static auto* const table = new std::map<cl_context, Plans>;
    return *table;
}

// Hands out the buffer's own handle without adding a reference, so the Buffer has to outlive the
// call that uses it.
cl_mem memoryOf(Buffer const& buffer) { return reinterpret_cast<cl_mem>(buffer.clMem); }

}  // namespace

// Looks a kernel up by name and turns a null result into an exception, so callers can use what
// they get without a check.
KernelPtr kernel(OclEngine& engine, char const* name) {
    KernelPtr k = engine.getKernel(ID(name));
    if (!k) throw ocl::Exception(CL_INVALID_KERNEL_NAME, std::string("GradientShop: no kernel ") + name);
    return k;
}

// Returns the context's pair of plans, creating it on the first request. The lock covers both
// lookup and creation, so two threads arriving together with a new context cannot each build a
// pair. The result is a copy of the handles; the table keeps them for later calls.
Plans plansFor(OclEngine& engine) {
    Mutex::ScopedLock lock(planLock());
    std::map<cl_context, Plans>& table = planTable();
    auto found = table.find(engine.context());
    if (found != table.end()) return found->second;
    cl_int status = CL_SUCCESS;
    clFFT_Size3 const size{kDeviceBlock, kDeviceBlock, 1};
    Plans plans;
    plans.rows = clFFT_CreatePlan(engine.context(), size, clFFT_RowTransforms, clFFT_Interleaved, &status);
    if (!plans.rows) throw ocl::Exception(status, "GradientShop: clFFT_CreatePlan (rows)");
    plans.columns = clFFT_CreatePlan(engine.context(), size, clFFT_ColumnTransforms, clFFT_Interleaved, &status);
    if (!plans.columns) {
        // Nothing has been recorded yet, so the row plan must be destroyed here or its handle
        // would be lost. A later call for this context starts again from nothing.
        clFFT_DestroyPlan(plans.rows);
        throw ocl::Exception(status, "GradientShop: clFFT_CreatePlan (columns)");
    }
    // Reached only with both plans made, so an entry found in the table is a complete pair.
    table.emplace(engine.context(), plans);
    return plans;
}

// Gets both plans and all eight kernels up front; a missing one throws here, before any transform
// step is enqueued.
DeviceTransforms::DeviceTransforms(OclEngine& engine)
    : engine_(engine),
      plans_(plansFor(engine)),
      formatX_(kernel(engine, "gradientShop.dctFormatInputX")),
      formatY_(kernel(engine, "gradientShop.dctFormatInputY")),
      passX_(kernel(engine, "gradientShop.dctPassX")),
      passY_(kernel(engine, "gradientShop.dctPassY")),
      inversePassX_(kernel(engine, "gradientShop.idctPassX")),
      inversePassY_(kernel(engine, "gradientShop.idctPassY")),
      inverseFormatX_(kernel(engine, "gradientShop.idctFormatInputX")),
      inverseFormatY_(kernel(engine, "gradientShop.idctFormatInputY")) {}

void DeviceTransforms::run(KernelPtr const& k, Buffer const& from, Buffer const& to) const {
    ocl::Kernel::Runner(k).args(memoryOf(from), memoryOf(to)).execute(kTile);
}

// Enqueues one tile (batch of 1) through the plan. The lock is held for the enqueueing only, not
// until the device has finished; with no events passed, the order of the steps rests on the queue.
void DeviceTransforms::fft(clFFT_Plan plan, clFFT_TransformDirection direction, Buffer const& from,
                           Buffer const& to) const {
    Mutex::ScopedLock lock(planLock());
    cl_int const status =
        clFFT_ExecuteInterleaved(engine_.queue(), plan, 1, direction, memoryOf(from), memoryOf(to), 0, nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, "GradientShop: clFFT_ExecuteInterleaved");
}

// Rows first, then columns, each as format, FFT, pass. The six steps alternate a to b and b to a,
// so the result ends in a, while b is scratch and loses its contents. Adding or removing a single
// step would leave the result in b.
void DeviceTransforms::forward(Buffer const& a, Buffer const& b) const {
    run(formatX_, a, b);
    fft(plans_.rows, clFFT_ForwardTransform, b, a);
    run(passX_, a, b);
    run(formatY_, b, a);
    fft(plans_.columns, clFFT_ForwardTransform, a, b);
    run(passY_, b, a);
}

// Undoes forward's steps in reverse order, columns before rows. It also takes its input in a and,
// after six alternating steps, leaves the result there.
void DeviceTransforms::inverse(Buffer const& a, Buffer const& b) const {
    run(inversePassY_, a, b);
    fft(plans_.columns, clFFT_InverseTransform, b, a);
    run(inverseFormatY_, a, b);
    run(inversePassX_, b, a);
    fft(plans_.rows, clFFT_InverseTransform, a, b);
    run(inverseFormatX_, b, a);
}

}  // namespace gradientshop

void GradientShop::solveDevice(Operator::EvalContext& ctx, Image const& source, Image& output,
                               EvalData const& data) const {
    using namespace gradientshop;
    // The cast gives null for an engine of another kind, which is reported as an OpenCL error.
    auto* engine = dynamic_cast<OclEngine*>(ctx.output.engine);
    if (!engine) throw ocl::Exception(CL_INVALID_CONTEXT, "GradientShop: the evaluation does not run on OpenCL");
    // The plans come first: a context that cannot have them fails before anything is allocated.
    DeviceTransforms const transforms(*engine);
    Box const box = ctx.output.roi;
    Tiling const t = tilesOf(box, data);
    if (source.dod.isEmpty() || t.nX <= 0 || t.nY <= 0) return;

    // Bytes of one float per pixel, widened to 64 bits before multiplying. A block of 256, for
    // example, would give 262144.
    std::uint64_t const plane = std::uint64_t(kDeviceBlock) * kDeviceBlock * sizeof(float);
    std::array<boost::intrusive_ptr<Buffer>, 3> const planes{engine->createBuffer(plane, 0),
                                                             engine->createBuffer(plane, 0),
                                                             engine->createBuffer(plane, 0)};
    boost::intrusive_ptr<Buffer> const gradients = engine->createBuffer(2 * plane, 0);
    // Two floats per pixel, as the interleaved complex format of the plans needs. These buffers
    // serve every channel of every tile: the in-order queue completes the earlier commands before
    // later ones overwrite them.
    boost::intrusive_ptr<Buffer> const A = engine->createBuffer(2 * plane, 0), B = engine->createBuffer(2 * plane, 0);
    KernelPtr const getTile = kernel(*engine, "gradientShop.getTile");
    KernelPtr const putTile = kernel(*engine, "gradientShop.putTile");
    KernelPtr const computeTerm = kernel(*engine, "gradientShop.computeTerm");
    KernelPtr const response = kernel(*engine, "gradientShop.response");
    KernelPtr const c2f = kernel(*engine, "gradientShop.c2f");
    // Without a gradient kernel the tiles pass through unchanged; a kernel named but missing is an
    // OpenCL error, so the host renders again on the CPU instead of passing the tiles through.
    KernelPtr const gradient = data.kernel.str().empty() ? KernelPtr() : kernel(*engine, data.kernel.str().c_str());

    int const p = data.overlap;
    for (int ty = 0; ty < t.nY; ++ty)
        for (int tx = 0; tx < t.nX; ++tx) {
            // The tile's corner in image coordinates. Tiles advance by step, while each covers a
            // whole block.
            Point const origin{t.origin.x + tx * t.step, t.origin.y + ty * t.step};
            ocl::Kernel::Runner(getTile)
                .args(source, planes[0], planes[1], planes[2], kDeviceBlock, origin)
                .execute(kTile);
            // Each channel is solved in its own plane. There are three planes, so data.channels
            // must not exceed 3; planes past that count go to putTile as getTile filled them.
            for (int ch = 0; gradient && ch < data.channels; ++ch) {
                boost::intrusive_ptr<Buffer> const& P = planes[std::size_t(ch)];
                {
                    ocl::Kernel::Runner run(gradient);
                    setupKernel(gradient, data);
                    run.args(P, gradients, kDeviceBlock, origin).execute(kTile);
                }
                // Builds the right-hand side in A, where forward expects its input. The same
                // dataCost goes to the response below, so both sides of the equation use one
                // weight.
                ocl::Kernel::Runner(computeTerm).args(P, gradients, A, data.dataCost, kDeviceBlock).execute(kTile);
                transforms.forward(*A, *B);
                ocl::Kernel::Runner(response).args(A, data.dataCost, kDeviceBlock).execute(kTile);
                transforms.inverse(*A, *B);
                // Brings the solution from A back to the channel's plane, replacing the tile's
                // input values. The range is linear, block times block items, unlike the square
                // kTile of the other steps.
                ocl::Kernel::Runner(c2f).args(A, P).execute(Box(0, 0, kDeviceBlock * kDeviceBlock, 0));
            }
            // Drops the margin of p pixels and keeps step pixels each way, so neighbouring kept
            // boxes meet without gap or overlap. With origin 0, p 16 and step 224, one tile keeps
            // 16 to 240 and the next 240 to 464.
            Box const kept = Box(origin.x + p, origin.y + p, origin.x + p + t.step, origin.y + p + t.step)
                                 .intersect(box)
                                 .intersect(output.dod);
            if (kept.isEmpty()) continue;
            // Runs over image coordinates rather than tile coordinates, hence the origin among the
            // arguments.
            ocl::Kernel::Runner(putTile)
                .args(source, planes[0], planes[1], planes[2], output, kDeviceBlock, origin)
                .execute(kept);
        }
}

}  // namespace fxx
