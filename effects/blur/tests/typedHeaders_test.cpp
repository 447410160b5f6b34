// The public headers of the blur effects that parents create as typed children: each operator reads
// the Params its header declares, and a default-constructed Params holds the declared defaults (a
// pass writes every field, so a default that drifted from the table would change the child).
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
};
int const headers = test::cases("BlurHeaders", "ReadTheirParamsAndHoldTheDeclaredDefaults", kHeaders,
                                [](HeaderCase const& c) { c.check(); });

}  // namespace
}  // namespace fxx::typedHeaders_test
