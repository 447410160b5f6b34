#pragma once
// What the render road's test operators (RenderTestEffects_test.cpp) report.
#include <atomic>

#include <boost/intrusive_ptr.hpp>

#include "image/Image.h"

namespace hosttest {

// The engine type (fxx::Engine::Type) of the last evaluation of the identity "polarWarp"; 0 before.
std::atomic<int>& lastEngineType();
// The evaluations of the identity "polarWarp" so far.
std::atomic<int>& identityEvaluations();
// The input the identity "polarWarp" kept at its last evaluation with "mode" at its second item
// (as an operator's cache keeps a picture past the render).
boost::intrusive_ptr<fxx::Image>& keptInput();
// The frame of another time "splitField" kept at its last evaluation with "keep" on.
boost::intrusive_ptr<fxx::Image>& keptFrame();
// With keepOutput() set, grungeTexture's "output" keeps the picture it gives past the render.
std::atomic<bool>& keepOutput();
boost::intrusive_ptr<fxx::Image>& keptOutput();

}  // namespace hosttest
