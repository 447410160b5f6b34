// The spin's smear by rings on OpenCL (SmearSpin.h): the rings of the host form, a band of them at
// a time, read, summed and taken by the kernels spinRings, spinSums and spinPixels of the program
// "smearBlur".
#include "core/Exception.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "imaging/SmearSpin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fxx {

namespace {

// The most sums a band holds on the device (16 bytes each): 256 MB.
constexpr long kBandEntries = 16L << 20;

// The write is blocking (CL_TRUE), so the caller's vector may go as soon as this returns. An empty
// vector still gets a buffer of one element, since OpenCL has no buffers of zero bytes; nothing is
// written into it.
template <class T>
boost::intrusive_ptr<Buffer> upload(OclEngine& engine, std::vector<T> const& values) {
    std::size_t const bytes = std::max<std::size_t>(sizeof(T), values.size() * sizeof(T));
    boost::intrusive_ptr<Buffer> buffer = engine.createBuffer(bytes, CL_MEM_READ_ONLY);
    if (!values.empty()) {
        cl_int const status = clEnqueueWriteBuffer(engine.queue(), buffer->clMem, CL_TRUE, 0, values.size() * sizeof(T),
                                                   values.data(), 0, nullptr, nullptr);
        if (status != CL_SUCCESS) throw ocl::Exception(status, "clEnqueueWriteBuffer");
    }
    return buffer;
}

}  // namespace

void oclSpinSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box,
                  SmearSpin const& spin, SmearEdgeMode edgeMode, bool draft) {
    // Tested before the engine, so an unknown edge mode returns quietly even where another engine
    // would throw.
    if (int(edgeMode) < 0 || int(edgeMode) > 2) return;
    auto* engine = dynamic_cast<OclEngine*>(context.output.engine);
    if (!engine)
        throw ocl::Exception(CL_INVALID_CONTEXT, "oclSpinSmear: the evaluation does not run on the OpenCL engine");
    auto usable = [](Image const& image) {
        return image.type == Image::kType_Device && image.clMem && image.format == Image::kFormat_Float &&
               Image::channelCount(image.channelMask) == 4;
    };
    if (!usable(destination) || (!usable(source) && !source.dod.isEmpty())) return;
    Box const b = box.intersect(destination.dod);
    if (b.isEmpty()) return;
    OclEngine::KernelPtr const readK = OclEngine::getKernel(engine, ID("smearBlur.spinRings"));
    OclEngine::KernelPtr const sumK = OclEngine::getKernel(engine, ID("smearBlur.spinSums"));
    OclEngine::KernelPtr const pixelK = OclEngine::getKernel(engine, ID("smearBlur.spinPixels"));
    if (!readK || !sumK || !pixelK)
        throw ocl::Exception(CL_INVALID_KERNEL_NAME, "oclSpinSmear: the kernels of smearBlur are not available");

    // A source without pixels reads zero: a transparent stand-in.
    Image const* src = &source;
    boost::intrusive_ptr<Image> standIn;
    SmearEdgeMode mode = edgeMode;
    if (source.dod.isEmpty()) {
        standIn = engine->create(Image::Descriptor{Size{1, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                   Image::ALPHA_PREMULT, Box(0, 0, 1, 1)},
                                 Image::kType_Engine);
        src = standIn.get();
        mode = SmearEdgeMode::Transparent;
    }

    SpinRings const rings(spin, b);
    double const lo = rings.lowTurn(), span = rings.highTurn() - lo;
    // A stretch counts both its ends: first -3 and last 5 hold 9 samples.
    auto held = [&](int k) { return rings.whole(k) ? long(rings.count(k)) : rings.last(k) - rings.first(k) + 1; };
    // A pixel between rings k and k + 1 takes the four rings k - 1 .. k + 2, so the two outermost
    // rings only serve the spline.
    int const lastOutput = rings.lastRing() - 2;  // the farthest pixel's ring
    for (int ka = rings.firstRing(); ka <= lastOutput;) {
        // Asked once a band: a stop leaves the bands already enqueued to write their pixels.
        if (context.aborted()) return;
        // The band: output rings [ka, kb) and the rings about them, within the budget.
        long entries = 0;
        int kb = ka;
        while (kb <= lastOutput) {
            // The first output ring pays for its four rings, each with 3 entries over its samples;
            // a further one adds only ring kb + 2, the others being held already.
            long const more =
                held(kb + 2) + 3 + (kb == ka ? held(std::max(0, ka - 1)) + held(ka) + held(ka + 1) + 9 : 0);
            // The test kb > ka lets a band take one output ring even over the budget, so the outer
            // loop always moves on.
            if (kb > ka && entries + more > kBandEntries) break;
            entries += more;
            ++kb;
        }
        // Output rings 10 .. 19 (ka = 10, kb = 20) need rings 9 .. 21; at the centre there is no
        // ring below 0.
        int const r0 = std::max(0, ka - 1), r1 = std::min(rings.lastRing(), kb + 1);
        std::vector<cl_int4> ringA;
        std::vector<cl_int4> ringB;
        std::vector<cl_float4> ringC;
        std::vector<cl_float2> anchors;
        long offset = 0;
        for (int k = r0; k <= r1; ++k) {
            long const n = held(k), first = rings.whole(k) ? 0 : rings.first(k);
            long const reads = rings.whole(k) ? n + 1 : n;
            int const count = rings.count(k);
            // Rounds first down to a multiple of 64, below zero too: 70 gives 64, -10 gives -64.
            // The anchors of a ring so fall at the same angles whichever box is asked for.
            long const base = first - (((first % 64) + 64) % 64);
            ringA.push_back(cl_int4{{cl_int(first), cl_int(n), cl_int(count), cl_int(offset)}});
            // anchors.size() is the index of this ring's first anchor, so it must be read before
            // the loop below appends them.
            ringB.push_back(cl_int4{{rings.whole(k) ? 1 : 0, cl_int(anchors.size()), cl_int(base), 0}});
            double const radius = k * rings.du();
            ringC.push_back(cl_float4{{float(spin.axes.x * radius), float(spin.axes.y * radius),
                                       float(double(count) / 6.283185307179586), float(1.0 / double(n))}});
            // One cosine and sine every 64 samples, found in double before the cut to float. First
            // -10 with 100 samples gives anchors at -64, 0 and 64.
            for (long a = base; a < first + reads; a += 64) {
                double const angle = 6.283185307179586 * double(a) / count;
                anchors.push_back(cl_float2{{float(std::cos(angle)), float(std::sin(angle))}});
            }
            // The rings lie end to end in one buffer; the 3 must match the one in the band's
            // budget above.
            offset += n + 3;
        }
        boost::intrusive_ptr<Buffer> const a = upload(*engine, ringA), bb = upload(*engine, ringB),
                                           c = upload(*engine, ringC);
        boost::intrusive_ptr<Buffer> const anchorBuffer = upload(*engine, anchors);
        boost::intrusive_ptr<Buffer> const sums = engine->createBuffer(std::uint64_t(offset) * 16, CL_MEM_READ_WRITE);
        int const ringCount = r1 - r0 + 1;
        // The three kernels share `sums` and build on each other: samples read, then summed along
        // each ring, then taken by the pixels.
        ocl::runKernel(*readK, Box(0, 0, int(offset), 0), *src, a, bb, c, anchorBuffer, ringCount, int(offset),
                       spin.origin, int(mode), draft, sums);
        ocl::runKernel(*sumK, Box(0, 0, ringCount, 0), a, bb, ringCount, sums);
        // The rows and columns the band's outer rim reaches.
        double const reach = (kb + 1) * rings.du();
        Box const rim(int(std::floor(spin.centre.x - reach * std::abs(spin.inward.x))) - 1,
                      int(std::floor(spin.centre.y - reach * std::abs(spin.inward.y))) - 1,
                      int(std::ceil(spin.centre.x + reach * std::abs(spin.inward.x))) + 2,
                      int(std::ceil(spin.centre.y + reach * std::abs(spin.inward.y))) + 2);
        Box const region = rim.intersect(b);
        if (!region.isEmpty())
            ocl::runKernel(*pixelK, region, destination, *src, a, bb, c, sums, r0, ka, kb,
                           Point4D{spin.centre.x, spin.centre.y, spin.inward.x, spin.inward.y},
                           Point4D{spin.origin.x, spin.origin.y, float(lo), float(span)}, spin.axes, float(rings.du()),
                           float(rings.allAngles() ? 0.0 : rings.middle()), rings.allAngles() ? 0 : 1, int(mode),
                           draft);
        // The next band begins where this one ended, so no output ring is taken twice; the rings
        // about the seam (19, 20 and 21 for kb = 20) are read again.
        ka = kb;
    }
}

}  // namespace fxx
