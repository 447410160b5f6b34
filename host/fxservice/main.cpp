// The service program the plug-in runtime starts: hands the principal delegate to the runtime and
// returns when the runtime's service ends.
#include <memory>

#include "host/ServiceEntry.h"
#include "host/fxservice/CommandLine.h"
#include "platform/fxplug/FxRuntime.h"
#include "platform/iosurface/IOSurface.h"

int main() {
    // Nothing here reads the surfaces' read-lock violations: their checksum, a read of every
    // source tile at every render, is left to the tests.
    IOSurfaceSetContentChecks(false);
    fxservice::installCommandLine();
    auto delegate = std::make_shared<FxPrincipalSLXPlus>();
    FxPrincipal::startServicePrincipalWithDelegate(delegate);
    clearHostIdentity();
    delegate.reset();
    return fxservice::exitStatus();
}
