#pragma once
// The base of the generators that draw vector shapes into images (dots, flags, vignettes, wipes,
// lens-flare elements, irises and the like). A generator implements `generate`: it builds its
// shapes as Paths in a normalised shape space, maps their points to pixels with `transform`, and
// fills them with `render` (a colour, or a gradient as a radial ramp).
//
// Shape space: one unit is the frame height (the frame width with setFit), centred on `position`
// (frame units, (0, 0) the frame centre), scaled, then rotated (degrees; the shape's x axis turns
// towards growing rows), squeezed horizontally by the pixel aspect and stretched by the output
// aspect; origin kOrigin_Bottom flips rows. A corner pin then maps the frame bilinearly onto the
// pinned quadrilateral, and the offset (minus the rendered box's origin) is added last.
//
// `render` on an image draws into the pixels of the image's data box that the given box covers
// (the box is clipped to the data box, so nothing outside the image is written). `eval` renders a
// one-channel 8-bit matte over the output box grown by the blur, and blurs it.
//
// A generator belongs to one evaluation and one thread.
#include <memory>

#include "core/Geometry.h"
#include "framework/Operator.h"
#include "image/Image.h"
#include "ui/ZPath.h"

namespace fxx {

class Gradient;

// The path a generator's Path owns.
class ShapeGenPathImp : public ZPath {
public:
    ShapeGenPathImp() = default;
    ShapeGenPathImp(ZPath const& path) : ZPath(path) {}
    ~ShapeGenPathImp() override;
};

class ShapeGenerator {
public:
    enum BufferType : int {
        kBufferMask = 0,   // coverage into a one-byte-per-pixel matte
        kBufferColor = 1,  // colour into a four-channel 8-bit image (any value but 0)
    };
    enum StrokeJoin : int { kJoinMiter = 0, kJoinBevel = 1, kJoinRound = 2 };
    enum StrokeCap : int { kCapButt = 0, kCapRound = 1, kCapSquare = 2 };

    // Points are stored as given: callers pass pixel positions from `transform`.
    class Path {
    public:
        Path();
        Path(Path const& other);
        Path& operator=(Path const& other);
        ~Path();

        void moveTo(Point2D p);
        void lineTo(Point2D p);
        // A cubic: first control, second control, end.
        void curveTo(Point2D control1, Point2D control2, Point2D end);
        void close();
        bool empty() const;

        ZPath const& path() const;

    private:
        friend class ShapeGenerator;
        std::unique_ptr<ShapeGenPathImp> imp_;
    };

    ShapeGenerator();
    ShapeGenerator(ShapeGenerator const&) = delete;
    ShapeGenerator& operator=(ShapeGenerator const&) = delete;
    virtual ~ShapeGenerator();

    // Builds and renders the shapes; called by `render` on an image.
    virtual void generate() = 0;

    void setSize(Size const& size);
    void setPosition(Point2D const& position);
    void setScale(Point2D const& scale);
    // In thousandths of the frame height, x then y.
    void setBlur(Point2D const& blur);
    void setOffset(Point2D const& offset);
    void setRotate(float degrees);
    void setPixelAspect(float aspect);
    void setOutputAspect(float aspect);
    void setOrigin(Image::Origin origin);
    void setFit(bool fit);
    // Four corners (upper left, upper right, lower right, lower left) in frame units centred on
    // the frame; the pin is active when any differs from the unpinned frame.
    void setCornerPin(Point2D const* corners);
    // Gradients span this rectangle (buffer pixels) for every later path instead of each path's
    // own bounds.
    void setStencilBounds(float x0, float y0, float x1, float y1);
    // With `exact` on, `transform` gives frame pixels whatever box `render` draws into, and the
    // box's origin is taken off the rasterised edges in whole pixels instead of off every point:
    // a box cut from a larger one (a tile of the frame) gets exactly the pixels the larger one gets.
    // Off, the points are moved to the box before they are drawn (buffer pixels throughout).
    void setTileExact(bool exact);

    Size size() const;
    float pixelAspect() const;
    // Integer bounds (buffer pixels) of everything drawn since the last `render` on an image;
    // empty when nothing was.
    Box extents() const;

    // Sets the renderer up on the image's pixels within `box` and calls `generate`. Mask type:
    // draws coverage into the pixels as they are (mask mode stays selected for the generator's
    // life); colour type: zeroes them first.
    void render(Image& image, Box const& box, BufferType type);
    // Fills the path (non-zero rule) and folds what it drew into the extents.
    void render(Path const& path, Pixel const& color);
    void render(Path const& path, Gradient const& gradient);
    // The pixel position of a shape-space point; valid during `generate`.
    Point2D transform(Point2D const& p) const;
    // Folds the renderer's last drawn bounds into the extents.
    void update();
    // The outline of the path's stroke of that width, to be filled with `render`.
    static Path strokePath(Path const& path, float width, StrokeJoin join, StrokeCap cap, float miterLimit);

    // The operator output: a one-channel 8-bit matte over the output box (the requested region,
    // or the frame when the request is unbounded), blurred by the blur setting.
    void eval(Operator::EvalContext& ctx);

private:
    void fold();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace fxx
