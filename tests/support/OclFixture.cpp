#include "tests/support/OclFixture.h"

#include <gtest/gtest.h>

#include "image/OclKernelArchive.h"

namespace fxx::test {

OclEngine& oclEngine() {
    // Kept to the end of the process: released at exit it could outlive the OpenCL library's own
    // teardown.
    static OclEngine* const engine = [] {
        auto* e = new OclEngine(ValueMap(), KernelArchive::provider(), nullptr);
        intrusive_ptr_add_ref(e);
        return e;
    }();
    EXPECT_TRUE(engine->isAvailable()) << "no OpenCL device";
    return *engine;
}

boost::intrusive_ptr<Image> toDevice(boost::intrusive_ptr<Image> const& host) { return oclEngine().upload(host); }

boost::intrusive_ptr<Image> toHost(boost::intrusive_ptr<Image> const& device) {
    boost::intrusive_ptr<Image> host = oclEngine().download(device);
    oclEngine().finish();
    return host;
}

}  // namespace fxx::test
