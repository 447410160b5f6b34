#include "core/Exception.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "imaging/Smear.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fxx {

namespace {

// The OpenCL engine of the evaluation, or null when the pictures are not float RGBA on its device
// (a source without pixels aside).
OclEngine* smearEngine(Operator::EvalContext& context, Image const& source, Image const& destination) {
    auto* engine = dynamic_cast<OclEngine*>(context.output.engine);
    if (!engine) throw ocl::Exception(CL_INVALID_CONTEXT, "oclSmear: the evaluation does not run on the OpenCL engine");
    auto usable = [](Image const& image) {
        return image.type == Image::kType_Device && image.clMem && image.format == Image::kFormat_Float &&
               Image::channelCount(image.channelMask) == 4;
    };
    return usable(destination) && (usable(source) || source.dod.isEmpty()) ? engine : nullptr;
}

// Appends one record per sample of `plan`: the matrix in storage order, then the sample's factor;
// a sample under the map of the one before (since `first`) adds its factor to that one's, as on
// the host. False when the evaluation was aborted.
template <class Weight>
bool appendRecords(std::vector<float>& records, std::size_t first, SmearPlan const& plan, SmearTransform const& transform,
                   Weight const& weight, Operator::EvalContext& context) {
    for (int i = 0; i < plan.numSamples; ++i) {
        if (context.aborted()) return false;
        float t = plan.position(i);
        Matrix m = transform(t);
        Pixel f = plan.factor(i, weight(t));
        if (records.size() > first && std::memcmp(records.data() + records.size() - 20, m.m, sizeof m.m) == 0) {
            float* last = records.data() + records.size() - 4;
            last[0] += f.r, last[1] += f.g, last[2] += f.b, last[3] += f.a;
            continue;
        }
        records.insert(records.end(), m.m, m.m + 16);
        records.insert(records.end(), {f.r, f.g, f.b, f.a});
    }
    return true;
}

// A source without pixels reads zero: a stand-in of one pixel to bind, which no sample reads
// (null when the source has pixels).
boost::intrusive_ptr<Image> standInFor(OclEngine* engine, Image const& source) {
    if (!source.dod.isEmpty()) return nullptr;
    return engine->create(Image::Descriptor{Size{1, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                            Image::ALPHA_PREMULT, Box(0, 0, 1, 1)},
                          Image::kType_Engine);
}

// A read-only device buffer of `bytes` from `data`. A queued launch keeps its memory alive after
// the caller's reference goes.
boost::intrusive_ptr<Buffer> uploaded(OclEngine* engine, void const* data, std::size_t bytes) {
    boost::intrusive_ptr<Buffer> buffer = engine->createBuffer(bytes, CL_MEM_READ_ONLY);
    cl_int status = clEnqueueWriteBuffer(engine->queue(), buffer->clMem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, "clEnqueueWriteBuffer");
    return buffer;
}

}  // namespace

void oclSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box, int steps,
              SmearEdgeMode edgeMode, bool draft, SmearTransform transform, SmearWeight weight,
              PrismParams const& prism) {
    if (int(edgeMode) < 0 || int(edgeMode) > 2) return;
    OclEngine* const engine = smearEngine(context, source, destination);
    if (!engine) return;
    OclEngine::KernelPtr kernel = OclEngine::getKernel(engine, ID("smearBlur.smear2d"));
    if (!kernel) throw ocl::Exception(CL_INVALID_KERNEL_NAME, "oclSmear: kernel smearBlur.smear2d is not available");

    // One record per sample: the matrix in storage order, then the sample's factor.
    SmearPlan plan(steps, prism);
    std::vector<float> records;
    records.reserve(std::size_t(plan.numSamples) * 20);
    if (!appendRecords(records, 0, plan, transform, weight, context)) return;
    Box b = box.intersect(destination.dod);
    if (b.isEmpty()) return;

    boost::intrusive_ptr<Image> const standIn = standInFor(engine, source);
    Image const* src = standIn ? standIn.get() : &source;
    int const count = standIn ? 0 : int(records.size() / 20);
    boost::intrusive_ptr<Buffer> const buffer = uploaded(engine, records.data(), records.size() * sizeof(float));
    ocl::runKernel(*kernel, b, destination, *src, buffer, count, int(edgeMode), int(draft));
}

void oclSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box,
              SmearCells const& cells, SmearEdgeMode edgeMode, bool draft, SmearTransform transform) {
    if (int(edgeMode) < 0 || int(edgeMode) > 2) return;
    Box const b = box.intersect(destination.dod);
    SmearCellCounts const counts = smearCellCounts(b, cells);
    if (counts.counts.size() <= 1) {
        int const n = counts.counts.empty() ? 1 : counts.counts.front();
        oclSmear(context, source, destination, box, n, edgeMode, draft, transform,
                 [&cells, n](float t) { return cells.weight(n, t); }, cells.prism(n));
        return;
    }
    OclEngine* const engine = smearEngine(context, source, destination);
    if (!engine) return;
    OclEngine::KernelPtr kernel = OclEngine::getKernel(engine, ID("smearBlur.smearCells"));
    if (!kernel) throw ocl::Exception(CL_INVALID_KERNEL_NAME, "oclSmear: kernel smearBlur.smearCells is not available");

    // Every count's records one after another, as the single count lays them out; each cell's
    // first record and count of records.
    std::vector<float> records;
    std::vector<cl_int2> starts;
    for (int n : counts.counts) {
        SmearPlan const plan(n, cells.prism(n));
        std::size_t const first = records.size();
        if (!appendRecords(records, first, plan, transform, [&cells, n](float t) { return cells.weight(n, t); }, context))
            return;
        int const taken = source.dod.isEmpty() ? 0 : int((records.size() - first) / 20);
        starts.push_back(cl_int2{{int(first / 20), taken}});
    }
    std::vector<cl_int2> table(counts.steps.size());
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] = starts[std::size_t(std::lower_bound(counts.counts.begin(), counts.counts.end(), counts.steps[c]) -
                                      counts.counts.begin())];

    boost::intrusive_ptr<Image> const standIn = standInFor(engine, source);
    Image const* src = standIn ? standIn.get() : &source;
    boost::intrusive_ptr<Buffer> const steps = uploaded(engine, records.data(), records.size() * sizeof(float));
    boost::intrusive_ptr<Buffer> const cellTable = uploaded(engine, table.data(), table.size() * sizeof(cl_int2));
    // The grid: its first cell's column and row, the columns, the cell's width and height packed.
    Box const grid(counts.column0, counts.row0, counts.columns, SmearCells::kWidth * 65536 + SmearCells::kHeight);
    ocl::runKernel(*kernel, b, destination, *src, steps, cellTable, grid, int(edgeMode), int(draft));
}

}  // namespace fxx
