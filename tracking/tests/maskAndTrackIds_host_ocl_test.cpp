// A project keeps the hosted Pickwell's settings under their host identifiers. Reopened in another
// session, where the effects were built in another order, each identifier must still name the
// parameter it was saved from: the group's identifiers come from the stable table, never from the
// order in which a session's drivers first asked for them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "host/DiskIDMap.h"
#include "host/Driver.h"
#include "host/FilterSet.h"
#include "host/ParamIdTable.h"

namespace fxx::maskAndTrackIds_host_ocl_test {

namespace {

ID const kGroup("maskAndTrackHosted");

// The start of a session: the group's numbering as the service loads it, without the identifiers
// this process has handed out at run time since.
void newSession() {
    s_opDiskIDMaps[kGroup] = ParamIdTable::parse(paramIdTableText(), nullptr).toDiskIDMaps()[kGroup];
}

// A session's driver of an effect (one of its own, outside the process's map of drivers), built
// after those before it in the session.
std::unique_ptr<FxxPlug4::Driver> build(char const* effect) {
    FilterSet const& set = *FilterSet::instance();
    auto driver = std::make_unique<FxxPlug4::Driver>(&set, set.filter(ID(effect)));
    driver->init();
    EXPECT_TRUE(driver->op) << effect;
    return driver;
}

// Host identifier -> parameter, for the parameters of the hosted Pickwell ("_pc").
std::map<std::int32_t, std::string> pickwellIds(FxxPlug4::Driver const& driver) {
    std::map<std::int32_t, std::string> out;
    for (auto const& [id, p] : driver.params)
        if (id.str().rfind("_pc.", 0) == 0) out[p.hostId] = id.str();
    return out;
}

}  // namespace

TEST(MaskAndTrackIds, ASavedPickwellSettingReopensToTheSameParameter) {
    char const* const settings[] = {"_pc.pcMode", "_pc.mask.shape", "_pc.mask.feather", "_pc.matte.channel",
                                    "_pc.depth.rm.threshold"};

    // The first session builds the masked blur first; its project keeps the settings by host
    // identifier.
    newSession();
    std::map<std::int32_t, std::string> project;
    std::map<std::int32_t, std::string> all;
    {
        auto blur = build("multiBlur");
        for (char const* s : settings) {
            FxxPlug4::Driver::Param const* p = blur->findParam(ID(s));
            ASSERT_NE(p, nullptr) << s;
            project[p->hostId] = s;
        }
        all = pickwellIds(*blur);
    }
    ASSERT_GT(all.size(), 100u);

    // The second builds an effect with parameter tracks and no mask first (its tracks ask the
    // group for identifiers before any of the Pickwell's is asked for), then reopens the project:
    // each saved identifier names the parameter it was saved from.
    newSession();
    auto transform = build("dve");
    ASSERT_EQ(transform->findParam(ID("_pc.pcMode")), nullptr);
    ASSERT_NE(transform->findParam(ID("_paramTrack.smooth")), nullptr);
    auto blur = build("multiBlur");
    std::map<std::int32_t, std::string> const reopened = pickwellIds(*blur);
    for (auto const& [hostId, id] : project) {
        auto const it = reopened.find(hostId);
        EXPECT_TRUE(it != reopened.end() && it->second == id) << id << " saved under " << hostId;
    }
    EXPECT_EQ(reopened, all);

    // Those identifiers are the table's rows, base 2001, in the FxPlug numbering.
    ParamIdTable const table = ParamIdTable::parse(paramIdTableText(), nullptr);
    ParamIdTable::Owner const* group = table.find(kGroup);
    ASSERT_NE(group, nullptr);
    for (auto const& [hostId, id] : project) {
        ParamIdTable::Row const* row = group->find(ID(id.c_str()));
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(hostId, FxxPlug4::Driver::kMaskAndTrackBase + row->id[1]) << id;
    }
    newSession();
}

}  // namespace fxx::maskAndTrackIds_host_ocl_test
