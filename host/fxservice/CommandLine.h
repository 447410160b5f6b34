#pragma once
// The command line of fxservice. The plug-in runtime's service loop is a session of the headless
// host, which reads the process's arguments: list the effects, describe one, render one on image
// files, or keep the parameter identifier table up to date.
#include <string>
#include <vector>

namespace fxx::headless {
class Host;
}

namespace fxservice {

// Runs the command line (the program's name first) in a session of the host: 0, or 1 after one
// line on standard error.
int runCommandLine(fxx::headless::Host& host, std::vector<std::string> const& arguments);

// Makes the runtime's service loop run the command-line session.
void installCommandLine();
// The process's exit status once the service has ended: 0, or 1 after a failure.
int exitStatus();

}  // namespace fxservice
