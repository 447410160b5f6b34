/*
 * Rasterises vector paths into an image, as a mask or in colour, and can blur the result.
 * Rendering to an image attaches the pixel buffer, builds the matrix from the settings and then
 * calls generate, so the settings that shape the matrix must be in place before it. Paths are
 * drawn with an identity matrix, which means their points have to go through transform first.
 * After each path, fold adds the drawn bounds to the extents. eval wraps these steps for an
 * operator: it renders a mask, then blurs and crops it if a blur is set.
 */
#include "ui/ShapeGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "image/Engine.h"
#include "imaging/Blur.h"
#include "imaging/Gradient.h"
#include "ui/ZOutliner.h"
#include "ui/ZRenderer.h"

namespace fxx {

namespace {

// The corners run around the unit square, and the weights w0 to w3 in transform rely on this
// order.
constexpr Point2D kUnpinned[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

std::uint8_t toByte(float c) {
    if (!(c >= 0)) return 0;  // negative or NaN
    if (c > 1) return 255;
    // Adding a half rounds to the nearest step: 0.5 gives 128, and 1 gives 255.5, which is cut to
    // 255.
    return std::uint8_t(c * 255 + 0.5f);
}

Pixel32 toPixel32(Pixel const& p) {
    Pixel32 c;
    c.r = toByte(p.r);
    c.g = toByte(p.g);
    c.b = toByte(p.b);
    c.a = toByte(p.a);
    return c;
}

// Converting a double beyond the range of int32 is undefined, so the value is first held within
// 2^30 either way. Infinities are clamped too, but NaN is not, so callers must rule it out.
std::int32_t toCoordinate(double v) { return std::int32_t(std::clamp(v, -1073741824.0, 1073741824.0)); }

ZRenderer::Buffer bufferOf(Image& image, Box const& box) {
    ZRenderer::Buffer b;
    // The data pointer starts at the box's first pixel while rowBytes stays that of the whole
    // image, so stepping by rows stays in the same column. The buffer borrows this memory, so the
    // image must outlive its use.
    b.data = image.pixel(box.x0, box.y0);
    b.width = std::uint32_t(box.width());
    b.height = std::uint32_t(box.height());
    b.rowBytes = image.rowBytes;
    switch (unsigned(image.channelMask)) {
    case Image::kChannelMask_RGB:
    case Image::kChannelMask_RGBA: b.channels = 4; break;
    case Image::kChannelMask_Dual: b.channels = 2; break;
    case 0: b.channels = 0; break;
    default: b.channels = 1; break;
    }
    b.bytesPerChannel = image.format == Image::kFormat_UInt8 ? 1
                        : (image.format == Image::kFormat_UInt16 || image.format == Image::kFormat_Half) ? 2
                                                                                                         : 4;
    b.bytesPerPixel = std::uint32_t(image.pixelBytes);
    return b;
}

}  // namespace

ShapeGenPathImp::~ShapeGenPathImp() = default;

// Keeps the settings beside what rendering derives from them: matrix, extents and bufferOrigin are
// set while rendering to an image and read by transform and fold.
struct ShapeGenerator::State {
    Point2D position{0, 0};
    Point2D scale{1, 1};
    Point2D offset{0, 0};
    Point2D blur{0, 0};
    float rotate = 0;
    float pixelAspect = 1;
    Image::Origin origin = Image::kOrigin_Top;
    Point2D corners[4] = {kUnpinned[0], kUnpinned[1], kUnpinned[2], kUnpinned[3]};
    bool cornerPinActive = false;
    ZRenderer renderer;
    float outputAspect = 1;
    Size size;
    ZMatrix matrix;
    Box extents;
    bool fit = false;
    bool tileExact = false;
    Point2D bufferOrigin{0, 0};  // what the renderer takes off in whole pixels (tile-exact drawing)
};

// --- Path ---

ShapeGenerator::Path::Path() : imp_(std::make_unique<ShapeGenPathImp>()) {}
// Copies the path data into an object of its own, so adding to the copy leaves the source as it
// was.
ShapeGenerator::Path::Path(Path const& other) : imp_(std::make_unique<ShapeGenPathImp>(*other.imp_)) {}

ShapeGenerator::Path& ShapeGenerator::Path::operator=(Path const& other) {
    if (this != &other) *imp_ = *other.imp_;
    return *this;
}

ShapeGenerator::Path::~Path() = default;

void ShapeGenerator::Path::moveTo(Point2D p) { imp_->AddMoveTo(ZPoint{p.x, p.y}); }
void ShapeGenerator::Path::lineTo(Point2D p) { imp_->AddLineTo(ZPoint{p.x, p.y}); }
void ShapeGenerator::Path::curveTo(Point2D c1, Point2D c2, Point2D end) {
    imp_->AddCurveTo(ZPoint{c1.x, c1.y}, ZPoint{c2.x, c2.y}, ZPoint{end.x, end.y});
}
void ShapeGenerator::Path::close() { imp_->AddClose(); }
bool ShapeGenerator::Path::empty() const { return imp_->IsEmpty(); }
ZPath const& ShapeGenerator::Path::path() const { return *imp_; }

// --- settings ---

ShapeGenerator::ShapeGenerator() : state_(std::make_unique<State>()) {}
ShapeGenerator::~ShapeGenerator() = default;

void ShapeGenerator::setSize(Size const& size) { state_->size = size; }
void ShapeGenerator::setPosition(Point2D const& position) { state_->position = position; }
void ShapeGenerator::setScale(Point2D const& scale) { state_->scale = scale; }
void ShapeGenerator::setBlur(Point2D const& blur) { state_->blur = blur; }
void ShapeGenerator::setOffset(Point2D const& offset) { state_->offset = offset; }
void ShapeGenerator::setRotate(float degrees) { state_->rotate = degrees; }
void ShapeGenerator::setPixelAspect(float aspect) { state_->pixelAspect = aspect; }
void ShapeGenerator::setOutputAspect(float aspect) { state_->outputAspect = aspect; }
void ShapeGenerator::setOrigin(Image::Origin origin) { state_->origin = origin; }
void ShapeGenerator::setFit(bool fit) { state_->fit = fit; }
void ShapeGenerator::setTileExact(bool exact) { state_->tileExact = exact; }

void ShapeGenerator::setCornerPin(Point2D const* corners) {
    state_->cornerPinActive = false;
    for (int k = 0; k < 4; ++k) {
        // Pins arrive centred on the image, so (-0.5, -0.5) becomes (0, 0) and equals the first
        // unpinned corner. If all four match, the flag stays off and transform skips the pin. The
        // array must hold four points.
        state_->corners[k] = Point2D{corners[k].x + 0.5f, corners[k].y + 0.5f};
        if (!(state_->corners[k] == kUnpinned[k])) state_->cornerPinActive = true;
    }
}

void ShapeGenerator::setStencilBounds(float x0, float y0, float x1, float y1) {
    state_->renderer.SetStencilRect(x0, y0, x1, y1);
    state_->renderer.SetStencilMapMode(ZRenderer::kMapStencilRect);
}

Size ShapeGenerator::size() const { return state_->size; }
float ShapeGenerator::pixelAspect() const { return state_->pixelAspect; }
Box ShapeGenerator::extents() const { return state_->extents; }

// --- drawing ---

void ShapeGenerator::render(Image& image, Box const& box, BufferType type) {
    State& s = *state_;
    // Cleared before the early return, so an empty area reports empty extents rather than those of
    // the previous drawing.
    s.extents = Box();
    // Only the pixels the image holds: a box beyond the data box is cut to it.
    Box const area = box.intersect(image.dod);
    if (!image.data || area.isEmpty()) return;
    ZRenderer::Buffer buffer = bufferOf(image, area);
    // The area's corner is taken off in one place only: by the buffer in tile-exact mode,
    // otherwise through the offset further down. With an area starting at x 64, a path point at 70
    // lands in buffer column 6 either way; doing both would shift the shape twice.
    if (s.tileExact) {
        buffer.x0 = area.x0;
        buffer.y0 = area.y0;
    }
    s.bufferOrigin = Point2D{float(buffer.x0), float(buffer.y0)};
    // A mask buffer is not cleared here, so the caller has to pass a cleared image, as eval does.
    if (type == kBufferMask) {
        s.renderer.SetMaskBuffer(buffer);
        s.renderer.renderToMask = true;
    } else {
        s.renderer.SetBuffer(buffer);
        s.renderer.ClearBuffer();
    }

    float const W = float(s.size.width), H = float(s.size.height);
    // Without fit, the unit width follows the height so that it looks square on display: a height
    // of 1080, a pixel aspect of 2 and an output aspect of 1 give 540 pixels, each shown twice as
    // wide.
    float const sx = s.fit ? W : H / s.pixelAspect * s.outputAspect;
    ZMatrix frame;
    frame.SetScaling(ZPoint{sx, H});
    frame.SetTranslation(ZPoint{(s.position.x + 0.5f) * W, (s.position.y + 0.5f) * H});
    float angle = s.rotate * float(std::numbers::pi) / 180;
    // A bottom origin maps y to H - y, so with a height of 100 a point at 30 moves to 70; the
    // angle changes sign along with it.
    if (s.origin == Image::kOrigin_Bottom) {
        ZMatrix flip;
        flip.SetScaling(ZPoint{1, -1});
        flip.SetTranslation(ZPoint{0, H});
        frame *= flip;
        angle = -angle;
    }
    ZMatrix shape;
    shape.SetScaling(ZPoint{s.scale.x, s.scale.y});
    shape.SetRotation(angle);
    // transform multiplies the point from the left, so the shape matrix acts first: the shape is
    // scaled and rotated about its own origin and only then stretched and placed in the frame. The
    // other order would turn it about the image corner.
    s.matrix = shape * frame;
    if (!s.tileExact) {
        s.offset.x -= float(area.x0);
        s.offset.y -= float(area.y0);
    }
    generate();
}

Point2D ShapeGenerator::transform(Point2D const& p) const {
    State const& s = *state_;
    ZPoint q = ZPoint{p.x, p.y} * s.matrix;
    if (s.cornerPinActive) {
        float const W = float(s.size.width), H = float(s.size.height);
        // The pin is a bilinear blend of the corners by the point's fraction of the frame. For u
        // 0.25 and v 0.5 the weights are 0.375, 0.125, 0.125 and 0.375; moving the second corner
        // from x 1 to 1.2 shifts x from 0.25 W to 0.275 W. The weights are not clamped, so points
        // outside the frame are extrapolated.
        float const u = q.x / W, v = q.y / H;
        Point2D const* c = s.corners;
        float const w0 = (1 - u) * (1 - v), w1 = u * (1 - v), w2 = u * v, w3 = (1 - u) * v;
        q = ZPoint{W * (w0 * c[0].x + w1 * c[1].x + w2 * c[2].x + w3 * c[3].x),
                   H * (w0 * c[0].y + w1 * c[1].y + w2 * c[2].y + w3 * c[3].y)};
    }
    // The offset is added after the pin, in pixels, so it does not change the fractions the pin is
    // computed from.
    return Point2D{q.x + s.offset.x, q.y + s.offset.y};
}

void ShapeGenerator::render(Path const& path, Pixel const& color) {
    ZColorStencil stencil(toPixel32(color));
    ZMatrix const identity;
    state_->renderer.DrawPath(path.path(), &identity, &stencil, 1);
    fold();
}

void ShapeGenerator::render(Path const& path, Gradient const& gradient) {
    ZRadialGradientStencil stencil;
    for (Gradient::Stop const& stop : gradient.stops()) stencil.SetColor(toPixel32(stop.color), stop.position, 0.5f);
    ZMatrix const identity;
    state_->renderer.DrawPath(path.path(), &identity, &stencil, 1);
    fold();
}

void ShapeGenerator::update() { fold(); }

void ShapeGenerator::fold() {
    State& s = *state_;
    ZRenderer::Bounds const b = s.renderer.RasterBounds();
    // Written as a negated test so that NaN bounds are dropped along with empty ones; toCoordinate
    // depends on that.
    if (!(b.minX < b.maxX && b.minY < b.maxY)) return;
    double const ox = s.bufferOrigin.x, oy = s.bufferOrigin.y;  // the bounds are in path coordinates
    // Rounds outwards to cover partly touched pixels: bounds of 70.2 to 80.5 with a buffer origin
    // of 64 give 6 to 17.
    Box drawn(toCoordinate(std::floor(b.minX) - ox), toCoordinate(std::floor(b.minY) - oy),
              toCoordinate(std::ceil(b.maxX) - ox), toCoordinate(std::ceil(b.maxY) - oy));
    // Only what lies on the buffer was drawn.
    drawn = drawn.intersect(Box(0, 0, std::int32_t(s.renderer.RasterWidth()), std::int32_t(s.renderer.RasterHeight())));
    if (drawn.isEmpty()) return;
    Box& e = s.extents;
    // The first drawn box replaces the empty one, since a union would pull in the empty box's own
    // coordinates.
    if (e.isEmpty()) {
        e = drawn;
    } else {
        e = Box(std::min(e.x0, drawn.x0), std::min(e.y0, drawn.y0), std::max(e.x1, drawn.x1), std::max(e.y1, drawn.y1));
    }
}

// Returns a new path around the stroke that can be filled like any other, and leaves the source
// unchanged. The outliner takes half the width: a width of 6 reaches 3 to either side.
ShapeGenerator::Path ShapeGenerator::strokePath(Path const& path, float width, StrokeJoin join, StrokeCap cap,
                                                float miterLimit) {
    ZOutliner outliner;
    outliner.cap = cap;
    outliner.join = join;
    outliner.miterLimit = miterLimit;
    Path result;
    *result.imp_ = ShapeGenPathImp(outliner.ComputeOutline(path.path(), width / 2));
    return result;
}

void ShapeGenerator::eval(Operator::EvalContext& ctx) {
    State& s = *state_;
    Operator::OutputContext const& out = ctx.output;
    float const frameHeight = float(out.size.height);
    float const hs = out.downsample.x, vs = out.downsample.y;
    // Blur is given in thousandths of the output height: 10 at a height of 1080 gives 10.8
    // vertically, and 5.4 horizontally with a pixel aspect of 2 and equal downsampling.
    float const bx = s.blur.x / 1000 * frameHeight / out.pixelAspect * hs / vs;
    float const by = s.blur.y / 1000 * frameHeight;

    Box outBox = out.roi;
    // An infinite region cannot be allocated, so it falls back to the full frame, as an empty one
    // does.
    if (outBox.isEmpty() || outBox.isInfinite()) outBox = Box(0, 0, out.size.width, out.size.height);
    Blur blur(bx, by);
    // The shape is drawn over the region the blur asks for, because blurred pixels at the edge of
    // outBox also depend on neighbours outside it.
    Box const region = blur.drawnFor(outBox, Box(0, 0, out.size.width, out.size.height));

    auto create = [&](Image::Descriptor const& d) -> boost::intrusive_ptr<Image> {
        if (out.engine) return out.engine->create(d, Image::kType_Host);
        return boost::intrusive_ptr<Image>(new Image(d));
    };
    Image::Descriptor const matte{Size{region.width(), region.height()}, Image::kFormat_UInt8, Image::kChannelMask_A,
                                  Image::ALPHA_OPAQUE, region};
    boost::intrusive_ptr<Image> image = create(matte);
    clear(*image, region, Image::kChannelMask_RGBA);

    // Both aspects replace earlier settings and must be set before rendering, which uses them for
    // the frame width. The frame size is not taken from the output, so setSize has to be called
    // beforehand.
    s.pixelAspect = out.pixelAspect;
    s.outputAspect = hs / vs;
    render(*image, image->dod, kBufferMask);

    if (bx != 0 || by != 0) {
        boost::intrusive_ptr<Image> blurred = create(matte);
        blur.blur(*image, *blurred);
        Image::Descriptor const result{out.size, image->format, image->channelMask,
                                       image->channelMask == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT
                                                                                      : Image::ALPHA_OPAQUE,
                                       outBox};
        boost::intrusive_ptr<Image> cropped = create(result);
        // Cuts the widened region back to outBox; only alpha is copied, the one channel the matte
        // has.
        copy(*blurred, *cropped, outBox, Image::kChannelMask_A);
        image = cropped;
    }
    ctx.image = image;
}

}  // namespace fxx
