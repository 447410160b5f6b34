#pragma once
// The built-in flare drawn element by element, each element operator run on its own through the
// test harness on the CPU with the values the lens flare maps for it at the default global
// parameters (pivot (0, 0), the flare position P: "pos" = P x "axis.pos", blend Screen; brightness,
// scale, aspect, angle and colour as stored), each over what the one before left, on the CPU or
// the given engine. Elements whose
// operator is not registered are left out.
#include <string>

#include "effects/flare/FlareData.h"
#include "framework/OperatorManager.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

inline boost::intrusive_ptr<Image> builtInChain(Size frame, Point2D position, Engine* engine = nullptr) {
    Harness flare("lensFlare");
    auto const data = FlareData::of(flare.adapter().getParam(ID("flare")));
    boost::intrusive_ptr<Image> running;
    if (!data) return running;
    auto const cpu = cpuEngine();
    Engine& on = engine ? *engine : *cpu;
    for (auto const& e : data->elements()) {
        if (!e->element()) continue;
        Harness h(e->id.str().c_str());
        for (auto const& [id, value] : e->adapter.getParams()) {
            std::string const key = id.str();
            if (key.rfind("axis.", 0) == 0 || key == "noise.enable") continue;
            h.param(key.c_str(), value);
        }
        float const a = e->adapter.getParam(ID("axis.pos")).toFloat();
        h.param("pos", Value(Point2D{position.x * a, position.y * a})).param("blend", Value(std::int32_t(1)));
        if (running) h.input("input", running);
        running = h.eval(Request::whole(frame), on).image;
    }
    return running;
}

}  // namespace fxx::test
