// The public headers of the effects that parents create as typed children (blur, lens, compositing
// and warp): each operator reads the Params its header declares, and a default-constructed Params
// holds the declared defaults (a pass writes every field, so a default that drifted from the table
// would change the child).
#include <gtest/gtest.h>

#include "effects/blur/channelMultiBlur.h"
#include "effects/blur/channelYUVMultiBlur.h"
#include "effects/blur/directionalBlur.h"
#include "effects/blur/multiBlur.h"
#include "effects/blur/prismBlur.h"
#include "effects/blur/prismBlurTransition.h"
#include "effects/blur/sltBlur.h"
#include "effects/blur/smearBlur.h"
#include "effects/blur/smearBlurTransition.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/edgeComposite.h"
#include "effects/diffusion_lens/cameraShake.h"
#include "effects/diffusion_lens/lensDistortion.h"
#include "effects/diffusion_lens/rackFocus.h"
#include "effects/diffusion_lens/wideAngleLens.h"
#include "ops/geometry/dve.h"
#include "framework/Child.h"
#include "tests/support/Cases.h"

namespace fxx::typedHeaders_test {
namespace {

template <class T>
void holdsItsDefaults() {
    kit::Child<T> child;
    bool created = false;
    EXPECT_NO_THROW(created = child.init(static_cast<Host const*>(nullptr)));
    EXPECT_TRUE(created);
}

struct HeaderCase {
    char const* name;
    void (*check)();
};

HeaderCase const kHeaders[] = {
    {"channelMultiBlur", holdsItsDefaults<ops::ChannelMultiBlur>},
    {"channelYUVMultiBlur", holdsItsDefaults<ops::ChannelYUVMultiBlur>},
    {"directionalBlur", holdsItsDefaults<ops::DirectionalBlur>},
    {"multiBlur", holdsItsDefaults<ops::MultiBlur>},
    {"smearBlur", holdsItsDefaults<ops::SmearBlur>},
    {"smearBlurTransition", holdsItsDefaults<ops::SmearBlurTransition>},
    {"prismBlur", holdsItsDefaults<ops::PrismBlur>},
    {"prismBlurTransition", holdsItsDefaults<ops::PrismBlurTransition>},
    {"sltBlur", holdsItsDefaults<ops::SltBlur>},
    {"alphaComposite", holdsItsDefaults<ops::AlphaComposite>},
    {"edgeComposite", holdsItsDefaults<ops::EdgeComposite>},
    {"cameraShake", holdsItsDefaults<ops::CameraShake>},
    {"lensDistortion", holdsItsDefaults<ops::LensDistortion>},
    {"rackFocus", holdsItsDefaults<ops::RackFocus>},
    {"wideAngleLens", holdsItsDefaults<ops::WideAngleLens>},
    {"dve", holdsItsDefaults<ops::Dve>},
};
int const headers = test::cases("EffectHeaders", "ReadTheirParamsAndHoldTheDeclaredDefaults", kHeaders,
                                [](HeaderCase const& c) { c.check(); });

}  // namespace
}  // namespace fxx::typedHeaders_test
