#pragma once
// Every test of the host layer runs with private user folders: preferences, the temporary folder
// and the core plug-in library's call record live in a fresh folder of the test process.
#include <string>

namespace hosttest {

// The folder of this test process.
std::string const& privateFolder();
// The file the core plug-in library appends its calls to.
std::string corelibRecordPath();
// The lines of that record so far.
std::string corelibRecord();

}  // namespace hosttest
