#pragma once
// Operators registered in the test binary under real effect identifiers, for effects whose own
// operators do not exist yet. What each declares is listed in TestEffects_test.cpp.
#include <string>
#include <vector>

#include "core/ID.h"

namespace hosttest {

// The identifiers the UI definition of the test effects was told changed, in order.
std::vector<std::string>& changedIds();
std::vector<std::string>& updatedIds();

}  // namespace hosttest
