// fuzz-links: fxx_tracking
// The planar tracker's project comes back from projects in custom parameters ("QuireData", and the
// "quireData" beside an operator's own launch button) as a "QUIRE001" text, and the host lends its
// blob to the tracker's engine in project blocks. Any bytes must read to a value (empty when they
// are not a whole text) without reading past them or allocating beyond them; what reads is
// written again and reads back the same, and the blocks a matte render lends hold exactly the
// blob, which that render may not replace.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "image/Image.h"
#include "tracking/KELHostSLX.h"
#include "tracking/QuireProjectData.h"

namespace {

// A matte-render host with fixed answers for what the plug-in host layer would give.
class Host final : public KELHostSLX {
public:
    using KELHostSLX::KELHostSLX;
    std::int32_t getPart() const override { return 0; }
    std::int32_t getTotal() const override { return 1; }
    double getTime() const override { return 0; }
    std::int32_t getCurrWidth(std::int32_t* w) const override { return w ? (*w = 4, 0) : 4; }
    std::int32_t getCurrHeight(std::int32_t* h) const override { return h ? (*h = 2, 0) : 4; }
    std::int32_t getFullWidth(std::int32_t* w) const override { return getCurrWidth(w); }
    std::int32_t getFullHeight(std::int32_t* h) const override { return getCurrHeight(h); }
    std::int32_t getFPS(float*) const override { return 4; }
    std::int32_t getPixelAspect(float*) const override { return 4; }
    std::int32_t loadImage(KEL::Ptr<KELImage>*, KEL::Context const&) override { return 0; }
    std::int32_t getTrim(std::int32_t*, std::int32_t*) const override { return 0; }
    std::int32_t getBitDepth() const override { return 0; }
    std::int32_t getVideoFormat() const override { return 0; }
    std::int32_t progressReport(std::int32_t, std::int32_t) override { return 0; }
    void* getParentWindow() const override { return nullptr; }
    std::int32_t getHostID(std::string*) const override { return 6; }
    KELHost* clone() const override { return nullptr; }
    void release() override {}
    std::int32_t compTimeOffset(bool*) const override { return 0; }
    void initializePointTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>&) override {}
    fxx::String pathToQuireGui() const override { return fxx::String(); }
};

bool same(fxx::QuireProjectData const& a, fxx::QuireProjectData const& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), std::size_t(a.size())) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    fxx::String const text = fxx::String::copy(reinterpret_cast<char const*>(data), std::int32_t(size));
    boost::intrusive_ptr<fxx::QuireProjectData> const project = fxx::QuireProjectData::makeFromString(text);
    if (project->size() + 24 > size && project->size() != 0) std::abort();
    fxx::String const again = project->toString();
    if (std::uint64_t(again.length()) != project->size() + 24) std::abort();
    if (!same(*fxx::QuireProjectData::makeFromString(again), *project)) std::abort();
    // The data parameter's reader (fxservice --set, a project's value): the same blob, or a refusal
    // that says which part of the text is wrong; never an empty value for a damaged text.
    try {
        boost::intrusive_ptr<fxx::CustomValueType> const read = fxx::QuireProjectData().createFromString(text);
        auto const* value = dynamic_cast<fxx::QuireProjectData const*>(read.get());
        if (!value || !same(*value, *project)) std::abort();
    } catch (fxx::Exception const& e) {
        if (project->size() != 0 || size == 0 || std::string(e.what()).empty()) std::abort();
    }
    // Read into a value that held the bytes of another: the old blob never leaks into the new.
    fxx::QuireProjectData reused;
    reused.setData(data, size);
    reused.fromString(text);
    if (!same(reused, *project)) std::abort();

    boost::intrusive_ptr<fxx::Image> const matte(new fxx::Image(4, 2, fxx::Image::kFormat_UInt8, fxx::Image::kChannelMask_A));
    Host host(matte, project.get());
    for (std::int32_t type : {0, 1}) {
        KEL::Ptr<KELHandle> const block = host.getHandle(type);
        if (!block || block->size() != project->size()) std::abort();
        void const* bytes = block->lock();
        if (block->size() && std::memcmp(bytes, project->data(), std::size_t(block->size())) != 0) std::abort();
        block->unlock();
    }
    if (host.saveHandle(0, host.getHandle(1)) != KEL::kInvalid) std::abort();
    return 0;
}
