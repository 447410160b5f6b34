// The layer effects through the service program: on an image file with a second file bound to
// "background" (--layer), and on the built-in test card, on both engines; tiles that divide the
// frame and tiles that do not equal the whole frame, and the engines agree. Math Composite's
// defaults on the files are the sum of the straight pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::layerEffects_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// Adds a second picture of the source's frame to the base fixture, both as a file for "--layer"
// and decoded to floats for computing expected pixels. Both are made once for the suite and only
// read by its test.
class LayerService : public test::ChartServiceTest {
protected:
    static void SetUpTestSuite() {
        // The base goes first: source_, whose data box gives the background its frame, is read on
        // the next line.
        ChartServiceTest::SetUpTestSuite();
        Box const frame = source_->dod;
        ImagePtr const picture = test::chart(frame, 4, 23, 0.0f, 1.0f);
        // Alpha is forced to 1 so that straight and premultiplied colour are the same numbers, and
        // the sum can be checked without dividing.
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x) reinterpret_cast<float*>(picture->pixel(x, y))[3] = 1.0f;
        background_ = new std::string(file("background.png"));
        ASSERT_TRUE(ImageFile::save(picture, String(*background_), "PNG", 100));
        boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
        // The saved file is decoded again, rather than the picture kept, so any rounding in the
        // PNG is in the expected values too. detach() hands the reference over to the raw static
        // pointer.
        backgroundSource_ = cpu->convert(ImageFile::decode(System::readFile(String(*background_)), nullptr,
                                                           Image::kChannelMask_RGBA, {}),
                                         Image::kFormat_Float, Image::kChannelMask_RGBA)
                                .detach();
    }
    static void TearDownTestSuite() {
        // This releases the reference that detach() left. The pointer is still null if set-up
        // stopped at a failed assertion.
        if (backgroundSource_) intrusive_ptr_release(backgroundSource_);
        backgroundSource_ = nullptr;
        delete background_;
        background_ = nullptr;
        ChartServiceTest::TearDownTestSuite();
    }

    static inline std::string* background_ = nullptr;
    static inline Image* backgroundSource_ = nullptr;
};

TEST_F(LayerService, EveryEffectRendersFilesLayersAndTheTestCardOnBothEngines) {
    struct Effect {
        char const* id;
        bool background;
    };
    for (Effect const e : {Effect{"mathComposite", true}, Effect{"holdoutComposite", true}, Effect{"nonAdditiveMix", true},
                           Effect{"colorPaste", false}, Effect{"opticalDissolve", false}}) {
        SCOPED_TRACE(e.id);
        ImagePtr byEngine[2];
        for (int engine = 0; engine < 2; ++engine) {
            SCOPED_TRACE(engine ? "opencl" : "cpu");
            std::vector<std::string> arguments = {"--render", e.id, "--engine", engine ? "opencl" : "cpu"};
            // With no "-i" yet, this must run before the file arguments are appended; only success
            // is asked of it.
            ASSERT_TRUE(render(arguments));  // the test card
            arguments.insert(arguments.end(), {"-i", *input_});
            if (e.background) arguments.insert(arguments.end(), {"--layer", "background=" + *background_});
            byEngine[engine] = render(arguments);
            ASSERT_TRUE(byEngine[engine]);
            ASSERT_EQ(byEngine[engine]->dod, source_->dod);
            // "32" and "50x30" are added to a copy of the arguments, so one tile size does not
            // carry over into the next.
            for (char const* tile : {"32", "50x30"}) {
                std::vector<std::string> tiled = arguments;
                tiled.insert(tiled.end(), {"--tile", tile});
                ImagePtr const tiles = render(tiled);
                ASSERT_TRUE(tiles);
                EXPECT_LE(test::scaledDifference(*tiles, *byEngine[engine]), 1e-6) << tile;
            }
        }
        EXPECT_LE(test::scaledDifference(*byEngine[1], *byEngine[0]), 1e-5);
        if (std::string(e.id) == "mathComposite") {
            double worst = 0;
            for (int y = source_->dod.y0; y < source_->dod.y1; ++y)
                for (int x = source_->dod.x0; x < source_->dod.x1; ++x) {
                    float const* f = reinterpret_cast<float const*>(source_->pixel(x, y));
                    float const* b = reinterpret_cast<float const*>(backgroundSource_->pixel(x, y));
                    float const* got = reinterpret_cast<float const*>(byEngine[0]->pixel(x, y));
                    // Only the CPU's frame is held against f + b; OpenCL's is tied to it by the
                    // comparison above. Both layers are opaque, so the alpha expected is 1, not 2.
                    for (int c = 0; c < 3; ++c) worst = std::max(worst, test::scaled(got[c], f[c] + b[c]));
                    worst = std::max(worst, test::scaled(got[3], 1.0));
                }
            EXPECT_LT(worst, 1e-6);
        }
    }
}

}  // namespace
}  // namespace fxx::layerEffects_service_ocl_test
