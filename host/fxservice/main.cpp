// The service program the plug-in runtime starts: hands the principal delegate to the runtime and
// returns when the runtime's service ends.
#include <malloc.h>

#include <cstdlib>
#include <memory>

#include "host/ServiceEntry.h"
#include "host/fxservice/CommandLine.h"
#include "platform/fxplug/FxRuntime.h"
#include "platform/iosurface/IOSurface.h"

int main() {
    // The C library gives every thread that meets a busy heap an arena of its own, up to eight a
    // core, each reserving 64 MB of address space: a long run's threads (the row bands' pool, the
    // image codecs', the libraries') would hold gigabytes of it that the renders under a limit then
    // lack. A few arenas serve them all (pictures are mapped blocks of their own, outside any
    // arena); a limit the environment sets is left as it is.
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 4);
    // Blocks of a quarter of a megabyte and more (the row bands' line and column buffers, which a
    // 4K blur makes thirty at a time) are mapped blocks of their own, given back when they are
    // freed. Left to itself the library raises that threshold to the largest block freed so far,
    // and the next band's buffers then come from the arenas, which keep them resident after the
    // band: 60 MB of a 4K JPEG's blur (300 MB against 234), at no measurable cost in time.
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) mallopt(M_MMAP_THRESHOLD, 256 * 1024);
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
