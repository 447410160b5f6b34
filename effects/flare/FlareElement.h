#pragma once
// The family base of the lens flare's element operators ("flare_disc", "flare_ring", ...): each
// draws one shape of a flare and hands it back combined with the image it is given.
//
// What every element shares (FlareElement):
//   - ports and the first parameter: input "input", outputs "output" and "element", the menu
//     "blend" (Add, Screen; default Screen), then the element's own table; a child "fill" is
//     created and never run;
//   - prepare: the input's domain for "output"; an empty domain (no input) becomes the infinite
//     box with RGBA channels, so an element draws wherever it is asked to;
//   - eval: for "output" the input evaluated, made ready and straightened, is the background; for
//     "element" there is none; then render;
//   - the lens flare asks supportsEdgeScale (its edge factor scales the element's "scale") and
//     hasPivot (how a locked axis places "pos");
//   - blend and colorize lay a finished colour or intensity image over the background.
//
// What a leaf writes (flare::Element): its table (kDecl, Params), and the drawing of one frame on
// each engine, cpu(f) and ocl(f) (or draw(f) for both), given a flare::Frame: the Params, the blend mode, the background
// (ready, premultiplied unless the host works in straight alpha; null without one), the region and
// the element's image over it (float RGBA, premultiplied or straight as the background, already the
// context's image). A leaf that makes another kind of image sets kMakesImage = false.
// A softened leaf (one with the child "blur", its size in Params::blur) derives from
// flare::SoftenedElement instead, which adds the child, its prepare and the grown drawing region.
//
// Coordinates: a position (x, y) of the normalised frame lies at pixel ((x + 0.5) W, (y + 0.5) H),
// W and H the frame size of the context; sizes are fractions of the frame height.
//
// Engines: kernels of the program "flare" (kernels/flare.cl) run over the region on OpenCL; the CPU
// rows run in bands through fxx::Parallel and agree with them within 1e-5, except where a leaf
// states an alpha difference.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Export.h"
#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/Buffer.h"
#include "ops/colour/fill.h"
#include "ops/filter/blur.h"

namespace fxx {

class FXX_EXPORT FlareElement : public Operator {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;

    // How an element's image is combined with the image under it: the item of "blend".
    enum class BlendMode : std::int32_t { Add = 0, Screen = 1 };

    // "Add", "Screen".
    static StringList blendModes();

    bool init(InitContext& ctx) override;
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

    virtual bool supportsEdgeScale() const { return false; }
    // Whether render lays the element over a premultiplied background in this context (so eval
    // may hand it the input straightened and premultiplied again in one pass).
    virtual bool premultipliesBackground(OutputContext const&) const { return false; }
    virtual bool hasPivot() const { return false; }

    // How a flare may draw the element a band of rows at a time with the bits it draws over the
    // whole region: not at all (None: drawn whole), band by band as it is (PerPixel: each pixel
    // from its coordinates and the background's pixel alone), or drawn alone once over the whole
    // region and laid over each band of background (Laid: what it draws does not read the
    // background, which is then only laid under by a per-pixel rule).
    enum class Banding { None, PerPixel, Laid };
    virtual Banding banding(InputContext const&) const { return Banding::None; }
    // For a Laid element: what eval of "output" gives over the context's request, from `alone`,
    // the element's image without a background (eval of "output" with no input) over a region
    // that holds the request, in place of drawing it again.
    virtual void evalLaid(InputContext const& in, ImagePtr const& alone, EvalContext& ctx) const;
    // Draws the element: on entry the context's image is the background (or null), on return the
    // element's result: alone without a background, else combined with it by "blend".
    virtual void render(InputContext const& in, EvalContext& ctx) const = 0;
    // Whether the element reads its background only through flare::rows, which can straighten and
    // premultiply each row again as it hands it on (renderStraightening), in this context.
    virtual bool readsBackgroundByRows(InputContext const&) const { return false; }
    // render with the context's image the background as eval is given it, to be straightened and
    // premultiplied again row by row as flare::rows reads it (flare::straightensAsItLays holds for
    // it); only where readsBackgroundByRows says so.
    virtual void renderStraightening(InputContext const& in, EvalContext& ctx) const { render(in, ctx); }

    // The context's image (the element's colour image) over the background, over where both have
    // pixels within the request: kept as it is when either is missing. `cover` (none by default):
    // a region both count as having pixels over, transparent black outside their data boxes (for
    // an element image drawn only where it is not empty).
    // `straightens` (CPU only): the background is laid as flare::straightenedPremultiplied of it
    // (each pixel made so as it is read), in the premultiplied form.
    void blend(ImagePtr const& background, EvalContext& ctx, BlendMode mode, Box const& cover = Box(),
               bool straightens = false) const;
    // The context's image (one channel of intensity) times the colour, over the background when
    // there is one, over where the images have pixels within the request (and `cover`, as blend).
    void colorize(ImagePtr const& background, EvalContext& ctx, Pixel const& color, BlendMode mode,
                  Box const& cover = Box()) const;

    // The image alone (what colorize gives without a background: the colour times the
    // intensity) over the background, as colorize would lay it there: per channel the screen or
    // the sum, over where both have pixels within the request (and `cover`, as blend).
    void layColorized(ImagePtr const& background, EvalContext& ctx, BlendMode mode, Box const& cover = Box(),
                      bool straightens = false) const;

    // The blend mode of "blend" as the element reads it (an error naming `op` outside the menu).
    static BlendMode readBlend(InputContext const& in, char const* op);
    // The element's operator identifier, which its errors start with.
    virtual char const* identifier() const = 0;

protected:
    // How evalLaid lays the element's image alone (the context's) over the background, over the
    // cover and straightened as it is read where `straightens` says so, as blend takes them: by blend.
    virtual void layOver(ImagePtr const& background, EvalContext& ctx, BlendMode mode, Box const& cover,
                         bool straightens) const {
        blend(background, ctx, mode, cover, straightens);
    }

private:
    // The background eval of "output" hands render: the input (as evaluated) made ready,
    // straightened, and premultiplied again where render premultiplies it.
    ImagePtr backgroundOf(ImagePtr const& input, EvalContext& ctx) const;

    kit::Child<ops::Fill> fill_;
};

namespace flare {

using ImagePtr = FlareElement::ImagePtr;

// engine.premultiply(engine.straighten(image)): on the CPU engine, for a float RGBA image that is
// premultiplied (or of unknown alpha), in one pass, with the same operations (each colour divided
// by alpha and multiplied by it again, alpha kept; a pixel whose alpha cannot divide all +0).
FXX_EXPORT ImagePtr straightenedPremultiplied(Engine& engine, ImagePtr const& image);
// Whether straightenedPremultiplied makes the image in its own pass (else through the engine), the
// pass a lay may take pixel by pixel instead (FlareElement::blend and layColorized's `straightens`).
FXX_EXPORT bool straightensAsItLays(Engine const& engine, Image const& image);
// Whether elements on the CPU straighten and premultiply their background as they read it where
// they can (laid elements as they lay it, those that read it by rows row by row) instead of in a
// pass before (on by default; tests compare the two); setStraightensAsRead gives the former setting.
FXX_EXPORT bool straightensAsRead();
FXX_EXPORT bool setStraightensAsRead(bool on);

// The kernels' blend code: the mode + 1 over a background, 0 (the element alone) without one.
inline int blendCode(bool background, FlareElement::BlendMode mode) { return background ? int(mode) + 1 : 0; }

// One drawing of an element as its leaf sees it.
template <class P>
struct Frame {
    P const& p;
    Operator::InputContext const& in;
    Operator::EvalContext& ctx;
    Engine& engine;
    FlareElement::BlendMode mode;
    ImagePtr background;  // ready, in the working alpha form; null without one
    ImagePtr out;         // the element's image over box (null with kMakesImage false)
    Box box;              // the region drawn
    Box request;          // the region asked for (box less what a softened element adds for its blur)
    // The background as eval was given it, each row straightened and premultiplied again as
    // flare::rows reads it (and only so: the leaf reads it through rows alone).
    bool straightens = false;

    bool ocl() const { return engine.type() == Engine::kType_OpenCL; }
    Operator::OutputContext const& output() const { return ctx.output; }
    float width() const { return float(ctx.output.size.width); }
    float height() const { return float(ctx.output.size.height); }
    // What widens a horizontal size in pixels: pixel aspect x horizontal / vertical render scale.
    float stretch() const { return ctx.output.pixelAspect * ctx.output.downsample.x / ctx.output.downsample.y; }
    // What the mesh elements (rays) widen a horizontal size by: horizontal / vertical render scale
    // over the pixel aspect.
    float meshStretch() const { return ctx.output.downsample.x / ctx.output.downsample.y / ctx.output.pixelAspect; }
    // The pixel of a normalised position.
    Point2D pixelOf(Point2D const& pos) const { return Point2D{(pos.x + 0.5f) * width(), (pos.y + 0.5f) * height()}; }
    int code() const { return blendCode(background != nullptr, mode); }
};

// The region an element draws for a request: the request, or where the background has pixels (the
// frame without one) when the request is unbounded.
Box drawnRegion(Operator::OutputContext const& out, Image const* background);
// The element's image: frame size, float RGBA over the box, premultiplied unless the host works in
// straight alpha.
Image::Descriptor elementDescriptor(Operator::OutputContext const& out, Box const& box);

// body(y, in, out) for every row of the box, rows split into bands by fxx::Parallel: `in` the
// picture's pixels of row y over the box's columns (four floats each, transparent black outside
// its data box; null without a picture), `out` the four-float pixel at (box.x0, y) of `target`, a
// float RGBA host image holding the box. An element covers some rows and not others (a fan, a
// ring, a disc off the centre), so the bands are short ones taken by whichever thread is free,
// not one equal share a thread.
// `straightens`: each row of the picture is handed on straightened and premultiplied again, as
// flare::straightenedPremultiplied makes its pixels (straightenedRow).
inline constexpr int kRowsBand = 32;
FXX_EXPORT void straightenedRow(float const* s, float* o, int pixels);
template <class Body>
void rows(char const* op, Image const* picture, Image& target, Box const& box, Body const& body, bool straightens = false) {
    if (box.isEmpty()) return;
    if (kit::pixels::channelsOf(op, target, box) != 4) kit::fail(op, "an element image holds four channels");
    kit::detail::LayerRows const layer(op, kit::PixelsOf{picture}, box);
    std::size_t const width = std::size_t(box.width());
    bool const straighten = picture && straightens;
    Parallel::forEachBandOf(kRowsBand, box.y0, box.y1, [&](int first, int end) {
        std::vector<float> zeros(picture ? width * 4 : 0, 0.0f);
        std::vector<float> scratch(picture ? layer.scratchSize() : 0);
        std::vector<float> made(straighten ? width * 4 : 0);
        for (int y = first; y < end; ++y) {
            float const* in = picture ? layer.row(y, scratch.data(), zeros.data()) : nullptr;
            if (straighten) {
                straightenedRow(in, made.data(), int(width));
                in = made.data();
            }
            float* o = target.row<float>(y) + std::ptrdiff_t(box.x0 - target.dod.x0) * 4;
            body(y, in, o);
        }
    });
}

// std::fmax and std::fmin without a call into the maths library for every pixel: an ordered pair
// that differs is answered here, as the library's rule answers it; equal bits give those bits; a
// tie of zeros of two signs gives +0 for the larger and -0 for the smaller (the library, or a
// compiler inlining it, may answer either, and the eight-pixel paths must get what the one-pixel
// path gets whatever the build); NaNs go to the library.
inline float maxOf(float x, float y) {
    if (x > y) return x;
    if (x < y) return y;
    if (x == y) return std::signbit(x) ? y : x;
    return std::fmax(x, y);
}
inline float minOf(float x, float y) {
    if (x < y) return x;
    if (x > y) return y;
    if (x == y) return std::signbit(x) ? x : y;
    return std::fmin(x, y);
}

// The CPU rows of the elements that draw and lay themselves over the background in one pass (the
// ring, the ellipse, the hot spot): without a background the element e with its alpha clamped;
// over one b, its colour added or screened onto b's and the alpha a + (1 - a) b.a with a the
// clamped alpha (the kernels blend all four channels and clamp after, so Add's alpha differs).
inline void layPixel(float const* b, float const (&e)[4], bool screen, float* o) {
    float const a = minOf(maxOf(e[3], 0.0f), 1.0f);
    if (!b) {
        o[0] = e[0], o[1] = e[1], o[2] = e[2], o[3] = a;
        return;
    }
    for (int c = 0; c < 3; ++c) o[c] = screen ? maxOf(maxOf(e[c], b[c]), e[c] + b[c] - e[c] * b[c]) : e[c] + b[c];
    o[3] = a + (1.0f - a) * b[3];
}

// One pixel of layRows: e laid over the background pixel `under` (null without one) where drawn,
// `under` kept elsewhere (transparent black without one: e is then all zeros).
inline void layOrKeep(float const* under, bool drawn, float const (&e)[4], bool screen, float* o) {
    if (under && !drawn)
        for (int c = 0; c < 4; ++c) o[c] = under[c];
    else
        layPixel(under, e, screen, o);
}

// The CPU rows of an element drawn and laid over the background in one pass where a closed form
// says it is drawn (the star, the chroma ring and bands): pixel(x, y, e) fills e and answers
// whether the element covers (x, y). Alone, e with its alpha clamped (transparent black where not
// drawn); over a background (transparent black outside its data box), flare::layPixel where drawn
// and the background unchanged elsewhere.
template <class PixelAt>
void layRows(char const* op, Image const* background, Image& target, Box const& box, bool screen, PixelAt const& pixel) {
    rows(op, background, target, box, [&](int y, float const* b, float* o) {
        for (int x = box.x0; x < box.x1; ++x, o += 4) {
            float e[4] = {0, 0, 0, 0};
            bool const drawn = pixel(x, y, e);
            layOrKeep(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, drawn, e, screen, o);
        }
    });
}

// The smooth step of a unit: u clamped to [0, 1], then u^2 (3 - 2u).
inline float smoothUnit(float u) {
    float const v = minOf(maxOf(u, 0.0f), 1.0f);
    return v * v * (3.0f - 2.0f * v);
}
// The hump 0 at x = 0 and x = 1 and 1 at x = 0.5: y^2 (3 - 2y) with y = 1 - 2 |x - 0.5|.
inline float bell(float x) {
    float const y = 1.0f - 2.0f * std::fabs(x - 0.5f);
    return y * y * (3.0f - 2.0f * y);
}
// d / r for the radial fades, with a radius that is not above 0 (even at d = 0, where the ratio
// would be 0 / 0) as infinitely far: a fade in to it is complete, a fade out over it is over.
inline float fadeRatio(float d, float r) { return r > 0.0f ? d / r : INFINITY; }

// Where a round element cannot reach: its radius in units, sqrt(q.x^2 + q.y^2) with q = (centre -
// pixel) / unit made in float, is at least |q.x| (1 - 2^-23) and |q.y| (1 - 2^-23) however its squares,
// sum and root round (squares of more than 2^-60 do not vanish), so a row whose |q.y| or a column
// whose distance from the centre is beyond `reach` units (with a margin) lies past every radius.
class Beyond {
public:
    // reach: the largest radius in units (NaN radii left out by the caller); unit.x: the pixels of a
    // unit across; the box's columns.
    Beyond(double reach, float centreX, float unitX, int x0, int x1) : reach_(reach), first_(x0), last_(x1) {
        on_ = std::isfinite(reach) && (reach <= 0.0 || reach >= 0x1p-60);
        double const ux = std::fabs(double(unitX));
        if (!on_ || !(std::isfinite(ux) && ux > 0.0) || !(std::fabs(double(centreX)) + reach * ux < 0x1p22)) return;
        // Columns outside [first, last) lie more than reach x unit (and a pixel) from the centre.
        double const span = reach * ux * (1.0 + 0x1p-16) + 1.0;
        first_ = int(std::max(double(x0), std::min(double(x1), std::floor(double(centreX) - span))));
        last_ = int(std::max(double(first_), std::min(double(x1), std::ceil(double(centreX) + span))));
    }
    bool on() const { return on_; }
    // Whether a row with this q.y (as the element makes it) lies past every radius.
    bool row(float qy) const { return on_ && std::fabs(double(qy)) * (1.0 - 0x1p-22) >= reach_; }
    // The columns that may lie within reach: the rest of a row lies past every radius.
    int first() const { return first_; }
    int last() const { return last_; }

private:
    double reach_;
    bool on_ = false;
    int first_, last_;
};

// The rows and columns of a round element's box that Beyond finds past every radius, laid over the
// background as layPixel lays the element's colour there, `past` (its colour times +0, for which
// the caller's own lay would give the same), without the element's distances: eight floats at a
// time where the lanes run.
class PastLay {
public:
    PastLay(Beyond const& beyond, float const (&past)[4], bool screen, int x0, int x1);
    // Row q.y of the box over the background row b (null: nothing is laid, the row left whole):
    // true when it lies past every radius, laid whole; else the columns outside [first, last) laid,
    // [x0, x1) narrowed to those left and o moved to x0.
    bool row(float qy, float const* b, float*& o, int& x0, int& x1) const;

private:
    // The columns [x0, x1) of a row.
    void lay(float const* b, float* o, int x0, int x1) const;

    Beyond beyond_;
    float past_[4];
    bool screen_;
    int x0_, x1_;
    std::vector<float> row_;  // past, the box's width over
};

// The squash of the ring and the ellipse: a position off the frame centre stretches distances
// along the direction from the centre to it by k (rows X and Y of the turn onto that direction).
struct Warp {
    Point2D x{1, 0}, y{0, 1};
    float k = 1;
    Warp() = default;
    // pos in normalised frame coordinates; none when "warp" is off or the element's pixel is the
    // frame centre's.
    Warp(bool on, Point2D const& pos, Point2D const& centrePixel, Point2D const& framePixel) {
        if (!on || (centrePixel.x == framePixel.x && centrePixel.y == framePixel.y)) return;
        float const l = std::sqrt(pos.x * pos.x + pos.y * pos.y);
        if (!(l > 0.0f) || !std::isfinite(l)) return;
        Point2D const u{pos.x / l, pos.y / l};
        x = Point2D{-u.y, u.x};
        y = u;
        k = 1.0f + 0.8f * l / 1.4142135f;
    }
    // |(d . X, (d . Y) k)|
    float radius(float dx, float dy) const {
        float const wx = dx * x.x + dy * x.y, wy = (dx * y.x + dy * y.y) * k;
        return std::sqrt(wx * wx + wy * wy);
    }
};

// The pixel (x, y) of a float RGBA host image (inside its data box).
inline float* pixelOf(Image const& image, int x, int y) {
    return image.row<float>(y) + std::ptrdiff_t(x - image.dod.x0) * 4;
}

// Rows of a drawing region per task of eachRowBand: enough tasks for the threads to even out
// where the shapes crowd (around the flare's centre), few enough that every task's pass over the
// shapes' set-ups stays small beside its pixels.
inline constexpr int kShapeBandRows = 32;

// body(band) for bands of kShapeBandRows rows of the box, each band one task on the pool, taken as
// threads come free, its own row loops run inline. For drawings of many small shapes (a mesh's
// triangles) into one image: a shape drawn over the whole box splits its few rows among the
// threads and joins them, once per shape. A body that draws every shape clipped to its band, in
// the same order, gives every pixel the same operations in the same order, so the same bits.
template <class Body>
void eachRowBand(Box const& box, Body const& body) {
    if (box.isEmpty()) return;
    int const count = (box.height() + kShapeBandRows - 1) / kShapeBandRows;
    Parallel::forEachTask(count, [&](int i) {
        Parallel::Inline const inlined;
        int const y0 = box.y0 + i * kShapeBandRows;
        body(Box(box.x0, y0, box.x1, std::min(box.y1, y0 + kShapeBandRows)));
    });
}

// The mesh elements' triangle records, uploaded into a read-only device buffer for their kernels
// (a blocking write on the OpenCL engine's queue).
FXX_EXPORT boost::intrusive_ptr<Buffer> uploadRecords(char const* op, Engine& engine, void const* data, std::size_t bytes);

// The child "blur" of the softened elements (rays, spikes, polygons): they draw over the request
// grown by what the blur reads, so tiles meet, and hand the blur the request.
class Softener {
public:
    void init(Operator::InitContext& ctx) { blur_.init(ctx); }
    // The domain grown by the blur's reach (the request left as it was); true.
    bool prepare(char const* op, Operator::InputContext const& in, Operator::OutputContext& out, float size) const;
    // What the blur at this size reads for the box (the box at size 0).
    Box reach(char const* op, Operator::InputContext const& in, float size, Box const& box,
              Operator::OutputContext const& out) const;
    // The image blurred at this size into the context, over its request.
    void soften(char const* op, Operator::InputContext const& in, Operator::EvalContext& ctx, ImagePtr const& image,
                float size) const;

private:
    // A pass of the blur at this size; an error naming `op` when "blur" is not registered.
    kit::Pass pass(char const* op, Operator::InputContext const& in, float size) const;
    kit::Child<ops::Blur> blur_;
};

// Local units onto the frame: turned by the angle (positive from +x towards +y, clockwise on the
// screen), stretched to (kx, ky) pixels per unit, moved to the centre.
struct Placement {
    Point2D centre;
    float kx = 1, ky = 1, c = 1, s = 0;
    Placement(Point2D centre, float kx, float ky, float degrees)
        : centre(centre), kx(kx), ky(ky), c(std::cos(degrees * 3.1415927f / 180.0f)),
          s(std::sin(degrees * 3.1415927f / 180.0f)) {}
    Point2D map(float x, float y) const {
        return Point2D{centre.x + kx * (x * c - y * s), centre.y + ky * (x * s + y * c)};
    }
};

// Where a CPU element image has any pixel that is not +0 within the box (empty when none): an
// element drawn over a large region often covers a small part of it.
FXX_EXPORT Box drawnBox(Image const& image, Box const& box);

// Whether softened elements on the CPU are blurred only near what they drew (on by default; tests
// compare the two); setCutsBlurs gives the former setting.
FXX_EXPORT bool cutsBlurs();
FXX_EXPORT bool setCutsBlurs(bool cut);

// While one is alive on a thread, a softened element drawn there alone (without a background) may
// give its image over less than its request (transparent black beyond): the lens flare's bands,
// which lay such an image over each band through the cover.
class CutsAlone {
public:
    CutsAlone() : was_(on()) { on() = true; }
    ~CutsAlone() { on() = was_; }
    CutsAlone(CutsAlone const&) = delete;
    CutsAlone& operator=(CutsAlone const&) = delete;
    static bool active() { return on(); }

private:
    static bool& on() {
        thread_local bool cut = false;
        return cut;
    }
    bool was_;
};

// The region a softened element's image (the context's, drawn over f.box) is blurred over: the
// request, or on the CPU (over a background, or alone within CutsAlone) the part of it within the
// blur's reach of what was drawn, where the blur of the zeros around gives zeros (past that reach
// the recursion's tail lies below float precision of what was drawn); empty when nothing was.
template <class P>
Box softRegion(FlareElement const& element, Softener const& softener, Frame<P> const& f, float blur) {
    if (blur == 0.0f || f.ocl() || !f.ctx.image || !f.ctx.image->data || !cutsBlurs()) return f.request;
    if (!f.background && !CutsAlone::active()) return f.request;
    Box const drawn = drawnBox(*f.ctx.image, f.box);
    if (drawn.isEmpty()) return Box();  // nothing drawn: the blur of zeros is zeros
    return softener.reach(element.identifier(), f.in, blur, drawn, f.ctx.output).intersect(f.request);
}

// The element's image (the context's) blurred at `blur` over softRegion; gives the cover its lay
// over the background takes (what it laid before the blur was cut: the request within the
// background), none when the blur was not cut.
template <class P>
Box softenOver(FlareElement const& element, Softener const& softener, Frame<P> const& f, float blur) {
    if (blur == 0.0f) return Box();
    Box const region = softRegion(element, softener, f, blur);
    if (region.isEmpty() && !f.request.isEmpty()) {
        // Nothing drawn: an image over no pixels (transparent black everywhere) stands for its blur.
        Image::Descriptor d = f.ctx.image->descriptor();
        d.dod = Box();
        f.ctx.image = f.engine.create(d, Image::kType_Engine);
    } else {
        Box const roi = f.ctx.output.roi;
        f.ctx.output.roi = region;
        softener.soften(element.identifier(), f.in, f.ctx, f.ctx.image, blur);
        f.ctx.output.roi = roi;
    }
    if (region == f.request || !f.background) return Box();
    return f.request.intersect(f.background->dod);
}

// The end of a softened element's drawing: the element's image (the context's) blurred at `blur`
// over the request, then laid over the background by the mode.
template <class P>
void softenAndBlend(FlareElement const& element, Softener const& softener, Frame<P> const& f, float blur) {
    Box const cover = softenOver(element, softener, f, blur);
    element.blend(f.background, f.ctx, f.mode, cover);
}

// A count parameter as stored flares hold it: its integer when the value is of an integer or menu
// kind (anything else counts 0), capped at the declared maximum; below 1 nothing is drawn.
inline int countOf(Value const& v, int maximum) {
    if (v.type() != Value::kType_Int && v.type() != Value::kType_UInt) return 0;
    std::int32_t const n = v.toInt();
    return n < 0 ? 0 : n > maximum ? maximum : int(n);
}

// A blur amount a stored flare may carry: what is not finite counts as no blur.
inline float softnessOf(float blur) { return std::isfinite(blur) ? blur : 0.0f; }

// The base of the element leaves: Self declares kName and kDecl (its own parameters, after the
// base's "blend") and draws with cpu(Frame) and ocl(Frame), or draw(Frame).
template <class Self, class P>
class Element : public FlareElement {
public:
    using Params = P;
    static constexpr bool kMakesImage = true;

    bool init(InitContext& ctx) override {
        FlareElement::init(ctx);
        Self::kDecl.declare(ctx);
        return true;
    }

    bool premultipliesBackground(OutputContext const& out) const override { return !straightFor(out); }

    // Self::banding(P) where the leaf says how it may be drawn in bands; None otherwise.
    Banding banding(InputContext const& in) const override {
        if constexpr (requires(P const& p) { Self::bandingOf(p); })
            return Self::bandingOf(Self::kDecl.read(in, Self::kName));
        else
            return Banding::None;
    }

    // Self::readsBackgroundByRows(P) where the leaf says it reads its background only through
    // flare::rows (and hands them Frame::straightens); false otherwise.
    bool readsBackgroundByRows(InputContext const& in) const override {
        if constexpr (requires(P const& p) { Self::readsBackgroundByRows(p); })
            return Self::readsBackgroundByRows(Self::kDecl.read(in, Self::kName));
        else
            return false;
    }

    void render(InputContext const& in, EvalContext& ctx) const override { renderWith(in, ctx, false); }
    void renderStraightening(InputContext const& in, EvalContext& ctx) const override { renderWith(in, ctx, true); }

    char const* identifier() const override { return Self::kName; }

    // P through the table, for an element that holds another as a typed child (flare::Circle).
    bool writeParams(void const* params, std::type_info const& type, ValueMap& values) const override {
        return Self::kDecl.writeParams(params, type, values, Self::kName);
    }
    bool readParams(void* params, std::type_info const& type, InputContext const& in) const override {
        return Self::kDecl.readParams(params, type, in, Self::kName);
    }

    void draw(Frame<P> const& f) const {
        if (f.ocl())
            self().ocl(f);
        else
            self().cpu(f);
    }

private:
    // render; `straightens`: the background is the input as eval was given it (premultiplied in
    // the rows' reading, not here).
    void renderWith(InputContext const& in, EvalContext& ctx, bool straightens) const {
        P const p = Self::kDecl.read(in, Self::kName);
        BlendMode const mode = readBlend(in, Self::kName);
        Engine* engine = &kit::engineOf(Self::kName, ctx);
        ImagePtr background = ctx.image ? engine->ready(ctx.image) : nullptr;
        bool const straight = straightFor(ctx.output);
        if (background && !straight && !straightens) background = engine->premultiply(background);
        Box const request = drawnRegion(ctx.output, background.get());
        Box box = request;
        if constexpr (requires { self().grow(p, in, ctx.output, box); }) box = self().grow(p, in, ctx.output, box);
        ImagePtr out;
        if constexpr (Self::kMakesImage) {
            Image::Descriptor d = elementDescriptor(ctx.output, box);
            if (straight) d.alphaType = Image::ALPHA_STRAIGHT;
            out = engine->create(d, Image::kType_Engine);
            ctx.image = out;
            if (box.isEmpty()) return;
        }
        self().draw(Frame<P>{p, in, ctx, *engine, mode, background, out, box, request, straightens && background != nullptr});
    }

    Self const& self() const { return static_cast<Self const&>(*this); }
    static bool straightFor(OutputContext const& out) {
        bool straight = out.straightAlpha();
        if constexpr (requires { Self::kAlwaysStraight; }) straight = straight || Self::kAlwaysStraight;
        return straight;
    }
};

// The base of the softened leaves (rays, spikes, polygons, ...): Self's Params hold the blur size
// in `blur`. It owns the child "blur", prepares through it (the domain grown by its reach, the
// element's own prepare never run), draws over the request grown by what the blur reads, and
// hands the blur the request, so tiles meet.
template <class Self, class P>
class SoftenedElement : public Element<Self, P> {
public:
    bool init(Operator::InitContext& ctx) override {
        softener_.init(ctx);
        return Element<Self, P>::init(ctx);
    }

    bool prepare(ID const&, Operator::InputContext const& in, Operator::OutputContext& out) const override {
        return softener_.prepare(Self::kName, in, out, softness(Self::kDecl.read(in, Self::kName)));
    }

    Box grow(P const& p, Operator::InputContext const& in, Operator::OutputContext const& out, Box const& box) const {
        return softener_.reach(Self::kName, in, softness(p), box, out);
    }

    // The blur size of a render: a stored softness that is not finite counts as none.
    static float softness(P const& p) { return softnessOf(p.blur); }
    static bool isSoft(P const& p) { return softness(p) != 0.0f; }

protected:
    // The context's image blurred over the request (left as it is at softness 0); gives the cover
    // its lay takes (flare::softenOver).
    Box soften(Frame<P> const& f) const { return flare::softenOver(*this, softener_, f, softness(f.p)); }
    // The end of the drawing: the element's image softened, then laid over the background by the mode.
    void softenAndBlend(Frame<P> const& f) const { flare::softenAndBlend(*this, softener_, f, softness(f.p)); }

private:
    Softener softener_;
};

}  // namespace flare
}  // namespace fxx
