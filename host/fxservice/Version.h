#pragma once
// What fxservice --version prints: "fxservice <version> (<commit>)", the package's version and the
// commit of the sources it was built from.
#include <string>

namespace fxservice {

std::string versionLine();

}  // namespace fxservice
