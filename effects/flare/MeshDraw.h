#pragma once
// The OpenCL drawing of the ray elements ("flare_fanRays", "flare_spiralRays",
// "flare_radialStreaks"): their triangle records in one buffer, their kernel over the region.
#include <cstdint>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "image/OclKernel.h"

namespace fxx::flare {

// The element's image drawn by the kernel `name` from `mesh`, given (image, image, records, count,
// extra...) over the box; an empty mesh clears the image.
template <class P, class R, class... A>
void drawMesh(char const* op, Frame<P> const& f, char const* name, std::vector<R> const& mesh, A const&... extra) {
    if (mesh.empty()) {
        f.engine.clear(*f.out);
        return;
    }
    auto const buffer = uploadRecords(op, f.engine, mesh.data(), mesh.size() * sizeof(R));
    ocl::Kernel::Runner(kit::kernel(op, f.engine, name))
        .args(f.out, f.out, buffer, std::int32_t(mesh.size()), extra...)
        .execute(f.box);
}

}  // namespace fxx::flare
