// deInterlace and reInterlace decide whether the engine works and for which field; the engine's
// own de-interlacing is tested with the engine.
#include <gtest/gtest.h>

#include <vector>

#include "image/CpuEngine.h"
#include "imaging/DeInterlace.h"

namespace fxx::DeInterlace_test {
namespace {

using Field = Operator::OutputContext::Field;

// Records what reaches the engine, then does the engine's work.
class RecordingEngine : public CpuEngine {
public:
    ImagePtr deInterlace(ImagePtr image, Field field, bool interpolate) override {
        // Recorded before the image is moved into the base class, whose result is returned
        // unchanged, so recording does not alter what the caller gets.
        calls.push_back({field, interpolate, false});
        return CpuEngine::deInterlace(std::move(image), field, interpolate);
    }
    ImagePtr reInterlace(ImagePtr image, Field field) override {
        // Re-interlacing has no interpolate argument; false only fills the slot, and the last flag
        // marks the kind of call.
        calls.push_back({field, false, true});
        return CpuEngine::reInterlace(std::move(image), field);
    }
    struct Call {
        Field field;
        bool interpolate;
        bool re;
    };
    // In order of arrival, so tests can match an entry to a call by its index.
    std::vector<Call> calls;
};

boost::intrusive_ptr<Image> fieldImage() {
    boost::intrusive_ptr<Image> image(new Image(6, 4, Image::kFormat_Float, Image::kChannelMask_A));
    // Each value spells its position: row 2, column 3 holds 23. With six columns no two pixels are
    // equal, so a swapped row or column cannot go unnoticed.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) *reinterpret_cast<float*>(image->pixel(x, y)) = float(10 * y + x);
    return image;
}

Operator::OutputContext context(Engine& engine, bool interlaced, Field field) {
    Operator::OutputContext c;
    // The context keeps the address of the caller's engine, so the engine must outlive it; the
    // tests declare the engine first.
    c.engine = &engine;
    c.interlaced = interlaced;
    c.field = field;
    return c;
}

TEST(DeInterlace, PassesTheImageThroughWhenNothingIsToDo) {
    RecordingEngine engine;
    auto image = fieldImage();
    for (DeInterlaceMode mode : {kDeInterlace_Off, kDeInterlace_FieldDouble, kDeInterlace_Interpolate})
        for (bool first : {true, false}) {
            // The field is even here, yet nothing may happen: the interlaced flag decides,
            // whatever the mode or field order. Comparing pointers demands the same image object,
            // not an equal copy.
            auto progressive = context(engine, false, Operator::OutputContext::kField_Even);
            EXPECT_EQ(deInterlace(image, mode, first, progressive).get(), image.get());
            EXPECT_EQ(reInterlace(image, mode, first, progressive).get(), image.get());
        }
    // Now the context is interlaced, so only the off mode, the null image or the absent engine can
    // stop the work in the cases below.
    auto fields = context(engine, true, Operator::OutputContext::kField_Even);
    EXPECT_EQ(deInterlace(image, kDeInterlace_Off, true, fields).get(), image.get());
    EXPECT_EQ(reInterlace(image, kDeInterlace_Off, true, fields).get(), image.get());
    EXPECT_EQ(deInterlace(nullptr, kDeInterlace_Interpolate, true, fields), nullptr);
    EXPECT_EQ(reInterlace(nullptr, kDeInterlace_Interpolate, true, fields), nullptr);
    Operator::OutputContext noEngine = fields;
    noEngine.engine = nullptr;
    EXPECT_EQ(deInterlace(image, kDeInterlace_Interpolate, true, noEngine).get(), image.get());
    // One engine serves the whole test, so this covers all the calls above, including those whose
    // returned pointer alone would not show whether the engine was asked.
    EXPECT_TRUE(engine.calls.empty());
}

TEST(DeInterlace, SecondFieldOfAFrameUsesTheOtherField) {
    struct Case {
        Field context;
        bool first;
        // The field expected to reach the engine. It equals the context's field for the first
        // field and is the opposite one for the second: even with first == false becomes odd. A
        // frame render has no opposite and stays as it is.
        Field engine;
    };
    using O = Operator::OutputContext;
    for (Case c : {Case{O::kField_Even, true, O::kField_Even}, Case{O::kField_Even, false, O::kField_Odd},
                   Case{O::kField_Odd, true, O::kField_Odd}, Case{O::kField_Odd, false, O::kField_Even},
                   Case{O::kField_Frame, false, O::kField_Frame}}) {
        // A fresh engine for each case keeps the indices 0 to 2 below tied to the three calls that
        // follow, in their order.
        RecordingEngine engine;
        auto ctx = context(engine, true, c.context);
        auto image = fieldImage();
        auto full = deInterlace(image, kDeInterlace_Interpolate, c.first, ctx);
        auto doubled = deInterlace(image, kDeInterlace_FieldDouble, c.first, ctx);
        // Takes the interpolated result as its input, so back completes a round trip that is
        // compared with the original image further down.
        auto back = reInterlace(full, kDeInterlace_FieldDouble, c.first, ctx);
        // Fatal, because the lines below index into calls and would read past its end if a call
        // had not arrived.
        ASSERT_EQ(engine.calls.size(), 3u);
        EXPECT_EQ(engine.calls[0].field, c.engine);
        EXPECT_TRUE(engine.calls[0].interpolate);
        EXPECT_FALSE(engine.calls[1].interpolate);
        EXPECT_TRUE(engine.calls[2].re);
        EXPECT_EQ(engine.calls[2].field, c.engine);
        // The results are the engine's own.
        CpuEngine plain;
        // The reference comes from an unrecorded engine given the expected field directly, so it
        // bypasses the field choice under test.
        auto want = plain.deInterlace(image, c.engine, true);
        ASSERT_EQ(full != nullptr, want != nullptr);
        if (c.engine == O::kField_Even || c.engine == O::kField_Odd) {
            // The boxes must agree before the pixels are compared, since the loop takes its rows
            // from want and reads the same rows of full.
            ASSERT_EQ(full->dod, want->dod);
            for (int y = want->dod.y0; y < want->dod.y1; ++y)
                for (int x = 0; x < 6; ++x)
                    EXPECT_EQ(*reinterpret_cast<float*>(full->pixel(x, y)), *reinterpret_cast<float*>(want->pixel(x, y)));
            // Re-interlacing with the same field must restore all four rows exactly, including
            // those the interpolation replaced.
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 6; ++x)
                    EXPECT_EQ(*reinterpret_cast<float*>(back->pixel(x, y)), *reinterpret_cast<float*>(image->pixel(x, y)));
        } else {
            EXPECT_EQ(full.get(), image.get());  // the engine passes non-field renders through
            EXPECT_EQ(doubled.get(), image.get());
        }
    }
}

}  // namespace
}  // namespace fxx::DeInterlace_test
