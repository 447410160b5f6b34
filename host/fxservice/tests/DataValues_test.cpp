// Data parameters (a flare's elements, the keyer's key and samples, tone curves, a tracker
// project) given text their kind cannot read: the program fails with one line that names the
// parameter and says what is wrong, and writes nothing, where it used to render with the value
// emptied (no flare elements, no key, the identity curves).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/ParamDef.h"
#include "core/System.h"
#include "host/Driver.h"
#include "host/FilterSet.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/TestCard.h"
#include "host/fxservice/tests/TestFiles.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/TempDir.h"

namespace fxx::DataValues_test {

namespace {

struct Case {
    char const* effect;
    char const* assignment;
    char const* type;  // the value's kind
    std::string said;  // the whole output
};

std::vector<Case> const& cases() {
    static std::vector<Case> const all = {
        {"lensFlare", "flare=abc", "flare",
         "fxservice: flare: cannot read the value: not a lens flare description (it does not begin with \"FLR1\" and an "
         "element count)\n"},
        {"lensFlare", "flare=FLR1abcd", "flare",
         "fxservice: flare: cannot read the value: a lens flare description of 1684234849 elements (at most 4096)\n"},
        {"dissolveLensFlareTransition", "flare=abc", "flare",
         "fxservice: flare: cannot read the value: not a lens flare description (it does not begin with \"FLR1\" and an "
         "element count)\n"},
        {"corvaleStudio", "corvale.corvaleData=abc", "corvalefixcoef",
         "fxservice: corvale.corvaleData: cannot read the value: not keyer data (it does not begin with \"CORVA001\")\n"},
        {"corvaleStudio", "corvale.corvaleData=CORVA001short", "corvalefixcoef",
         "fxservice: corvale.corvaleData: cannot read the value: keyer data of 13 bytes ends before its elements do "
         "(2400 bytes)\n"},
        {"corvaleStudio", "corvale.corvaleSamples=abc", "corvalesampledata",
         "fxservice: corvale.corvaleSamples: cannot read the value: keyer samples of 3 bytes: no whole number of "
         "16-byte samples\n"},
        {"curves", "curves=abc", "curves",
         "fxservice: curves: cannot read the value: Curves: no curve at byte 0 (a curve is a letter a, r, g or b and its "
         "points in brackets)\n"},
        {"filmStocks", "frData=a[0,0 100,100] then", "curves",
         "fxservice: frData: cannot read the value: Curves: no curve at byte 15 (a curve is a letter a, r, g or b and "
         "its points in brackets)\n"},
        {"pickwellFilter", "pcfo.quireData=abc", "quireprojectdata",
         "fxservice: pcfo.quireData: cannot read the value: not a planar tracker project (it does not begin with "
         "\"QUIRE001\" and a size)\n"},
    };
    return all;
}

}  // namespace

TEST(DataValues, TextAKindCannotReadFailsInOneLineNamingTheParameter) {
    test::TempDir dir;
    for (Case const& c : cases()) {
        SCOPED_TRACE(std::string(c.effect) + " " + c.assignment);
        auto const [out, status] =
            fxtest::runProgram({"--render", c.effect, "--set", c.assignment, "--engine", "cpu", "-o", "out.png"}, dir.path());
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, c.said);
        EXPECT_FALSE(System::exists(String(dir.file("out.png"))));
    }
}

// A stored value the reader refuses (a project damaged on disk) renders as the kind makes of it,
// with a line in the log, instead of failing every render of the instance.
TEST(DataValues, ADamagedStoredValueStillRenders) {
    headless::Host host;
    std::string error;
    std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "lensFlare", &error);
    ASSERT_TRUE(session) << error;
    fxservice::renderOnTheCpu();
    FxxPlug4::Driver::Param const* flare = session->driver->findParam(ID("flare"));
    ASSERT_TRUE(flare);
    IOSurfaceRef const card = fxservice::testCard(kCVPixelFormatType_32BGRA, 48, 27);
    session->instance->setClip(headless::Clip::surfaces([card](std::int64_t) { return card; }, 1 << 20));
    session->instance->parameters().setConstant(6, std::int32_t(3));  // the CPU
    ASSERT_TRUE(session->instance->parameters().setConstant(std::uint32_t(flare->hostId),
                                                            platform::Object::data("abc", 3)));
    headless::RenderRequest request;
    request.format = kCVPixelFormatType_32BGRA;
    EXPECT_TRUE(session->instance->render(request).ok);
}

// The cases above cover every kind of data value an effect of the service declares (a new kind
// needs its case).
TEST(DataValues, TheCasesCoverEveryKindOfDataValue) {
    std::set<std::string> covered;
    for (Case const& c : cases()) covered.insert(c.type);
    std::set<std::string> kinds;
    headless::Host host;
    FilterSet const* set = FilterSet::instance();
    ASSERT_TRUE(set);
    for (std::int32_t i = 0; i < set->count; ++i) {
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, set->filters[i].id.str(), &error);
        if (!session) continue;
        for (auto const& [id, p] : session->driver->params) {
            boost::intrusive_ptr<CustomValueType> const value = p.def.defaultValue.custom();
            if (p.def.type == ParamDef::kType_Custom && value) kinds.insert(value->type().str());
        }
    }
    EXPECT_GE(kinds.size(), 5u);
    for (std::string const& kind : kinds) EXPECT_TRUE(covered.count(kind)) << kind;
}

}  // namespace fxx::DataValues_test
