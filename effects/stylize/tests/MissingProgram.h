#pragma once
// An OpenCL engine whose kernel archive holds the "image" program only, for the tests that a
// missing kernel raises an OpenCL error naming it (so the host renders the frame again on the CPU).
#include <string>

#include "core/ResourceProvider.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"

namespace fxx::stylize_test {

inline boost::intrusive_ptr<OclEngine> engineWithoutEffectPrograms() {
    class ImageProgramOnly : public ResourceProvider {
    public:
        StringBuffer load(char const* name) const override {
            return std::string(name) == "image.cl" ? KernelArchive::provider().load(name) : StringBuffer();
        }
    };
    static ImageProgramOnly const programs;
    return boost::intrusive_ptr<OclEngine>(new OclEngine(ValueMap(), programs, nullptr));
}

}  // namespace fxx::stylize_test
