// The lights effects through the whole host road: the service program, driven by its headless host
// from the command line, renders them on an image file and on its built-in frame, on the CPU and
// with OpenCL, whole and in tiles. Float EXR output keeps values beyond 0..1; effects with a
// per-pixel definition are checked against it on the decoded input, every effect's engines and
// tilings against each other within the tolerance its setting states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/System.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "tests/support/ChartService.h"

namespace fxx::lights_service_ocl_test {
namespace {

using LightsService = test::ChartServiceTest;

double smoothstep(double e0, double e1, double v) {
    double const t = e1 == e0 ? (v > e0 ? 1.0 : 0.0) : std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

using Setting = test::ChartSetting;

std::vector<Setting> settings() {
    auto ambient = [](double k, Pixel c) {
        return [=](Pixel const& p) {
            return Pixel{float(p.r * (1 + k * c.r)), float(p.g * (1 + k * c.g)), float(p.b * (1 + k * c.b)), p.a};
        };
    };
    auto reflector = [](double k, Pixel c, double position, double range) {
        return [=](Pixel const& p) {
            double const l = std::clamp(0.299 * p.r + 0.587 * p.g + 0.114 * p.b, 0.0, 1.0);
            double const q = position / 100, h = 0.6666 * range / 50;
            double const w = l < q ? smoothstep(q - h, q, l) : 1 - smoothstep(q, q + h, l);
            return Pixel{float(p.r * (1 + w * k * c.r)), float(p.g * (1 + w * k * c.g)), float(p.b * (1 + w * k * c.b)), p.a};
        };
    };
    return {
        {"ambientDefaults", "ambientLight", {}, ambient(0.5, Pixel{1, 1, 1, 1})},
        {"ambientGel", "ambientLight", {"brightness=300", "preset=11"}, ambient(3.0, Pixel{0.2275f, 0.0f, 0.6588f, 1})},
        {"reflectorDefaults", "reflector", {}, reflector(0.5, Pixel{1, 1, 1, 1}, 0, 80)},
        {"reflectorBand", "reflector", {"brightness=200", "position=60", "range=30", "color=1,0.5,0.25"},
         reflector(2.0, Pixel{1, 0.5f, 0.25f, 1}, 60, 30)},
        {"overexpose", "overexpose", {"amount=40", "intensity=600", "blur=30"}, nullptr, 1e-4, 1e-5},
        {"overexposeWhite", "overexpose", {"amount=80"}, [](Pixel const& p) { return Pixel{1, 1, 1, p.a}; }},
        {"raysDefaults", "rays", {}, nullptr, 1e-4},
        // Key Light's tiles solve over other tiles of the solver than the whole frame does
        // (keyLight_test.cpp: TilesAgreeWithTheWholeFrameUpToTheSolversTiling).
        {"keyLightParallel", "keyLight", {"angle=-45"}, nullptr, 1e-4, 0.6},
        {"keyLightPoint", "keyLight", {"type=Point", "center=0.2,-0.3", "strength=90"}, nullptr, 1e-4, 0.6},
        {"raysLit", "rays", {"position=0.3,-0.2", "light.brightness=120", "texture.amount=50", "blur=3", "blendMode=Add"}, nullptr, 1e-4},
        {"glowDefaults", "vyxGlow", {}, nullptr, 1e-4, 1e-5},
        {"glowScreen", "vyxGlow", {"glow.blendMode=Screen", "glow.blur=80", "matte.blur=20", "cc.saturation=40", "underSource=30"},
         nullptr, 1e-4, 1e-5},
        {"glowDarksDefaults", "glowDarks", {}, nullptr, 1e-4, 1e-5},
        {"glowDarksTuned", "glowDarks", {"blur=60,20", "matte.blur=15", "amount=70", "cc.hue=30"}, nullptr, 1e-4, 1e-5},
        {"glowEdgesDefaults", "glowEdges", {}, nullptr, 1e-4, 1e-5},
        {"glowEdgesScreen", "glowEdges", {"blendMode=Screen", "blur=50,20", "edge.blur=10", "underSource=40"}, nullptr, 1e-4, 1e-5},
        {"streaksDefaults", "streaks", {}, nullptr, 1e-4, 1e-5},
        {"streaksBoth", "streaks", {"horizontal=150", "vertical=60", "blendMode=Add", "matte.blur=10"}, nullptr, 1e-4, 1e-5},
        // Light Leaks blurs its layer by up to 0.93 of the frame height through a pyramid.
        {"lightLeaksDefaults", "lightLeaks", {}, nullptr, 5e-4, 2e-4},
        {"lightLeaksShapes", "lightLeaks",
         {"generator.1.shape=Ellipse", "generator.2.enable=true", "generator.2.shape=Parabola", "generator.2.viewShape=true",
          "glowIntensity=120", "glowThreshold=20", "hue=20", "saturation=30", "applyMode=Add"},
         nullptr, 5e-4, 2e-4},
        // Light's placement clamps the gobo's filter overshoot on the CPU only (light.cpp).
        {"lightDefaults", "light", {}, nullptr, 5e-3, 1e-5},
        {"lightMatteShadow", "light", {"light.blend=Subtract", "gobo.blend=Multiply", "matte.blur=12", "shadow.brightness=50", "light.displacement=40"},
         nullptr, 5e-3, 1e-5},
        {"relightDefaults", "relight", {}, nullptr, 1e-4, 1e-5},
        {"multiStarDefaults", "multiStar", {"matte.position=60", "matte.range=40"}, nullptr, 1e-4, 1e-5},
        {"relightMatte", "relight", {"light.blendMode=Screen", "shape.blend=Multiply", "shape.invert=1", "light.displacement=30"}, nullptr, 1e-4,
         1e-5},
        {"iceHalosDefaults", "iceHalos", {}, nullptr, 1e-4, 1e-5},
        {"iceHalosMatte", "iceHalos", {"halo.blend=Matte", "halo.altitude=22", "light.blend=Screen", "light.blur=15", "matte.blur=10",
                                       "matte.position=70", "light.displacement=30", "halo.scale=140"}, nullptr, 1e-4, 1e-5},
    };
}

TEST_F(LightsService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(settings(), 2e-5); }

TEST_F(LightsService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(settings()); }

}  // namespace
}  // namespace fxx::lights_service_ocl_test
