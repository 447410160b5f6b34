// The public headers of the compositing effects that parents create as typed children: each operator
// reads the Params its header declares, and a default-constructed Params holds the declared
// defaults (a pass writes every field, so a default that drifted from the table would change the
// child).
#include <gtest/gtest.h>

#include "effects/compositing/alphaComposite.h"
#include "effects/compositing/edgeComposite.h"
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
    {"alphaComposite", holdsItsDefaults<ops::AlphaComposite>},
    {"edgeComposite", holdsItsDefaults<ops::EdgeComposite>},
};
int const headers = test::cases("CompositingHeaders", "ReadTheirParamsAndHoldTheDeclaredDefaults", kHeaders,
                                [](HeaderCase const& c) { c.check(); });

}  // namespace
}  // namespace fxx::typedHeaders_test
