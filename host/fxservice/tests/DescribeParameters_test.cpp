// fxservice --describe: one line per parameter whose columns stay apart however long a text is
// (the compare view's choices outgrow their column), ending with the host identifier.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/ParamDef.h"
#include "host/Driver.h"
#include "host/fxservice/Effects.h"
#include "platform/headless/HeadlessHost.h"

namespace fxx::DescribeParameters_test {

TEST(DescribeParameters, ColumnsStayApartAndLinesEndWithTheHostIdentifier) {
    fxx::headless::Host host;
    std::string error;
    std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "scanlineTexture", &error);
    ASSERT_TRUE(session) << error;
    std::ostringstream out;
    fxservice::describeParameters(*session, out);

    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);
    FxxPlug4::Driver const& driver = *session->driver;
    std::size_t row = 2;  // after the title and the column names
    int choices = 0;
    for (fxx::ID const& id : driver.paramOrder) {
        FxxPlug4::Driver::Param const* p = driver.findParam(id);
        if (!p) continue;
        ASSERT_LT(row, lines.size());
        std::string const& line = lines[row++];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("  " + id.str() + " ", 0), 0u);
        std::string ending = " " + std::to_string(p->hostId);
        if (p->def.flags & fxx::ParamDef::kFlag_Hidden) ending += " (hidden)";
        ASSERT_GE(line.size(), ending.size());
        EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
        if (p->def.type == fxx::ParamDef::kType_Enum) {
            std::string items;
            for (std::size_t i = 0; i < p->def.items.size(); ++i) items += (i ? "|" : "") + p->def.items[i].str();
            EXPECT_NE(line.find(" " + items + " "), std::string::npos);
            ++choices;
        }
    }
    EXPECT_EQ(row, lines.size());
    EXPECT_GT(choices, 0);  // the compare view's mode at least
}

}  // namespace fxx::DescribeParameters_test
