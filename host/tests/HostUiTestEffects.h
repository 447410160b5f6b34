#pragma once
// Operators registered in the host tests under real effect identifiers for the buttons, browser,
// tracker and on-screen-control tests; what each declares is listed in HostUiTestEffects_test.cpp.
#include <string>
#include <vector>

namespace hosttest {

// The identifiers the UI definition of "fog" and "audioVis" was told changed, in order.
std::vector<std::string>& uiChanges();

}  // namespace hosttest
