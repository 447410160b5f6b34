#pragma once
// The base of every on-screen control an effect shows over the host's viewer. An operator's UI
// definition hands one out from overlay(); the host layer keeps it, builds an OverlayContext for
// every call, draws it through a DrawContext and feeds it the pointer's hover, press, drag and
// release. Values are read through the update context the call receives; pointer handlers get a
// change context and may write parameters.
//
// Three spaces meet here. Parameters hold points centred on the image (p maps to the image pixel
// (p + 0.5) x size); image pixel space runs from 0 to width and height; drawing space is the
// drawing context's, where pointer positions arrive. The context's matrix takes image pixels to
// drawing space (row vector (x, y, 1, 1) times the matrix, divided by the fourth component).
//
// Control sizes are drawing units times s = |pixelScale|, so every overlay grows and shrinks
// alike: a point is hit within 12s, a small point within 8s, rectangle handles within 6s squares.
#include <cstdint>

#include "core/Geometry.h"
#include "core/Matrix.h"
#include "framework/UiDefinition.h"

namespace fxx {

class Host;

class Overlay {
public:
    // What the host tells every call about the viewer.
    struct OverlayContext {
        Host const* host = nullptr;
        double frame = 0;      // whole frames from the effect's start
        double duration = 0;   // frames
        double frameRate = 0;  // frames per second
        std::int32_t width = 0;   // image size in pixels
        std::int32_t height = 0;
        float pixelAspect = 1;
        Point2D pixelScale{1, 1};  // sizes of controls scale with its length
        Matrix matrix;             // image pixel space to drawing space (row vectors)
        bool hasTransitionParam = false;  // transitions read their progress from "Transition"
    };

    // Two opposite corners, in either order.
    struct Rect {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        constexpr bool operator==(Rect const&) const noexcept = default;
    };

    enum ControlType : std::int32_t {
        PointControl = 0,       // crosshair circle, hit within 12s
        SmallPointControl = 1,  // circle of radius 4s, hit within 8s
        RectControl = 2,        // frame with eight handle squares
    };

    // The parts of a rectangle control. Bottom and Top name the y0 and y1 sides; which one looks
    // higher depends on the context's matrix.
    enum Handle : std::int32_t {
        NoHandle = 0,
        Inside = 1,
        Left = 5,         // (x0, mid y)
        Right = 6,        // (x1, mid y)
        Bottom = 7,       // (mid x, y0)
        Top = 8,          // (mid x, y1)
        BottomLeft = 9,   // (x0, y0)
        BottomRight = 10, // (x1, y0)
        TopRight = 11,    // (x1, y1)
        TopLeft = 12,     // (x0, y1)
    };

    // The drawing target the host implements. Only setColor, drawPrimitive and drawText are
    // required; the shapes below reduce to drawPrimitive, and getColor gives the standard palette.
    class DrawContext {
    public:
        enum DrawMode : std::int32_t { Fill = 0, Outline = 1 };

        // Points each kind takes: Line 2 (the ends); Lines pairs (0,1), (2,3), ...; LineStrip in
        // order, not closed; Rectangle 2 opposite corners; Ellipse 2: the centre, then the radii
        // (rx, ry), either of which may be negative (same ellipse as its absolute value); Polygon
        // closed through all points; Cubic 4: start, two controls, end. Fill is used only with
        // Rectangle and Ellipse.
        enum PrimitiveType : std::int32_t {
            Line = 1,
            Lines = 2,
            LineStrip = 3,
            Rectangle = 4,
            Ellipse = 5,
            Polygon = 6,
            Cubic = 7,
        };

        enum ColorType : std::int32_t {
            Gray = 0,
            Clear = 1,
            Red = 2,
            RedFrame = 3,
            Gold = 4,
            Green = 5,
            Blue = 6,
            White = 7,
        };

        virtual ~DrawContext() = default;

        // The palette (red, green, blue, alpha): Gray (0.5, 0.5, 0.5, 0.5), lit white; Clear
        // transparent either way; Red, RedFrame (1, 0, 0, 1), Gold (1, 215/255, 0, 1), Green, Blue,
        // all lit yellow (1, 1, 0, 1); White and any unknown value white either way. A context may
        // override it to theme the controls.
        virtual Pixel getColor(ColorType type, bool highlight) const {
            static constexpr Pixel kLit{1, 1, 0, 1};
            switch (type) {
            case Gray: return highlight ? Pixel{1, 1, 1, 1} : Pixel{0.5f, 0.5f, 0.5f, 0.5f};
            case Clear: return Pixel{0, 0, 0, 0};
            case Red:
            case RedFrame: return highlight ? kLit : Pixel{1, 0, 0, 1};
            case Gold: return highlight ? kLit : Pixel{1, 215.0f / 255.0f, 0, 1};
            case Green: return highlight ? kLit : Pixel{0, 1, 0, 1};
            case Blue: return highlight ? kLit : Pixel{0, 0, 1, 1};
            default: return Pixel{1, 1, 1, 1};
            }
        }
        // The colour (RGBA) of everything drawn after it.
        virtual void setColor(Pixel const& color) const = 0;
        // With a matrix the points are image pixels that the context projects to drawing space
        // like OverlayContext::matrix does; with null they are drawing space already.
        virtual void drawPrimitive(PrimitiveType type, Point2D const* points, int count, DrawMode mode,
                                   Matrix const* matrix) const = 0;
        // Alignment 0 starts the text at the position, 1 centres it there, 2 ends it there.
        virtual void drawText(Point2D position, char const* text, int alignment, float scale) const = 0;

        virtual void drawLine(Point2D a, Point2D b, Matrix const* matrix) const {
            Point2D const points[2] = {a, b};
            drawPrimitive(Line, points, 2, Outline, matrix);
        }
        virtual void drawRect(Rect const& rect, DrawMode mode, Matrix const* matrix) const {
            Point2D const points[2] = {{rect.x0, rect.y0}, {rect.x1, rect.y1}};
            drawPrimitive(Rectangle, points, 2, mode, matrix);
        }
        virtual void drawCircle(Point2D center, float radius, DrawMode mode, Matrix const* matrix) const {
            Point2D const points[2] = {center, {radius, radius}};
            drawPrimitive(Ellipse, points, 2, mode, matrix);
        }
        // a and b are opposite corners of the ellipse's box.
        virtual void drawEllipse(Point2D a, Point2D b, DrawMode mode, Matrix const* matrix) const {
            Point2D const points[2] = {{(a.x + b.x) / 2, (a.y + b.y) / 2}, {(b.x - a.x) / 2, (b.y - a.y) / 2}};
            drawPrimitive(Ellipse, points, 2, mode, matrix);
        }
    };

    struct MouseEvent {
        Point2D position;             // drawing space
        std::uint32_t modifiers = 0;  // the modifier-key word as the host delivers it
    };
    // Bit 0 of the modifier word: the corner pin moves all its corners.
    static constexpr std::uint32_t kModifierMoveAll = 1;

    // Passed on unchanged; nothing reads its fields.
    struct KeyEvent {};

    Overlay() = default;
    Overlay(Overlay const&) = delete;
    Overlay& operator=(Overlay const&) = delete;
    virtual ~Overlay() = default;

    virtual void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const {
        (void)ctx, (void)canvas, (void)values;
    }
    // True when the event was consumed.
    virtual bool keyPress(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    virtual bool keyRelease(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    // True when the pointer is over one of this overlay's controls.
    virtual bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    // True when consumed.
    virtual bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    virtual bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    virtual bool mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    // The pointer entered / left the viewer.
    virtual void enter() {}
    virtual void leave() {}
    // Why a gesture with this modifier word held would not do what the word means here (a few
    // words, for a host that refuses such a gesture instead of running it as a plain one); null
    // when it would.
    virtual char const* modifierRefusal(std::uint32_t word) const {
        (void)word;
        return nullptr;
    }

    // True when image y runs against drawing y (the image point (0, 0) is drawn below (0, 1000)).
    bool imageOrigin(OverlayContext const& ctx) const;

    // Image pixels to drawing space and back (through the inverse matrix).
    static Point2D project(OverlayContext const& ctx, Point2D imagePoint);
    static Point2D unproject(OverlayContext const& ctx, Point2D drawingPoint);
    // The size scale s of the controls.
    static float scaleOf(OverlayContext const& ctx);

    // Whether two drawing-space points lie within the type's hit radius (12s, 8s, else 0).
    static bool hit(OverlayContext const& ctx, Point2D a, Point2D b, ControlType type);
    static float controlSize(OverlayContext const& ctx, ControlType type);
    // Which handle of the rectangle a drawing-space point is on: an edge midpoint or corner square
    // (side 6s, midpoints tested first), Inside anywhere else within the rectangle grown by 6s,
    // NoHandle outside it.
    static Handle hit(OverlayContext const& ctx, Rect const& rect, Point2D p);
    // The handle's point; the centre for Inside, NoHandle and unknown values.
    static Point2D getHandlePoint(Rect const& rect, Handle handle);
    // The square of side `size` centred on the handle point, or on p.
    static Rect getHandle(Rect const& rect, Handle handle, float size);
    static Rect getHandle(Point2D p, float size);
    // The rectangle with the handle's sides moved to p; unchanged for Inside, NoHandle and others.
    static Rect moveRect(Rect const& rect, Point2D p, Handle handle);

    // A point control (crosshair) at a drawing-space position, or a small point's circle; the
    // caller sets the colour first. The handle is not used.
    static void drawControl(OverlayContext const& ctx, DrawContext const& canvas, ControlType type, Point2D position,
                            Handle handle);
    // A rectangle control (frame and handles in RedFrame, lit while a handle is active), or a
    // point control at the rectangle's centre.
    static void drawControl(OverlayContext const& ctx, DrawContext const& canvas, ControlType type, Rect const& rect,
                            Handle active);
};

}  // namespace fxx
