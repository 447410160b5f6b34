// The shared algorithm helpers: the edits composed of an algorithm's operations (seen through a
// recording stand-in), the grey-backing test, the fixed-point conversion, the colour transform's
// two layouts and the status view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::CorvaleBase_test {
namespace {

using namespace corvale;

// Records which operations a helper calls, and keys every float pixel to a chosen alpha.
class Recorder : public CorvaleBase {
public:
    // Names in call order; comparing the whole vector checks the order and that nothing extra was
    // called.
    std::vector<std::string> calls;
    std::vector<pixeli> samples;
    float alpha = 0;

    // Stores the three values as given, so a test can read from the record which backing a helper
    // worked out.
    void set_center_backing(float r, float g, float b, fixcoef* k) override {
        calls.push_back("set_center_backing");
        k->center[0] = r;
        k->center[1] = g;
        k->center[2] = b;
    }
    void csm_dent_key(pixeli*, int, fixcoef*) override { calls.push_back("dent_key"); }
    void csm_dent_base(pixeli*, int, fixcoef*) override { calls.push_back("dent_base"); }
    void csm_dent_col(pixeli*, int, fixcoef*) override { calls.push_back("dent_col"); }
    void csm_jut_out(pixeli*, int, fixcoef*) override { calls.push_back("jut_out"); }
    // Copies the samples during the call, so the test can look at what the helper passed after it
    // has returned.
    void csm_ljut_out(pixeli* s, int n, fixcoef*) override {
        calls.push_back("ljut_out");
        samples.assign(s, s + n);
    }
    void csm_jut_base(pixeli*, int, fixcoef*) override { calls.push_back("jut_base"); }
    void csm_jut_in_out(pixeli*, int, fixcoef*) override { calls.push_back("jut_in_out"); }
    void csm_remove_inconsistency(fixcoef*) override { calls.push_back("repair"); }
    void csm_remove_inconsistency_obey_base(fixcoef*) override { calls.push_back("obey_base"); }
    void csm_remove_inconsistency_obey_key(fixcoef*) override { calls.push_back("obey_key"); }
    void csm_remove_inconsistency_obey_col(fixcoef*) override { calls.push_back("obey_col"); }
    void translate(fixcoef*) override { calls.push_back("translate"); }
    // The colour is a fixed 1, 2, 3 whatever the input, and A is the value the test chose. A view
    // that let the keyed colour through would show these numbers.
    void pixelproc(pixelf const*, pixelf const*, pixelf const*, pixelf* out, fixcoef*) override {
        *out = {1, 2, 3, alpha};
    }
    // The overrides from here to the end of the class record nothing, so a helper that called one
    // of them would leave no trace in calls.
    void pixelproc(pixeli const*, pixeli const*, pixeli const*, pixeli*, fixcoef*) override {}
    void super_pixelproc(pixelf const*, pixelf const*, pixelf const*, pixelf*, fixcoef*) override {}
    void weightave(fixcoef*, fixcoef const*, fixcoef const*, float) override {}
    int spillMinus(pixeli*, int, fixcoef*) override { return 1; }
    int spillPlus(pixeli*, int, fixcoef*) override { return 1; }
    int matteMinus(pixeli*, int, fixcoef*) override { return 1; }
    int mattePlus(pixeli*, int, fixcoef*) override { return 1; }
    int detailMinus(pixeli*, int, fixcoef*) override { return 1; }
    int detailPlus(pixeli*, int, fixcoef*) override { return 1; }
    int registerTuneColor(pixeli, fixcoef*) override { return 1; }
    void modify_col(float, fixcoef*) override {}
    void modify_key(float, fixcoef*) override {}
    void modify_base(float, fixcoef*) override {}
};

using Helper = int (CorvaleBase::*)(pixeli*, int, fixcoef*);

TEST(CorvaleBaseHelpers, SampleEditsCallTheirOperationsInOrder) {
    struct Case {
        char const* name;
        Helper helper;
        std::vector<std::string> calls;
    } const cases[] = {
        {"cleanBGColor", &CorvaleBase::cleanBGColor, {"jut_base", "obey_base"}},
        {"cleanFGColor", &CorvaleBase::cleanFGColor, {"dent_col", "obey_col"}},
        {"matteSponge", &CorvaleBase::matteSponge, {"dent_key", "obey_key"}},
        {"restoreDetail", &CorvaleBase::restoreDetail, {"dent_base"}},
        {"makeFGTrans", &CorvaleBase::makeFGTrans, {"jut_in_out"}},
        {"popDecolor", &CorvaleBase::popDecolor, {"jut_out"}},
        {"selectBGColor", &CorvaleBase::selectBGColor, {"set_center_backing", "jut_base"}},
        {"spillSponge", &CorvaleBase::spillSponge, {"ljut_out"}},
    };
    for (Case const& c : cases) {
        // A new recorder for each case, so calls starts empty and the check after the zero-count
        // call means something.
        Recorder algo;
        fixcoef k{};
        pixeli s[2] = {{1, 2, 3, 0}, {2, 3, 5, 0}};
        // A count of 0 must return -1 before any operation runs, even though the sample pointer is
        // valid.
        EXPECT_EQ((algo.*c.helper)(s, 0, &k), -1) << c.name;
        EXPECT_TRUE(algo.calls.empty()) << c.name;
        EXPECT_EQ((algo.*c.helper)(s, 2, &k), 1) << c.name;
        // For selectBGColor the order matters: the centre is set before jut_base works with the
        // record.
        EXPECT_EQ(algo.calls, c.calls) << c.name;
    }
}

TEST(CorvaleBaseHelpers, BackingSelectionAndSpillSpongeUseTheSampleMean) {
    Recorder algo;
    fixcoef k{};
    pixeli one = {1000, 50000, 2000, 0};
    // The mean of a single sample is the sample itself, so the centre must equal it exactly.
    algo.selectBGColor(&one, 1, &k);
    EXPECT_EQ(k.center[0], 1000.0f);
    EXPECT_EQ(k.center[1], 50000.0f);
    EXPECT_EQ(k.center[2], 2000.0f);
    pixeli two[2] = {{1, 2, 3, 0}, {2, 3, 5, 0}};
    // The operation gets one averaged sample and not the two given. The means 1.5, 2.5 and 4 are
    // cut to whole numbers, giving 1, 2 and 4.
    algo.spillSponge(two, 2, &k);
    ASSERT_EQ(algo.samples.size(), 1u);
    EXPECT_EQ(algo.samples[0].r, 1);
    EXPECT_EQ(algo.samples[0].g, 2);
    EXPECT_EQ(algo.samples[0].b, 4);
    // Dropped so that the comparison below sees just the operations of initialize, which must set
    // the centre before it translates.
    algo.calls.clear();
    algo.initialize(&k);
    EXPECT_EQ(algo.calls, (std::vector<std::string>{"set_center_backing", "translate"}));
}

// Mode 0 is a coloured backing, 1 a dark grey and 2 a light grey. The change from 1 to 2 lies
// between 32767 and 32768, and a spread of 3000 between channels, as in 30000, 30000, 33000, still
// counts as grey. Black is a dark grey.
TEST(CorvaleBaseHelpers, GreyBackingTest) {
    struct Case {
        float r, g, b;
        int mode;
    } const cases[] = {
        {0, 65535, 0, 0}, {32767, 32767, 32767, 1}, {32768, 32768, 32768, 2}, {30000, 30000, 33000, 1}, {0, 0, 0, 1},
    };
    for (Case const& c : cases) {
        Recorder algo;
        fixcoef k{};
        k.center[0] = c.r;
        k.center[1] = c.g;
        k.center[2] = c.b;
        algo.regist_bw(&k);
        EXPECT_EQ(algo.bw_mode, c.mode) << c.r << " " << c.g << " " << c.b;
    }
}

// Conversion multiplies by 65536 and drops the fraction: 1.5 gives 98304, and 1e-6 gives about
// 0.07, stored as 0. Results are limited to plus or minus 268435456, which is 4096 * 65536, so
// 5000 reaches the limit. Without conversion the value passes unchanged, fraction included.
TEST(CorvaleBaseHelpers, FixedPointConversion) {
    struct Case {
        float x;
        bool convert;
        float want;
    } const cases[] = {{1.5f, true, 98304.0f},      {-1.5f, true, -98304.0f},  {5000.0f, true, 268435456.0f},
                       {-1e30f, true, -268435456.0f}, {1.23456f, false, 1.23456f}, {1e-6f, true, 0.0f}};
    for (Case const& c : cases) {
        // None of the cases expects -1, so an output that was never written fails the comparison.
        float out = -1;
        CorvaleBase::float_to_fix(out, c.x, c.convert);
        EXPECT_EQ(out, c.want) << c.x;
    }
}

TEST(CorvaleBaseHelpers, TransferSwapsGreyAndThirdRowsForGreyBackings) {
    // tr_row3[1] is not set here, and the expected t has no term for the second input, so the test
    // counts on that weight starting at 0.
    Recorder algo;
    algo.tr_gain = 2;
    algo.tr_offset = 1;
    algo.tr_row2[0] = 1;
    algo.tr_row2[1] = 2;
    algo.tr_row2[2] = 3;
    algo.tr_row3[0] = -1;
    algo.tr_row3[2] = 4;
    algo.tr_row3_offset = 0.5f;
    // The three rows before any halving: g = 2 * 0.6 + 1 = 2.2, s = 0.1 + 0.4 + 0.9 = 1.4 and t =
    // -0.1 + 1.2 + 0.5 = 1.6.
    float g = 2 * (0.1f + 0.2f + 0.3f) + 1, s = 0.1f + 0.4f + 0.9f, t = -0.1f + 1.2f + 0.5f;
    float o1, o2, o3;
    // Coloured backing: the grey row comes first and is halved, the second row is halved, and the
    // third stays whole, so the outputs are 1.1, 0.7 and 1.6.
    algo.bw_mode = 0;
    algo.transfer(0.1f, 0.2f, 0.3f, o1, o2, o3);
    EXPECT_FLOAT_EQ(o1, g * 0.5f);
    EXPECT_FLOAT_EQ(o2, s * 0.5f);
    EXPECT_FLOAT_EQ(o3, t);
    // Grey backing: the grey and third rows change places, and the halving stays with the first
    // two outputs and does not follow the rows. The result is 0.8, 0.7 and 2.2.
    algo.bw_mode = 2;
    algo.transfer(0.1f, 0.2f, 0.3f, o1, o2, o3);
    EXPECT_FLOAT_EQ(o1, t * 0.5f);
    EXPECT_FLOAT_EQ(o2, s * 0.5f);
    EXPECT_FLOAT_EQ(o3, g);
}

// A matte below 1 shows as black, a full 65535 as white, and what lies between as blue with the
// matte as its strength. So 0.9 is still black, while 65534.9 is already blue and not white.
TEST(CorvaleBaseHelpers, StatusViewShowsBackingForegroundAndTheEdge) {
    struct Case {
        float alpha;
        float r, g, b;
    } const cases[] = {{0.9f, 0, 0, 0}, {0, 0, 0, 0}, {65535, 65535, 65535, 65535}, {65534.9f, 0, 0, 65534.9f},
                       {1234.5f, 0, 0, 1234.5f}};
    for (Case const& c : cases) {
        Recorder algo;
        algo.alpha = c.alpha;
        fixcoef k{};
        // Neither this colour nor the recorder's 1, 2, 3 appears in the expected results, so the
        // view has to build its colour from the matte alone.
        pixelf p = {5, 6, 7, 8}, out{};
        algo.status_pixelproc(&p, &p, nullptr, &out, &k);
        EXPECT_EQ(out.r, c.r);
        EXPECT_EQ(out.g, c.g);
        EXPECT_EQ(out.b, c.b);
        // A carries the matte unrounded, also where the colour shows black: 0.9 stays 0.9.
        EXPECT_EQ(out.a, c.alpha);
    }
}

}  // namespace
}  // namespace fxx::CorvaleBase_test
