// The service program the plug-in runtime starts: hands the principal delegate to the runtime and
// returns when the runtime's service ends.
#include <memory>

#include "host/ServiceEntry.h"
#include "host/fxservice/CommandLine.h"
#include "platform/fxplug/FxRuntime.h"

int main() {
    fxservice::installCommandLine();
    auto delegate = std::make_shared<FxPrincipalSLXPlus>();
    FxPrincipal::startServicePrincipalWithDelegate(delegate);
    clearHostIdentity();
    delegate.reset();
    return fxservice::exitStatus();
}
