#pragma once
// The stages of the lens blur ("lensBlur", lensBlur.cpp): its settings record and view numbering,
// the iris generator and kernel, the noisy iris, the depth layers and their compositing, the gamma
// and highlight-boost passes, the constant image, the Z-layer map and the focus and defocus views.
// The operator's render calls them in turn; tests call them one by one.
//
// Images are float on the CPU engine and device images on OpenCL; every host loop runs in row
// bands (Parallel) and reads each image only inside its own data box.
#include <vector>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/ID.h"
#include "core/Value.h"
#include "ops/composite/alphaComposite.h"
#include "framework/Child.h"
#include "framework/OpAdapter.h"
#include "ops/colour/invert.h"
#include "ops/filter/fft.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/generator/bicubicNoise.h"
#include "ops/matte/extract.h"
#include "framework/Operator.h"
#include "imaging/Gradient.h"
#include "ui/ShapeGenerator.h"

namespace fxx {
class Engine;
class Image;
}  // namespace fxx

namespace fxx::lensblur {

using ImagePtr = boost::intrusive_ptr<Image>;

// The outputs the lens blur answers, by number; an identifier not listed is view 0.
enum OutputView : int {
    kViewOutput = 0,
    kViewIris = 1,
    kViewZMap = 2,
    kViewFocusMap = 3,
    kViewNoise = 4,
    kViewNoisyIris = 5,
    kViewMaskedLayer = 6,
    kViewBlurredLayer = 7,
    kViewBlendedLayer = 8,
    kViewMaskDefocusedPixels = 9,
    kViewUnfilteredNoise = 10,
};

FXX_EXPORT StringList const& outputViewNames();
FXX_EXPORT int outputViewOf(ID const& output);

// Every parameter of one render, percentages as fractions.
struct LensBlurSettings {
    ID outputId;
    int outputView = 0;
    int viewLayer = 0;
    Point2D irisScale{0, 0};  // iris radius per axis, fraction of the frame height
    bool blurAlpha = true;
    float gamma = 2.2f;
    int sides = 6;
    float curvature = 0;
    float rotation = 0;  // degrees
    float bokeh = 0;
    float bokehShading = 0;
    int zmapType = 0;  // 0 none, 1 learned depth, 2 layer
    int zmapChannel = 0;
    bool zmapInvert = false;
    int smoothness = 5;
    float focalPoint = 0.5f;
    float depthOfField = 0.05f;
    float zGamma = 1;
    float nearScale = 1;
    float farScale = 1;
    bool useObscuration = false;
    float noiseIntensity = 0;
    Point2D noiseScale{4, 4};
    float noiseBlur = 5;
    int noiseSeed = 0;
    int highlightMode = 3;
    float highlightBoost = 0;
    float highlightThreshold = 0.8f;
    float suppressThreshold = 0;
    float boostSoften = 0.12f;
    int applyMode = 0;
    float applyMix = 1;
};

// The operator's parameters as its declaration table reads them, percentages as declared.
struct LensBlurParams {
    std::int32_t viewLayer = 0;
    float irisScale = 15;
    Point2D irisScaleXY{100, 100};  // a single number counts for both axes
    bool blurAlpha = true;
    float gamma = 2.2f;
    Value shape{std::uint32_t(4)};  // "iris.shape": an item index ("6 Sides"); any other kind of value is a circle
    float curvature = 0;
    float rotation = 0;
    float bokeh = 0;
    float bokehShading = 0;
    std::int32_t zmapType = 0;
    std::int32_t zmapChannel = 0;
    bool zmapInvert = false;
    std::int32_t smoothness = 5;
    float focalPoint = 50;
    float depthOfField = 5;
    float zGamma = 1;
    float nearScale = 100;
    float farScale = 100;
    bool useObscuration = false;
    float noiseIntensity = 0;
    float noiseScale = 100;
    float noiseStretch = 0;
    float noiseBlur = 10;
    std::int32_t noiseSeed = 0;
    std::int32_t highlightMode = 3;
    float highlightBoost = 0;
    float highlightThreshold = 80;
    float suppressThreshold = 0;
    float boostSoften = 12;
    std::int32_t applyMode = 0;
    float applyMix = 100;
};

// The settings record of one output from the parameters.
FXX_EXPORT LensBlurSettings settingsFrom(ID const& output, LensBlurParams const& p);

// ---- the iris ----

// The aperture: a regular polygon of `sides` sides (a circle for 2 or fewer) of radius `radius`
// in frame heights, turned by `rotation` degrees, filled with the radial profile of `bokeh` and
// `bokehShading`.
class FXX_EXPORT IrisGenerator : public ShapeGenerator {
public:
    void generate() override;

    int sides = 2;
    float rotation = 0;
    Point2D radius{0, 0};
    Point2D blur{0, 0};
    float bokeh = 0;
    float bokehShading = 0;
};

// The profile's stops, fitted to positions 0 .. 1 (0 the centre); grey in all four channels.
FXX_EXPORT std::vector<Gradient::Stop> irisProfile(float bokeh, float bokehShading);

// Renders the iris of the settings at `scale` times their radius and leaves it in ctx.image: one
// channel, an odd square (0, 0, 2w + 1, 2w + 1) around the shape. False when it covers no pixel.
FXX_EXPORT bool renderIrisKernel(LensBlurSettings const& s, Operator::EvalContext& ctx, float scale);

// The noisy kernel K x B, clamped, scaled so that its largest value is 1; K itself when every
// product is 0 (nothing left to scale). Host float images in, a host image out.
FXX_EXPORT ImagePtr normalizeNoisyIris(ImagePtr const& kernel, ImagePtr const& noisy);

// The children the stages run, owned by the operator; the learned depth (no header yet) by
// identifier.
struct Children {
    kit::Child<ops::Fft> const& fft;
    kit::Child<ops::Extract> const& extract;
    kit::Child<ops::Invert> const& invert;
    kit::Child<ops::AlphaComposite> const& alphaComposite;
    kit::Child<ops::BicubicNoise> const& bicubicNoise;
    OpAdapter const& mlDepthEstimation;
    kit::Child<ops::PyramidBlur> const& pyramidBlur;
};

// The image blurred by "pyramidBlur" at `radius` (thousandths of the frame height), or the image
// itself below 0.05 on both axes.
FXX_EXPORT ImagePtr blurImage(ImagePtr image, Point2D radius, Children const& c, Operator::InputContext const& in,
                              Operator::EvalContext const& ctx);
// The kernel modulated by the noise child, softened by the noise blur and renormalised.
FXX_EXPORT ImagePtr makeNoisyIris(ImagePtr& kernel, LensBlurSettings const& s, Children const& c,
                                  Operator::InputContext const& in, Operator::EvalContext& ctx);

// ---- depth layers and gamma ----

struct ZLayer {
    float farLimit;
    float rampLimit;
    float nearLimit;
    float blurScale;
};

// The layers from far to near for the settings' focus band and smoothness.
FXX_EXPORT std::vector<ZLayer> buildZLayers(LensBlurSettings const& s);

// v -> max(v, 0)^gamma on the colour (a one-channel image's value), alpha kept; the image itself
// for a gamma of exactly 1.
FXX_EXPORT ImagePtr applyGamma(ImagePtr image, Engine& engine, float gamma);

// applyGamma(engine.straighten(image), gamma) with the bits of the two: a premultiplied float RGBA
// picture on the CPU in one pass (colour / alpha where alpha is at least 0.0001, else the whole
// pixel 0, then the power; in place when the caller gave up the only reference to it), any other
// through the two.
FXX_EXPORT ImagePtr straightGamma(ImagePtr image, Engine& engine, float gamma);

// The input blurred layer by layer along the depth (z = 1 - depth) and composited far to near.
FXX_EXPORT ImagePtr compositeZLayers(ImagePtr const& input, ImagePtr const& depth, LensBlurSettings const& s,
                                     Children const& c, Operator::InputContext const& in,
                                     Operator::EvalContext& ctx);

// ---- constant image, Z-layer map, boxes ----

// A one-channel image over ctx's region of interest holding `value` everywhere.
FXX_EXPORT ImagePtr makeConstantImage(ImagePtr& like, Operator::EvalContext const& ctx, float value);
// The Z layer as a one-channel depth map: the chosen channel, the Z gamma, inverted if asked.
FXX_EXPORT ImagePtr prepareZLayer(ImagePtr& zLayer, LensBlurSettings const& s, Children const& c,
                                  Operator::InputContext const& in, Operator::EvalContext& ctx);
// Moves the image's data box; an empty or infinite box stays.
FXX_EXPORT void offsetImageBox(Image& image, Point offset);
// a becomes the union of a and b (an empty box yields to the other).
FXX_EXPORT Box& uniteBoxes(Box& a, Box const& b);

// ---- focus views ----

// The clamped defocus amount of depth value z.
FXX_EXPORT float defocusAmount(float z, LensBlurSettings const& s);
FXX_EXPORT ImagePtr renderFocusMap(ImagePtr const& depth, LensBlurSettings const& s, Engine& engine);
FXX_EXPORT ImagePtr renderDefocusMask(ImagePtr const& input, ImagePtr const& depth, LensBlurSettings const& s,
                                      Engine& engine);

// ---- highlights ----

struct BoostShape {
    float highlightBoost;
    float highlightThreshold;
    float suppressThreshold;
    float suppressMinLevel;
    float boostMaxLevel;
    float boostSlope;
    float suppressSlope;
    // Whether anything is boosted or suppressed.
    bool active() const { return (highlightThreshold < 1 && highlightBoost > 1) || suppressThreshold > 0; }
};

FXX_EXPORT BoostShape boostShape(LensBlurSettings const& s);
// The factor of one value.
FXX_EXPORT float channelBoost(float x, BoostShape const& b);
// Highlights boosted (or suppressed) while raised to the settings' gamma; the plain gamma when the
// settings boost nothing.
FXX_EXPORT ImagePtr boostHighlights(ImagePtr const& source, LensBlurSettings const& s, Engine& engine);

}  // namespace fxx::lensblur
