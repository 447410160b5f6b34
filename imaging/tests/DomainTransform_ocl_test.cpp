// The domain-transform filter through program "detail" against the host path, from the same
// pixels, for one- and four-channel images: the filter, the smoothing and the detail boost.
//
// Tolerance: the programs are built with relaxed maths, so distances may differ from the host's by
// a unit in the last place; a window edge can then move by one pixel where a distance lands within
// that of the radius, which random data makes rare. Means agree to 1e-4 everywhere but such
// pixels; at most a few per thousand may differ, by at most 0.1.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "image/Image.h"
#include "image/OclEngine.h"
#include "imaging/DomainTransform.h"
#include "imaging/tests/ImageTestUtil.h"
#include "tests/support/OclFixture.h"

namespace fxx::DomainTransform_ocl_test {
namespace {

using imaging::test::describe;
using imaging::test::fillRandom;
using imaging::test::sample;
using ImagePtr = boost::intrusive_ptr<Image>;

void expectClose(Image const& host, Image const& device, Box const& box, char const* what) {
    ASSERT_EQ(device.dod, box) << what;
    int const C = Image::channelCount(host.channelMask);
    int off = 0, total = 0;
    double largest = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < C; ++c, ++total) {
                double d = std::abs(sample<float>(host, x, y, c) - sample<float>(device, x, y, c));
                largest = std::max(largest, d);
                off += d > 1e-4;
            }
    EXPECT_LE(off, total / 300) << what;
    EXPECT_LT(largest, 0.1) << what;
}

TEST(DomainTransformOcl, DeviceEqualsHost) {
    OclEngine& engine = test::oclEngine();
    DomainTransfer dt;
    Box const dod(-3, 2, 90, 70), box(0, 4, 85, 66);
    for (Image::ChannelMask mask : {Image::kChannelMask_A, Image::kChannelMask_RGBA}) {
        ImagePtr host(new Image(describe(dod, Image::kFormat_Float, mask)));
        fillRandom(*host, mask);
        ImagePtr device = test::toDevice(host);
        struct Job {
            char const* name;
            std::function<ImagePtr(Engine*, ImagePtr const&)> run;
        } const jobs[] = {
            {"apply", [&](Engine* e, ImagePtr const& in) { return dt.apply(e, in, box, 2, 6.0f, 0.4f); }},
            {"smoothing", [&](Engine* e, ImagePtr const& in) { return dt.smoothing(e, in, box, 1.7f); }},
            {"boostDetail", [&](Engine* e, ImagePtr const& in) { return dt.boostDetail(e, in, box, 0.5f, 1.5f, 2.0f); }},
        };
        for (Job const& job : jobs) {
            SCOPED_TRACE(testing::Message() << job.name << " mask " << mask);
            ImagePtr want = job.run(nullptr, host);
            ImagePtr got = test::toHost(job.run(&engine, device));
            expectClose(*want, *got, box, job.name);
        }
    }
}

}  // namespace
}  // namespace fxx::DomainTransform_ocl_test
