#pragma once
// What the render road's test operators (RenderTestEffects_test.cpp) report.
#include <atomic>

namespace hosttest {

// The engine type (fxx::Engine::Type) of the last evaluation of the identity "polarWarp"; 0 before.
std::atomic<int>& lastEngineType();
// The evaluations of the identity "polarWarp" so far.
std::atomic<int>& identityEvaluations();

}  // namespace hosttest
