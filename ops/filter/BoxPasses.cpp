/*
 * Blurs the two axes with one kernel run twice, each run turning the picture, so the second
 * restores its orientation; a still axis must therefore still be transposed, not skipped.
 */
#include "ops/filter/BoxPasses.h"

#include "image/OclKernel.h"
#include "imaging/SeparableBlur.h"

namespace fxx::boxpasses {

// One lane at the threshold makes all four take the blur kernel; a NaN radius compares false and
// counts as still.
bool still(Pixel const& radii) {
    for (float r : {radii.r, radii.g, radii.b, radii.a})
        if (r >= imaging::kMinBlurRadius) return false;
    return true;
}

OclPasses::OclPasses(Engine& engine, char const* op, bool pyramid, EdgeMode mode, bool clampAlpha)
    : engine_(engine),
      pass_(kit::kernel(op, engine,
                        pyramid ? "channelBoxBlur.channelPyramidBlurPass" : "channelBoxBlur.channelBoxBlurPass")),
      transpose_(kit::kernel(op, engine, "channelBoxBlur.transposePass")),
      mode_(int(mode)),
      clampAlpha_(clampAlpha ? 1 : 0) {}

OclPasses::~OclPasses() = default;

// Takes dst first, the reverse of sequence.
void OclPasses::run(kit::ImagePtr const& dst, kit::ImagePtr const& src, Pixel const& radii) const {
    if (!still(radii))
        ocl::Kernel::Runner(pass_)
            .args(dst, src, radii, mode_, clampAlpha_)
            .executeLines(dst->dod, dst->dod.height(), pass_->getWorkGroupSize());
    else
        ocl::Kernel::Runner(transpose_).args(dst, src).executePadded(dst->dod);
}

void OclPasses::sequence(kit::ImagePtr const& src, kit::ImagePtr const& dst, Pixel const& rx, Pixel const& ry) const {
    Image::Descriptor d = kit::floatDescriptor(*src, Box());
    d.size = Size{src->size.height, src->size.width};
    // Only dst's rows, but all of src's columns, which the horizontal pass may read beyond dst's
    // sides: rows 10 to 50 and columns 0 to 200 give Box(10, 0, 50, 200).
    d.dod = Box(dst->dod.y0, src->dod.x0, dst->dod.y1, src->dod.x1);
    kit::ImagePtr const transposed = engine_.create(d, Image::kType_Engine);
    run(transposed, src, ry);
    run(dst, transposed, rx);
}

}  // namespace fxx::boxpasses
