// The public headers of the colour and compositing blocks against the blocks themselves: a parent
// holding kit::Child<T> writes every field of T::Params, so each header's identifier must name a
// registered block that reads exactly those Params, and a default-constructed Params must hold the
// defaults the block declares (a header whose default differs makes the child throw on first use:
// "mix", "splitScreen", "blend", "colorBlend" and "matteBlend" once did, their menus and channel
// masks left empty).
#include <gtest/gtest.h>

#include "ops/colour/colorCorrect.h"
#include "ops/colour/defog.h"
#include "framework/Child.h"
#include "ops/colour/alphaToColor.h"
#include "ops/colour/colorBars.h"
#include "ops/colour/colorEngine.h"
#include "ops/colour/compositeColor.h"
#include "imaging/blocks/convert.h"
#include "imaging/blocks/copyChannel.h"
#include "ops/colour/deflicker.h"
#include "ops/colour/fill.h"
#include "ops/colour/gel.h"
#include "ops/colour/getChannel.h"
#include "ops/colour/invert.h"
#include "ops/colour/levels.h"
#include "ops/colour/match.h"
#include "ops/colour/setChannel.h"
#include "ops/colour/threshold.h"
#include "ops/composite/blend.h"
#include "ops/composite/colorBlend.h"
#include "ops/composite/compareMode.h"
#include "ops/composite/composite.h"
#include "ops/composite/lerp.h"
#include "ops/composite/matteBlend.h"
#include "ops/composite/mix.h"
#include "ops/composite/splitScreen.h"

namespace fxx::typedHeaders_test {
namespace {

// Creates the child and writes its default Params through the block's own table.
template <class T>
void expectMatchesItsBlock() {
    SCOPED_TRACE(T::kName);
    kit::Child<T> child;
    bool created = false;
    EXPECT_NO_THROW(created = child.init(static_cast<Host const*>(nullptr)));
    ASSERT_TRUE(created) << "no block is registered as " << T::kName;
    EXPECT_NO_THROW(child(typename T::Params{}));
}

template <class... T>
void expectAllMatch() {
    (expectMatchesItsBlock<T>(), ...);
}

TEST(TypedHeaders, EachNamesItsBlockWithItsDeclaredDefaults) {
    expectAllMatch<ops::AlphaToColor, ops::ColorBars, ops::ColorEngine, ops::CompositeColor, ops::Convert, ops::CopyChannel,
                   ops::Deflicker, ops::Fill, ops::Gel, ops::GetChannel, ops::Invert, ops::Levels, ops::Match,
                   ops::SetChannel, ops::Threshold, ops::Blend, ops::ColorBlend, ops::CompareMode, ops::Composite, ops::Lerp,
                   ops::MatteBlend, ops::Mix, ops::SplitScreen, ops::ColorCorrect, ops::Defog>();
}

}  // namespace
}  // namespace fxx::typedHeaders_test
