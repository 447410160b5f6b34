#include "core/Exception.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "imaging/Smear.h"

#include <cstring>
#include <vector>

namespace fxx {

void oclSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box, int steps,
              SmearEdgeMode edgeMode, bool draft, SmearTransform transform, SmearWeight weight,
              PrismParams const& prism) {
    if (int(edgeMode) < 0 || int(edgeMode) > 2) return;
    auto* engine = dynamic_cast<OclEngine*>(context.output.engine);
    if (!engine) throw ocl::Exception(CL_INVALID_CONTEXT, "oclSmear: the evaluation does not run on the OpenCL engine");
    auto usable = [](Image const& image) {
        return image.type == Image::kType_Device && image.clMem && image.format == Image::kFormat_Float &&
               Image::channelCount(image.channelMask) == 4;
    };
    if (!usable(destination) || (!usable(source) && !source.dod.isEmpty())) return;
    OclEngine::KernelPtr kernel = OclEngine::getKernel(engine, ID("smearBlur.smear2d"));
    if (!kernel) throw ocl::Exception(CL_INVALID_KERNEL_NAME, "oclSmear: kernel smearBlur.smear2d is not available");

    // One record per sample: the matrix in storage order, then the sample's factor.
    SmearPlan plan(steps, prism);
    std::vector<float> records;
    records.reserve(std::size_t(plan.numSamples) * 20);
    for (int i = 0; i < plan.numSamples; ++i) {
        if (context.aborted()) return;
        float t = plan.position(i);
        Matrix m = transform(t);
        Pixel f = plan.factor(i, weight(t));
        // A sample under the map of the one before adds its factor to that one's, as on the host.
        if (!records.empty() && std::memcmp(records.data() + records.size() - 20, m.m, sizeof m.m) == 0) {
            float* last = records.data() + records.size() - 4;
            last[0] += f.r, last[1] += f.g, last[2] += f.b, last[3] += f.a;
            continue;
        }
        records.insert(records.end(), m.m, m.m + 16);
        records.insert(records.end(), {f.r, f.g, f.b, f.a});
    }
    Box b = box.intersect(destination.dod);
    if (b.isEmpty()) return;

    // A source without pixels reads zero: no sample is read, from a stand-in image.
    Image const* src = &source;
    int count = int(records.size() / 20);
    boost::intrusive_ptr<Image> standIn;
    if (source.dod.isEmpty()) {
        standIn = engine->create(Image::Descriptor{Size{1, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                   Image::ALPHA_PREMULT, Box(0, 0, 1, 1)},
                                 Image::kType_Engine);
        src = standIn.get();
        count = 0;
    }

    std::size_t bytes = records.size() * sizeof(float);
    boost::intrusive_ptr<Buffer> buffer = engine->createBuffer(bytes, CL_MEM_READ_ONLY);
    cl_int status = clEnqueueWriteBuffer(engine->queue(), buffer->clMem, CL_TRUE, 0, bytes, records.data(), 0, nullptr,
                                         nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, "clEnqueueWriteBuffer");
    // The queued launch keeps the buffer's memory alive after our reference goes.
    ocl::runKernel(*kernel, b, destination, *src, buffer, count, int(edgeMode), int(draft));
}

}  // namespace fxx
