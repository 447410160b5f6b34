// Film Stocks and Smoke and Fog through the service program: listed as built; on an image file on
// both engines, Film Stocks' colour settings against the double-precision definition of its pixel
// pass; on the built-in test card on both engines, which agree; in tiles that divide the frame and
// tiles that do not, equal to the whole frame.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "effects/filmlook/tests/FilmStocksReference.h"
#include "tests/support/ChartService.h"

namespace fxx::filmStocksSmokeFog_service_ocl_test {
namespace {

using Params = ops::FilmStocks::Params;

class FilmLookService : public test::ChartServiceTest {};

TEST_F(FilmLookService, BothAreListedAsBuilt) {
    auto const [list, status] = hosttest::runService({"--list"});
    ASSERT_EQ(status, 0) << list;
    std::istringstream lines(list);
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string id;
        words >> id;
        if (id != "filmStocks" && id != "smokeFogWrapper") continue;
        ++found;
        EXPECT_EQ(line.find("partial"), std::string::npos) << line;
        EXPECT_EQ(line.find("not built"), std::string::npos) << line;
    }
    EXPECT_EQ(found, 2);
}

// The definition of the pass for the file's opaque pixels.
std::function<Pixel(Pixel const&)> passOf(Params const& p) {
    return [p](Pixel const& in) { return test::filmstocks::pass(p, in, false); };
}

TEST_F(FilmLookService, FilmStocksColourSettingsFollowTheirDefinition) {
    expectImageFileOnBothEngines(
        {{"defaults", "filmStocks", {}, passOf({})},
         {"blackAndWhite", "filmStocks", {"bwEnable=1", "bwRed=20", "bwBlu=70"}, passOf({.bwEnable = true, .bwRed = 20, .bwBlu = 70}), 1e-4},
         {"tones", "filmStocks", {"ccCon=40", "ccMidtones=-60", "frRGB=50"},
          passOf({.frRGB = 50, .ccCon = 40, .ccMidtones = -60}), 1e-4},
         {"correction", "filmStocks", {"ccTemp=120", "ccMasSat=-40", "ccGrnSat=50", "ccMasGam=15"},
          passOf({.ccTemp = 120, .ccMasGam = 15, .ccMasSat = -40, .ccGrnSat = 50}), 1e-4},
         {"gelPreset", "filmStocks", {"fColor=0.9098,0.8667,0.9765,1", "fOpacity=80", "fHighlights=40"},
          passOf({.fColor = {0.9098f, 0.8667f, 0.9765f, 1}, .fOpacity = 80, .fHighlights = 40}), 1e-4}},
        1e-5);
}

TEST_F(FilmLookService, TestCardAndTilesOnBothEngines) {
    expectTestCardAndTilesOnBothEngines({
        {"filmStocksColour", "filmStocks", {"bwEnable=1", "frRGB=30", "ccShadows=40", "fOpacity=50"}, {}, 1e-4, 1e-6},
        {"filmStocksChildren", "filmStocks",
         {"amount=80", "sAmount=80", "sRadius=3", "dAmount=50", "dBlend=Screen", "grainEnable=1", "grainSoftnessRed=2"},
         {}, 1e-4, 1e-5},
        // The vignette's own tiles agree to 0.03.
        {"filmStocksVignette", "filmStocks", {"vOpacity=90", "vSize=70"}, {}, 1e-4, 0.03},
        // The smoke's engines sample its sprite by different rules (its own tests allow 0.02).
        {"smokeAndFog", "smokeFogWrapper", {}, {}, 0.02, 1e-5},
        {"smokePrismColour", "smokeFogWrapper", {"prism.enable=1", "prism.amount=180", "postcc.enable=1", "postcc.hue=60"},
         {}, 0.02, 1e-5},
    });
}

}  // namespace
}  // namespace fxx::filmStocksSmokeFog_service_ocl_test
