// Every public header of a block that parents create as a typed child (kit::Child) names an
// operator the service registers, that operator reads the Params the header declares, and a
// default-constructed Params holds the declared defaults: a pass writes every field, so a default
// member value that drifted from the declaration would silently change the child in every parent
// that leaves the field out. "mosaic" and "xray" are left out: this program's service tests register
// stand-ins under those names (the mosaic dissolve's tests run the real mosaic as a typed child).
#include <gtest/gtest.h>

#include <string>

#include "effects/blur/channelMultiBlur.h"
#include "effects/blur/channelYUVMultiBlur.h"
#include "effects/blur/directionalBlur.h"
#include "effects/blur/multiBlur.h"
#include "effects/blur/sltBlur.h"
#include "effects/color/blackAndWhite.h"
#include "effects/color/colorLink.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/defog.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/edgeComposite.h"
#include "effects/compositing/lightWrapClassic.h"
#include "effects/diffusion_lens/cameraShake.h"
#include "effects/diffusion_lens/lensDistortion.h"
#include "effects/diffusion_lens/rackFocus.h"
#include "effects/diffusion_lens/wideAngleLens.h"
#include "effects/filmlook/filmGlow.h"
#include "effects/filmlook/grain.h"
#include "effects/filmlook/grunge.h"
#include "effects/filmstyle/atmosphericGlow.h"
#include "effects/filmstyle/vyxVignette.h"
#include "effects/flare/flare_noise.h"
#include "effects/flare/lensFlare.h"
#include "effects/gradient_tint/vyxTint.h"
#include "effects/gradient_tint/xray.h"
#include "effects/keyer/corvale.h"
#include "effects/keyer/edgeCleaner.h"
#include "effects/keyer/spillRemover.h"
#include "effects/lights/lightLeaks.h"
#include "effects/lights/rays.h"
#include "ops/filter/mosaic.h"
#include "effects/stylize/videoGlitch.h"
#include "ops/geometry/dve.h"
#include "tracking/blocks/mlDepthEstimation.h"
#include "ml/ops/mlOpticalFlow.h"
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
#include "ops/colour/tint.h"
#include "ops/composite/blend.h"
#include "ops/composite/colorBlend.h"
#include "ops/composite/compareMode.h"
#include "ops/composite/composite.h"
#include "ops/composite/lerp.h"
#include "ops/composite/matteBlend.h"
#include "ops/composite/mix.h"
#include "ops/composite/splitScreen.h"
#include "ops/filter/blur.h"
#include "ops/filter/channelBlur.h"
#include "ops/filter/channelBoxBlur.h"
#include "ops/filter/deartifact.h"
#include "ops/filter/denoise.h"
#include "ops/filter/detail.h"
#include "ops/filter/fft.h"
#include "ops/filter/motionBlur.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/filter/sobel.h"
#include "ops/generator/bicubicNoise.h"
#include "ops/generator/cartoon.h"
#include "ops/generator/flicker.h"
#include "ops/generator/fractalNoise.h"
#include "ops/generator/glow.h"
#include "ops/generator/orbs.h"
#include "ops/generator/pencil.h"
#include "ops/generator/perlinNoise.h"
#include "ops/generator/smoke.h"
#include "ops/geometry/gradient.h"
#include "ops/geometry/resize.h"
#include "ops/geometry/rotate.h"
#include "ops/geometry/scale.h"
#include "ops/geometry/spotGrad.h"
#include "ops/geometry/textureDve.h"
#include "ops/geometry/vignette.h"
#include "ops/matte/alphaPost.h"
#include "ops/matte/colorSuppress.h"
#include "ops/matte/extract.h"
#include "ops/matte/getAlpha.h"
#include "ops/matte/keyer.h"
#include "ops/matte/lightWrap.h"
#include "ops/matte/makeEdge.h"
#include "ops/matte/matteAdjust.h"
#include "ops/matte/matteGenerator.h"
#include "ops/matte/matteRepair.h"
#include "ops/matte/premultiply.h"
#include "ops/matte/selection.h"
#include "ops/matte/setAlpha.h"
#include "ops/text/textOp.h"
#include "transitions/framework/dissolve.h"
#include "transitions/wipes/linearWipe.h"
#include "framework/Child.h"

namespace fxx::TypedChildren_test {
namespace {

// Checks one block by building a kit::Child<T> and initialising it, and turns the outcome into
// text: "" when init succeeds, "not registered" when it returns false, the exception's own message
// when it throws. The function compares no parameters or defaults itself; whatever is found wrong
// with them has to surface through the child's init. It returns text rather than a bool so that
// the test's failure output says what went wrong. Each call makes its own child and destroys it on
// return, so one block's check hands no child on to the next.
template <class T>
std::string typedChild() {
    // The child is built outside the try block, so only exceptions from init become a returned
    // message. One thrown by the constructor would leave this function and end the test's loop at
    // that row.
    kit::Child<T> child;
    try {
        // No host exists here, so init is given a null one. The cast matters because a bare
        // nullptr has the type std::nullptr_t, while this argument has to reach init as a Host
        // const*, both for choosing an overload and for deducing a template argument. A false
        // result is kept apart from an exception: it gets the fixed text "not registered", whereas
        // a thrown error brings its own words.
        if (!child.init(static_cast<Host const*>(nullptr))) return "not registered";
    } catch (std::exception const& e) {
        // The message is copied into the returned std::string before the handler ends, so the text
        // outlives the exception that owns it. An exception not derived from std::exception is not
        // caught here and goes on to the test framework.
        return e.what();
    }
    // The empty string is the success value the test compares against, so a new failure path added
    // above must return some text.
    return "";
}

// One row of the table: a label and the check for one operator type. The type itself appears only
// as the template argument of the check, which lets rows for unrelated types share one array.
struct Header {
    // Used only to label a failure. The compiler does not tie it to the type in the same row, so a
    // wrong name would still check the right block but report it under another. The spelling
    // follows the header's file name, as in "flare_noise" for ops::FlareNoise.
    char const* name;
    // A plain function pointer is enough because every typedChild<T> has the same signature, with
    // no arguments and a std::string result, and needs no captured state.
    std::string (*check)();
};

// Kept by hand, in alphabetical order: including a header above does not add its block, so a new
// typed child is checked only once it has a row here. Naming typedChild<T> instantiates it, so a
// type that is renamed or removed stops the build instead of dropping out unnoticed. The rows hold
// just literals and function addresses; no child is created until the test calls check. The order
// has no effect on the result, and the array's length follows from its rows.
Header const kHeaders[] = {
    {"alphaComposite", typedChild<ops::AlphaComposite>},
    {"alphaPost", typedChild<ops::AlphaPost>},
    {"alphaToColor", typedChild<ops::AlphaToColor>},
    {"atmosphericGlow", typedChild<ops::AtmosphericGlow>},
    {"bicubicNoise", typedChild<ops::BicubicNoise>},
    {"blackAndWhite", typedChild<ops::BlackAndWhite>},
    {"blend", typedChild<ops::Blend>},
    {"blur", typedChild<ops::Blur>},
    {"cameraShake", typedChild<ops::CameraShake>},
    {"cartoon", typedChild<ops::Cartoon>},
    {"channelBlur", typedChild<ops::ChannelBlur>},
    {"channelBoxBlur", typedChild<ops::ChannelBoxBlur>},
    {"channelMultiBlur", typedChild<ops::ChannelMultiBlur>},
    {"channelYUVMultiBlur", typedChild<ops::ChannelYUVMultiBlur>},
    {"colorBars", typedChild<ops::ColorBars>},
    {"colorBlend", typedChild<ops::ColorBlend>},
    {"colorCorrect", typedChild<ops::ColorCorrect>},
    {"colorEngine", typedChild<ops::ColorEngine>},
    {"colorLink", typedChild<ops::ColorLink>},
    {"colorSuppress", typedChild<ops::ColorSuppress>},
    {"compareMode", typedChild<ops::CompareMode>},
    {"composite", typedChild<ops::Composite>},
    {"compositeColor", typedChild<ops::CompositeColor>},
    {"convert", typedChild<ops::Convert>},
    {"copyChannel", typedChild<ops::CopyChannel>},
    {"corvale", typedChild<ops::Corvale>},
    {"deartifact", typedChild<ops::Deartifact>},
    {"deflicker", typedChild<ops::Deflicker>},
    {"defog", typedChild<ops::Defog>},
    {"denoise", typedChild<ops::Denoise>},
    {"detail", typedChild<ops::Detail>},
    {"directionalBlur", typedChild<ops::DirectionalBlur>},
    {"dissolve", typedChild<ops::Dissolve>},
    {"dve", typedChild<ops::Dve>},
    {"edgeCleaner", typedChild<ops::EdgeCleaner>},
    {"edgeComposite", typedChild<ops::EdgeComposite>},
    {"extract", typedChild<ops::Extract>},
    {"fft", typedChild<ops::Fft>},
    {"fill", typedChild<ops::Fill>},
    {"filmGlow", typedChild<ops::FilmGlow>},
    {"flare_noise", typedChild<ops::FlareNoise>},
    {"flicker", typedChild<ops::Flicker>},
    {"fractalNoise", typedChild<ops::FractalNoise>},
    {"gel", typedChild<ops::Gel>},
    {"getAlpha", typedChild<ops::GetAlpha>},
    {"getChannel", typedChild<ops::GetChannel>},
    {"glow", typedChild<ops::Glow>},
    {"gradient", typedChild<ops::Gradient>},
    {"grain", typedChild<ops::Grain>},
    {"grunge", typedChild<ops::Grunge>},
    {"invert", typedChild<ops::Invert>},
    {"keyer", typedChild<ops::Keyer>},
    {"lensDistortion", typedChild<ops::LensDistortion>},
    {"lensFlare", typedChild<ops::LensFlare>},
    {"lerp", typedChild<ops::Lerp>},
    {"levels", typedChild<ops::Levels>},
    {"lightLeaks", typedChild<ops::LightLeaks>},
    {"lightWrap", typedChild<ops::LightWrap>},
    {"lightWrapClassic", typedChild<ops::LightWrapClassic>},
    {"linearWipe", typedChild<ops::LinearWipe>},
    {"makeEdge", typedChild<ops::MakeEdge>},
    {"match", typedChild<ops::Match>},
    {"matteAdjust", typedChild<ops::MatteAdjust>},
    {"matteBlend", typedChild<ops::MatteBlend>},
    {"matteGenerator", typedChild<ops::MatteGenerator>},
    {"matteRepair", typedChild<ops::MatteRepair>},
    {"mix", typedChild<ops::Mix>},
    {"mlDepthEstimation", typedChild<ops::MLDepthEstimation>},
    {"mlOpticalFlow", typedChild<ops::MLOpticalFlow>},
    {"motionBlur", typedChild<ops::MotionBlur>},
    {"multiBlur", typedChild<ops::MultiBlur>},
    {"orbs", typedChild<ops::Orbs>},
    {"pencil", typedChild<ops::Pencil>},
    {"perlinNoise", typedChild<ops::PerlinNoise>},
    {"premultiply", typedChild<ops::Premultiply>},
    {"pyramidBlur", typedChild<ops::PyramidBlur>},
    {"rackFocus", typedChild<ops::RackFocus>},
    {"rays", typedChild<ops::Rays>},
    {"resize", typedChild<ops::Resize>},
    {"rotate", typedChild<ops::Rotate>},
    {"scale", typedChild<ops::Scale>},
    {"selection", typedChild<ops::Selection>},
    {"setAlpha", typedChild<ops::SetAlpha>},
    {"setChannel", typedChild<ops::SetChannel>},
    {"sltBlur", typedChild<ops::SltBlur>},
    {"smoke", typedChild<ops::Smoke>},
    {"sobel", typedChild<ops::Sobel>},
    {"spillRemover", typedChild<ops::SpillRemover>},
    {"splitScreen", typedChild<ops::SplitScreen>},
    {"spotGrad", typedChild<ops::SpotGrad>},
    {"textOp", typedChild<ops::TextOp>},
    {"textureDve", typedChild<ops::TextureDve>},
    {"threshold", typedChild<ops::Threshold>},
    {"tint", typedChild<ops::Tint>},
    {"videoGlitch", typedChild<ops::VideoGlitch>},
    {"vignette", typedChild<ops::Vignette>},
    {"vyxTint", typedChild<ops::VyxTint>},
    {"vyxVignette", typedChild<ops::VyxVignette>},
    {"wideAngleLens", typedChild<ops::WideAngleLens>},
};

// Runs the whole table in a single test, so the blocks share one pass or fail result and the label
// on each failure tells them apart.
TEST(TypedChildren, EveryHeaderNamesARegisteredBlockWithItsDeclaredDefaults) {
    // EXPECT_EQ, unlike ASSERT_EQ, lets the loop go on after a mismatch, so one run reports every
    // row that returns a message. If the check for "blur" returned "not registered", the output
    // would show that text against "", followed by the label blur, and the loop would move on to
    // "cameraShake". The comparison is between a std::string and a literal, so it compares
    // characters, not pointers.
    for (Header const& h : kHeaders) EXPECT_EQ(h.check(), "") << h.name;
}

}  // namespace
}  // namespace fxx::TypedChildren_test
